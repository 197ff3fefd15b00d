// The fixed table of messages. Each text is an error identity: traps compare these addresses.
#include "support/trap.h"

// The extern declarations in trap.h give these const arrays external linkage; without that include
// they would be local here and fail to link elsewhere.
const char err_stack_broken[] = "例外処理ｽﾀｯｸが壊れています";
// Doubles as the vsnprintf format when raised, so the raise must pass one string for its %s;
// trap_exception declares no format check.
const char err_read[] = "%s : 読込できません\n";
const char err_write[] = "%s : 書込できません...ﾃﾞｨｽｸ満杯？\n";
const char err_change[] = "%s : 変更できません\n";
const char err_get[] = "%s : 取得できません\n";
const char err_open[] = "%s : ｵｰﾌﾟﾝできません\n";
const char err_close[] = "%s : ｸﾛｰｽﾞできません\n";
const char err_delete[] = "%s : 削除できません\n";
const char err_rename[] = "%s : 改名できません\n";
const char err_seek[] = "%s : seekできません\n";
const char err_not_found[] = "%s : 見つかりません\n";
const char err_output_is_input[] = "%s : 出力ﾌｧｲﾙと同じなので検索できません\n";
const char err_no_memory_for[] = "%s : ﾒﾓﾘが足りません\n";
const char err_cant_happen[] = "This can't happen!...%s\n";
const char err_no_memory[] = "\nﾒﾓﾘが足りません\n";
const char err_too_long[] = "\n%s : 長すぎます\n";
const char err_eof_early[] = "...予定の処理終了前にﾌｧｲﾙが終わりました\n";
const char err_line_too_long[] = "...行が長すぎて処理できません\n";
// Absent from the list in trap_is_failure, like err_abort and the two match limits, so that test
// answers false for it.
const char err_binary[] = "...バイナリファイルは処理できません\n";
const char err_abort[] = "...中止します\n";
const char err_archive_broken[] = "アーカイブが異常、処理できません";
const char err_extract[] = "アーカイブ展開できません";
// Needs three string arguments, the method last.
const char err_unknown_method[] = "%s/%sは未知の方法 \"%s\" で圧縮されています\n";
const char err_crc[] = "ＣＲＣエラー";
const char err_file_limit[] = "ファイル内のマッチ数が指定数に達しました\r\n";
const char err_pass_limit[] = "ディレクトリ内のマッチ数が指定数に達しました\r\n";
const char err_elsewhere[] = "";

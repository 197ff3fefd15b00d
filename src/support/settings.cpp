#include "support/settings.h"



void lists_init() {
  sq_init(81, &file_specs);
  sq_init(81, &file_lists);
  sq_init(81, &pattern_files);
  sq_init(81, &archive_list);
  sq_init(81, &exclusions);
  sq_init(257, &replacements);
  sq_init(257, &patterns);
}

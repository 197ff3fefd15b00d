/*
 * Gives the run's global lists their item size limits before the parser fills them.
 */
#include "support/settings.h"



void lists_init() {
  sq_init(kPathItem, &file_specs);
  sq_init(kPathItem, &file_lists);
  sq_init(kPathItem, &pattern_files);
  sq_init(kPathItem, &archive_list);
  sq_init(81, &exclusions);
  sq_init(257, &replacements);
  sq_init(257, &patterns);
}

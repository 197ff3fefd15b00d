#include "run/entry.h"

int vorle_main(int, char**) { return 0; }
void run_search() {}

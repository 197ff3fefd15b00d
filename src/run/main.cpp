// Program entry.
#include "run/entry.h"

int main(int argc, char** argv) { return vorle_main(argc, argv); }

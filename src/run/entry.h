// The program entry and the run sequence.
#pragma once

int vorle_main(int argc, char** argv);
// Compiles the patterns, sizes the line buffer, searches every specification (or standard
// input) and prints the summary.
void run_search();

// The program entry and the run sequence.
#pragma once

int vorle_main(int argc, char** argv);
void run_search();

// What the search loop does with lines under -o (see output/sink.h for the contract).
#pragma once

#include "output/sink.h"

// The printing sink with replacement in its accepted slot, the a switch's output in its
// refused slot, the count report after each matching file's result line, and write-back
// around every named file under x or w. Filled once, after every specification is read.
LineSink replace_sink();

// Line numbers and line counts. An input past 4 GiB can hold more than 2^32 lines, so they are
// 64-bit wherever they are kept; the printed figures ("%4lu: " and the like) have no fixed
// width and show them whole.
#pragma once

#include <cstdint>

using LineNo = uint64_t;

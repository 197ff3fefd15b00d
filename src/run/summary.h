// The run summary: files searched and matched, lines matched, files rewritten.
#pragma once

struct SearchCounters;

// Writes the summary sentence of the run's counters through the message printer; the elapsed
// time completes the line.
void report_run(const SearchCounters& c);

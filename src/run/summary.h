// The run summary: files searched and matched, lines matched, files rewritten.
#pragma once

// Writes the summary sentence through the message printer; the elapsed time completes the line.
void report_run();

// --plot-csv FILE: every plot sample written to FILE as a CSV row the moment
// it is parsed, so a CI job keeps its timings even when the run is cut short.
#pragma once

#include <string>

// Creates (or empties) path and writes the header; 0 with err on failure.
int PlotCsvOpen(const std::string& path, std::string& err);
// Flushes and closes the file (program exit).
void PlotCsvClose();

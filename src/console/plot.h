// Live plot of the numbers the target prints: the rules in force, the line
// assembler fed by the received-data path, and a bounded ring per series.
// The received-data path only copies bytes here; lines are cut and matched
// on the plot's own thread, so a slow rule never holds up the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Points kept per series (the oldest go first) and series kept at most.
constexpr size_t kPlotRingPoints = 50000;
constexpr size_t kPlotMaxSeries = 32;
// Received bytes waiting for the plot thread; beyond this they are dropped.
constexpr size_t kPlotMaxPending = 1 << 20;

struct PlotPoint {
    double t;     // seconds since the plot's start (or its last clear)
    uint64_t n;   // the sample's number in its series, from 1
    double y;
};

struct PlotSample {
    std::string series;
    PlotPoint p;
};

// Rules: "NAME re EXPR", "NAME pairs", "NAME columns [TAG]". Adding a rule
// with a name in use replaces it. 0 with err on a fault.
int PlotAddRule(const std::string& text, std::string& err);
int PlotDelRule(const std::string& name);   // 0 when no rule has that name
void PlotDelAllRules();
std::vector<std::string> PlotRuleTexts();
// Replaces the rules with those of the configuration keys PLOT_RULE_1..
// (empty keys skipped); a bad key is reported on the system trace and skipped.
void PlotLoadConfigRules();

// From the received-data path: a copy of the bytes, nothing more.
void PlotFeed(const char* data, size_t len);
// Drops every point (the rules stay) and restarts the time axis.
void PlotClear();
// Waits up to ms for bytes already fed to be turned into points. True when done.
bool PlotWaitProcessed(int ms);

std::vector<std::string> PlotSeriesNames();
std::vector<PlotPoint> PlotSeriesPoints(const std::string& series);
// Only the newest points (at most max) of a series, oldest first: what a view
// redraws without copying the whole ring on every tick.
std::vector<PlotPoint> PlotSeriesTail(const std::string& series, size_t max);
// Points added since start (for views that poll).
uint64_t PlotSampleCount();
// Received bytes not plotted because the plot thread had fallen behind.
uint64_t PlotDroppedBytes();

// "time,series,n,value" rows of every point held, oldest first. 0 with err
// when the file cannot be written (nothing is left half-written).
int PlotExportCsv(const std::string& path, std::string& err);
// One CSV row, without its line end.
std::string PlotCsvRow(const PlotSample& s);
constexpr const char* kPlotCsvHeader = "time,series,n,value";

// Consumers of new samples (the WebSocket clients, --plot-csv, ...), called
// on the plot thread with each batch, outside every plot lock.
using PlotSink = void (*)(const std::vector<PlotSample>&);
void PlotAddSink(PlotSink sink);

// The plot thread: started by the first rule, stopped at exit.
void PlotStop();

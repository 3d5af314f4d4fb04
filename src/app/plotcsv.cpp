#include "app/plotcsv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "console/plot.h"
#include "log/srvrtrace.h"

namespace {

std::mutex g_mu;
FILE* g_file = nullptr;
bool g_failed = false;

// On the plot thread: one flush per batch keeps the file current without a
// write per sample.
void WriteRows(const std::vector<PlotSample>& batch) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_file || g_failed) return;
    for (const auto& s : batch) {
        std::string row = PlotCsvRow(s) + "\n";
        std::fwrite(row.data(), 1, row.size(), g_file);
    }
    if (std::fflush(g_file) != 0 || std::ferror(g_file)) {
        // A full disk must not pass unnoticed, nor be retried on every line.
        g_failed = true;
        TracePrintf(TRC_ALWAYS, "--plot-csv: write failed: %s", std::strerror(errno));
    }
}

}  // namespace

int PlotCsvOpen(const std::string& path, std::string& err) {
    std::lock_guard<std::mutex> lk(g_mu);
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f || std::fprintf(f, "%s\n", kPlotCsvHeader) < 0 || std::fflush(f) != 0) {
        err = "--plot-csv: cannot write " + path + ": " + std::strerror(errno);
        if (f) std::fclose(f);
        return 0;
    }
    if (g_file) std::fclose(g_file);
    g_file = f;
    g_failed = false;
    PlotAddSink(WriteRows);
    return 1;
}

void PlotCsvClose() {
    // Lines already received still reach the file.
    PlotWaitProcessed(1000);
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
}

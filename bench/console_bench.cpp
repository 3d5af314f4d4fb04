// Received-data path throughput: 100 MB of target output (80-column lines,
// some of them coloured) through RxDeliver with VT100 emulation, per-cell
// colours and standard logging on (on the delivering thread, and with the
// console thread), beside a plain memcpy of the same blocks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/oxel.h"
#include "util/utils.h"
#include "config/configrecord.h"
#include "console/rxpath.h"
#include "console/screenbuf.h"
#include "log/logging.h"

namespace {

// The generated text is cut to exactly kTotal bytes, so every run feeds the same amount:
// 100,000,000 bytes in 4096-byte blocks is 24,414 full blocks and one last block of 256 bytes.
constexpr size_t kTotal = 100u * 1000 * 1000;
constexpr size_t kBlock = 4096;

// Builds the text once, on first call, into a function-local static, so its generation is never
// timed and all benchmarks feed identical bytes. Every tenth line (n % 10 == 0) is a green OK
// line. Of the others, those with n % 25 == 0 (25, 75, 125, ...) are red ERROR lines, and the rest
// are plain kernel lines. So n = 50 takes the first branch, not the error one.
const std::string& Output() {
    static const std::string data = [] {
        std::string s;
        // Each line is under 200 bytes and the loop stops as soon as the size reaches kTotal, so
        // the last append overshoots by less than 200 and the reserve covers it.
        s.reserve(kTotal + 200);
        char line[200];
        for (unsigned n = 0; s.size() < kTotal; ++n) {
            int len;
            if (n % 10 == 0)
                len = std::snprintf(line, sizeof line,
                                    "[%6u.%03u] \x1b[1;32mOK\x1b[0m  service %-12s started, pid %5u, mem %7u kB ok\r\n",
                                    n / 1000, n % 1000, "netd", n % 32768, (n * 37) % 9999999);
            else if (n % 25 == 0)
                len = std::snprintf(line, sizeof line,
                                    "\x1b[31mERROR\x1b[0m: eth0 rx fifo overrun at 0x%08x (count=%u), retrying...\r\n",
                                    n * 4099, n % 1000);
            else
                len = std::snprintf(line, sizeof line,
                                    "[%6u.%03u] kernel: usb 1-1.%u: new high-speed device number %3u using ehci\r\n",
                                    n / 1000, n % 1000, n % 8, n % 128);
            s.append(line, static_cast<size_t>(len));
        }
        // Drops the overshoot, so the final line, and possibly an escape sequence in it, ends cut
        // short.
        s.resize(kTotal);
        return s;
    }();
    return data;
}

// One temporary file name per process: Setup logs into it and main deletes it after the runs.
const std::string& LogPath() {
    static const std::string path = TempFileName("oxel_bench_log");
    return path;
}

// Each benchmark calls this, and the static flag makes only the first call act. Defaults are
// loaded first so the three switches and the log name override them. The console is sized to 80
// columns to match the lines. LogOpen comes last, after the file name is set.
void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    ConfigInitDefaults();
    g_cfg.VT100_EMULATION = 1;
    g_cfg.CHAR_ATTRIBUTES = 1;
    g_cfg.LOGGING_ENABLED = 1;
    CFG_SET_STRING(g_cfg.LOGGING_FILENAME, LogPath().c_str());
    SetFrameInitialised(true);
    ConsoleInit(1200, 250);
    ConsoleResizeChars(40, 80);
    LogOpen();
}

void BM_RxPathVt100Logged(benchmark::State& state) {
    Setup();
    const std::string& data = Output();
    // Output room of 20,480 bytes, five times each 4096-byte input block.
    std::vector<uint8_t> out(kBlock * 5);
    for (auto _ : state) {
        for (size_t off = 0; off < data.size(); off += kBlock) {
            size_t n = std::min(kBlock, data.size() - off);
            RxDeliver(reinterpret_cast<const uint8_t*>(data.data() + off), out.data(), n, out.size());
        }
    }
    // Throughput is reported as iterations times 100 MB, for example 300 MB over the three fixed
    // iterations.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_RxPathVt100Logged)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same with the console thread: the delivering thread only counts and
// queues, the console thread does the log and the screen; the time ends when
// the thread has worked off the queue.
void BM_RxPathVt100LoggedConsoleThread(benchmark::State& state) {
    Setup();
    const std::string& data = Output();
    std::vector<uint8_t> out(kBlock * 5);
    for (auto _ : state) {
        // Starting and stopping the ingest inside the loop puts the thread start and the draining
        // of its queue into every timed iteration.
        RxIngestStart();
        for (size_t off = 0; off < data.size(); off += kBlock) {
            size_t n = std::min(kBlock, data.size() - off);
            RxDeliver(reinterpret_cast<const uint8_t*>(data.data() + off), out.data(), n, out.size());
        }
        RxIngestStop();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_RxPathVt100LoggedConsoleThread)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Same blocks through ConsoleWritePlain, with no output buffer and no escape or log handling
// around it.
void BM_PlainWriter(benchmark::State& state) {
    Setup();
    const std::string& data = Output();
    for (auto _ : state) {
        for (size_t off = 0; off < data.size(); off += kBlock)
            ConsoleWritePlain(data.data() + off, std::min(kBlock, data.size() - off));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_PlainWriter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Baseline: DoNotOptimize and ClobberMemory keep the compiler from removing copies whose
// destination is never read.
void BM_Memcpy(benchmark::State& state) {
    const std::string& data = Output();
    std::vector<uint8_t> out(kBlock * 5);
    for (auto _ : state) {
        for (size_t off = 0; off < data.size(); off += kBlock) {
            size_t n = std::min(kBlock, data.size() - off);
            std::memcpy(out.data(), data.data() + off, n);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

// Unknown arguments end the run with 1 before any benchmark runs. The log is closed only after all
// benchmarks have used it, and then its temporary file is removed.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    LogClose();
    std::remove(LogPath().c_str());
    return 0;
}

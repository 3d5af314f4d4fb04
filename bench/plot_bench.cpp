// Console ingest with plot rules: 20 MB of a board's sensor and timing lines
// through RxDeliver (VT100 emulation, per-cell colours) with no rule, and with
// three rules (pairs, columns, an expression); each iteration ends when the
// plot thread has matched what it took. The ratio three / none is what
// plotting costs the console. "dropped" counts the bytes the plot thread could
// not take: at this flood (well beyond any serial line) it drops rather than
// slow the console.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/oxel.h"
#include "config/configrecord.h"
#include "console/plot.h"
#include "console/plotrule.h"
#include "console/rxpath.h"
#include "console/screenbuf.h"

namespace {

constexpr size_t kTotal = 20u * 1000 * 1000;
constexpr size_t kBlock = 4096;

const std::string& Output() {
    static const std::string data = [] {
        std::string s;
        s.reserve(kTotal + 200);
        char line[200];
        for (unsigned n = 0; s.size() < kTotal; ++n) {
            int len;
            if (n % 3 == 0)
                len = std::snprintf(line, sizeof line, "[%6u.%03u] temp=%u.%u hum: %u%% vbat=%u.%03uV\r\n", n / 1000,
                                    n % 1000, 20 + n % 5, n % 10, 40 + n % 20, 3, n % 1000);
            else if (n % 3 == 1)
                len = std::snprintf(line, sizeof line, "ADC: %u,%u,%u,%u\r\n", n % 4096, (n * 7) % 4096,
                                    (n * 13) % 4096, (n * 31) % 4096);
            else
                len = std::snprintf(line, sizeof line, "loop %u.%u ms, idle %u%%, heap %u bytes free\r\n", n % 20,
                                    n % 10, n % 100, 100000 - n % 5000);
            s.append(line, static_cast<size_t>(len));
        }
        s.resize(kTotal);
        return s;
    }();
    return data;
}

void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    ConfigInitDefaults();
    g_cfg.VT100_EMULATION = 1;
    g_cfg.CHAR_ATTRIBUTES = 1;
    SetFrameInitialised(true);
    ConsoleInit(1200, 250);
    ConsoleResizeChars(40, 80);
}

// Console bytes a second by number of rules, for the ratio printed at the end.
double g_rate[4] = {};

void Ingest(benchmark::State& state, int rules) {
    Setup();
    PlotDelAllRules();
    const char* texts[] = {"env pairs", "adc columns ADC", "loop re loop (?<loop>[0-9.]+) ms, idle (?<idle>[0-9]+)%"};
    std::string err;
    for (int i = 0; i < rules; ++i) PlotAddRule(texts[i], err);
    const std::string& data = Output();
    std::vector<uint8_t> out(kBlock * 5);
    const uint64_t before = PlotSampleCount(), droppedBefore = PlotDroppedBytes();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (size_t off = 0; off < data.size(); off += kBlock) {
            size_t n = std::min(kBlock, data.size() - off);
            RxDeliver(reinterpret_cast<const uint8_t*>(data.data() + off), out.data(), n, out.size());
        }
        PlotWaitProcessed(600000);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    g_rate[rules] = static_cast<double>(state.iterations() * data.size()) /
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["samples"] = static_cast<double>(PlotSampleCount() - before);
    state.counters["dropped"] = static_cast<double>(PlotDroppedBytes() - droppedBefore);
    PlotDelAllRules();
}

void BM_IngestNoRules(benchmark::State& state) { Ingest(state, 0); }
void BM_IngestThreeRules(benchmark::State& state) { Ingest(state, 3); }

// The matching alone: lines per second the plot thread can take.
void BM_ThreeRulesPerLine(benchmark::State& state) {
    std::vector<PlotRule> rules(3);
    std::string err;
    PlotRuleParse("env pairs", rules[0], err);
    PlotRuleParse("adc columns ADC", rules[1], err);
    PlotRuleParse("loop re loop (?<loop>[0-9.]+) ms, idle (?<idle>[0-9]+)%", rules[2], err);
    const std::string lines[] = {"[ 12.345] temp=21.5 hum: 40% vbat=3.301V", "ADC: 1023,2047,12,4095",
                                 "loop 12.5 ms, idle 80%, heap 91234 bytes free"};
    size_t n = 0;
    for (auto _ : state) {
        const std::string& l = lines[n++ % 3];
        for (const auto& r : rules) benchmark::DoNotOptimize(PlotLineSamples(r, l.data(), l.size()));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_IngestNoRules)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IngestThreeRules)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreeRulesPerLine);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rate[0] > 0 && g_rate[3] > 0)
        std::printf("console ingest with three plot rules against none: %.2fx (goal >= 0.8x)\n", g_rate[3] / g_rate[0]);
    return 0;
}

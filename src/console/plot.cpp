/*
 * Collects numbers from the target's output into named series for plotting. PlotFeed copies each
 * received chunk, with its tick, onto a queue under g_feedMx and wakes the plot thread. That
 * thread takes the whole queue and joins chunks into lines, with partial lines carried over in
 * g_line. It runs every rule against each finished line, then Store appends the values to
 * fixed-size rings under g_storeMx, and Publish sends them to the registered sinks. Rules are
 * replaced copy-on-write behind a shared_ptr, so a batch keeps the rule set it started with.
 * Readers such as PlotSeriesTail and the CSV export copy points out under g_storeMx.
 */
#include "console/plot.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "config/configrecord.h"
#include "console/plotrule.h"
#include "log/srvrtrace.h"
#include "platform/clock.h"
#include "util/replacefile.h"
#include "util/worker.h"

namespace {

using Rules = std::vector<PlotRule>;

struct Chunk {
    uint64_t tick;
    std::string bytes;
};

// The ring grows up to kPlotRingPoints, then overwrites the oldest slot at head. n numbers every
// point ever stored, so it keeps rising after wrap-around.
struct Series {
    std::string name;
    std::vector<PlotPoint> ring;
    size_t head = 0;   // next slot to write once the ring is full
    uint64_t n = 0;
};

// Rules: replaced whole, so the plot thread reads a snapshot without a lock.
std::mutex g_rulesMx;
std::shared_ptr<const Rules> g_rules = std::make_shared<Rules>();
// Lets PlotFeed skip locking and copying entirely while there are no rules.
std::atomic<bool> g_active{false};

// Bytes waiting for the plot thread.
std::mutex g_feedMx;
std::condition_variable g_feedCv;
std::vector<Chunk> g_pending;
size_t g_pendingBytes = 0;
// Stays true from taking a batch until it is stored, so PlotWaitProcessed cannot see an empty
// queue while values are still in flight.
bool g_busy = false;           // the thread holds a batch it took
std::condition_variable g_idleCv;
// Dropped bytes add up for the process's lifetime; PlotClear does not reset them.
uint64_t g_dropped = 0;

// The series.
std::mutex g_storeMx;
std::vector<Series> g_series;
std::atomic<uint64_t> g_count{0};
uint64_t g_epochMs = 0;
bool g_epochSet = false;
bool g_tooManyReported = false;

std::mutex g_sinksMx;
std::vector<PlotSink> g_sinks;

// Line assembly: the plot thread's alone.
std::string g_line;
bool g_skipping = false;   // inside a line that grew past kPlotMaxLine

WorkerThread g_thread;
std::mutex g_threadMx;

std::shared_ptr<const Rules> RulesSnapshot() {
    std::lock_guard<std::mutex> lk(g_rulesMx);
    return g_rules;
}

void SetRules(std::shared_ptr<const Rules> r) {
    std::lock_guard<std::mutex> lk(g_rulesMx);
    g_active = !r->empty();
    g_rules = std::move(r);
}

Series* FindSeries(const std::string& name) {
    for (auto& s : g_series)
        if (s.name == name) return &s;
    // Once the limit is reached, new names are refused and the trace appears once until PlotClear
    // resets the flag.
    if (g_series.size() >= kPlotMaxSeries) {
        if (!g_tooManyReported) TracePrintf(TRC_ALWAYS, "PLOT: more than %zu series, '%s' not kept", kPlotMaxSeries,
                                            name.c_str());
        g_tooManyReported = true;
        return nullptr;
    }
    g_series.push_back({name, {}, 0, 0});
    return &g_series.back();
}

struct LineValues {
    uint64_t tick;
    std::vector<PlotValue> values;
};

std::atomic<bool> g_haveSinks{false};

// One lock for a whole batch: the desktop view reads the rings meanwhile.
void Store(const std::vector<LineValues>& lines, std::vector<PlotSample>& out) {
    std::lock_guard<std::mutex> lk(g_storeMx);
    // Read once per batch; output samples are built only when some sink exists.
    const bool publish = g_haveSinks;
    for (const auto& line : lines) {
        if (!g_epochSet) {
            g_epochMs = line.tick;
            g_epochSet = true;
        }
        // Time is seconds since the first line stored after start or PlotClear. Example: epoch
        // 5000 ms and tick 6250 give t = 1.25.
        const double t = line.tick >= g_epochMs ? static_cast<double>(line.tick - g_epochMs) / 1000.0 : 0.0;
        for (const auto& v : line.values) {
            Series* s = FindSeries(v.series);
            if (!s) continue;
            PlotPoint p{t, ++s->n, v.value};
            if (s->ring.size() < kPlotRingPoints) {
                s->ring.push_back(p);
            } else {
                s->ring[s->head] = p;
                // Example with a ring of 4: after six points the slots hold 5, 6, 3, 4 and head is
                // 2, which points at the oldest.
                s->head = (s->head + 1) % kPlotRingPoints;
            }
            if (publish) out.push_back({s->name, p});
            ++g_count;
        }
    }
}

void LineDone(const Rules& rules, uint64_t tick, std::vector<LineValues>& lines) {
    // Empty lines, such as the gap between "\r\n", and lines that overflowed produce nothing.
    if (!g_skipping && !g_line.empty()) {
        // A NUL from the line ends it, as for every rule.
        if (g_line.find('\0') != std::string::npos) g_line.resize(g_line.find('\0'));
        for (const auto& r : rules) {
            auto v = PlotLineSamples(r, g_line);
            if (v.empty()) continue;
            // Values from lines finished in the same chunk tick share one LineValues entry.
            if (lines.empty() || lines.back().tick != tick) lines.push_back({tick, {}});
            auto& dst = lines.back().values;
            dst.insert(dst.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
        }
    }
    g_line.clear();
    g_skipping = false;
}

void Assemble(const Rules& rules, const Chunk& c, std::vector<LineValues>& lines) {
    const char* p = c.bytes.data();
    const char* end = p + c.bytes.size();
    while (p < end) {
        const char* e = p;
        while (e < end && *e != '\n' && *e != '\r') ++e;
        // A line's tick is that of the chunk where its terminator arrived, not where it started.
        if (!g_skipping) {
            g_line.append(p, static_cast<size_t>(e - p));
            // From here to the next terminator the line's bytes are discarded, so one runaway line
            // cannot grow g_line without bound.
            if (g_line.size() > kPlotMaxLine) {
                g_line.clear();
                g_skipping = true;
            }
        }
        if (e == end) break;
        LineDone(rules, c.tick, lines);
        p = e + 1;
    }
}

void Publish(const std::vector<PlotSample>& batch) {
    if (batch.empty()) return;
    std::vector<PlotSink> sinks;
    {
        std::lock_guard<std::mutex> lk(g_sinksMx);
        // The list is copied so the sinks run without g_sinksMx held.
        sinks = g_sinks;
    }
    for (auto s : sinks) s(batch);
}

void ThreadBody(const std::atomic<bool>& stop) {
    while (!stop) {
        std::vector<Chunk> batch;
        {
            std::unique_lock<std::mutex> lk(g_feedMx);
            // The 100 ms timeout lets the loop notice stop even when nothing is fed.
            g_feedCv.wait_for(lk, std::chrono::milliseconds(100), [&] { return stop || !g_pending.empty(); });
            batch.swap(g_pending);
            g_pendingBytes = 0;
            g_busy = !batch.empty();
        }
        if (batch.empty()) continue;
        // A snapshot taken per batch: rules changed meanwhile apply from the next batch.
        auto rules = RulesSnapshot();
        std::vector<LineValues> lines;
        for (const auto& c : batch) Assemble(*rules, c, lines);
        std::vector<PlotSample> out;
        Store(lines, out);
        Publish(out);
        {
            std::lock_guard<std::mutex> lk(g_feedMx);
            g_busy = false;
        }
        // Wakes PlotWaitProcessed callers once the batch is stored and published.
        g_idleCv.notify_all();
    }
}

void EnsureThread() {
    std::lock_guard<std::mutex> lk(g_threadMx);
    if (!g_thread.Running()) g_thread.Start(ThreadBody);
}

}  // namespace

int PlotAddRule(const std::string& text, std::string& err) {
    PlotRule rule;
    if (!PlotRuleParse(text, rule, err)) return 0;
    {
        std::lock_guard<std::mutex> lk(g_rulesMx);
        auto next = std::make_shared<Rules>(*g_rules);
        auto same = std::find_if(next->begin(), next->end(), [&](const PlotRule& r) { return r.name == rule.name; });
        // A rule with the same name is replaced in its position; otherwise it goes to the end.
        if (same != next->end()) *same = rule;
        else next->push_back(rule);
        g_active = true;
        g_rules = next;
    }
    // The thread is started only when a rule is first added, so feeding costs nothing until then.
    EnsureThread();
    return 1;
}

int PlotDelRule(const std::string& name) {
    std::lock_guard<std::mutex> lk(g_rulesMx);
    auto next = std::make_shared<Rules>(*g_rules);
    auto it = std::remove_if(next->begin(), next->end(), [&](const PlotRule& r) { return r.name == name; });
    // Returns 0 and leaves the rules untouched when no rule has that name.
    if (it == next->end()) return 0;
    next->erase(it, next->end());
    g_active = !next->empty();
    g_rules = next;
    return 1;
}

void PlotDelAllRules() { SetRules(std::make_shared<Rules>()); }

std::vector<std::string> PlotRuleTexts() {
    std::vector<std::string> out;
    for (const auto& r : *RulesSnapshot()) out.push_back(PlotRuleText(r));
    return out;
}

void PlotLoadConfigRules() {
    PlotDelAllRules();
    // Starts from an empty set, so the configuration replaces every rule added by command. Slots
    // holding only blanks are skipped, and errors are numbered from 1.
    for (size_t i = 0; i < sizeof g_cfg.PLOT_RULE / sizeof g_cfg.PLOT_RULE[0]; ++i) {
        std::string text;
        {
            std::lock_guard<std::recursive_mutex> lk(ConfigMutex());
            text = g_cfg.PLOT_RULE[i];
        }
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        std::string err;
        if (!PlotAddRule(text, err))
            TracePrintf(TRC_ALWAYS, "PLOT_RULE_%zu: %s", i + 1, err.c_str());
    }
}

void PlotFeed(const char* data, size_t len) {
    if (!g_active || len == 0) return;
    // The tick is taken when the bytes arrive, before any wait for the lock.
    const uint64_t tick = ClockTickMs();
    {
        std::lock_guard<std::mutex> lk(g_feedMx);
        // The whole chunk is dropped or queued; it is never split.
        if (g_pendingBytes + len > kPlotMaxPending) {
            // The plot thread fell behind: drop rather than grow or wait.
            g_dropped += len;
            return;
        }
        g_pending.push_back({tick, std::string(data, len)});
        g_pendingBytes += len;
    }
    g_feedCv.notify_one();
}

void PlotClear() {
    std::lock_guard<std::mutex> lk(g_storeMx);
    g_series.clear();
    g_epochSet = false;
    g_tooManyReported = false;
}

bool PlotWaitProcessed(int ms) {
    std::unique_lock<std::mutex> lk(g_feedMx);
    // Without a thread nothing would drain the queue, so the function answers at once instead of
    // waiting.
    if (!g_thread.Running()) return g_pending.empty();
    return g_idleCv.wait_for(lk, std::chrono::milliseconds(ms), [] { return g_pending.empty() && !g_busy; });
}

std::vector<std::string> PlotSeriesNames() {
    std::lock_guard<std::mutex> lk(g_storeMx);
    std::vector<std::string> out;
    for (const auto& s : g_series) out.push_back(s.name);
    return out;
}

std::vector<PlotPoint> PlotSeriesPoints(const std::string& series) { return PlotSeriesTail(series, SIZE_MAX); }

std::vector<PlotPoint> PlotSeriesTail(const std::string& series, size_t max) {
    std::lock_guard<std::mutex> lk(g_storeMx);
    for (const auto& s : g_series) {
        if (s.name != series) continue;
        // Example with a full ring of 4, head 2 and max 2: i runs from 2 to 3, which reads slots 0
        // and 1, the two newest points.
        const size_t size = s.ring.size(), take = std::min(max, size);
        std::vector<PlotPoint> out;
        out.reserve(take);
        // The oldest point is at head once the ring is full, at 0 before.
        for (size_t i = size - take; i < size; ++i) out.push_back(s.ring[(s.head + i) % size]);
        return out;
    }
    return {};
}

uint64_t PlotSampleCount() { return g_count; }

uint64_t PlotDroppedBytes() {
    std::lock_guard<std::mutex> lk(g_feedMx);
    return g_dropped;
}

std::string PlotCsvRow(const PlotSample& s) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.3f,", s.p.t);
    std::string row = buf;
    row += s.series;
    // A row reads time (3 decimals), series name, point number, value (%.15g), in the order of
    // kPlotCsvHeader.
    std::snprintf(buf, sizeof buf, ",%llu,%.15g", static_cast<unsigned long long>(s.p.n), s.p.y);
    return row + buf;
}

int PlotExportCsv(const std::string& path, std::string& err) {
    std::vector<PlotSample> all;
    for (const auto& name : PlotSeriesNames())
        for (const auto& p : PlotSeriesPoints(name)) all.push_back({name, p});
    // A stable sort keeps series order among points with equal times.
    std::stable_sort(all.begin(), all.end(), [](const PlotSample& a, const PlotSample& b) { return a.p.t < b.p.t; });
    std::string text = std::string(kPlotCsvHeader) + "\n";
    for (const auto& s : all) text += PlotCsvRow(s) + "\n";
    // The file is only replaced if the new text is written; err then takes its text from errno.
    if (ReplaceWith(path, text, 0644) != ReplaceResult::Done) {
        err = std::string("cannot write ") + path + ": " + std::strerror(errno);
        return 0;
    }
    return 1;
}

void PlotAddSink(PlotSink sink) {
    std::lock_guard<std::mutex> lk(g_sinksMx);
    // Adding the same sink twice keeps one copy. g_haveSinks is never cleared.
    if (std::find(g_sinks.begin(), g_sinks.end(), sink) == g_sinks.end()) g_sinks.push_back(sink);
    g_haveSinks = true;
}

void PlotStop() {
    // What arrived before the exit still reaches the sinks.
    PlotWaitProcessed(1000);
    std::lock_guard<std::mutex> lk(g_threadMx);
    g_feedCv.notify_all();
    // Waits up to 2 s for the thread to see stop after the 1 s drain.
    g_thread.Stop(2000);
}

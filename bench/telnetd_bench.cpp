// Telnet server fan-out: target blocks go through the received-data path for
// three seconds to N reading clients (first arg), without (second arg 0) and
// with (1) one more client that never reads. The console's rate with 32
// readers over its rate with none is what serving them costs (printed as
// the ratio at the end); with the sleeper over without it, the slow-down a
// stalled client costs.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring.h"
#include "config/configrecord.h"
#include "config/shellvar.h"
#include "console/rxpath.h"
#include "console/screenbuf.h"
#include "platform/net.h"
#include "platform/ui.h"
#include "servers/telnetd.h"

namespace {

// Console MB/s by (readers, sleeper), for the ratios printed at the end.
std::map<std::pair<int, int>, double> g_rates;

class CountingUi : public QuietUi {
public:
    std::atomic<uint64_t> bytes{0};
    void ConsoleBytes(const char*, size_t len) override { bytes += len; }
};

// Client n comes from a loopback address of its own (127.0.1.n+1): the
// server lets one address hold only a few slots.
int Connect(uint16_t port, int n) {
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000101u + static_cast<uint32_t>(n));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to = NetAddress(lo, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        NetClose(fd);
        return -1;
    }
    return fd;
}

// Reads every client's socket until stop; returns the bytes read.
uint64_t DrainAll(const std::vector<int>& fds, const std::atomic<bool>& stop) {
    uint64_t total = 0;
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    char buf[65536];
    while (!stop) {
        if (poll(p.data(), p.size(), 50) <= 0) continue;
        for (auto& e : p)
            if (e.revents & POLLIN) {
                ssize_t n = recv(e.fd, buf, sizeof buf, 0);
                if (n > 0) total += static_cast<uint64_t>(n);
            }
    }
    return total;
}

void BM_TelnetdFanOut(benchmark::State& state) {
    const int readerCount = static_cast<int>(state.range(0));
    const bool sleeper = state.range(1) != 0;
    std::string block;
    while (block.size() < 16384) block += "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ log line\r\n";
    std::vector<uint8_t> out(block.size() * 5);
    for (auto _ : state) {
        CountingUi face;
        UiSet(&face);
        ShellVarInit();
        ConsoleInit(1200, 250);
        ConfigInitDefaults();
        AppWireHooks();
        SetFrameInitialised(true);
        int probe = NetListenTcp(0, true);
        uint16_t port = NetLocalPort(probe);
        NetClose(probe);
        TelnetdStart(port);
        while (TelnetdBoundPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<int> readers;
        for (int i = 0; i < readerCount; ++i) readers.push_back(Connect(port, i));
        int stalled = sleeper ? Connect(port, readerCount) : -1;
        while (TelnetdClientCount() < readerCount + (sleeper ? 1 : 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));   // welcomes sent
        std::atomic<bool> stop{false};
        // Four reading threads of up to 8 clients each, as separate clients
        // would read: one thread for all would itself be the slow reader.
        constexpr size_t kPerDrain = 8;
        std::vector<uint64_t> got((readers.size() + kPerDrain - 1) / kPerDrain, 0);
        std::vector<std::thread> drains;
        for (size_t g = 0; g < got.size(); ++g)
            drains.emplace_back([&, g] {
                const auto first = readers.begin() + static_cast<std::ptrdiff_t>(g * kPerDrain);
                const auto last = readers.begin() + static_cast<std::ptrdiff_t>(std::min(readers.size(), (g + 1) * kPerDrain));
                got[g] = DrainAll(std::vector<int>(first, last), stop);
            });
        auto start = std::chrono::steady_clock::now();
        auto end = start + std::chrono::seconds(3);
        uint64_t fed = 0;
        while (std::chrono::steady_clock::now() < end) {
            RxDeliver(reinterpret_cast<const uint8_t*>(block.data()), out.data(), block.size(), out.size());
            fed += block.size();
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
        uint64_t received = 0;
        for (size_t g = 0; g < drains.size(); ++g) {
            drains[g].join();
            received += got[g];
        }
        // Readers that fell too far behind were dropped; the rate counts
        // only what the others cost.
        const int left = TelnetdClientCount();
        TelnetdStop();
        for (int& fd : readers) NetClose(fd);
        NetClose(stalled);
        SetFrameInitialised(false);
        UiSet(nullptr);
        state.SetIterationTime(seconds);
        const double rate = static_cast<double>(fed) / 1e6 / seconds;
        g_rates[{readerCount, sleeper ? 1 : 0}] = rate;
        state.counters["console MB/s"] = rate;
        state.counters["clients kept"] = left;
        if (readerCount > 0)
            state.counters["per client MB/s"] = static_cast<double>(received) / readerCount / 1e6 / seconds;
    }
}
BENCHMARK(BM_TelnetdFanOut)
    ->Args({0, 0})
    ->Args({32, 0})
    ->Args({31, 0})
    ->Args({31, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void PrintRatio(const char* what, std::pair<int, int> num, std::pair<int, int> den, const char* goal) {
    if (!g_rates.count(num) || !g_rates.count(den) || g_rates[den] <= 0) return;
    std::printf("%s: %.2fx (goal %s)\n", what, g_rates[num] / g_rates[den], goal);
}

// The client-input handling alone: typing with line ends and a few commands.
void BM_TelnetInput(benchmark::State& state) {
    std::string typed;
    while (typed.size() < 65536) typed += "show version\r\n\xff\xfd\x01" "ls -l\r\n";
    for (auto _ : state) {
        TelnetInput s;
        std::string t = TelnetTargetBytes(s, reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), false);
        benchmark::DoNotOptimize(t.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * typed.size()));
}
BENCHMARK(BM_TelnetInput);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatio("telnet server, console intake with 32 reading clients against none", {32, 0}, {0, 0}, ">= 0.5x");
    PrintRatio("telnet server, console intake with a stalled 32nd client against 31 readers alone", {31, 1}, {31, 0},
               "about 1x");
    return 0;
}

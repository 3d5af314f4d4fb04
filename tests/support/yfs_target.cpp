/*
 * Runs a minimal TFTP target on a background thread. Run polls in 50 ms steps, so the destructor's
 * stop flag is seen quickly, decodes read and write requests, logs them and hands each to Serve.
 * Serve answers with a file, the listing, an error or silence, or it receives an upload. Transfers
 * run inline on the same thread in 512-byte lock-step blocks, so one transfer is served at a time.
 * The tables the test sets and the results it reads are shared with the thread under mu_, while
 * stop_ and refuseWrites_ are atomics read without it.
 */
#include "yfs_target.h"

#include <cstring>

namespace {

// Short enough that destruction waits at most this long when idle.
constexpr int kStepMs = 50;
// How long a transfer waits for each ACK or DATA packet before dropping it.
constexpr int kPacketWaitMs = 3000;

bool Request(const Bytes& pkt, bool& read, std::string& name) {
    uint16_t op = Op(pkt);
    // Op gives 0 for packets under two bytes, so past this check pkt.size() - 2 cannot underflow.
    if (op != 1 && op != 2) return false;
    read = op == 1;
    const char* p = reinterpret_cast<const char*>(pkt.data() + 2);
    // The name runs to the first zero byte, or to the end of the packet when none is present.
    name.assign(p, strnlen(p, pkt.size() - 2));
    return true;
}

Bytes Error(uint16_t code, const std::string& text) {
    // The explicit length 3 keeps the leading zero bytes that a plain literal would end at; code
    // fills a single byte, so only codes below 256 encode correctly.
    std::string pkt = std::string("\0\5\0", 3) + static_cast<char>(code) + text + '\0';
    return Bytes(pkt.begin(), pkt.end());
}

}  // namespace

// thread_ is declared last, so the thread starts only after peer_, the mutex and the tables exist.
YfsTarget::YfsTarget() : thread_([this] { Run(); }) {}

YfsTarget::~YfsTarget() {
    stop_ = true;
    // join can wait through a transfer in progress, up to one 3000 ms wait per packet.
    thread_.join();
}

std::string YfsTarget::Address() const { return "127.0.0.1:" + std::to_string(peer_.port); }

void YfsTarget::SetListing(const std::string& text) {
    std::lock_guard l(mu_);
    listing_ = text;
}

void YfsTarget::SetFile(const std::string& name, const std::string& body) {
    std::lock_guard l(mu_);
    files_[name] = body;
}

std::optional<std::string> YfsTarget::Written(const std::string& name) {
    std::lock_guard l(mu_);
    auto it = written_.find(name);
    if (it == written_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> YfsTarget::Requests() {
    std::lock_guard l(mu_);
    return requests_;
}

void YfsTarget::Hold(const std::string& name) {
    std::lock_guard l(mu_);
    held_ = name;
}

void YfsTarget::RefuseWrites(bool refuse) { refuseWrites_ = refuse; }

void YfsTarget::Run() {
    std::string last;
    while (!stop_) {
        auto pkt = peer_.Recv(kStepMs);
        bool read = false;
        std::string name;
        if (!pkt || !Request(*pkt, read, name)) continue;
        std::string request = (read ? "RRQ " : "WRQ ") + name;
        // A client resends its request while it waits; count it once.
        if (request != last) {
            std::lock_guard l(mu_);
            requests_.push_back(request);
        }
        last = request;
        Serve(read, name);
    }
}

void YfsTarget::Serve(bool read, const std::string& name) {
    std::optional<std::string> body;
    {
        std::lock_guard l(mu_);
        // A held read returns with no reply at all; the body is copied under the lock and sent
        // after it is released, so setters are not blocked during a transfer.
        if (read && name == held_) return;
        if (read && name == ".") body = listing_;
        else if (read && files_.count(name)) body = files_[name];
    }
    if (!read && !refuseWrites_) return ReceiveFile(name);
    // Reads with no body get error 1, and refused writes get error 3.
    if (!body) return peer_.Reply(Error(read ? 1 : 3, read ? "File not found" : "Disk full"));
    SendFile(*body);
}

void YfsTarget::SendFile(const std::string& body) {
    for (uint16_t block = 1;; ++block) {
        // Block 1 starts at byte 0; a 1024-byte body sends two full blocks and then an empty block
        // 3, which ends the transfer.
        size_t at = (block - 1) * 512u;
        std::string piece = at < body.size() ? body.substr(at, 512) : "";
        peer_.Reply(Data(block, piece));
        auto ack = peer_.Recv(kPacketWaitMs);
        // A missing, wrong or out-of-order ACK ends the transfer silently.
        if (!ack || Op(*ack) != 4 || Num(*ack) != block) return;
        if (piece.size() < 512) return;
    }
}

void YfsTarget::ReceiveFile(const std::string& name) {
    std::string body;
    // ACK 0 accepts the write before any data arrives.
    peer_.Reply(Ack(0));
    for (uint16_t block = 1;; ++block) {
        auto data = peer_.Recv(kPacketWaitMs);
        if (!data || Op(*data) != 3 || Num(*data) != block) return;
        std::string piece = Payload(*data);
        body += piece;
        peer_.Reply(Ack(block));
        // A short block is the last one; the body is stored only when the transfer completes, so a
        // broken upload leaves written_ unchanged.
        if (piece.size() < 512) break;
    }
    std::lock_guard l(mu_);
    written_[name] = body;
}

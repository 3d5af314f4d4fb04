// XMODEM and YMODEM receive: the receiver's stream logic (xmodem_framing)
// fed from the ring, answered byte by byte; a file takes its name only when
// it has come whole.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "backend/backend.h"
#include "config/configrecord.h"
#include "config/shellvar.h"
#include "log/srvrtrace.h"
#include "util/replacefile.h"
#include "util/utils.h"
#include "xfer/xmodem_session.h"

#define OXEL_MODULE "xmodem"

using namespace xmodem;

namespace {

std::mutex g_filesMu;
std::vector<std::string> g_files;   // what the last YMODEM receive wrote

// fd is a temporary file beside path: path itself changes only when the
// whole file has come.
void XrecvThread(std::string path, std::string tmp, int fd) {
    XlogBanner("XMODEM Recv", path);
    if (!Xcommand(-1)) {
        ReplaceDiscard(fd, tmp);
        return Refused();
    }
    XmodemRx rx;
    rx.crc = g_crcRecv;
    long expected = g_expected;
    rx.limit = std::max<size_t>(kRecvLimit, expected > 0 ? static_cast<size_t>(expected) + 1024 : 0);
    g_packets = 0;
    g_bytes = 0;
    g_size = expected > 0 ? expected : -1;
    g_total = -1;
    SetState(XSTATE_RECV);
    XmodemDivert(true);
    bool started = false;
    for (int i = 0; i < kRecvStartTries && !g_stop && !started; i++) {
        if (!SendByte(rx.crc ? XM_CRC : XM_NAK)) break;
        started = ByteWaiting(1000);
    }
    bool failed = true;
    if (started) {
        TracePrintf(TRC_XMODEM, "Starting %s-mode upload", rx.crc ? "crc" : "cksum");
        // Like the sender, the receive gives up after the retry limit's worth
        // of answer times without a packet taken: a target that keeps
        // printing between packets must not hold it open for ever.
        const auto quietLimit = std::chrono::milliseconds(int64_t{g_retryLimit} * kAnswerMs);
        auto quietUntil = std::chrono::steady_clock::now() + quietLimit;
        for (;;) {
            int b = ReadByte(kAnswerMs);
            if (b >= 0 && rx.phase == XrPhase::Header && std::chrono::steady_clock::now() >= quietUntil) {
                TracePrintf(TRC_XMODEM, "no packet among the target's output");
                b = -1;
            }
            if (b < 0) {
                if (g_stop) break;
                static const char* const texts[] = {"Timeout waiting for SOH/STX", "Timeout waiting for seqno",
                                                    "Timeout waiting for packet data", nullptr};
                const char* text = texts[static_cast<int>(rx.phase)];
                if (!text) {
                    text = rx.crc ? "Timeout waiting for CRC" : "Timeout waiting for CSUM";
                    if (!rx.crc) shell_setenv("SCR_TIMEOUT", "TRUE");
                }
                if (rx.phase == XrPhase::Header) TimeoutMessage(text);
                else {
                    g_timedOut = true;
                    ErrorBox(text);
                }
                break;
            }
            XrAction act = XmodemRxFeed(rx, static_cast<uint8_t>(b));
            if (!rx.trace.empty()) TracePrintf(TRC_XMODEM, "%s", rx.trace.c_str());
            g_packets = rx.packets;
            g_bytes = static_cast<long>(rx.image.size());
            if (act == XrAction::None) continue;
            if (act == XrAction::Ack) {
                SendByte(XM_ACK);
                quietUntil = std::chrono::steady_clock::now() + quietLimit;
                if (!rx.done) continue;
                int n = rx.packets;
                TracePrintf(TRC_XMODEM, "Rcvd %d pkt%c (%d bytes)", n, n < 2 ? ' ' : 's',
                            static_cast<int>(rx.image.size()));
                // An expected size beyond what came is cut to what came.
                size_t len = expected > 0 ? std::min<size_t>(static_cast<size_t>(expected), rx.image.size())
                                          : rx.image.size();
                if (WriteAll(fd, rx.image.data(), len)) {
                    TracePrintf(TRC_XMODEM, "New file: %s (%d bytes)", path.c_str(), static_cast<int>(len));
                    failed = false;
                } else {
                    TracePrintf(TRC_XMODEM, "write() failed");
                }
                break;
            }
            if (act == XrAction::NakFail) SendByte(XM_NAK);
            if (act != XrAction::End) ErrorBox(rx.error);
            break;
        }
    } else if (!g_stop) {
        TimeoutMessage("Timeout waiting for SOH/STX");
    }
    // A receive the user stopped tells the sender so, as a send does.
    if (g_stop) SendCancel();
    if (failed) ReplaceDiscard(fd, tmp);
    else if (!ReplaceCommit(fd, tmp, path)) {
        TracePrintf(TRC_XMODEM, "rename() failed");
        failed = true;
    }
    BackendDrain();   // the last ACK leaves before the transfer ends
    XmodemDivert(false);
    SetState(failed ? XSTATE_FAIL : XSTATE_IDLE);
    Buttons(false);
    g_expected = 0;
}

// Asks with 'C', once a second, until the sender's next block is coming.
bool AskForBlock() {
    for (int i = 0; i < kRecvStartTries && !g_stop; i++) {
        if (!SendByte(XM_CRC)) return false;
        if (ByteWaiting(1000)) return true;
    }
    if (!g_stop) TimeoutMessage("Timeout waiting for SOH/STX");
    return false;
}

// Reads into rx until it has a new block (header: block 0, left for the
// caller to answer) or the whole file (EOT, answered). False on a failure
// (told) or a stop.
bool YFeed(XmodemRx& rx, bool header) {
    for (;;) {
        int b = ReadByte(kAnswerMs);
        if (b < 0) {
            if (!g_stop) TimeoutMessage(rx.phase == XrPhase::Header ? "Timeout waiting for SOH/STX"
                                                                      : "Timeout waiting for packet data");
            return false;
        }
        XrAction act = XmodemRxFeed(rx, static_cast<uint8_t>(b));
        if (!rx.trace.empty()) TracePrintf(TRC_XMODEM, "%s", rx.trace.c_str());
        if (act == XrAction::None) continue;
        if (act == XrAction::Ack && header) {
            if (rx.packets > 0) return true;
            rx.error = "EOT before the file's name";
            act = XrAction::Fail;
        } else if (act == XrAction::Ack) {
            SendByte(XM_ACK);
            g_bytes = static_cast<long>(rx.image.size());
            if (rx.done) return true;
            // Our ACK of block 0 was lost: the sender waits for 'C' again.
            if (rx.packets == 0) SendByte(XM_CRC);
            else g_packets++;
            continue;
        }
        if (act == XrAction::NakFail) SendByte(XM_NAK);
        if (act != XrAction::End) ErrorBox(rx.error);
        else g_stop = true;   // the sender ended it: tell it we stopped too
        return false;
    }
}

// One file of a batch: its data after block 0 announced it. False on failure.
bool YrecvFile(const std::string& dir, const YmodemHeader& h) {
    const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + h.name;
    std::string tmp;
    int fd = ReplaceBegin(path, tmp, ReplacementMode(path));
    if (fd < 0) {
        ErrorBox("file open failure: " + path);
        return false;
    }
    SendByte(XM_ACK);
    TracePrintf(TRC_XMODEM, "Receiving %s (%ld bytes)", path.c_str(), h.size);
    g_bytes = 0;
    g_size = h.size;
    g_total = h.size >= 0 ? (h.size + 1023) / 1024 : -1;
    XmodemRx rx;
    rx.limit = h.size >= 0 ? static_cast<size_t>(h.size) + 1024 : kRecvLimit;
    bool ok = AskForBlock() && YFeed(rx, false);
    size_t len = h.size >= 0 ? static_cast<size_t>(h.size) : rx.image.size();
    if (ok && rx.image.size() < len) {
        ErrorBox("File " + h.name + ": " + std::to_string(rx.image.size()) + " of " + std::to_string(len) +
                 " bytes came");
        ok = false;
    }
    if (ok && !WriteAll(fd, rx.image.data(), len)) {
        TracePrintf(TRC_XMODEM, "write() failed");
        ok = false;
    }
    if (!ok || !ReplaceCommit(fd, tmp, path)) {
        ReplaceDiscard(fd, tmp);
        return false;
    }
    TracePrintf(TRC_XMODEM, "New file: %s (%d bytes)", path.c_str(), static_cast<int>(len));
    std::lock_guard l(g_filesMu);
    g_files.push_back(path);
    return true;
}

// A YMODEM batch: block 0 names each file, an empty block 0 ends the batch.
void YrecvThread(std::string dir) {
    XlogBanner("YMODEM Recv", dir);
    {
        std::lock_guard l(g_filesMu);
        g_files.clear();
    }
    if (!Xcommand(-1)) return Refused();
    g_packets = 0;
    g_bytes = 0;
    g_size = -1;
    g_total = -1;
    SetState(XSTATE_RECV);
    XmodemDivert(true);
    bool failed = true;
    while (!g_stop && AskForBlock()) {
        XmodemRx head;
        head.lastSeq = 0xFF;   // block 0 follows "block 255"
        if (!YFeed(head, true)) break;
        YmodemHeader h = YmodemParseBlock0(head.image.data(), head.image.size());
        if (h.end) {
            SendByte(XM_ACK);
            TracePrintf(TRC_XMODEM, "Batch ended.");
            failed = false;
            break;
        }
        if (!h.error.empty()) {
            g_stop = true;   // refused: the cancel tells the sender
            ErrorBox("YMODEM: " + h.error);
            break;
        }
        if (!YrecvFile(dir, h)) break;
    }
    if (g_stop) SendCancel();
    XmodemDivert(false);
    SetState(failed ? XSTATE_FAIL : XSTATE_IDLE);
    Buttons(false);
}

}  // namespace

int XmodemStartRecv(const char* cmd, const char* path, const XferReply& reply) {
    if (g_running) return 0;
    CopyConfig(cmd, path);
    std::string file = g_cfg.XMODEM_FILE;
    std::string tmp;
    int fd = file.empty() ? -1 : ReplaceBegin(file, tmp, ReplacementMode(file));
    if (fd < 0) {
        StartFailure(reply, "file open failure");
        return 0;
    }
    int ok = Launch([file, tmp, fd] { XrecvThread(file, tmp, fd); });
    if (!ok) ReplaceDiscard(fd, tmp);
    return ok;
}

int YmodemStartRecv(const char* cmd, const char* dir, const XferReply& reply) {
    if (g_running) return 0;
    std::string folder = dir && *dir ? dir : ".";
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(folder.c_str(), W_OK) != 0) {
        StartFailure(reply, "folder open failure");
        return 0;
    }
    CopyConfig(cmd, folder.c_str());
    return Launch([folder] { YrecvThread(folder); });
}

std::vector<std::string> YmodemReceivedFiles() {
    std::lock_guard l(g_filesMu);
    return g_files;
}

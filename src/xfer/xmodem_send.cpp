// XMODEM and YMODEM send: the file loaded whole and padded, the receiver's
// NAK or 'C' waited for, then packet by packet, each until its ACK.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "backend/backend.h"
#include "config/configrecord.h"
#include "log/srvrtrace.h"
#include "platform/report.h"
#include "xfer/xmodem_session.h"

#define OXEL_MODULE "xmodem"

using namespace xmodem;

namespace {

// The whole file, padded with SUB to a multiple of pad (1: no padding).
bool LoadFile(const std::string& path, size_t pad, std::vector<uint8_t>& buf, size_t& size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ERROR_REPORT("file open failure");
        return false;
    }
    struct stat st {};
    fstat(fd, &st);
    size = static_cast<size_t>(st.st_size);
    if (size == 0) {
        close(fd);
        ERROR_REPORT("file is empty");
        return false;
    }
    size_t padded = (size + pad - 1) / pad * pad;
    buf.assign(padded + 1024, XM_SUB);
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buf.data() + got, size - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != size) {
        ERROR_REPORT("read failure");
        return false;
    }
    buf.resize(padded);
    return true;
}

// Waits for the receiver's NAK or 'C'; 1 CRC, 0 checksum, -1 none.
int WaitForStart() {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstAnswerLimitMs);
    while (std::chrono::steady_clock::now() < until) {
        int b = ReadByte(kFirstAnswerMs);
        if (b == XM_CRC) return 1;
        if (b == XM_NAK) return 0;
        if (b < 0) break;
    }
    if (!g_stop) TimeoutMessage("Timeout waiting for NAK/C");
    return -1;
}

// Takes the line, types the target's command and counts from zero; false
// when the command could not be written. The line is ours before the
// command is typed: a target that answers it with its NAK or 'C' at once
// must not lose that to the console.
bool BeginSend(size_t size, long packets) {
    XmodemDivert(true);
    if (!Xcommand(static_cast<long>(size))) {
        XmodemDivert(false);
        return false;
    }
    g_packets = 0;
    g_bytes = 0;
    g_size = static_cast<long>(size);
    g_total = packets;
    SetState(XSTATE_SEND);
    return true;
}

void Finish(bool failed) {
    if (g_stop) SendCancel();
    BackendDrain();   // the last bytes (EOT, the cancel) leave before the transfer ends
    XmodemDivert(false);
    SetState(failed ? XSTATE_FAIL : XSTATE_IDLE);
    Buttons(false);
}

void XsendThread(std::string path, size_t pktSize) {
    XlogBanner("XMODEM Send", path);
    std::vector<uint8_t> buf;
    size_t size = 0;
    if (!LoadFile(path, pktSize, buf, size)) return Refused();
    if (!BeginSend(size, static_cast<long>(buf.size() / pktSize))) return Refused();
    TracePrintf(TRC_XMODEM, "Transferring file %s (%d bytes, rsize=%d)...", path.c_str(), static_cast<int>(buf.size()),
                static_cast<int>(size));
    int crc = WaitForStart();
    bool failed = crc < 0;
    if (!failed) {
        TracePrintf(TRC_XMODEM, "Starting XMODEM %s-mode download", crc ? "crc" : "cksum");
        uint8_t seq = 1;
        int retries = 0;
        size_t off = 0;
        // Silence, NAK and a repeated 'C' all ask for the packet again; a
        // receiver that never takes it ends the transfer at the limit.
        auto again = [&] {
            if (++retries < g_retryLimit) {
                TracePrintf(TRC_XMODEM, "XsendFile retry %d (pkt%ld)", retries, g_packets.load());
                return true;
            }
            TracePrintf(TRC_XMODEM, "XsendFile retry MAX reached (pkt%ld)", g_packets.load());
            failed = true;
            return false;
        };
        while (off < buf.size() && !g_stop) {
            if (!Send(XmodemPacket(seq, buf.data() + off, pktSize, crc))) break;
            int b = ReadByte(kAnswerMs);
            if (b < 0) {
                if (g_stop) break;
                if (again()) continue;
                g_timedOut = true;
                break;
            }
            if (b == XM_ACK) {
                seq++;
                retries = 0;
                off += pktSize;
                g_packets++;
                g_bytes = static_cast<long>(std::min(off, size));
                continue;
            }
            if (b == XM_NAK) {
                TracePrintf(TRC_XMODEM, "Rcv'd NAK from target.");
                if (again()) continue;
                break;
            }
            if (b == XM_CRC && off == 0) {
                // A receiver repeats its 'C' until data comes: one that crossed
                // the first packet asks for it again, it does not end the transfer.
                TracePrintf(TRC_XMODEM, "Rcv'd 'C' again from target.");
                if (again()) continue;
                break;
            }
            // The target ended it: the file did not arrive whole.
            if (b == XM_EOT) TracePrintf(TRC_XMODEM, "Rcv'd EOT from target.");
            else if (b == XM_CAN) TracePrintf(TRC_XMODEM, "Rcv'd CAN from target.");
            else TracePrintf(TRC_XMODEM, "Rcv'd <%02x> from target.", b);
            failed = true;
            break;
        }
        // A receiver that NAKs the first EOT (to be sure of it) gets another.
        for (int i = 0; !failed && !g_stop && i < g_retryLimit; i++)
            if (!SendByte(XM_EOT) || ReadByte(kAnswerMs) != XM_NAK) break;
        if (g_stop && !failed) failed = true;
    }
    Finish(failed);
}

// The next 1K data packet of a YMODEM send.
std::string YData(const std::vector<uint8_t>& buf, size_t off, uint8_t seq, bool crc) {
    std::array<uint8_t, 1024> block;
    block.fill(XM_SUB);
    std::memcpy(block.data(), buf.data() + off, std::min<size_t>(1024, buf.size() - off));
    return XmodemPacket(seq, block.data(), block.size(), crc);
}

enum class YStep { Block0, Data, End };

// After the last data packet: EOT until the receiver asks for the next file
// with 'C'. A NAK asks for the EOT again at once. A receiver on a loaded
// machine may answer late, and a second EOT sent into that silence reaches it
// as line noise, so silence is given as long as any other answer.
bool YEndOfFile() {
    TracePrintf(TRC_XMODEM, "Send EOT1...");
    if (!SendByte(XM_EOT)) return false;
    for (int i = 0; i < 8 && !g_stop; i++) {
        int c = ReadByte(kAnswerMs);
        if (c < 0 && g_stop) return false;
        if (c < 0) TracePrintf(TRC_XMODEM, "Sent EOT waiting for 'C'.");
        else TracePrintf(TRC_XMODEM, "Rcv'd '%02x' waiting for 'C'.", c);
        if (c == XM_CRC) return true;
        if ((c < 0 || c == XM_NAK) && !SendByte(XM_EOT)) return false;
    }
    TracePrintf(TRC_XMODEM, "Timeout waiting for 'C'.");
    return false;
}

void YsendThread(std::string path) {
    XlogBanner("YMODEM Send", path);
    std::vector<uint8_t> buf;
    size_t size = 0;
    if (!LoadFile(path, 1, buf, size)) return Refused();
    if (!BeginSend(size, static_cast<long>((size + 1023) / 1024))) return Refused();
    TracePrintf(TRC_XMODEM, "Transferring file %s (%d bytes)...", path.c_str(), static_cast<int>(size));
    int crcMode = WaitForStart();
    bool failed = crcMode < 0;
    if (!failed) {
        bool crc = crcMode == 1;
        RxRingClear(g_ring);
        TracePrintf(TRC_XMODEM, "Starting YMODEM %s-mode download", crc ? "crc" : "cksum");
        uint8_t seq = 0;
        size_t off = 0;
        int retries = 0;
        YStep step = YStep::Block0;
        std::string last = YmodemBlock0(path, static_cast<long>(size), crc);
        std::string base = path.substr(path.find_last_of('/') + 1);
        TracePrintf(TRC_XMODEM, "Sending blk0: fname: %s, flen: %zu", base.c_str(), size);
        failed = true;
        auto sendData = [&] {
            TracePrintf(TRC_XMODEM, "Sending pkt %d", seq);
            last = YData(buf, off, seq, crc);
            return Send(last);
        };
        // Silence, NAK and 'C' all ask for the last block again, up to the limit.
        auto again = [&] {
            if (++retries < g_retryLimit) {
                TracePrintf(TRC_XMODEM, "YsendFile retry %d (pkt%ld)", retries, g_packets.load());
                return true;
            }
            TracePrintf(TRC_XMODEM, "YsendFile retry MAX reached (pkt%ld)", g_packets.load());
            return false;
        };
        bool sent = Send(last);
        while (sent && !g_stop) {
            int b = ReadByte(kAnswerMs);
            if (b < 0) {
                if (g_stop) break;
                if (again()) {
                    sent = Send(last);
                    continue;
                }
                g_timedOut = true;
                break;
            }
            if (b == XM_ACK) {
                TracePrintf(TRC_XMODEM, "Rcv'd ACK (pktcnt=%ld,offset=%zu).", g_packets.load(), off);
                retries = 0;
                if (step == YStep::End) {
                    TracePrintf(TRC_XMODEM, "Transfer completed.");
                    failed = false;
                    break;
                }
                if (step == YStep::Block0) {
                    seq++;
                    // The receiver's 'C' for the first data packet; a busy one
                    // is given a second rather than 100 ms, so that a late 'C'
                    // does not cross that packet and have it sent twice.
                    int c = ReadByte(1000);
                    if (c >= 0) TracePrintf(TRC_XMODEM, "Purged %02x from target.", c);
                    else TracePrintf(TRC_XMODEM, "Timeout waiting for 'C' (ignored)");
                    step = YStep::Data;
                    sent = sendData();
                    continue;
                }
                seq++;
                g_packets++;
                off += 1024;
                g_bytes = static_cast<long>(std::min(off, size));
                if (off < size) {
                    sent = sendData();
                    continue;
                }
                if (!YEndOfFile()) break;
                TracePrintf(TRC_XMODEM, "Sending empty pathname");
                step = YStep::End;
                last = YmodemEndBlock(crc);
                sent = Send(last);
            } else if (b == XM_NAK) {
                TracePrintf(TRC_XMODEM, "Rcv'd NAK (sno=%d).", seq);
                if (!again()) break;
                if (seq == 0 && step == YStep::Block0) {
                    crc = false;   // a receiver without CRC skips block 0
                    seq = 1;
                    step = YStep::Data;
                    sent = sendData();
                } else {
                    sent = Send(last);
                }
            } else if (b == XM_CRC) {
                TracePrintf(TRC_XMODEM, "Rcv'd 'C' (sno=%d,pktcnt=%ld).", seq, g_packets.load());
                if (!again()) break;
                sent = Send(last);
            } else {
                if (b == XM_CAN) TracePrintf(TRC_XMODEM, "Rcv'd CAN.");
                else if (b == XM_EOT) TracePrintf(TRC_XMODEM, "Rcv'd EOT.");
                else TracePrintf(TRC_XMODEM, "Rcv'd <%02x>.", b);
                break;
            }
        }
    }
    Finish(failed);
    g_ymodem = false;
}

}  // namespace

int XmodemStartSend(const char* cmd, const char* path, const XferReply& reply) {
    if (g_running) return 0;
    CopyConfig(cmd, path);
    std::string file = g_cfg.XMODEM_FILE;
    struct stat st {};
    if (file.empty() || stat(file.c_str(), &st) != 0) {
        StartFailure(reply, "file open failure");
        return 0;
    }
    if (g_ymodem) return Launch([file] { YsendThread(file); });
    size_t pkt = g_pktSize == 1024 ? 1024 : 128;
    return Launch([file, pkt] { XsendThread(file, pkt); });
}

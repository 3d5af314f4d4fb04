// XMODEM/YMODEM framing: packets and YMODEM's block 0 built, the target
// command line, and the receiver's byte-by-byte stream logic. Pure functions:
// no I/O, no clock, no state outside their arguments.
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "util/checksum.h"
#include "util/utils.h"
#include "xfer/xmodem.h"

namespace {

// The largest file a YMODEM receive takes (the received image is held whole).
constexpr long kYmodemMaxSize = 256L << 20;

// A CRC trailer is two bytes, high byte first; a checksum trailer is the single Sum8 byte.
void AppendTrailer(std::string& out, const uint8_t* data, size_t len, bool crc) {
    if (crc) {
        uint16_t c = Crc16Xmodem(data, len);
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    } else {
        out += static_cast<char>(Sum8(data, len));
    }
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 511 characters is cut by vsnprintf to fit buf.
std::string Format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

}  // namespace

// Packet layout: header, seq, seq's complement, data, trailer. STX is used only when len is
// exactly 1024, SOH otherwise; seq 1 goes out as 0x01 0xFE. The reserve of len+5 covers the
// two-byte CRC case.
std::string XmodemPacket(uint8_t seq, const uint8_t* data, size_t len, bool crc) {
    std::string out;
    out.reserve(len + 5);
    out += static_cast<char>(len == 1024 ? XM_STX : XM_SOH);
    out += static_cast<char>(seq);
    out += static_cast<char>(~seq & 0xFF);
    out.append(reinterpret_cast<const char*>(data), len);
    AppendTrailer(out, data, len, crc);
    return out;
}

// Only the name after the last '/' is sent: "/tmp/a.bin" of 300 bytes gives "a.bin", NUL, "300",
// NUL, then zeros, in a 128-byte packet numbered 0.
std::string YmodemBlock0(const std::string& path, long size, bool crc) {
    std::array<uint8_t, 128> data{};
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string sizeText = std::to_string(size);
    // Name, NUL, size, NUL must fit the block; a longer name is cut.
    size_t room = data.size() - sizeText.size() - 2;
    if (base.size() > room) base.resize(room);
    std::memcpy(data.data(), base.data(), base.size());
    std::memcpy(data.data() + base.size() + 1, sizeText.data(), sizeText.size());
    return XmodemPacket(0, data.data(), data.size(), crc);
}

// An all-zero block 0 has a NUL first byte, which YmodemParseBlock0 reads as the end of the batch.
std::string YmodemEndBlock(bool crc) {
    std::array<uint8_t, 128> zeros{};
    return XmodemPacket(0, zeros.data(), zeros.size(), crc);
}

// An empty cmd gives an empty line. Only a cmd beginning "xmodem " gets the size: "xmodem -r f" of
// 300 bytes becomes "xmodem -s 300 -r f". Text containing a literal \r or \n has its escapes
// expanded and gets no line ending added.
std::string XmodemTargetCommand(const std::string& cmd, long size, bool autosize, bool crlf) {
    if (cmd.empty()) return {};
    std::string line = cmd;
    if (size > 0 && autosize && cmd.compare(0, 7, "xmodem ") == 0)
        line = Format("xmodem -s %ld %s", size, cmd.c_str() + 7);
    if (line.find("\\r") != std::string::npos || line.find("\\n") != std::string::npos) return ExpandEscapes(line);
    return line + (crlf ? "\r\n" : "\r");
}

// Consumes one byte per call, moving through Header, Seq, Data and Trailer; the returned action
// tells the caller what to answer, and trace is cleared on each call so it holds only this byte's
// note.
XrAction XmodemRxFeed(XmodemRx& rx, uint8_t byte) {
    rx.trace.clear();
    switch (rx.phase) {
    case XrPhase::Header:
        switch (byte) {
        case XM_SOH:
        case XM_STX:
            rx.size = byte == XM_SOH ? 128 : 1024;
            rx.seqBytes = 0;
            rx.phase = XrPhase::Seq;
            return XrAction::None;
        case XM_EOT: rx.done = true; return XrAction::Ack;
        case XM_NAK: rx.trace = "rcvd NAK"; return XrAction::End;
        case XM_CAN: rx.trace = "rcvd CAN"; return XrAction::End;
        case XM_ESC: rx.trace = "rcvd ESC"; return XrAction::End;
        // Other bytes between packets are traced and skipped, and the phase stays at Header.
        default: rx.trace = Format("rcvd unexpected: <%02x>", byte); return XrAction::None;
        }
    case XrPhase::Seq: {
        if (rx.seqBytes++ == 0) {
            rx.seq = byte;
            return XrAction::None;
        }
        // The second byte must be the first's complement: seq 0x03 needs 0xFC.
        if (static_cast<uint8_t>(~byte) != rx.seq) {
            rx.error = Format("Packet %d seqno inconsistency 0x%x 0x%x", rx.packets + 1, rx.seq, byte);
            return XrAction::Fail;
        }
        // The uint8_t cast wraps, so after lastSeq 0xFF the expected next number is 0x00.
        if (rx.seq == static_cast<uint8_t>(rx.lastSeq + 1)) {
            // A limit of 0 means no cap on the image.
            if (rx.limit && rx.image.size() + rx.size > rx.limit) {
                rx.error = "realloc_SOH/STX failure";
                return XrAction::Fail;
            }
            // at is where this packet's data will go; a retransmission keeps the previous packet's
            // at, so it overwrites rather than appends.
            rx.at = rx.image.size();
            rx.isNew = true;
        } else if (rx.seq == rx.lastSeq) {
            rx.trace = Format("Packet (%d) retransmission.", rx.packets);
            rx.isNew = false;
        } else {
            rx.error = Format("Out-of-sequence error at pkt %d (%02x %02x).", rx.packets, rx.seq, rx.lastSeq);
            return XrAction::Fail;
        }
        rx.data.clear();
        rx.phase = XrPhase::Data;
        return XrAction::None;
    }
    case XrPhase::Data:
        rx.data.push_back(byte);
        if (rx.data.size() == rx.size) {
            rx.trailerBytes = 0;
            rx.phase = XrPhase::Trailer;
        }
        return XrAction::None;
    case XrPhase::Trailer: {
        rx.trailer[rx.trailerBytes++] = byte;
        if (rx.crc && rx.trailerBytes < 2) return XrAction::None;
        // The phase returns to Header before the checks, so after a NakFail the next byte starts a
        // fresh packet.
        rx.phase = XrPhase::Header;
        bool ok = rx.crc ? Crc16Xmodem(rx.data.data(), rx.data.size()) == (rx.trailer[0] << 8 | rx.trailer[1])
                         : Sum8(rx.data.data(), rx.data.size()) == rx.trailer[0];
        if (!ok) {
            rx.error = Format(rx.crc ? "Packet %d CRC failure" : "Packet %d CSUM failure", rx.packets + 1);
            return XrAction::NakFail;
        }
        const bool isNew = rx.isNew;
        // A repeat when no packet has yet been taken is acknowledged but not stored.
        if (!isNew && rx.packets == 0) return XrAction::Ack;   // a repeat with nothing before it
        if (!isNew && rx.limit && rx.at + rx.data.size() > rx.limit) {
            rx.error = "realloc_SOH/STX failure";
            return XrAction::Fail;
        }
        // Truncating to at and then appending adds a new packet at the end, while a retransmission
        // replaces the last packet's data.
        rx.image.resize(rx.at);
        rx.image.insert(rx.image.end(), rx.data.begin(), rx.data.end());
        if (isNew) {
            rx.packets++;
            rx.lastSeq = rx.seq;
        }
        return XrAction::Ack;
    }
    }
    return XrAction::None;
}

YmodemHeader YmodemParseBlock0(const uint8_t* data, size_t len) {
    YmodemHeader h;
    // No data or a leading NUL marks the end of the batch.
    if (len == 0 || data[0] == 0) {
        h.end = true;
        return h;
    }
    size_t nul = 0;
    while (nul < len && data[nul]) nul++;
    // With no NUL anywhere in the block, the name has no end.
    if (nul == len) {
        h.error = "block 0 without the end of its name";
        return h;
    }
    h.name.assign(reinterpret_cast<const char*>(data), nul);
    for (unsigned char c : h.name)
        if (c < 0x20 || c == 0x7F) {
            h.error = "a file name with control characters";
            return h;
        }
    // The sender names the file; where it goes is ours to say.
    if (h.name.find_first_of("/\\") != std::string::npos || h.name == "." || h.name == "..") {
        h.error = "file name '" + h.name + "' has a folder in it";
        return h;
    }
    if (h.name.size() > 255) {
        h.error = "file name longer than 255 characters";
        return h;
    }
    // The size in decimal, then (ignored) the date and mode after a blank.
    size_t at = nul + 1;
    long size = 0;
    int digits = 0;
    // Overflow guard: at 26843545 the digit 6 passes and reaches 268435456 (kYmodemMaxSize), while
    // 7 fails since (268435456-7)/10 is 26843544.
    for (; at < len && data[at] >= '0' && data[at] <= '9'; at++, digits++) {
        if (size > (kYmodemMaxSize - (data[at] - '0')) / 10) {
            h.error = "file size too big";
            return h;
        }
        size = size * 10 + (data[at] - '0');
    }
    // With no digits, h.size keeps its default from YmodemHeader.
    if (digits) h.size = size;
    return h;
}

const char* XmodemStateName(int state) {
    static const char* const names[] = {"IDLE", "RECV", "SEND", "FAIL"};
    // Any state outside 0 to 3 is named "IDLE".
    return state >= 0 && state <= 3 ? names[state] : "IDLE";
}

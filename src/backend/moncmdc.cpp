/*
 * Implements the MONCMD backend. Typed characters are gathered into one shared line, with g_lineMu
 * guarding it. Each finished line is sent as a UDP datagram to the configured host and port, and
 * replies are shown until a terminator or a quiet timeout. Opening and closing only flip the
 * backend's connected mark. The config functions format and parse "host:port" and switch the
 * backend to MONCMD.
 */
#include "backend/moncmdc.h"
#include "util/cmdids.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "util/commands.h"
#include "platform/report.h"
#include "util/utils.h"
#include "backend/backend.h"
#include "config/configfile.h"
#include "config/configrecord.h"
#include "console/screenbuf.h"
#include "log/logging.h"
#include "log/srvrtrace.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/ui.h"

namespace {

constexpr size_t kLineCap = 256;

std::mutex g_lineMu;
char g_line[kLineCap];
size_t g_lineLen = 0;

void TimeoutLine(bool received) {
    TracePrintf(TRC_MONCMD, "%s",
                received ? "timeout, command received but not completed." : "timeout, command not received.");
}

}  // namespace

int MoncmdOpen() {
    BackendMarkConnected(true);
    return 1;
}

int MoncmdReopen() { return 1; }

int MoncmdClose() {
    BackendMarkConnected(false);
    return 1;
}

int MoncmdWrite(const char* data, size_t len) { return MoncmdLineEdit(data, len); }

int MoncmdLineEdit(const char* data, size_t len) {
    std::lock_guard l(g_lineMu);
    for (size_t i = 0; i < len; ++i) {
        char c = data[i];
        // The check runs before each character. Once the line holds 255 characters the next one
        // discards it, which keeps g_line[255] free for the zero written on Enter. The rest of
        // data is dropped and 0 is returned.
        if (g_lineLen > kLineCap - 2) {
            g_lineLen = 0;
            TracePrintf(TRC_MONCMD, "Line overflow, command aborted.");
            return 0;
        }
        if (c == '\b') {
            if (g_lineLen) {
                --g_lineLen;
                ConsoleWritePlain("\b \b", 3);
            }
        } else if (c == '\r' || c == '\n') {
            g_line[g_lineLen] = 0;
            console_printf("\r\n");
            // An empty line sends nothing but still reprints the prompt.
            if (g_lineLen)
                MoncmdExchange(g_cfg.BACKENT_MONCMD_SYS, g_line, g_cfg.BACKEND_MONCMD_PORT,
                               g_cfg.BACKEND_MONCMD_WAIT, true);
            console_printf("MONCMD:");
            g_lineLen = 0;
        } else {
            g_line[g_lineLen++] = c;
            ConsoleWritePlain(&c, 1);
        }
    }
    return 1;
}

// Returns -1 when resolving, creating the socket, sending, or a failed or interrupted receive goes
// wrong. It returns 0 after a terminator, a timeout, or when polls asks for no wait.
int MoncmdExchange(const char* host, const char* message, uint16_t port, int polls, bool print) {
    in_addr addr{};
    if (!NetResolveIPv4(host, &addr)) {
        TracePrintf(TRC_MONCMD, "gethostbyname failed");
        return -1;
    }
    int fd = NetUdpSocket();
    if (fd < 0) {
        TracePrintf(TRC_MONCMD, "socket failed");
        return -1;
    }
    TracePrintf(TRC_MONCMD, "Sending <%s> to %s...", message, host);
    sockaddr_in to = NetAddress(addr, port);
    // The terminating zero is sent with the message.
    if (sendto(fd, message, std::strlen(message) + 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        NetClose(fd);
        TracePrintf(TRC_MONCMD, "sendto failed");
        return -1;
    }
    // With polls at or below zero the datagram is sent and nothing is awaited.
    if (polls <= 0) {
        NetClose(fd);
        return 0;
    }
    bool received = false;
    int countdown = polls;
    char buf[1025];
    // Each empty poll sleeps 10 ms and counts down, and any reply restores the count. The wait
    // therefore measures silence: polls 50 ends about half a second after the last datagram.
    for (;;) {
        int waiting = NetPending(fd);
        if (waiting < 0) TracePrintf(TRC_MONCMD, "ioctlsocket error");
        if (waiting > 0) {
            // At most 1024 bytes are read, so buf[n] stays within the 1025-byte buffer.
            ssize_t n = recv(fd, buf, 1024, 0);
            // A one-byte datagram holding only a zero is the reply's end marker.
            if (n == 1 && buf[0] == 0) {
                NetClose(fd);
                return 0;
            }
            if (n == 0 || (n < 0 && errno == EINTR)) {
                NetClose(fd);
                TimeoutLine(received);
                return -1;
            }
            if (n > 0) {
                countdown = polls;
                received = true;
                buf[n] = 0;
                // Text after an embedded zero is neither printed nor traced.
                size_t textLen = strnlen(buf, static_cast<size_t>(n));
                if (print) {
                    LogWrite(buf, textLen);
                    ConsoleWritePlain(buf, textLen);
                }
                size_t traceLen = textLen;
                // One trailing newline is dropped so the trace line does not end blank.
                if (traceLen && buf[traceLen - 1] == '\n') --traceLen;
                TracePrintf(TRC_MONCMD, "%.*s", static_cast<int>(traceLen), buf);
            }
            continue;
        }
        if (countdown == 0) {
            NetClose(fd);
            TimeoutLine(received);
            return 0;
        }
        hiresSleep(10);
        --countdown;
    }
}

std::string MoncmdStatusText() {
    char buf[160];
    std::snprintf(buf, sizeof buf, "MONCMD %s:%d%s", g_cfg.BACKENT_MONCMD_SYS, g_cfg.BACKEND_MONCMD_PORT.get(),
                  g_cfg.CONSOLE_READONLY.get() ? " (readonly)" : "");
    return buf;
}

std::string MoncmdConfigText() {
    if (!g_cfg.BACKENT_MONCMD_SYS[0]) return {};
    return std::string(g_cfg.BACKENT_MONCMD_SYS) + ":" + std::to_string(g_cfg.BACKEND_MONCMD_PORT);
}

int MoncmdConfigApply(const std::string& hostPort, const std::string& wait) {
    // Only the first 64 characters are read. Text before the first colon becomes the host, or all
    // of it when there is no colon. The port changes only when a number up to 65535 parses.
    std::string text = hostPort.substr(0, 64);
    auto colon = text.find(':');
    CFG_SET_STRING(g_cfg.BACKENT_MONCMD_SYS, text.substr(0, colon).c_str());
    if (colon != std::string::npos) {
        auto port = ParseUnsigned(text.c_str() + colon + 1, false);
        if (port && *port <= 65535) g_cfg.BACKEND_MONCMD_PORT = static_cast<uint16_t>(*port);
    }
    g_cfg.BACKEND_MONCMD_WAIT = ParseSignedLoose(wait.c_str());
    // Coming from another backend, that connection is closed and the connected mark is set here
    // directly.
    if (g_cfg.BACKEND != BACKEND_MONCMD) {
        CloseConnection();
        BackendMarkConnected(true);
    }
    g_cfg.BACKEND = BACKEND_MONCMD;
    g_cfg.BACKEND_MONCMD_ENABLED = 1;
    ui().MenuCheck(CMD_MONCMD_BACKEND, true);
    ConfigSetSessionOnlyBackend(false);
    CommandDispatch(CMD_CLEAR_CONSOLE);
    console_printf("MONCMD:");
    return 1;
}

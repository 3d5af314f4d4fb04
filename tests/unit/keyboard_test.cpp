/*
 * Drives the console keyboard layer against a recording backend, where each backend write becomes
 * one string in g_writes, so a test can check both the bytes sent and how many writes carried
 * them. SetUp builds a fresh console, resets the keyboard and receive-path hooks, and installs a
 * port whose connected, lost and reconnect behaviour comes from plain globals that each case
 * flips. The cases cover the key table, the shared key consumer, Pause and function keys,
 * read-only mode, line mode, hex entry, reconnect on typing, clipboard paste and the per-character
 * delay. TearDown waits for a pending paste before resetting the hooks, so the paste cannot write
 * into the next test's port.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "util/commands.h"
#include "platform/report.h"
#include "config/configrecord.h"
#include "console/keyboard.h"
#include "console/rxpath.h"
#include "console/screenbuf.h"
#include "core_test.h"
#include "fake_ui.h"

namespace {

// Sent() joins these entries into one string, while size() counts the writes, so a test can tell
// one three-byte write from three one-byte writes.
std::vector<std::string> g_writes;   // one entry per backend write
// Read at call time by the port's backendConnected and backendLost lambdas, so a test changes the
// connection state just by assigning these.
bool g_connected = true, g_lost = false;
// Bumped by the reconnect hook, by the command registered in PauseSendsABreakAndNothingElse, and
// by the function-key handler; SetUp zeroes all three.
int g_reconnects = 0, g_breaks = 0, g_fkey = 0;

// Reports full success by returning n, so the keyboard layer never sees a short write unless a
// test swaps this hook out.
int Record(const char* d, size_t n) {
    g_writes.emplace_back(d, n);
    return static_cast<int>(n);
}

class Keyboard : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Zero delay lets typed bytes go out at once; only CharacterDelayHoldsBetweenBytes turns
        // the delay on.
        g_cfg.DELAY_BETWEEN_CHARS = 0;
        FreshConsole(30, 90);
        KeyboardReset();
        RxHooksReset();
        // The lambdas capture nothing and read the globals when called, so changing a flag later
        // in a test takes effect without reinstalling the port.
        RxHooksRef().port = RxPort{
            .backendWrite = Record,
            .backendConnected = [] { return g_connected; },
            .backendLost = [] { return g_lost; },
            .reconnect =
                [] {
                    ++g_reconnects;
                    return 0;
                },
        };
        // This runs after the hooks are installed, so anything written while they were being set
        // up is not counted.
        g_writes.clear();
        g_connected = true;
        g_lost = false;
        g_reconnects = g_breaks = g_fkey = 0;
        ui.Reset();
    }
    void TearDown() override {
        // Waits for a paste started by the test before the port is unhooked.
        KeyboardPasteWait();
        RxHooksReset();
        CoreTest::TearDown();
    }
    // Sends each character through KeyboardChar, the path for typed text, as opposed to
    // KeyboardKeyDown for named keys.
    void Type(const std::string& s) {
        for (char c : s) KeyboardChar(c);
    }
    std::string Sent() {
        std::string all;
        for (const auto& w : g_writes) all += w;
        return all;
    }
    FakeUi ui;
};

// Arrows send three-byte escape sequences and Home, End, PgUp and PgDn send four-byte ones, while
// Delete sends a single DEL byte. Each case's write count equals its byte count, so every byte is
// its own backend write.
TEST_F(Keyboard, KeyTableSendsEscapeSequencesByteByByte) {
    struct Case {
        int key;
        std::string bytes;
        size_t writes;
    } cases[] = {
        {CK_UP, "\x1b[A", 3},  {CK_DOWN, "\x1b[B", 3},  {CK_RIGHT, "\x1b[C", 3}, {CK_LEFT, "\x1b[D", 3},
        {CK_HOME, "\x1b[1~", 4}, {CK_END, "\x1b[4~", 4}, {CK_PRIOR, "\x1b[5~", 4}, {CK_NEXT, "\x1b[6~", 4},
        {CK_DELETE, "\x7f", 1},
    };
    for (const auto& c : cases) {
        g_writes.clear();
        EXPECT_TRUE(KeyboardKeyDown(c.key));
        EXPECT_EQ(Sent(), c.bytes);
        EXPECT_EQ(g_writes.size(), c.writes);
    }
    g_writes.clear();
    // A key with no table entry makes KeyboardKeyDown return false and writes nothing.
    EXPECT_FALSE(KeyboardKeyDown(CK_OTHER));
    EXPECT_TRUE(g_writes.empty());
}

// The one entry both faces hand every key to: a waiting SLEEP -K takes the
// whole key; any other key counts as activity and goes out by the key table
// or as its characters.
int g_activity = 0;
int g_taken = 0;
bool g_take = false;
// A consumer that returns true swallows the key: nothing is sent and no activity is counted. When
// it returns false, activity is counted once and the key goes out, through the table for CK_UP or
// as its own text for CK_OTHER. That is why an arrow typed in the window and the same arrow
// arriving as text from a terminal send identical bytes.
TEST_F(Keyboard, EveryKeyGoesThroughTheSameConsumers) {
    RxHooksRef().consumers.activity = [] { ++g_activity; };
    KeyboardSetKeyConsumer([](int) {
        if (g_take) ++g_taken;
        return g_take;
    });
    struct Case {
        const char* what;
        int key;
        std::string text;
        bool take;
        std::string sent;
    } cases[] = {
        {"a letter", CK_OTHER, "a", false, "a"},
        {"an arrow in the window", CK_UP, "", false, "\x1b[A"},
        {"an arrow from a terminal", CK_OTHER, "\x1b[A", false, "\x1b[A"},
        {"a letter for SLEEP -K", CK_OTHER, "a", true, ""},
        {"an arrow for SLEEP -K", CK_OTHER, "\x1b[A", true, ""},
        {"a window key for SLEEP -K", CK_DELETE, "", true, ""},
    };
    for (const Case& c : cases) {
        g_writes.clear();
        g_activity = g_taken = 0;
        g_take = c.take;
        // The key code and its text are passed together; a window key such as CK_DELETE arrives
        // with empty text.
        KeyboardKey(c.key, c.text.data(), c.text.size());
        EXPECT_EQ(Sent(), c.sent) << c.what;
        EXPECT_EQ(g_taken, c.take ? 1 : 0) << c.what;
        EXPECT_EQ(g_activity, c.take ? 0 : 1) << c.what;
    }
    // Removes the consumer so it cannot swallow keys in later tests.
    KeyboardSetKeyConsumer(nullptr);
}

// Pause runs the action registered here instead of writing any bytes. A function key then reaches
// the handler as a 1-based number, so CK_F1 + 2 arrives as 3.
TEST_F(Keyboard, PauseSendsABreakAndNothingElse) {
    CommandRegister({957, "", "", [] { ++g_breaks; }});
    EXPECT_TRUE(KeyboardKeyDown(CK_PAUSE));
    EXPECT_EQ(g_breaks, 1);
    EXPECT_TRUE(g_writes.empty());
    KeyboardSetFkeyHandler([](int n) { g_fkey = n; });
    EXPECT_TRUE(KeyboardKeyDown(CK_F1 + 2));
    EXPECT_EQ(g_fkey, 3);
    KeyboardSetFkeyHandler(nullptr);
}

// With CONSOLE_READONLY set, typed characters are dropped, but a named key still goes out through
// the key table.
TEST_F(Keyboard, ReadonlyBlocksTypingButNotKeys) {
    g_cfg.CONSOLE_READONLY = 1;
    Type("ls\r");
    EXPECT_TRUE(g_writes.empty());
    EXPECT_TRUE(KeyboardKeyDown(CK_UP));
    EXPECT_EQ(Sent(), "\x1b[A");
}

// Each typed byte is its own write. ENTER_IS_CRLF adds "\n" as a separate write after "\r". When
// disconnected, bytes are dropped unless COMPORT is 1025, which still sends them. In LINEMODE
// nothing is sent until Enter, and then the whole line goes out byte by byte.
TEST_F(Keyboard, TypedCharacters) {
    struct Case {
        const char* name;
        int connected, comport, crlf, linemode;
        std::string typed;
        std::vector<std::string> writes;
    } cases[] = {
        {"connected", 1, 0, 0, 0, "ab\r", {"a", "b", "\r"}},
        {"ENTER_IS_CRLF", 1, 0, 1, 0, "a\r", {"a", "\r", "\n"}},
        {"disconnected drops", 0, 0, 0, 0, "ab", {}},
        {"loop-back port still sends", 0, 1025, 0, 0, "ab", {"a", "b"}},
        {"LINEMODE sends only after Enter", 1, 0, 0, 1, "ls", {}},
        {"LINEMODE Enter sends the line in order", 1, 0, 0, 1, "ls\r", {"l", "s", "\r"}},
    };
    for (const auto& c : cases) {
        g_writes.clear();
        // Clears the line-mode buffer between cases: the "ls" case leaves "ls" buffered, and
        // without the reset the next case would send "l","s","l","s","\r".
        KeyboardReset();
        g_connected = c.connected;
        g_cfg.COMPORT = c.comport;
        g_cfg.ENTER_IS_CRLF = c.crlf;
        g_cfg.LINEMODE = c.linemode;
        Type(c.typed);
        EXPECT_EQ(g_writes, c.writes) << c.name;
    }
}

// With LOCALECHO on, line mode shows the characters on the console while it holds them back from
// the backend.
TEST_F(Keyboard, LinemodeEchoesWhileCollecting) {
    g_cfg.LINEMODE = 1;
    g_cfg.LOCALECHO = 1;
    Type("ls");
    EXPECT_TRUE(g_writes.empty());
    EXPECT_EQ(ui.Console(), "ls");
    Type("\r");
    EXPECT_EQ(g_writes, (std::vector<std::string>{"l", "s", "\r"}));
    // The line holds at most 128 characters.
    Type(std::string(200, 'x') + "\n");
    // g_writes still holds the 3 writes from "ls\r". The 200 x's are cut to 128, and "\n" ends the
    // line like Enter, adding one terminator write, for 132 in all.
    EXPECT_EQ(g_writes.size(), 3u + 128u + 1u);
}

// In hex entry mode, hex digit pairs are collected and sent as raw bytes on Enter. Methods other
// than 0 append checksum bytes, which the echo shows in angle brackets, and a backspace echoes as
// "\b \b". A lone digit followed by a separator still forms one byte, and an empty line sends
// nothing but still echoes CRLF.
TEST_F(Keyboard, HexEntryEditor) {
    struct Case {
        int method;
        std::string typed, sent, shown;
    } cases[] = {
        {0, "0d 0a\r", "\x0d\x0a", "0d 0a\r\n"},
        {1, "01-02\r", std::string("\x01\x02\x03", 3), "01-02 <03>\r\n"},
        {2, "3132333435363738397\b\r", "123456789\x29\xb1", "3132333435363738397\b \b <29b1>\r\n"},
        {4, "31 32 33\r", std::string("123\x88\x48\x63\xd2", 7), "31 32 33 <884863d2>\r\n"},
        {0, "0 1\r", "\x01", "01\r\n"},   // a separator after an odd digit count is ignored
        {0, "\r", "", "\r\n"},
    };
    // Set once for every case; each case changes only the checksum method.
    g_cfg.ASCIICODEDHEX_ENTRYMODE = 1;
    for (const auto& c : cases) {
        g_writes.clear();
        ui.Reset();
        KeyboardReset();
        g_cfg.ACH_CSUM_METHOD = c.method;
        Type(c.typed);
        EXPECT_EQ(Sent(), c.sent) << c.typed;
        // Unlike typed characters, a hex line leaves in at most one backend write.
        EXPECT_LE(g_writes.size(), 1u) << "one backend write";
        EXPECT_EQ(ui.Console(), c.shown) << c.typed;
    }
}

// With the link lost and not connected, typing triggers one reconnect attempt. The hook's return
// of 0 leads to the "No luck" message, the status line is refreshed once, and the typed character
// is not sent.
TEST_F(Keyboard, ReconnectAttemptOnTypingAfterALostConnection) {
    g_lost = true;
    g_connected = false;
    Type("a");
    EXPECT_EQ(g_reconnects, 1);
    EXPECT_EQ(ui.Console(), "\r\n# Attempting to reconnect...\r\n# No luck...\r\n");
    EXPECT_EQ(ui.StatusRefreshes(), 1);
    EXPECT_TRUE(g_writes.empty());
}

// Pasted bytes go out one write each, followed by "\n", or by "\r\n" when ENTER_IS_CRLF is set.
// CONSOLE_READONLY does not block a paste. With a 513-byte clipboard and KeyboardPaste(false),
// nothing is written. Each check comes after KeyboardPasteWait so the paste has finished.
TEST_F(Keyboard, PasteSendsTheClipboardByteByByte) {
    ui.SetClipboard("hey");
    KeyboardPaste(true);
    KeyboardPasteWait();
    EXPECT_EQ(g_writes, (std::vector<std::string>{"h", "e", "y", "\n"}));
    g_writes.clear();
    g_cfg.ENTER_IS_CRLF = 1;
    g_cfg.CONSOLE_READONLY = 1;   // pastes still write
    KeyboardPaste(true);
    KeyboardPasteWait();
    EXPECT_EQ(Sent(), "hey\r\n");
    g_writes.clear();
    ui.SetClipboard(std::string(513, 'x'));
    KeyboardPaste(false);
    KeyboardPasteWait();
    EXPECT_TRUE(g_writes.empty());
    // Ctrl-V typed runs the paste.
    g_cfg.CONSOLE_READONLY = 0;
    ui.SetClipboard("v");
    // 0x16 is Ctrl-V; typing it starts the same paste as KeyboardPaste.
    KeyboardChar(0x16);
    KeyboardPasteWait();
    EXPECT_EQ(Sent(), "v");
}

// With a 20 ms delay, four bytes have three gaps, so at least 60 ms must pass. SendDelayed returns
// how many bytes were written.
TEST_F(Keyboard, CharacterDelayHoldsBetweenBytes) {
    g_cfg.DELAY_BETWEEN_CHARS = 20;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendDelayed("abcd", 4), 4u);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(ms.count(), 60);   // three gaps; no upper bound on a loaded machine
    // A failing write makes SendDelayed report 0 bytes sent; the next test's SetUp reinstalls
    // Record.
    RxHooksRef().port.backendWrite = [](const char*, size_t) { return -1; };
    EXPECT_EQ(SendDelayed("abcd", 4), 0u);
}

}  // namespace

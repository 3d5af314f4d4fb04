// The servers' client threads read their settings while a script changes
// them (TITLE -t, FKEY) and the telnet dialog stores them again: every
// client sees one whole value, never a torn one. Under ThreadSanitizer these
// also show that no client thread reads the record's strings unguarded.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/wiring.h"
#include "config/configrecord.h"
#include "loopback_peer.h"
#include "platform/net.h"
#include "script/scripting.h"
#include "script_run.h"
#include "servers/httpsrvr.h"
#include "servers/telnetd.h"
#include "telnet_client.h"

namespace {

class ServerSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigInitDefaults();
        AppWireHooks();
        g_cfg.DELAY_BETWEEN_CHARS = 0;
    }
    void TearDown() override {
        script_halt();
        ScriptWaitIdle(10000);
        TelnetdStop();
        HttpStop();
    }
    // Starts a script that repeats the lines until halted.
    void Loop(const std::string& lines) {
        script.home.Write("scripts/loop.scr", "# LOOP:\n" + lines + "GOTO LOOP\n");
        ASSERT_TRUE(run_script("loop.scr", nullptr));
        ASSERT_TRUE(WaitFor([] { return ScriptRunning(); }));
    }
    ScriptHome script;
};

bool HasWhole(const std::string& text, const std::string& a, const std::string& b) {
    return text.find(a) != std::string::npos || text.find(b) != std::string::npos;
}

TEST_F(ServerSettings, TelnetWelcomeAndPasswordChangedWhileClientsLogIn) {
    const std::string a = "Bench A: the first welcome", b = "Bench B: the second and somewhat longer welcome text";
    CFG_SET_STRING(g_cfg.TELNET_PASSWORD, "Sesame");
    ASSERT_EQ(TelnetdStart(FreeTcpPort()), 1);
    ASSERT_TRUE(WaitFor([] { return TelnetdBoundPort() != 0; }));
    const uint16_t port = TelnetdBoundPort();
    Loop("TITLE -t \"" + a + "\"\nTITLE -t \"" + b + "\"\n");
    // The dialog's OK stores the welcome and the same password over and over.
    std::atomic<bool> done{false};
    std::thread dialog([&] {
        TelnetDialogValues v;
        v.welcome = b;
        v.password = "Sesame";
        v.enabled = true;
        while (!done) {
            TelnetdDialogApply(v);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        TelnetClient c(port, "127.0.2." + std::to_string(i + 1));
        ASSERT_TRUE(c.Expect("OxelPassword: ")) << c.got;
        c.Send("Sesame\r");
        std::string head = c.ReadFor("\r\nConnection to ");
        ASSERT_FALSE(head.empty()) << c.got;
        EXPECT_TRUE(HasWhole(head, "\r\n\r\n" + a + "\r\n\r\n", "\r\n\r\n" + b + "\r\n\r\n")) << head;
    }
    done = true;
    dialog.join();
}

// The body of a GET from the server in this process.
std::string Body(const std::string& path) { return HttpGetBody(HttpPort(), path); }

TEST_F(ServerSettings, HttpPagesShowWholeLabelsWhileAScriptChangesThem) {
    const std::string site = script.home.File("http");
    ASSERT_EQ(mkdir(site.c_str(), 0755), 0);
    script.home.Write("http/labels.html", "[<!--#blbl${3}-->][<!--#flbl${2}-->]");
    ASSERT_EQ(HttpStart(0, 0, site), 1);
    Loop("FKEY -b 3 \"Pump\" \"p\"\nFKEY 2 \"Valve\" \"v\"\n"
         "FKEY -b 3 \"Heater on the left\" \"h\"\nFKEY 2 \"Fan at the back\" \"f\"\n");
    // The script's first labels are in before the pages are read.
    ASSERT_TRUE(WaitFor([] {
        const std::string body = Body("/labels.html");
        return HasWhole(body, "[Pump]", "[Heater on the left]") && HasWhole(body, "[Valve]", "[Fan at the back]");
    }, 10000));
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(i);
        const std::string body = Body("/labels.html");
        EXPECT_TRUE(HasWhole(body, "[Pump]", "[Heater on the left]")) << body;
        EXPECT_TRUE(HasWhole(body, "[Valve]", "[Fan at the back]")) << body;
    }
}

}  // namespace

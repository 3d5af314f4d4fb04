// What OK in the "HTTP Server..." dialog does: the checks, the stored
// settings, and starting and stopping the servers.
#include "servers/httpsrvr.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "config/configrecord.h"
#include "fake_ui.h"
#include "loopback_peer.h"
#include "platform/net.h"
#include "proc.h"
#include "config/shellvar.h"
#include "servers/websocsrvr.h"

namespace {

class HttpDialog : public ::testing::Test {
protected:
    void SetUp() override { ConfigInitDefaults(); }
    void TearDown() override { HttpStop(); }
    HttpSettings Settings(uint32_t http, uint32_t ws, bool enabled) {
        HttpSettings s;
        s.home = home.path();
        s.enabled = enabled;
        s.httpPort = http;
        s.websocPort = ws;
        s.user = "u";
        s.pswd = "p";
        return s;
    }
    FakeUi fake;
    TempDir home;
};

TEST_F(HttpDialog, RefusesAMissingHomeAndBadPortsAndStoresNothing) {
    HttpSettings s = Settings(8080, 8081, true);
    s.home = home.File("missing");
    EXPECT_STREQ(HttpApplySettings(s), "Directory doesn't exist");
    for (auto ports : {std::pair<uint32_t, uint32_t>{8080, 8080}, {70000, 8081}, {8080, 0x10000}})
        EXPECT_STREQ(HttpApplySettings(Settings(ports.first, ports.second, true)), "Illegal port assignment.");
    EXPECT_EQ(g_cfg.HTTPSRVR_PORT, 80);
    EXPECT_FALSE(HttpRunning());
}

TEST_F(HttpDialog, EnabledStartsBothServersAndUncheckedStopsThem) {
    EXPECT_EQ(HttpApplySettings(Settings(0x1F97, 0, false)), nullptr);   // stored, not started
    EXPECT_EQ(g_cfg.HTTPSRVR_PORT, 8087);
    EXPECT_STREQ(g_cfg.HTTP_AUTH_USER, "u");
    EXPECT_EQ(shell_getenv("WEBSOCPORT"), "0");
    EXPECT_FALSE(HttpRunning());
    const uint16_t http = FreeTcpPort(), ws = FreeTcpPort();
    EXPECT_EQ(HttpApplySettings(Settings(http, ws, true)), nullptr);
    EXPECT_TRUE(HttpRunning());
    EXPECT_TRUE(WebsocRunning());
    EXPECT_EQ(HttpPort(), http);
    EXPECT_EQ(WebsocPort(), ws);
    EXPECT_EQ(g_cfg.HTTPSRVR_ENABLED, 1);
    EXPECT_EQ(HttpApplySettings(Settings(http, ws, false)), nullptr);
    EXPECT_FALSE(HttpRunning());
    EXPECT_FALSE(WebsocRunning());
    EXPECT_EQ(g_cfg.HTTPSRVR_ENABLED, 0);
}

// The WebSocket server needs no pages: it starts when the HTTP port is
// taken. The flag stays set, so the next OK tries again; unticking stops the
// WebSocket server left running.
TEST_F(HttpDialog, TakenHttpPortStillStartsTheWebsocketServer) {
    const uint16_t http = FreeTcpPort(), ws = FreeTcpPort();
    int held = NetListenTcp(http, false);
    ASSERT_GE(held, 0);
    EXPECT_EQ(HttpApplySettings(Settings(http, ws, true)), nullptr);
    EXPECT_FALSE(HttpRunning());
    EXPECT_TRUE(WebsocRunning());
    EXPECT_EQ(WebsocPort(), ws);
    EXPECT_EQ(g_cfg.HTTPSRVR_ENABLED, 1);
    NetClose(held);
    EXPECT_EQ(HttpApplySettings(Settings(http, ws, true)), nullptr);
    EXPECT_TRUE(HttpRunning());
    EXPECT_EQ(HttpApplySettings(Settings(http, ws, false)), nullptr);
    EXPECT_FALSE(HttpRunning());
    EXPECT_FALSE(WebsocRunning());
    EXPECT_EQ(g_cfg.HTTPSRVR_ENABLED, 0);
    held = NetListenTcp(http, false);
    ASSERT_GE(held, 0);
    EXPECT_EQ(HttpApplySettings(Settings(http, ws, true)), nullptr);
    EXPECT_TRUE(WebsocRunning());
    EXPECT_EQ(HttpApplySettings(Settings(http, ws, false)), nullptr);
    EXPECT_FALSE(WebsocRunning());
    EXPECT_EQ(g_cfg.HTTPSRVR_ENABLED, 0);
    NetClose(held);
}

// The body of a GET from the server in this process.
std::string Body(const std::string& path) { return HttpGetBody(HttpPort(), path); }

// A home directory named like a page makes no file in it a page.
TEST_F(HttpDialog, IncludesOnlyInPagesWhateverTheHomeIsCalled) {
    const std::string site = home.File("site.html.d");
    ASSERT_EQ(mkdir(site.c_str(), 0755), 0);
    const std::string text = "[<!--#echo:${OXEL_NO_SUCH_VAR:none}-->]";
    home.Write("site.html.d/page.html", text);
    home.Write("site.html.d/notes.txt", text);
    ASSERT_EQ(HttpStart(0, 0, site), 1);
    EXPECT_EQ(Body("/page.html"), "[none]");
    EXPECT_EQ(Body("/notes.txt"), text);
}

}  // namespace

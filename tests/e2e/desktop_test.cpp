// The desktop program under Qt's offscreen platform: window title, layout
// invariants after resizes, status fields, and the screenshot used in docs/.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "lrzsz_peer.h"
#include "proc.h"
#include "ser2net_peer.h"
#include "pty_board.h"
#include "wait.h"

namespace {

std::string OxelPath() {
    std::string cli = CliPath();
    return cli.substr(0, cli.rfind('/') + 1) + "oxel";
}

using Report = std::map<std::string, std::string>;

// The hook's report: blocks of key=value lines ended by "--".
std::vector<Report> ParseReports(const std::string& text) {
    std::vector<Report> out(1);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "--") {
            out.emplace_back();
            continue;
        }
        size_t eq = line.find('=');
        if (eq != std::string::npos) out.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    out.pop_back();
    return out;
}

std::pair<int, int> Dims(const std::string& wxh) {
    size_t x = wxh.find('x');
    return {std::stoi(wxh.substr(0, x)), std::stoi(wxh.substr(x + 1))};
}

std::vector<int> Headers(const std::string& band) {
    std::vector<int> w;
    std::string list = band.substr(band.find("headers=") + 8);
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) w.push_back(std::stoi(item));
    return w;
}

struct DesktopRun {
    ProcResult result;
    std::vector<Report> reports;
};

std::vector<std::string> DesktopEnv(const TempDir& home, const std::string& steps) {
    unlink(home.File("report.txt").c_str());
    // A known look whatever the desktop running the tests prefers.
    return {"QT_QPA_PLATFORM=offscreen", "OXEL_HOME=" + home.path(), "OXEL_TEST_REPORT=" + home.File("report.txt"),
            "OXEL_TEST_STEPS=" + steps, "XDG_RUNTIME_DIR=" + home.path(), "XDG_CONFIG_HOME=" + home.path(),
            "OXEL_COLOR_SCHEME=light"};
}

DesktopRun RunDesktop(const TempDir& home, const std::vector<std::string>& args, const std::string& steps,
               const std::string& shot = "", const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = DesktopEnv(home, steps);
    // An extra NAME=value replaces the default one: with both in the
    // environment, which one the program sees is the first.
    for (const std::string& e : extraEnv) {
        const std::string name = e.substr(0, e.find('=') + 1);
        std::erase_if(env, [&](const std::string& v) { return v.compare(0, name.size(), name) == 0; });
        env.push_back(e);
    }
    if (!shot.empty()) env.push_back("OXEL_SCREENSHOT=" + shot);
    DesktopRun r;
    r.result = RunProgram(OxelPath(), args, env, "", 60000);
    r.reports = ParseReports(home.Read("report.txt"));
    return r;
}

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(OxelPath().c_str(), X_OK) != 0) GTEST_SKIP() << "no desktop program in this build";
        mkdir(home.File("config").c_str(), 0755);
    }
    TempDir home;
};

// Whole cells, bands split in eight with the first (width mod 8) wider.
void CheckLayout(const Report& r) {
    auto [cw, ch] = Dims(r.at("cell"));
    auto [w, h] = Dims(r.at("console"));
    int sb = std::stoi(r.at("scrollbar"));
    EXPECT_EQ(h % ch, 0) << r.at("console");
    EXPECT_EQ((w - sb) % cw, 0) << r.at("console");
    for (const char* band : {"fkeyband", "buttonband"}) {
        const std::string& line = r.at(band);
        int bw = Dims(line.substr(2, line.find(' ', 2) - 2)).first;
        std::vector<int> widths = Headers(line);
        ASSERT_EQ(widths.size() % 8, 0u);
        for (size_t i = 0; i < widths.size(); ++i)
            EXPECT_EQ(widths[i], bw / 8 + (static_cast<int>(i % 8) < bw % 8 ? 1 : 0)) << band << " " << i;
    }
}

TEST_F(Desktop, LayoutStaysInWholeCellsAcrossResizes) {
    home.Write("config/board.ct", "########\nCOMPORT                 1025\nCONSOLE_COLS            100\nCONSOLE_ROWS            20\n");
    DesktopRun run = RunDesktop(home, {"board.ct"},
                         "report;resize:903x611;report;resize:1234x777;report;cmd:459;report;resize:701x503;report");
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.reports.size(), 5u) << run.result.err;
    const Report& first = run.reports[0];
    auto [cw, ch] = Dims(first.at("cell"));
    auto [w, h] = Dims(first.at("console"));
    EXPECT_EQ((w - std::stoi(first.at("scrollbar"))) / cw, 100);
    EXPECT_EQ(h / ch, 20);
    for (const Report& r : run.reports) CheckLayout(r);
    // View -> Buttons hid the button band.
    EXPECT_EQ(run.reports[3].at("buttonband")[0], '0');
    EXPECT_EQ(run.reports[2].at("buttonband")[0], '1');
}

TEST_F(Desktop, WindowTitleRules) {
    home.Write("config/my.board.ct", "########\nCOMPORT                 1025\n");
    home.Write("config/custom.ct", "########\nCOMPORT                 1025\nTITLEBAR                \"Rack 7 / UART0\"\n");
    DesktopRun plain = RunDesktop(home, {"my.board.ct"}, "report");
    ASSERT_EQ(plain.reports.size(), 1u) << plain.result.err;
    EXPECT_EQ(plain.reports[0].at("title"), "Oxel [my.board]:");
    DesktopRun custom = RunDesktop(home, {"custom.ct"}, "report");
    ASSERT_EQ(custom.reports.size(), 1u) << custom.result.err;
    EXPECT_EQ(custom.reports[0].at("title"), "Rack 7 / UART0");
}

TEST_F(Desktop, StatusFieldsAndUnavailableCommands) {
    home.Write("config/lpbk.ct", "########\nCOMPORT                 1025\nTELNET_ENABLED          FALSE\n");
    DesktopRun run = RunDesktop(home, {"lpbk.ct"}, "report;cmd:464;report");
    ASSERT_EQ(run.reports.size(), 2u) << run.result.err;
    const Report& r = run.reports[0];
    EXPECT_EQ(r.at("status0"), "Disconnected (LPBK)");
    EXPECT_EQ(r.at("status1"), "TELNET SRVR OFF");
    EXPECT_EQ(r.at("status2").rfind("MYIP: ", 0), 0u);
    EXPECT_EQ(r.at("status3").rfind("ROW/COL: ", 0), 0u);
    EXPECT_EQ(r.at("status4"), " XFER: Idle");
    EXPECT_EQ(r.at("menus"), "&File,&Edit,&View,&Config,&Logging,&Scripts,Se&rvers,&Transfer,&Xamo,&Help");
    // A command number no module owns: the status bar says so.
    EXPECT_EQ(run.reports[1].at("message"), "not available in this build");
}

TEST_F(Desktop, DesktopDialogsOpenWithTheirTitles) {
    home.Write("config/d.ct", "########\nCOMPORT                 1025\n");
    const struct {
        int id;
        const char* title;
    } dialogs[] = {
        {484, "File Check: MD5SUM/CRC32..."}, {488, "Oxel Configuration (SVN: 1437)..."},
        {406, "Miscellaneous Configuration"},  {408, "Function Key Configuration"},
        {460, "Buttons Configuration"},       {426, "About Oxel"},
        {414, "TFTP Server..."},              {418, "TFTP Client..."},
        {416, "Telnet Server Config..."},     {463, "MONCMD Server..."},
        {478, "HTTP Server..."},              {413, "FTP Server Configuration..."},
        {415, "DHCP Server Configuration..."}, {439, "SYSLOG Server..."},
        {417, "XMODEM Transfer..."},          {479, "YMODEM Transfer..."},
        {419, "Raw File Transfer..."},        {441, "Transfer ASCII Coded Hex as Binary..."},
        {486, "Send text..."},
        {427, "Xamo FS Backup..."},           {455, "Xamo FS Edit..."},
    };
    std::string steps;
    for (const auto& d : dialogs) steps += "cmd:" + std::to_string(d.id) + ";report;close;";
    steps += "report";
    DesktopRun run = RunDesktop(home, {"d.ct"}, steps);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.reports.size(), std::size(dialogs) + 1) << run.result.err;
    for (size_t i = 0; i < std::size(dialogs); ++i) EXPECT_EQ(run.reports[i].at("dialog"), dialogs[i].title);
    EXPECT_EQ(run.reports.back().at("dialog"), "");
}

TEST_F(Desktop, AboutShowsTheVersionAndTheBuild) {
    home.Write("config/a.ct", "########\nCOMPORT                 1025\n");
    DesktopRun run = RunDesktop(home, {"a.ct"}, "cmd:426;report;close");
    ASSERT_EQ(run.reports.size(), 1u) << run.result.err;
    const std::string& text = run.reports[0].at("dialogtext");
    EXPECT_NE(text.find(std::string("<b>Oxel</b> ") + OXEL_TEST_VERSION), std::string::npos) << text;
    for (const char* part : {"Build: commit ", "Compiler: ", "Qt: 6."}) EXPECT_NE(text.find(part), std::string::npos) << text;
}

TEST_F(Desktop, TelnetServerShowsInTheStatusBarAndTheTraceCaption) {
    int probe = NetListenTcp(0, false);
    const std::string port = std::to_string(NetLocalPort(probe));
    NetClose(probe);
    home.Write("config/tn.ct", "########\nCOMPORT                 1025\nTELNET_ENABLED          TRUE\nTELNET_PORT             " +
                                   port + "\n");
    DesktopRun run = RunDesktop(home, {"tn.ct"}, "report");
    ASSERT_EQ(run.reports.size(), 1u) << run.result.err;
    EXPECT_EQ(run.reports[0].at("status1"), "TELNET CLIENTS (port " + port + "): 0");
    EXPECT_EQ(run.reports[0].at("caption"), "SysTrace  (srvrs: Telnet)");
}

TEST_F(Desktop, ConsoleRowsTakenOffWhenTheScreenIsTooSmall) {
    home.Write("config/tall.ct", "########\nCOMPORT                 1025\nCONSOLE_ROWS            400\n");
    DesktopRun run = RunDesktop(home, {"tall.ct"}, "report");
    ASSERT_EQ(run.reports.size(), 1u) << run.result.err;
    const std::string& trace = run.reports[0].at("trace");
    EXPECT_NE(trace.find("Console height reduced by "), std::string::npos) << trace;
    EXPECT_NE(trace.find(" to accommodate screen size"), std::string::npos);
    CheckLayout(run.reports[0]);
}

// Responsiveness harness: target output at full speed for two seconds while a
// menu item is clicked every 50 ms. The figures are recorded, not asserted
// against a time (the machine may be loaded); the window must keep painting
// and answer the clicks.
TEST_F(Desktop, StaysResponsiveUnderFloodingOutput) {
    home.Write("config/flood.ct", "########\nCOMPORT                 1025\n");
    DesktopRun run = RunDesktop(home, {"flood.ct"}, "flood:2000");
    ASSERT_EQ(run.reports.size(), 1u) << run.result.err;
    const Report& r = run.reports[0];
    RecordProperty("flood_worst_click_ms", r.at("flood_worst_click_ms"));
    RecordProperty("flood_paints", r.at("flood_paints"));
    RecordProperty("flood_bytes", r.at("flood_bytes"));
    std::printf("flood: %s bytes, %s clicks, worst click %s ms, %s repaints\n", r.at("flood_bytes").c_str(),
                r.at("flood_clicks").c_str(), r.at("flood_worst_click_ms").c_str(), r.at("flood_paints").c_str());
    EXPECT_GT(std::stoll(r.at("flood_bytes")), 0);
    EXPECT_GT(std::stoi(r.at("flood_clicks")), 0);
    EXPECT_GT(std::stoi(r.at("flood_paints")), 0);
}

// A catch script that waits while the target floods, and a user typing on the
// loop-back port meanwhile: the window must keep answering. Before scripts
// left the received-data path, the reader waited for the catch script under
// the received-data lock and the typing waited for that lock: the window froze
// for the whole script. The bound only tells a freeze from a slow machine.
TEST_F(Desktop, CatchScriptThatWaitsDoesNotFreezeTheWindow) {
    mkdir(home.File("scripts").c_str(), 0755);
    home.Write("scripts/slow.scr", "RECV -t 4 \"never-sent\"\n");
    home.Write("scripts/start.scr", "CATCH \"flood line\" slow.scr\n");
    home.Write("config/flood.ct",
               "########\nCOMPORT                 1025\nSTARTUP_SCRIPT          \"start.scr\"\n");
    DesktopRun run = RunDesktop(home, {"flood.ct"}, "floodtype:2500");
    ASSERT_EQ(run.reports.size(), 1u) << run.result.err;
    const Report& r = run.reports[0];
    RecordProperty("catch_flood_worst_click_ms", r.at("flood_worst_click_ms"));
    EXPECT_GT(std::stoi(r.at("flood_clicks")), 10);
    EXPECT_LT(std::stoi(r.at("flood_worst_click_ms")), 2000);
}

// Shift+PgUp/PgDn/Home/End page the view through the scroll-back and send
// nothing; the same keys without Shift still go to the board.
TEST_F(Desktop, ShiftPagingKeysStayLocal) {
    PtyBoard board;
    ASSERT_FALSE(board.path.empty());
    Proc oxel(OxelPath(), {board.path},
              DesktopEnv(home, "report;key:Shift+PgUp;report;key:Shift+PgDown;key:Shift+PgUp;key:Shift+Home;report;"
                               "key:Shift+End;report;key:PgUp;report"));
    EXPECT_TRUE(board.Expect("\x1b[5~", 30000));
    EXPECT_EQ(board.got, "\x1b[5~");   // nothing came before the plain PgUp
    EXPECT_EQ(oxel.Wait(60000), 0) << oxel.Err();
    std::vector<Report> r = ParseReports(home.Read("report.txt"));
    ASSERT_EQ(r.size(), 5u) << oxel.Err();
    const int max = std::stoi(r[0].at("scrollmax"));
    ASSERT_GT(max, 0);
    EXPECT_EQ(std::stoi(r[0].at("scrollpos")), max);
    EXPECT_LT(std::stoi(r[1].at("scrollpos")), max);
    EXPECT_EQ(std::stoi(r[2].at("scrollpos")), 0);
    EXPECT_EQ(std::stoi(r[3].at("scrollpos")), max);
    EXPECT_EQ(std::stoi(r[4].at("scrollpos")), max);
}

// DIALOG's question boxes and BMPVIEW's window, opened from script lines as a
// script would, answered as a user would; the script gets the answer.
TEST_F(Desktop, ScriptDialogsAnsweredInTheWindow) {
    home.Write("config/d.ct", "########\nCOMPORT                 1025\n");
    home.Write("frame.raw", std::string(12, '\x40'));
    const std::string steps =
        "script:DIALOG Q_AND_A \"Board name?\";wait:Oxel Q & A dialog...;report;field:=rack-7;"
        "click:Continue;idle;var:DIALOG;"
        "script:DIALOG -r SECRET PQ_AND_A \"Password?\";wait:Oxel Private Q & A dialog...;report;"
        "field:=s3cret;click:Continue;idle;var:SECRET;"
        "script:DIALOG -r PICK DDLIST \"Revision?\" rev-a rev-b rev-c;wait:Oxel DropDown dialog...;report;"
        "field:=rev-b;click:Continue;idle;var:PICK;"
        "script:BMPVIEW -t Camera -m gray8 -w 4 -h 3 " + home.File("frame.raw") +
        ";wait:Oxel Bitmap Viewer;report;close;idle";
    DesktopRun run = RunDesktop(home, {"d.ct"}, steps);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.reports.size(), 7u) << run.result.err;
    EXPECT_EQ(run.reports[0].at("dialog"), "Oxel Q & A dialog...");
    EXPECT_EQ(run.reports[1].at("DIALOG"), "rack-7");
    EXPECT_EQ(run.reports[2].at("dialog"), "Oxel Private Q & A dialog...");
    EXPECT_EQ(run.reports[3].at("SECRET"), "s3cret");
    EXPECT_EQ(run.reports[4].at("dialog"), "Oxel DropDown dialog...");
    EXPECT_EQ(run.reports[5].at("PICK"), "rev-b");
    EXPECT_EQ(run.reports[6].at("dialog"), "Oxel Bitmap Viewer - Camera");
}

// 10 000 SYSLOG datagrams in a burst while Edit -> ClearConsole is clicked
// every 50 ms: every click is answered and the lines reach the trace pane, in
// order. The slowest click is printed; the bound only tells a freeze from a
// loaded machine.
TEST_F(Desktop, SyslogBurstKeepsTheWindowAnswering) {
    int probe = NetUdpSocket(0, true);
    const uint16_t port = NetLocalPort(probe);
    NetClose(probe);
    home.Write("config/sl.ct", "########\nCOMPORT                 1025\nSYSLOGSRVR_ENABLED      TRUE\n"
                               "SYSLOGSRVR_PORT         " + std::to_string(port) + "\n");
    DesktopRun run = RunDesktop(home, {"sl.ct"}, "syslogflood:10000;waittrace:oxel flood end;report");
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.reports.size(), 2u) << run.result.err;
    const Report& f = run.reports[0];
    std::printf("syslog burst: %s bytes in %s ms, %s clicks, slowest click %s ms\n", f.at("flood_bytes").c_str(),
                f.at("flood_ms").c_str(), f.at("flood_clicks").c_str(), f.at("flood_worst_click_ms").c_str());
    RecordProperty("syslog_worst_click_ms", f.at("flood_worst_click_ms"));
    EXPECT_GT(std::stoi(f.at("flood_clicks")), 0);
    EXPECT_EQ(f.at("flood_clicks"), f.at("flood_clicks_sent"));   // every click answered
    EXPECT_LT(std::stoi(f.at("flood_worst_click_ms")), 5000);
    const std::string& pane = run.reports[1].at("tracepane");
    EXPECT_NE(pane.find("oxel flood end"), std::string::npos);
    // The numbered lines the pane still holds come in the order sent.
    long last = -1;
    int seen = 0;
    for (size_t at = pane.find("oxel flood "); at != std::string::npos; at = pane.find("oxel flood ", at + 1)) {
        const char* digits = pane.c_str() + at + 11;
        if (*digits < '0' || *digits > '9') continue;
        long n = std::strtol(digits, nullptr, 10);
        EXPECT_GT(n, last);
        last = n;
        ++seen;
    }
    EXPECT_GT(seen, 0) << pane.substr(0, 2000);
}

// A device path typed into the COM port dialog with 57.6K chosen: the port
// opens at 57600, in the status bar and on the line itself.
TEST_F(Desktop, ComPortDialogTakesATypedDevicePath) {
    PtyBoard board;
    ASSERT_FALSE(board.path.empty());
    home.Write("config/lb.ct", "########\nCOMPORT                 1025\n");
    Proc oxel(OxelPath(), {"lb.ct"},
              DesktopEnv(home, "cmd:404;report;field:port=" + board.path + ";field:rate=57.6K;click:OK;report;"
                               "rx:typed path;report"));
    EXPECT_TRUE(WaitFor([&] { return board.LineRate() == 57600u; }, 30000)) << board.LineRate();
    EXPECT_EQ(oxel.Wait(60000), 0) << oxel.Err();
    std::vector<Report> r = ParseReports(home.Read("report.txt"));
    ASSERT_EQ(r.size(), 3u) << oxel.Err();
    EXPECT_EQ(r[0].at("dialog"), "COM Port Configuration...");
    EXPECT_EQ(r[1].at("dialog"), "");
    EXPECT_EQ(r[2].at("status0"), "COM400 57600 8-N-1") << r[2].at("status0");
}

// A network port's URL typed into the same field: the port behind ser2net
// opens at the chosen rate, and the status bar names the URL.
TEST_F(Desktop, ComPortDialogTakesANetworkUrl) {
    if (!HaveProgram("ser2net")) GTEST_SKIP() << "ser2net not installed";
    PtyBoard board;
    ASSERT_FALSE(board.path.empty());
    TempDir s2n;
    Ser2net server(s2n, board.path, false);
    ASSERT_TRUE(server.Start());
    home.Write("config/lb.ct", "########\nCOMPORT                 1025\n");
    Proc oxel(OxelPath(), {"lb.ct"},
              DesktopEnv(home, "cmd:404;field:port=" + server.Url() + ";field:rate=57.6K;click:OK;"
                               "rx:over the network;report"));
    EXPECT_TRUE(WaitFor([&] { return board.LineRate() == 57600u; }, 30000)) << board.LineRate();
    EXPECT_EQ(oxel.Wait(60000), 0) << oxel.Err();
    std::vector<Report> r = ParseReports(home.Read("report.txt"));
    ASSERT_EQ(r.size(), 1u) << oxel.Err();
    EXPECT_EQ(r[0].at("status0"), server.Url() + " 57600 8-N-1");
}

// The YMODEM dialog's Recv takes a batch from sb into the folder File: names.
TEST_F(Desktop, YmodemDialogReceivesABatchIntoAFolder) {
    PtyBoard board;
    ASSERT_FALSE(board.path.empty());
    mkdir(home.File("src").c_str(), 0755);
    mkdir(home.File("in").c_str(), 0755);
    home.Write("src/boot.log", RandomBytes(3000, 5));
    home.Write("src/env.txt", "bootdelay=3\n");
    home.Write("config/board.ct", "########\nBACKEND 1\nCOMPORT 3\nTRACEFLAGS 0xFFFFFFBF\n");
    Proc oxel(OxelPath(), {"-D", "COMDEV_3=" + board.path, "board.ct"},
              DesktopEnv(home, "cmd:479;field:=" + home.File("in") + ";click:Recv;waittrace:Batch ended.;report"));
    ASSERT_TRUE(board.Expect("C", 30000)) << oxel.Err();
    Peer sb(board, home.File("src"), {"sb", "-q", "boot.log", "env.txt"});
    EXPECT_EQ(sb.Wait(60000), 0);
    EXPECT_EQ(oxel.Wait(60000), 0) << oxel.Err();
    EXPECT_EQ(home.Read("in/boot.log"), home.Read("src/boot.log"));
    EXPECT_EQ(home.Read("in/env.txt"), "bootdelay=3\n");
}

// The plot pane follows a pty board's lines, holds still while paused, and
// exports the points as CSV and the picture as PNG and SVG; in both colour
// schemes.
TEST_F(Desktop, PlotPaneFollowsTheBoardPausesAndExports) {
    for (const std::string scheme : {"light", "dark"}) {
        PtyBoard board;
        ASSERT_FALSE(board.path.empty());
        const std::string csv = home.File("plot-" + scheme + ".csv"), png = home.File("plot-" + scheme + ".png"),
                          svg = home.File("plot-" + scheme + ".svg");
        std::vector<std::string> env = DesktopEnv(
            home, "resize:1200x700;script:PLOT add env pairs;idle;script:SEND -n go;idle;plotwait:temp=3;plotpause:1;"
                  "rx:temp=4\\r\\n;plotcsv:" + csv + ";plotpoints:temp;plotpause:0;plotwait:temp=4;plotpoints:hum;"
                  "plotpng:" + png + ";plotsvg:" + svg);
        std::erase_if(env, [](const std::string& v) { return v.rfind("OXEL_COLOR_SCHEME=", 0) == 0; });
        env.push_back("OXEL_COLOR_SCHEME=" + scheme);
        Proc oxel(OxelPath(), {board.path}, env);
        ASSERT_TRUE(board.Expect("go\r", 30000)) << oxel.Err();
        board.Send("boot ok\r\ntemp=21.5 hum: 40%\r\ntemp=21.75\r\n");
        board.Send("temp=nan\r\ntemp=22 hum: 41%\r\n");
        EXPECT_EQ(oxel.Wait(60000), 0) << oxel.Err();
        std::vector<Report> r = ParseReports(home.Read("report.txt"));
        ASSERT_EQ(r.size(), 5u) << oxel.Err();
        EXPECT_EQ(r[0].at("plotcsv"), "ok");
        EXPECT_EQ(r[4].at("plotsvg"), "ok");
        // A real SVG document that holds the legend's series names.
        const std::string svgText = home.Read("plot-" + scheme + ".svg");
        EXPECT_NE(svgText.find("<svg"), std::string::npos);
        EXPECT_NE(svgText.find("temp"), std::string::npos);
        EXPECT_EQ(r[1].at("plot.temp"), "3");   // paused: the fourth point is held back
        EXPECT_EQ(r[2].at("plot.hum"), "2");
        EXPECT_EQ(r[3].at("plotpng"), "ok");
        std::vector<std::string> rows;
        std::istringstream in(home.Read("plot-" + scheme + ".csv"));
        for (std::string l; std::getline(in, l);) rows.push_back(l.substr(l.find(',') + 1));
        // Points of one arrival have one time: their order among series is not fixed.
        std::sort(rows.begin() + 1, rows.end());
        EXPECT_EQ(rows, (std::vector<std::string>{"series,n,value", "hum,1,40", "hum,2,41", "temp,1,21.5",
                                                  "temp,2,21.75", "temp,3,22", "temp,4,4"}));
        struct stat st {};
        EXPECT_EQ(stat(png.c_str(), &st), 0);
        EXPECT_GT(st.st_size, 1000);
    }
}

// A board printing 1,000 samples a second on five series for five seconds:
// the pane shows every point, and the console every line, with no received
// byte left out of the plot. In both colour schemes (the screenshots of
// docs/plotting.md).
TEST_F(Desktop, PlotPaneKeepsUpWithAThousandSamplesASecond) {
    const std::string cli = CliPath();
    const std::string artifacts = cli.substr(0, cli.rfind('/')) + "/test-artifacts";
    mkdir(artifacts.c_str(), 0755);
    for (const std::string scheme : {"light", "dark"}) {
        PtyBoard board;
        ASSERT_FALSE(board.path.empty());
        std::vector<std::string> env =
            DesktopEnv(home, "resize:1200x700;script:PLOT add s pairs;idle;script:SEND -n go;idle;"
                             "plotwait:temp=1000;plotwait:load=1000;report;shot:" + artifacts + "/desktop-plot-" +
                             scheme + ".png");
        std::erase_if(env, [](const std::string& v) { return v.rfind("OXEL_COLOR_SCHEME=", 0) == 0; });
        env.push_back("OXEL_COLOR_SCHEME=" + scheme);
        Proc oxel(OxelPath(), {board.path}, env);
        ASSERT_TRUE(board.Expect("go\r", 30000)) << oxel.Err();
        char line[160];
        for (int i = 1; i <= 1000; ++i) {
            std::snprintf(line, sizeof line, "temp=%.2f hum: %.1f%% vbat=%.3fV fan=%.0f load=%d",
                          22 + 3 * std::sin(i / 40.0), 45 + 8 * std::cos(i / 90.0), 3.3 - 0.0002 * i,
                          60 + 20 * std::sin(i / 120.0), i % 100);
            board.Send(std::string(line) + "\r\n");
            if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));   // 200 lines a second
        }
        EXPECT_EQ(oxel.Wait(60000), 0) << oxel.Err();
        std::vector<Report> r = ParseReports(home.Read("report.txt"));
        ASSERT_EQ(r.size(), 1u) << oxel.Err();
        EXPECT_EQ(r[0].at("plotdropped"), "0");
        EXPECT_NE(r[0].at("buffer").find(line), std::string::npos);   // the last line
    }
}

// Rules set in the "Plot Rules" dialog: a bad one is refused with its reason
// and leaves the dialog open; the good set plots what the target sends.
TEST_F(Desktop, PlotRulesDialogRefusesABadRuleAndTakesTheFixedOne) {
    home.Write("config/p.ct", "########\nCOMPORT                 1025\n");
    DesktopRun run = RunDesktop(
        home, {"p.ct"},
        "plotrules;field:rule1=adc columns ADC;field:rule2=t re temp=([0-9;click:OK;report;close;"
        "field:rule2=t re temp=(?<t>[0-9.]+);click:OK;report;rx:ADC 1,2\\r\\ntemp=5\\r\\n;plotwait:adc.2=1;"
        "plotwait:t=1;plotpoints:adc.1;plotpoints:t");
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.reports.size(), 4u) << run.result.err;
    EXPECT_EQ(run.reports[0].at("dialog"), "Plot Rules");
    EXPECT_EQ(run.reports[0].at("dialogtext").rfind("Rule 2: ", 0), 0u) << run.reports[0].at("dialogtext");
    EXPECT_EQ(run.reports[1].at("dialog"), "");
    EXPECT_EQ(run.reports[2].at("plot.adc.1"), "1");
    EXPECT_EQ(run.reports[3].at("plot.t"), "1");
}

// BEEP's tone file goes to the user's cache directory, never to the shared
// temporary one.
TEST_F(Desktop, BeepKeepsItsToneInTheUsersCache) {
    TempDir cache, tmp, run;
    chmod(run.path().c_str(), 0700);
    mkdir(home.File("scripts").c_str(), 0755);
    home.Write("scripts/beep.scr", "BEEP 440 20\nEXIT OXEL\n");
    home.Write("config/beep.ct", "########\nCOMPORT                 1025\nSTARTUP_SCRIPT          \"beep.scr\"\n");
    ProcResult r = RunProgram(OxelPath(), {"beep.ct"},
                              {"QT_QPA_PLATFORM=offscreen", "OXEL_HOME=" + home.path(), "XDG_RUNTIME_DIR=" + run.path(),
                               "XDG_CACHE_HOME=" + cache.path(), "TMPDIR=" + tmp.path()},
                              "", 60000);
    EXPECT_EQ(r.status, 2) << r.err;   // EXIT OXEL's status
    EXPECT_EQ(cache.Read("oxel/oxel-beep-440-20.wav").substr(0, 4), "RIFF");
    auto left = std::filesystem::directory_iterator(tmp.path());
    EXPECT_EQ(std::distance(begin(left), end(left)), 0);
}

// Column N starts at N x cell width: a W in the first and in the 80th
// column are drawn inside their cells and inside the viewport, whatever the
// font's fractional advance (the system fixed font and two sizes and weights
// of another).
TEST_F(Desktop, EveryColumnDrawnOnTheCellGrid) {
    const char* fonts[] = {"0,0,0,0", "13,0,400,DejaVu Sans Mono", "17,0,700,DejaVu Sans Mono"};
    for (const char* font : fonts) {
        SCOPED_TRACE(font);
        home.Write("config/f.ct", std::string("########\nCOMPORT                 1025\nFONTINFO                \"") +
                                      font + "\"\n");
        DesktopRun run = RunDesktop(home, {"f.ct"}, "cmd:487;rx:W" + std::string(78, ' ') + "W;report");
        ASSERT_EQ(run.reports.size(), 1u) << run.result.err;
        const Report& r = run.reports[0];
        const int cw = Dims(r.at("cell")).first;
        int left = 0, right = 0, width = 0;
        ASSERT_EQ(std::sscanf(r.at("ink").c_str(), "%d,%d,%d", &left, &right, &width), 3) << r.at("ink");
        EXPECT_GE(width, 80 * cw);
        EXPECT_GE(left, 0);
        EXPECT_LT(left, cw) << "the first W starts in column 1";
        EXPECT_GE(right, 79 * cw) << "the last W is in column 80";
        EXPECT_LT(right, 80 * cw) << "and ends inside it";
        EXPECT_LT(right, width) << "inside the viewport, not under the scroll bar";
    }
}

// The quick-start connect line is printed as soon as start-up ends, before
// the window has its size: it must still be one line.
TEST_F(Desktop, ConnectLineIsOneLine) {
    PtyBoard board;
    ASSERT_FALSE(board.path.empty());
    DesktopRun run = RunDesktop(home, {board.path}, "report");
    ASSERT_EQ(run.reports.size(), 1u) << run.result.err;
    const std::string& buffer = run.reports[0].at("buffer");
    EXPECT_NE(buffer.find("Connected to " + board.path + " at 115200 8N1"), std::string::npos) << buffer;
}

// Shift+PgUp, Shift released, Shift+PgUp: two pages back. The bare Shift
// press is no key for the target and leaves the view where it is.
TEST_F(Desktop, ShiftPgUpTwiceGoesTwoPagesBack) {
    home.Write("config/p.ct", "########\nCOMPORT                 1025\nCONSOLE_ROWS            20\n");
    DesktopRun run = RunDesktop(home, {"p.ct"}, "report;key:Shift+PgUp;key:Shift;report;key:Shift+PgUp;report;"
                                                "key:Shift;key:Shift+PgDown;report");
    ASSERT_EQ(run.reports.size(), 4u) << run.result.err;
    const int max = std::stoi(run.reports[0].at("scrollmax"));
    const int page = Dims(run.reports[0].at("console")).second;
    ASSERT_GT(max, 3 * page);
    EXPECT_EQ(std::stoi(run.reports[0].at("scrollpos")), max);
    EXPECT_EQ(std::stoi(run.reports[1].at("scrollpos")), max - page);
    EXPECT_EQ(std::stoi(run.reports[2].at("scrollpos")), max - 2 * page);
    EXPECT_EQ(std::stoi(run.reports[3].at("scrollpos")), max - page);
}

// Ctrl+Shift+F: text or a regular expression over the whole scroll-back,
// with or without case, the view moved to the match, older and newer.
TEST_F(Desktop, FindBarSearchesTheScrollBack) {
    home.Write("config/s.ct", "########\nCOMPORT                 1025\nCONSOLE_ROWS            20\n");
    std::string rx = "rx:";
    for (int i = 0; i < 3; ++i) {
        rx += "ERROR " + std::to_string(40 + i) + " in stage " + std::to_string(i) + "\\r\\n";
        for (int j = 0; j < 30; ++j) rx += "filler line " + std::to_string(i * 100 + j) + "\\r\\n";
    }
    const std::string steps = "cmd:487;" + rx + ";report;key:Ctrl+Shift+F;find:error;report;findstep:older;report;"
                              "findstep:newer;findstep:newer;report;findopt:case;report;findopt:case;findopt:regex;"
                              "find:ERR[O]R 4[12];report;find:ERR[;report";
    DesktopRun run = RunDesktop(home, {"s.ct"}, steps);
    ASSERT_EQ(run.reports.size(), 7u) << run.result.err;
    const int max = std::stoi(run.reports[0].at("scrollmax"));
    EXPECT_EQ(run.reports[0].at("find"), "0 ");
    const struct {
        const char* find;
        bool scrolledBack;
    } want[] = {{"1 3 of 3", true}, {"1 2 of 3", true}, {"1 1 of 3", true}, {"1 Not found", true},
                {"1 2 of 2", true}, {"1 Bad expression", true}};
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        const Report& r = run.reports[i + 1];
        EXPECT_EQ(r.at("find"), want[i].find);
        if (want[i].scrolledBack) EXPECT_LT(std::stoi(r.at("scrollpos")), max);
    }
    // The oldest match is further back than the newest.
    EXPECT_LT(std::stoi(run.reports[3].at("scrollpos")), std::stoi(run.reports[1].at("scrollpos")));
}

// A setting changed in a dialog is not lost at exit: the program asks once,
// Yes saves it to the configuration it came from, and the next start has it;
// with nothing changed nothing is asked.
TEST_F(Desktop, ChangedSettingsAreSavedAtExit) {
    home.Write("config/ts.ct", "########\nCOMPORT                 1025\n");
    const std::string path = home.File("config/ts.ct");
    const std::string changeFormat = "cmd:405;field:=[%H:%M:%S] ;click:OK;";
    const std::string changeLabel = "cmd:460;field:=Boot;click:OK;";
    const struct {
        std::string steps;
        const char* answer;
        const char* saved;     // what the file then holds
        bool wanted;
    } cases[] = {
        {changeFormat, "No", "\"[%H:%M:%S] \"", false},
        {changeFormat, "Yes", "\"[%H:%M:%S] \"", true},
        {changeLabel, "Yes", "\"Boot\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps + c.answer);
        DesktopRun run = RunDesktop(home, {"ts.ct"}, c.steps + "exitanswer:" + c.answer);
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_NE(home.Read("report.txt").find("exitquestion=Save changes to " + path + "?"), std::string::npos)
            << home.Read("report.txt");
        EXPECT_EQ(home.Read("config/ts.ct").find(c.saved) != std::string::npos, c.wanted) << home.Read("config/ts.ct");
    }
    // After a restart the format is there, and a session the user changed
    // nothing in asks nothing, even when the target switched wrapping off.
    DesktopRun again = RunDesktop(home, {"ts.ct"}, "rx:\\x1b[?7l;cmd:405;report;close");
    ASSERT_EQ(again.reports.size(), 1u) << again.result.err;
    EXPECT_EQ(again.reports[0].at("dialog"), "Timestamp Config...");
    EXPECT_EQ(again.reports[0].at("buttonlabels").rfind("Boot,", 0), 0u) << again.reports[0].at("buttonlabels");
    EXPECT_EQ(home.Read("report.txt").find("exitquestion="), std::string::npos);
}

// Started without a configuration, the configuration dialog takes a typed
// device path beside its port list: the program opens it at the chosen rate.
TEST_F(Desktop, StartDialogTakesATypedDevicePath) {
    PtyBoard board;
    ASSERT_FALSE(board.path.empty());
    DesktopRun run = RunDesktop(home, {}, "report", "",
                                {"OXEL_TEST_START_STEPS=field:port=" + board.path + ";field:rate=57600;click:OK"});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.reports.size(), 1u) << run.result.err;
    EXPECT_EQ(run.reports[0].at("status0"), "COM400 57600 8-N-1");
    EXPECT_EQ(board.LineRate(), 57600u);
}

// During a YMODEM send the status bar names the transfer and counts its
// packets as the receiver acknowledges them, not only when its state
// changes. The board plays the receiver one packet at a time and waits for
// the window to show each count.
TEST_F(Desktop, StatusBarCountsYmodemPacketsAsTheyGo) {
    PtyBoard board;
    ASSERT_FALSE(board.path.empty());
    home.Write("image.bin", std::string(3 * 1024, 'y'));
    std::string steps = "script:XMODEM -n -y send go " + home.File("image.bin") + ";";
    for (int k = 1; k <= 3; ++k) steps += "waitstatus:YMODEM: " + std::to_string(k) + " pkts;report;";
    steps += "waitstatus: XFER: Idle;report";
    Proc oxel(OxelPath(), {board.path}, DesktopEnv(home, steps));
    ASSERT_TRUE(board.Expect("go\r", 30000, true));
    // Block 0 (name and size), asked for with one 'C': the sender reads the
    // line from the "go" on, and a second 'C' would have it sent again.
    board.Send("C");
    const std::string got = board.Receive(133, 15000);
    ASSERT_EQ(got.size(), 133u);
    EXPECT_EQ(got.substr(3, 9), "image.bin");
    board.Send("\x06"
               "C");
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const std::string packet = board.Receive(1029);
        ASSERT_EQ(packet.size(), 1029u);
        EXPECT_EQ(packet[0], '\x02');
        board.Send("\x06");
        const std::string want = "status4=YMODEM: " + std::to_string(k) + " pkts";
        EXPECT_TRUE(WaitFor([&] { return home.Read("report.txt").find(want) != std::string::npos; }, 30000))
            << home.Read("report.txt");
    }
    // EOT, NAKed once, then the empty block that ends the batch.
    EXPECT_EQ(board.Receive(1), "\x04");
    board.Send("\x15");
    EXPECT_EQ(board.Receive(1), "\x04");
    board.Send("\x06"
               "C");
    EXPECT_EQ(board.Receive(133).size(), 133u);
    board.Send("\x06");
    EXPECT_EQ(oxel.Wait(60000), 0) << oxel.Err();
    std::vector<Report> r = ParseReports(home.Read("report.txt"));
    ASSERT_EQ(r.size(), 4u) << oxel.Err();
    EXPECT_EQ(r[3].at("status4"), " XFER: Idle");
}

// Edit Screen Buffer with EDITOR empty and no desktop application for text
// files (here no xdg-utils on the PATH at all) says so, rather than nothing.
TEST_F(Desktop, EditScreenBufferWithoutAnEditorSaysSo) {
    home.Write("config/e.ct", "########\nCOMPORT                 1025\n");
    DesktopRun run = RunDesktop(home, {"e.ct"}, "rx:boot log line\\r\\n;cmd:466;report;close", "",
                                {"PATH=" + home.File("no-such-dir")});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.reports.size(), 1u) << run.result.err;
    EXPECT_EQ(run.reports[0].at("dialog"), "EDITOR ERROR");
    const std::string& text = run.reports[0].at("dialogtext");
    EXPECT_EQ(text.rfind("No editor to open ", 0), 0u) << text;
    EXPECT_NE(text.find("Config -> Miscellaneous -> Editor"), std::string::npos) << text;
}

// Under X (Xvfb) a drag across two rows copies to the clipboard and also
// becomes the primary selection; a middle click in the console pastes that
// selection to the board.
TEST_F(Desktop, DragAlsoSetsThePrimarySelectionUnderX) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "no xvfb-run (apt-get install xvfb)";
    PtyBoard board;
    ASSERT_FALSE(board.path.empty());
    home.Write("config/x.ct", "########\nCOMPORT                 3\nCONSOLE_ROWS            10\n");
    std::vector<std::string> env =
        DesktopEnv(home, "cmd:487;rx:first row text\\r\\nsecond row here;drag:6,8,5,9;report;middleclick");
    std::erase_if(env, [](const std::string& e) { return e.rfind("QT_QPA_PLATFORM=", 0) == 0; });
    env.push_back("QT_QPA_PLATFORM=xcb");
    Proc oxel("/usr/bin/xvfb-run", {"-a", OxelPath(), "-D", "COMDEV_3=" + board.path, "x.ct"}, env);
    EXPECT_TRUE(board.Expect("row text\nsecond\n", 30000)) << board.got;
    EXPECT_EQ(oxel.Wait(60000), 0) << oxel.Err();
    std::vector<Report> reports = ParseReports(home.Read("report.txt"));
    ASSERT_EQ(reports.size(), 1u) << oxel.Err();
    EXPECT_EQ(reports[0].at("clipboard"), "row text|second|");
    EXPECT_EQ(reports[0].at("primary"), "row text|second|");
}

std::string ArtifactDir() {
    const std::string cli = CliPath();
    const std::string dir = cli.substr(0, cli.rfind('/')) + "/artifacts";
    mkdir(dir.c_str(), 0755);
    return dir;
}

// The default window (80 columns) with the longest usual texts: a telnet
// server on, so field 1 reads "TELNET CLIENTS (port N): 0".
TEST_F(Desktop, DefaultWindowShowsEveryStatusFieldAndToolWhole) {
    int probe = NetListenTcp(0, false);
    const std::string port = std::to_string(NetLocalPort(probe));
    NetClose(probe);
    home.Write("config/plain.ct", "########\nCOMPORT                 1025\nTELNET_ENABLED          TRUE\n"
                                  "TELNET_PORT             " + port + "\n");
    for (const char* scheme : {"light", "dark"}) {
        SCOPED_TRACE(scheme);
        DesktopRun run = RunDesktop(home, {"-D", "MYIP=192.168.100.200", "plain.ct"}, "report;resize:1200x700;report", "",
                                    {std::string("OXEL_COLOR_SCHEME=") + scheme});
        ASSERT_EQ(run.reports.size(), 2u) << run.result.err;
        const Report& r = run.reports[0];
        EXPECT_EQ(r.at("toolbarstyle"), "icons") << "text beside the icons needs more than 80 columns";
        EXPECT_EQ(run.reports[1].at("toolbarstyle"), "beside") << "and a wide window has room for it";
        EXPECT_EQ(run.reports[1].at("toolbarhidden"), "");
        EXPECT_EQ(r.at("status0"), "Disconnected (LPBK)");
        EXPECT_EQ(r.at("status1"), "TELNET CLIENTS (port " + port + "): 0");
        EXPECT_EQ(r.at("status2"), "MYIP: 192.168.100.200");
        EXPECT_EQ(r.at("statuscut"), "") << "window " << r.at("window");
        EXPECT_EQ(r.at("toolbarhidden"), "") << "window " << r.at("window");
        EXPECT_EQ(r.at("windowicon"), "1");
        EXPECT_EQ(r.at("style"), "fusion");
    }
}

// Colour value 0 is the desktop's: dark console on a dark desktop, light on
// a light one, and it follows a switch while running.
TEST_F(Desktop, ConsoleBackgroundFollowsTheDesktopPalette) {
    home.Write("config/c.ct", "########\nCOMPORT                 1025\n");
    const struct {
        const char* scheme;
        const char* switchTo;
        const char* before;
        const char* after;
    } cases[] = {{"dark", "palette:light", "1", "0"}, {"light", "palette:dark", "0", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        DesktopRun run = RunDesktop(home, {"c.ct"}, std::string("rx:ready\\r\\n;report;") + c.switchTo + ";report",
                                    "", {std::string("OXEL_COLOR_SCHEME=") + c.scheme});
        ASSERT_EQ(run.reports.size(), 2u) << run.result.err;
        EXPECT_EQ(run.reports[0].at("consolebgdark"), c.before) << run.reports[0].at("consolebg");
        EXPECT_EQ(run.reports[1].at("consolebgdark"), c.after) << run.reports[1].at("consolebg");
    }
    // GTK's own way of asking for the dark variant, without our override.
    DesktopRun gtk = RunDesktop(home, {"c.ct"}, "report", "", {"OXEL_COLOR_SCHEME=", "GTK_THEME=Adwaita:dark"});
    ASSERT_EQ(gtk.reports.size(), 1u) << gtk.result.err;
    EXPECT_EQ(gtk.reports[0].at("consolebgdark"), "1") << gtk.reports[0].at("consolebg");
}

// The pictures in docs/desktop.md: a board booting with colours, in the
// light and the dark look. Kept beside the build as test artifacts;
// docs/images holds copies.
TEST_F(Desktop, ScreenshotsOfTheMainWindowLightAndDark) {
    home.Write("config/bench.ct",
               "########\nCOMPORT                 1025\nCONSOLE_COLS            90\nCONSOLE_ROWS            24\n"
               "CHAR_ATTRIBUTES         TRUE\n"
               "FKEY2_LABEL             \"Version\"\nFKEY_2                  \"ver\\r\"\n"
               "FKEY3_LABEL             \"Reset\"\nFKEY_COLOR_3            0x3030C0\n"
               "BUTTON_LABEL_1          \"Boot\"\nBUTTON_COLOR_1          0x40A040\n"
               "BUTTON_LABEL_2          \"Flash\"\nBUTTON_COLOR_2          0xC08030\n");
    const std::string boot =
        "rx:\\r\\nXamo monitor 3.2 (board rev C)\\r\\nRAM: 64 MB  Flash: 16 MB\\r\\n"
        "eth0: 10.0.0.42  \\x1b[32mlink up\\x1b[0m\\r\\n"
        "selftest: \\x1b[32mPASS\\x1b[0m  \\x1b[33mWARN: rtc battery low\\x1b[0m  \\x1b[31mFAIL: none\\x1b[0m\\r\\n"
        "\\x1b[36mcyan\\x1b[0m \\x1b[35mmagenta\\x1b[0m \\x1b[34mblue\\x1b[0m "
        "\\x1b[93mbright yellow\\x1b[0m \\x1b[37mwhite\\x1b[0m \\x1b[30mblack\\x1b[0m\\r\\n"
        "boot> ver\\r\\nXamo 3.2.1 built Dec  9 2026\\r\\nboot> ";
    for (const char* scheme : {"light", "dark"}) {
        SCOPED_TRACE(scheme);
        const std::string shot = ArtifactDir() + "/desktop-" + scheme + ".png";
        unlink(shot.c_str());
        DesktopRun run = RunDesktop(home, {"bench.ct"}, boot + ";report;shot", shot,
                                    {std::string("OXEL_COLOR_SCHEME=") + scheme});
        EXPECT_EQ(run.result.status, 0) << run.result.err;
        ASSERT_EQ(run.reports.size(), 1u) << run.result.err;
        EXPECT_EQ(run.reports[0].at("consolebgdark"), std::string(scheme) == "dark" ? "1" : "0");
        struct stat st;
        ASSERT_EQ(stat(shot.c_str(), &st), 0);
        EXPECT_GT(st.st_size, 1000);
    }
}

}  // namespace

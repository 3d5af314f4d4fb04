// The desktop's plain parts: window size and layout arithmetic, status texts,
// the file check, help pages and the command layout.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "util/commands.h"
#include "app/filecheck.h"
#include "app/mainlayout.h"
#include "app/oxel.h"
#include "app/statusbar.h"
#include "app/toolbar.h"
#include "config/configrecord.h"
#include "fake_ui.h"
#include "log/srvrtrace.h"
#include "proc.h"
#include "config/shellvar.h"

namespace {

// The width is cols*charWidth plus the scroll bar: 100*8+16 = 816. The height is rows*charHeight
// plus topOffset and the part heights: 40*16+20+29+36+80+22 = 827.
TEST(WindowSize, FitsTheScreenByTakingRowsOff) {
    WindowSizeInput in;
    in.charWidth = 8;
    in.charHeight = 16;
    in.scrollBarWidth = 16;
    in.topOffset = 20;
    in.parts = {29, 36, 80, 22, 0};
    in.cols = 100;
    in.rows = 40;
    in.screenClientHeight = 2000;
    WindowSize s = ConfigMainWindowSize(in);
    EXPECT_EQ(s.width, 100 * 8 + 16);
    EXPECT_EQ(s.height, 40 * 16 + 20 + 29 + 36 + 80 + 22);
    EXPECT_EQ(s.rowsTaken, 0);

    // With only 600 available, whole rows come off until the window fits. The 227 extra pixels
    // need 15 rows of 16 to go, leaving 25 rows and a height of 587, which is under 600 and within
    // one row of it.
    in.screenClientHeight = 600;   // 827 wanted
    s = ConfigMainWindowSize(in);
    EXPECT_LT(s.height, 600);
    EXPECT_GE(s.height + 16, 600);
    EXPECT_EQ(s.rows, 40 - s.rowsTaken);
    EXPECT_EQ(s.height, s.rows * 16 + 20 + 29 + 36 + 80 + 22);
}

// For any client size, LayoutMainWindow either asks to shrink by dw/dh, or returns a console made
// of whole character cells plus the scroll bar.
TEST(Layout, ConsoleAlwaysEndsInWholeCells) {
    LayoutInput in;
    in.charWidth = 7;
    in.charHeight = 14;
    in.scrollBarWidth = 14;
    in.bufferCols = 250;
    in.parts = {29, 32, 72, 20, 0};
    for (int w = 300; w < 1200; w += 37)
        for (int h = 400; h < 900; h += 41) {
            in.clientWidth = w;
            in.clientHeight = h;
            LayoutResult r = LayoutMainWindow(in);
            int guard = 0;
            // Applying the requested shrink and laying out again must settle within three rounds.
            while (r.shrink && guard++ < 3) {
                in.clientWidth -= r.dw;
                in.clientHeight -= r.dh;
                r = LayoutMainWindow(in);
            }
            ASSERT_FALSE(r.shrink) << w << "x" << h;
            EXPECT_EQ(r.console.h % 14, 0);
            EXPECT_EQ((r.console.w - 14) % 7, 0);
            // The first three part heights stack above the console, so it starts at 29+32+72 =
            // 133. The status bar ends at the client's bottom edge.
            EXPECT_EQ(r.console.y, 29 + 32 + 72);
            EXPECT_EQ(r.statusBar.y + r.statusBar.h, in.clientHeight);
        }
    // Wider than the buffer: narrowed to it.
    in.bufferCols = 20;
    // 20 columns need 20*7+14 = 154 pixels, so a client 30 pixels wider is asked to shrink by
    // exactly 30. The height already gives ten whole rows.
    in.clientWidth = 20 * 7 + 14 + 30;
    in.clientHeight = 133 + 20 + 14 * 10;
    LayoutResult r = LayoutMainWindow(in);
    EXPECT_TRUE(r.shrink);
    EXPECT_EQ(r.dw, 30);
}

TEST(Layout, BandsSplitIntoEightWithTheFirstOnesWider) {
    for (int w : {640, 645, 647, 896, 1001}) {
        BandSplit s = SplitBand(w);
        int total = 0;
        for (int i = 0; i < kBandHeaders; ++i) {
            // Each of the eight bands gets w/8 pixels, and the first w%8 bands get one more. For
            // example, 645 gives five bands of 81 and three of 80, which sum to 645.
            EXPECT_EQ(s.w[i], w / 8 + (i < w % 8 ? 1 : 0)) << w << " " << i;
            EXPECT_EQ(s.x[i], total);
            total += s.w[i];
        }
        EXPECT_EQ(total, w);
    }
    // For a 14-pixel font the function-key band is 32 high and the button band is twice that plus
    // 8, which is 72.
    EXPECT_EQ(ButtonBandHeight(14), 2 * FkeyBandHeight(14) + 8);
    EXPECT_EQ(FkeyBandHeight(14), 32);
}

TEST(Status, FieldEdgesAndTexts) {
    auto e = StatusFieldEdges(600);
    // These are the right edges of the five status fields on a 600-pixel bar, and the last one
    // equals the width.
    EXPECT_EQ(e, (std::array<int, 5>{140, 260, 380, 480, 600}));
    // Sized to the texts: every field at least what it needs while they fit.
    const struct {
        std::array<int, 5> need;
        int width;
    } fits[] = {{{150, 200, 140, 100, 80}, 700}, {{150, 200, 140, 100, 80}, 670}, {{10, 10, 10, 10, 10}, 600},
                {{150, 200, 140, 100, 80}, 500}, {{0, 0, 0, 0, 0}, 300}};
    // While the needs sum to no more than the width, each field is at least as wide as its text.
    // Here the needs sum to 670, which fits 700 and 670 but not 500. In every case the edges never
    // go backwards.
    for (const auto& f : fits) {
        const auto edges = StatusFieldEdgesFitted(f.need, f.width);
        int sum = 0, left = 0;
        for (int n : f.need) sum += n;
        for (int i = 0; i < 5; ++i) {
            EXPECT_GE(edges[i], left) << f.width << " " << i;
            if (sum <= f.width) EXPECT_GE(edges[i] - left, f.need[i]) << f.width << " " << i;
            left = edges[i];
        }
        EXPECT_EQ(edges[4], f.width);
    }
    // Too narrow for one row: two rows, every text whole on its row.
    const std::array<int, 5> need = {130, 210, 150, 100, 75};
    EXPECT_EQ(StatusFieldLayout(need, 700).rows, 1);
    // These needs sum to 665, so 700 holds one row and the narrower widths wrap into two. Fields
    // on the same row touch.
    for (int width : {560, 420, 380}) {
        const StatusFieldsLayout l = StatusFieldLayout(need, width);
        EXPECT_EQ(l.rows, 2) << width;
        for (int i = 0; i < 5; ++i) {
            EXPECT_GE(l.place[i].right - l.place[i].left, need[i]) << width << " " << i;
            if (i > 0 && l.place[i].row == l.place[i - 1].row) EXPECT_EQ(l.place[i].left, l.place[i - 1].right);
        }
        EXPECT_EQ(l.place[4].right, width);
    }

    FakeUi fake;
    ConfigInitDefaults();
    ShellVarInit();
    g_cfg.TELNET_ENABLED = 0;
    EXPECT_EQ(StatusFieldText(1), "TELNET SRVR OFF");
    g_cfg.TELNET_ENABLED = 1;
    g_cfg.TELNET_PORT = 8200;
    // StatusSourcesRef holds the callbacks that the texts read, so replacing them fixes the client
    // count, size and transfer counters.
    StatusSourcesRef().telnetClients = [] { return 3; };
    EXPECT_EQ(StatusFieldText(1), "TELNET CLIENTS (port 8200): 3");
    shell_setenv("MYIP", "10.1.2.3");
    EXPECT_EQ(StatusFieldText(2), "MYIP: 10.1.2.3");
    StatusSourcesRef().lines = [] { return 24; };
    StatusSourcesRef().cols = [] { return 80; };
    EXPECT_EQ(StatusFieldText(3), "ROW/COL: 24/80");
    // With no transfer source set, the field reads Idle. XMODEM wins over TFTP and FSEND while all
    // are set, and the YMODEM flag only renames the XMODEM count.
    EXPECT_EQ(StatusFieldText(4), " XFER: Idle");
    StatusSourcesRef().fsendBytes = [] { return 4096L; };
    EXPECT_EQ(StatusFieldText(4), "FSEND: 4096 bytes");
    StatusSourcesRef().tftpPkts = [] { return 12L; };
    EXPECT_EQ(StatusFieldText(4), "TFTP: 12 pkts");
    StatusSourcesRef().xmodemPkts = [] { return 7L; };
    EXPECT_EQ(StatusFieldText(4), "XMODEM: 7 pkts");
    StatusSourcesRef().ymodem = [] { return true; };
    EXPECT_EQ(StatusFieldText(4), "YMODEM: 7 pkts");
    // The callbacks and g_cfg are restored so that later tests see neither the fakes nor the
    // telnet settings.
    StatusSourcesReset();
    ConfigInitDefaults();
}

TEST(FileCheck, EveryMessageAndTheComparison) {
    TempDir dir;
    dir.Write("f.bin", "123456789");   // CRC-32 cbf43926
    const std::string f = dir.File("f.bin");
    const std::string md5 = "25f9e794323b453885f5181f1b624d0b";
    // Each case gives which sums to compute, the path, the text typed into the check box, the
    // expected error (empty on success) and the result field.
    struct Case {
        bool md5, crc;
        std::string path, expected, error, field;
    } cases[] = {
        {false, false, f, "", "Must select md5 or crc (or both)", ""},
        {true, true, "", "", "Must specify filename", ""},
        {true, false, dir.File("none"), "", "File not found", ""},
        {true, true, f, "", "", "CRC: 0xcbf43926, MD5: " + md5},
        {false, true, f, "", "", "CRC: 0xcbf43926"},
        {true, false, f, "", "", "MD5: " + md5},
        {false, true, f, "CBF43926", "", "--PASS--"},
        {false, true, f, "cbf43927", "", "--FAIL--"},
        {true, false, f, md5, "", "--PASS--"},
        {true, true, f, "cbf43926/" + md5, "", "--PASS--"},
        {true, true, f, "cbf43926/" + md5.substr(1) + "0", "", "--FAIL--"},
        {true, true, f, "cbf43926", "Syntax of FileChk box (HEXCRC/HEXMD5) invalid", ""},
        {true, true, f, "cbf43926-" + md5, "Syntax of FileChk box (HEXCRC/HEXMD5) invalid", ""},
    };
    // The checks run in order: a sum must be chosen, then a path given, then the file must exist.
    // An empty expected text shows the sums. A CRC compares regardless of case. With both sums
    // chosen, the expected text must be CRC and MD5 joined by a slash, or it is a syntax error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected + "|" + c.path);
        FileCheckResult r = FileCheckRun(c.md5, c.crc, c.path, c.expected);
        EXPECT_EQ(r.ok, c.error.empty());
        EXPECT_EQ(r.errorText, c.error);
        EXPECT_EQ(r.field, c.field);
    }
    // A file that cannot be read.
    if (geteuid() != 0) {
        dir.Write("locked", "x");
        chmod(dir.File("locked").c_str(), 0);
        EXPECT_EQ(FileCheckRun(false, true, dir.File("locked"), "").errorText, "CRC32 calculation error.");
        EXPECT_EQ(FileCheckRun(true, false, dir.File("locked"), "").errorText, "MD5 calculation error.");
    }
}

TEST(Help, LocalPagesAndTheFailureMessageOnce) {
    FakeUi fake;
    TempDir home;
    SetInstallDir(home.path());
    HelpResetForTest();
    // Without an htmlhelp directory, the first HelpOpen shows the failure box and the second adds
    // none. No URL is opened.
    HelpOpen(420);
    HelpOpen(424);
    ASSERT_EQ(fake.Boxes().size(), 1u);
    EXPECT_EQ(fake.Boxes()[0].title, "Failed to access web pages.");
    EXPECT_EQ(fake.Boxes()[0].text, "NOTE: Local help not up to date.");
    EXPECT_TRUE(fake.Urls().empty());

    mkdir(home.File("htmlhelp").c_str(), 0755);
    home.Write("htmlhelp/Topic2.htm", "<html></html>");
    // Once the page file exists, 424 opens it by its path. HelpPagePath maps ids to file names
    // whether or not the file exists, and Index.htm has not been written yet at this point.
    HelpOpen(424);
    ASSERT_EQ(fake.Urls().size(), 1u);
    EXPECT_EQ(fake.Urls()[0], home.File("htmlhelp/Topic2.htm"));
    EXPECT_EQ(HelpPagePath(420), home.File("htmlhelp/Index.htm"));
    EXPECT_EQ(HelpPagePath(446), home.File("htmlhelp/WhatsNew.htm"));
    // The items that pointed at a web site: local pages, or a plain answer.
    home.Write("htmlhelp/Index.htm", "<html></html>");
    HelpOpen(471);
    ASSERT_EQ(fake.Urls().size(), 2u);
    EXPECT_EQ(fake.Urls()[1], home.File("htmlhelp/Index.htm"));
    // 476 and 483 open no page and each answers with a box instead.
    HelpOpen(476);
    HelpOpen(483);
    EXPECT_EQ(fake.Urls().size(), 2u);
    ASSERT_EQ(fake.Boxes().size(), 3u);
    EXPECT_EQ(fake.Boxes()[1].title, "Get Latest Version");
    EXPECT_NE(fake.Boxes()[1].text.find("There is no update site"), std::string::npos);
    EXPECT_EQ(fake.Boxes()[2].title, "[un]Subscribe");
}

TEST(Commands, EveryCommandOfTheMainWindowHasAnEntry) {
    FakeUi fake;
    MainCommandsInit();
    // Ids below 950 are main menu commands and need a menu index as well as a table entry. Ids 950
    // to 962 need only the table entry.
    const int ids[] = {400, 475, 401, 402, 484, 448, 403, 432, 477, 429, 438, 466, 467, 430, 487, 435,
                       442, 459, 443, 445, 444, 473, 404, 449, 457, 450, 465, 458, 480, 481, 405, 460,
                       408, 406, 433, 474, 482, 407, 440, 462, 472, 485, 409, 410, 453, 452, 454, 468,
                       469, 411, 412, 413, 414, 415, 478, 439, 416, 463, 470, 417, 479, 418, 419, 441,
                       486, 427, 428, 455, 420, 421, 422, 423, 424, 425, 446, 471, 476, 483, 426,
                       950, 951, 952, 953, 954, 955, 956, 957, 958, 959, 960, 961, 962};
    std::set<int> have;
    for (const CommandEntry& e : CommandTable()) have.insert(e.id);
    for (int id : ids) EXPECT_TRUE(have.count(id)) << id;
    for (int id : ids) {
        if (id < 950) {
            EXPECT_GE(MainMenuIndex(id), 0) << id;
        }
    }

    // The desktop's own toggles flip their key and check the item.
    ConfigInitDefaults();
    const int32_t before = g_cfg.BUTTONS_VISIBLE;
    // CommandDispatch returns true for a handled id. 459 flips BUTTONS_VISIBLE and reports the
    // item's check mark as the new value.
    EXPECT_TRUE(CommandDispatch(459));
    EXPECT_EQ(g_cfg.BUTTONS_VISIBLE, !before);
    ASSERT_FALSE(fake.menuChecked.empty());
    EXPECT_EQ(fake.menuChecked.back(), std::make_pair(459, g_cfg.BUTTONS_VISIBLE != 0));
    // Starting from the defaults, 953 leaves FUNCKEYS_VISIBLE at 0, and 484 opens the file check
    // dialog, recorded by its title.
    EXPECT_TRUE(CommandDispatch(953));
    EXPECT_EQ(g_cfg.FUNCKEYS_VISIBLE, 0);
    EXPECT_TRUE(CommandDispatch(484));
    EXPECT_EQ(fake.Dialogs().back(), "File Check: MD5SUM/CRC32...");
    ConfigInitDefaults();
}

TEST(Commands, ToolTipsFollowTheState) {
    ConfigInitDefaults();
    g_cfg.TSTAMP_ENABLED = 0;
    // Tooltips read g_cfg when asked: 954 offers the opposite of the timestamping state and 955
    // the opposite of logging, while the text for 953 is fixed.
    EXPECT_EQ(ToolBarToolTip(954), "Enable timestamping");
    g_cfg.LOGGING_ENABLED = 1;
    EXPECT_EQ(ToolBarToolTip(955), "Disable standard logging");
    EXPECT_EQ(ToolBarToolTip(953), "Toggle state (presence) of function key window");
    ConfigInitDefaults();
}

}  // namespace

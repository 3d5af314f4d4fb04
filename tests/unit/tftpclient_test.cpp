// The TFTP client against in.tftpd (tftpd-hpa) and against raw peers on
// 127.0.0.1; the TFTP and NEWMON script commands.
#include "servers/tftpclient.h"
#include "core_test.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "console/screenbuf.h"
#include "config/configrecord.h"
#include "fake_ui.h"
#include "log/srvrtrace.h"
#include "loopback_peer.h"
#include "proc.h"
#include "util/cmdline.h"
#include "script/scripting.h"
#include "config/shellvar.h"
#include "servers/tftp_cmds.h"
#include "servers/tftpsrvr.h"
#include "tftp_peer.h"

namespace {

// Gives "<unset>" for an absent variable, so a test can tell an unset variable from one set to an
// empty string.
std::string Var(const char* name) { return shell_getenv(name).value_or("<unset>"); }

// Runs a command handler on a script line the way the script runner would, with the words as
// argc/argv; -4 is this helper's own result for a line that SplitArgs rejects.
int RunCmd(ScriptCmdHandler handler, const std::string& line) {
    std::vector<std::string> words;
    if (!SplitArgs(line, words)) return -4;
    auto argv = ArgvOf(words);
    // The option-scanning state is reset before each call, so that one command's option parsing
    // does not carry over into the next RunCmd in the same test.
    script_getopt_reset();
    return handler(static_cast<int>(words.size()), argv.data());
}

class TftpClientTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // TFTP tracing is turned on so that TraceText() holds the messages some tests search for.
        g_cfg.TRACEFLAGS |= TRC_TFTP;
        // Tsize and client trace are process-wide switches, so each test starts with both off,
        // whatever the previous test set.
        TftpClientSetTsize(false);
        TftpClientSetTrace(false);
    }
    std::string Server(uint16_t port) const { return "127.0.0.1:" + std::to_string(port); }

    // Records message boxes, console output and the caption instead of showing them; tests read
    // them back through Boxes() and Console().
    FakeUi ui;
    TempDir local;
};

TEST_F(TftpClientTest, PutAndGetWithTftpdHpa) {
    TempDir remote;
    TftpdHpa tftpd(remote.path());
    ASSERT_TRUE(tftpd.ready);
    // The sizes cover an empty file, one byte, one byte short of a block, exactly one and two
    // 512-byte blocks (each ending with an empty block), and a file of 137 blocks.
    for (size_t size : {0u, 1u, 511u, 512u, 1024u, 70000u}) {
        std::string name = "f" + std::to_string(size);
        std::string body = Pattern(size, static_cast<unsigned>(size));
        local.Write(name, body);
        // Upper-case "PUT" here and lower-case "get" below both succeed, so the operation word is
        // matched without regard to case.
        ASSERT_EQ(tftpc(Server(tftpd.port).c_str(), "PUT", local.File(name).c_str(), name.c_str(), "octet", 0), 0)
            << size;
        // EXPECT_TRUE on == is used instead of EXPECT_EQ so that a mismatch in a 70000-byte body
        // is not printed in full.
        EXPECT_TRUE(remote.Read(name) == body) << size;
        ASSERT_EQ(tftpc(Server(tftpd.port).c_str(), "get", name.c_str(), local.File(name + ".back").c_str(),
                        "octet", 0),
                  0)
            << size;
        EXPECT_TRUE(local.Read(name + ".back") == body) << size;
    }
    // No box at all shows that none of the twelve transfers reported an error.
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(TftpClientTest, ServerErrorSetsTheVariablesAndKeepsTheLocalFile) {
    TempDir remote;
    TftpdHpa tftpd(remote.path());
    ASSERT_TRUE(tftpd.ready);
    local.Write("dst", "keep me");
    // A get of a name the server lacks returns -1, and the server's ERROR packet fills the two
    // variables and a box.
    EXPECT_EQ(tftpc(Server(tftpd.port).c_str(), "get", "missing", local.File("dst").c_str(), "octet", 0), -1);
    EXPECT_EQ(Var("TFTPC_ERRNO"), "1");
    EXPECT_EQ(Var("TFTPC_ERRMSG"), "File not found");
    ASSERT_FALSE(ui.Boxes().empty());
    EXPECT_EQ(ui.Boxes().back().title, "Error Message from Server");
    EXPECT_EQ(ui.Boxes().back().text, "ERRNO 1: File not found\n");
    // The failed get leaves the existing destination file with its old contents.
    EXPECT_EQ(local.Read("dst"), "keep me");
    // The next transfer starts with the variables removed.
    local.Write("up", "x");
    EXPECT_EQ(tftpc(Server(tftpd.port).c_str(), "put", local.File("up").c_str(), "up", "octet", 0), 0);
    // A successful transfer leaves TFTPC_ERRNO unset, not carrying the previous error.
    EXPECT_EQ(Var("TFTPC_ERRNO"), "<unset>");
}

TEST_F(TftpClientTest, LocalProblemsAreSaid) {
    struct Case {
        const char* op;
        std::string src;
        const char* text;
    } cases[] = {
        {"copy", "a", "copy invalid, specify 'get' or 'put'"},
        {"put", local.File("none"), "%s: open failed"},
    };
    for (const auto& c : cases) {
        ui.Reset();
        // Neither case gets to the network: both fail on the local side with a "TFTP Client Error"
        // box.
        EXPECT_EQ(tftpc("127.0.0.1:9", c.op, c.src.c_str(), "x", "octet", 0), -1) << c.op;
        // Exactly one box appears, so the local error is not followed by a second one from a later
        // stage.
        ASSERT_EQ(ui.Boxes().size(), 1u) << c.op;
        EXPECT_EQ(ui.Boxes()[0].title, "TFTP Client Error");
        std::string want = c.text;
        // The open-failure text carries the path: "%s: open failed" becomes "<dir>/none: open
        // failed" before it is compared.
        if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, c.src);
        EXPECT_EQ(ui.Boxes()[0].text, want);
    }
}

// A put of 1024 bytes: the server answers from a new port, a stranger's
// packet is turned away, and the blocks are 512, 512 and an empty one.
TEST_F(TftpClientTest, PutFollowsTheTransferPortAndTurnsStrangersAway) {
    TftpPeer listener, transfer, stranger;
    std::string body = Pattern(1024);
    local.Write("img", body);
    // With tsize on, the WRQ carries a tsize option holding the file length.
    TftpClientSetTsize(true);
    // tftpc blocks until the transfer ends, so it runs on another thread while this thread plays
    // the server.
    auto result = std::async(std::launch::async, [&] {
        return tftpc(Server(listener.port).c_str(), "put", local.File("img").c_str(), "img", "octet", 0);
    });
    auto wrq = listener.Recv();
    ASSERT_TRUE(wrq);
    // This is a WRQ (opcode 2), then the name, the mode, and "tsize" with "1024". The literal is
    // split before "1024" so that "\0" and the digits are not read as one octal escape. The total
    // is 2+4+6+6+5 = 23 bytes.
    EXPECT_EQ(Text(*wrq), std::string("\0\2img\0octet\0tsize\0" "1024\0", 23));
    // The port the request came from is the client's transfer port; every later packet is checked
    // against it.
    uint16_t clientPort = listener.FromPort();
    // ACK 0 comes from a socket other than the one the WRQ reached, so the client has to adopt
    // this new port as the server's side of the transfer.
    transfer.SendTo(clientPort, Ack(0));
    std::vector<size_t> sizes;
    std::string got;
    // The loop ends when a short block has been acknowledged, or when no DATA arrives within 3 s.
    while (auto pkt = transfer.Recv(3000)) {
        ASSERT_EQ(Op(*pkt), 3);
        ASSERT_EQ(transfer.FromPort(), clientPort);
        sizes.push_back(Payload(*pkt).size());
        got += Payload(*pkt);
        if (sizes.size() == 1) {
            // Once the transfer port is known, any other port is a stranger.
            stranger.SendTo(clientPort, Ack(1));
            auto refused = stranger.Recv();
            ASSERT_TRUE(refused);
            // This is ERROR (opcode 5) with code 5 and the 19-character text: 2+2+19+1 = 24 bytes.
            EXPECT_EQ(Text(*refused), std::string("\0\5\0\5Unknown transfer ID\0", 24));
            EXPECT_FALSE(transfer.Recv(200));  // and it did not move the put on
        }
        transfer.Reply(Ack(Num(*pkt)));
        // A payload under 512 bytes is the last block; for 1024 bytes that is the empty third one.
        if (Payload(*pkt).size() < 512) break;
    }
    EXPECT_EQ(result.get(), 0);
    // 1024 is an exact multiple of 512, so the end is marked by a zero-length block 3.
    EXPECT_EQ(sizes, (std::vector<size_t>{512, 512, 0}));
    EXPECT_TRUE(got == body);
    EXPECT_FALSE(stranger.Recv(200));  // nothing more went to the stranger
}

TEST_F(TftpClientTest, GetAcksEachBlockOnceAndStoresInOrder) {
    TftpPeer server;
    auto result = std::async(std::launch::async, [&] {
        return tftpc(Server(server.port).c_str(), "get", "img", local.File("img").c_str(), "octet", 0);
    });
    auto rrq = server.Recv();
    ASSERT_TRUE(rrq);
    // This is an RRQ (opcode 1) with no options, since tsize stays off from SetUp; 2+4+6 = 12
    // bytes.
    EXPECT_EQ(Text(*rrq), std::string("\0\1img\0octet\0", 12));
    std::string a = Pattern(512, 1), b = "tail";
    server.Reply(Data(1, a));
    EXPECT_EQ(Text(*server.Recv()), Text(Ack(1)));
    server.Reply(Data(1, a));  // a repeat is acknowledged, not stored again
    EXPECT_EQ(Text(*server.Recv()), Text(Ack(1)));
    // "tail" is 4 bytes, under 512, so block 2 ends the get.
    server.Reply(Data(2, b));
    EXPECT_EQ(Text(*server.Recv()), Text(Ack(2)));
    EXPECT_EQ(result.get(), 0);
    // The file holds 516 bytes, block 1 once plus "tail", which shows the repeated block 1 was not
    // appended twice.
    EXPECT_TRUE(local.Read("img") == a + b);
}

TEST_F(TftpClientTest, SilentServerExhaustsTheRetries) {
    TftpPeer server;
    local.Write("img", "data");
    auto result = std::async(std::launch::async, [&] {
        // Unlike the other calls, this one passes 2 as the last argument; the server never
        // answers, so the client ends with its retries used up.
        return tftpc(Server(server.port).c_str(), "put", local.File("img").c_str(), "img", "octet", 2);
    });
    ASSERT_TRUE(server.Recv());
    // A second WRQ within 3 s shows the client timed out and resent the request.
    auto again = server.Recv(3000);
    ASSERT_TRUE(again);  // the request, resent after the first timeout
    EXPECT_EQ(Op(*again), 2);
    EXPECT_EQ(result.get(), -1);
    ASSERT_FALSE(ui.Boxes().empty());
    EXPECT_EQ(ui.Boxes().back().text, "Retries exhausted, giving up!\n");
    // The trace numbers the resends, starting at (1).
    EXPECT_NE(TraceText().find("Re-sending TFTP_WRQ (1)"), std::string::npos);
}

TEST_F(TftpClientTest, CancelEndsTheTransfer) {
    TftpPeer server;
    auto result = std::async(std::launch::async, [&] {
        return tftpc(Server(server.port).c_str(), "get", "img", local.File("img").c_str(), "octet", 0);
    });
    // The test waits for the RRQ so that the cancel hits a transfer in progress rather than one
    // not yet begun.
    ASSERT_TRUE(server.Recv());
    // The cancel is issued from this thread while tftpc waits for data on the other, and makes
    // that call return -1.
    TftpClientCancel();
    EXPECT_EQ(result.get(), -1);
    EXPECT_NE(TraceText().find("Transaction cancelled"), std::string::npos);
}

TEST_F(TftpClientTest, ScriptCommandTransfersAndReportsFailure) {
    TempDir remote;
    TftpdHpa tftpd(remote.path());
    ASSERT_TRUE(tftpd.ready);
    remote.Write("boot.bin", Pattern(3000));
    std::string dst = local.File("boot.bin");
    // -v makes the command echo its parsed parameters to the console as a CRLF-framed line, which
    // is checked below.
    EXPECT_EQ(RunCmd(cmd_tftp, "TFTP -v " + Server(tftpd.port) + " get boot.bin " + dst + " octet"), 0);
    EXPECT_TRUE(local.Read("boot.bin") == Pattern(3000));
    EXPECT_NE(ui.Console().find("\r\nTFTP get: sys=" + Server(tftpd.port) + ",src=boot.bin,dest=" + dst +
                                ",mode=octet\r\n"),
              std::string::npos);
    // A failed transfer under the script command gives -1 and a "TFTPC" box carrying tftpc's code.
    EXPECT_EQ(RunCmd(cmd_tftp, "TFTP " + Server(tftpd.port) + " get nothing " + dst + " octet"), -1);
    ASSERT_FALSE(ui.Boxes().empty());
    EXPECT_EQ(ui.Boxes().back().title, "TFTPC");
    EXPECT_EQ(ui.Boxes().back().text, "Failed -1");
    // A missing word (four instead of five) gives -3; the unknown option -x gives -2 even with all
    // five words present.
    EXPECT_EQ(RunCmd(cmd_tftp, "TFTP a get b c"), -3);
    EXPECT_EQ(RunCmd(cmd_tftp, "TFTP -x a get b c d"), -2);
}

TEST_F(TftpClientTest, ScriptCommandSetsTheServerUpAndDown) {
    // Port 0 lets the system choose a free port for the server.
    shell_setenv("TFTPSRVR_PORT", "0");
    // The three words "on on <dir>" start the server, set relative-only, and set the start
    // directory, as the checks below show.
    EXPECT_EQ(RunCmd(cmd_tftp, "TFTP SRVRSETUP on on " + local.path()), 0);
    EXPECT_TRUE(TftpSrvrRunning());
    EXPECT_STREQ(g_cfg.TFTP_START_DIR, local.path().c_str());
    EXPECT_EQ(g_cfg.TFTP_RELATIVE_ONLY, 1);
    EXPECT_EQ(RunCmd(cmd_tftp, "TFTP SRVRSETUP off"), 0);
    EXPECT_FALSE(TftpSrvrRunning());
    // A missing directory gives -1 and an on/off word that is neither gives -2. A wrong word count
    // gives -3: "on" needs a second word and a directory, and "off" takes nothing after it.
    EXPECT_EQ(RunCmd(cmd_tftp, "TFTP SRVRSETUP on on " + local.File("missing")), -1);
    EXPECT_EQ(RunCmd(cmd_tftp, "TFTP SRVRSETUP maybe x"), -2);
    EXPECT_EQ(RunCmd(cmd_tftp, "TFTP SRVRSETUP on on"), -3);
    EXPECT_EQ(RunCmd(cmd_tftp, "TFTP SRVRSETUP off now"), -3);
}

TEST_F(TftpClientTest, FileOfFilesRunsEachLineAndStopsAtABadOne) {
    TempDir remote;
    TftpdHpa tftpd(remote.path());
    ASSERT_TRUE(tftpd.ready);
    // The batch has no server of its own and uses the configured one.
    CFG_SET_STRING(g_cfg.TFTPC_SRVR, Server(tftpd.port).c_str());
    local.Write("a", "first");
    remote.Write("b", "second");
    local.Write("list", "# a batch\nSEND " + local.File("a") + " a.remote\nRECV b " + local.File("b.local") +
                            "\nCOPY x y\nSEND never reached\n");
    // -1 comes from the COPY line, but the SEND and RECV before it have already completed.
    EXPECT_EQ(TftpRunFof(local.File("list").c_str(), "octet"), -1);
    EXPECT_EQ(remote.Read("a.remote"), "first");
    EXPECT_EQ(local.Read("b.local"), "second");
    ASSERT_FALSE(ui.Boxes().empty());
    EXPECT_EQ(ui.Boxes().back().title, "FOF Error");
    EXPECT_EQ(ui.Boxes().back().text, "line 4: Bad command\r\nCOPY x y");
    EXPECT_NE(TraceText().find("FOF_RECV b " + local.File("b.local")), std::string::npos);
}

TEST_F(TftpClientTest, DialogWorkerRunsOneTransferAtATime) {
    TempDir remote;
    TftpdHpa tftpd(remote.path());
    ASSERT_TRUE(tftpd.ready);
    // 2,000,000 bytes is about 3907 blocks, enough for the first transfer to still be running when
    // the second start is tried.
    local.Write("img", Pattern(2000000));
    CFG_SET_STRING(g_cfg.TFTPC_SRVR, Server(tftpd.port).c_str());
    CFG_SET_STRING(g_cfg.TFTPC_SRCFILE, local.File("img").c_str());
    CFG_SET_STRING(g_cfg.TFTPC_DSTFILE, "img.up");
    // 1 means a worker was started; 0 means one was already busy and nothing new was started.
    ASSERT_EQ(TftpClient(true, false, false), 1);
    EXPECT_EQ(TftpClient(true, false, false), 0);  // the first is still running
    // Waits up to 10 s for the worker to finish before the file is compared.
    EXPECT_TRUE(WaitFor([] { return !TftpClientWorkerRunning(); }, 10000));
    EXPECT_TRUE(remote.Read("img.up") == Pattern(2000000));
    TftpClientProgress p = TftpClientProgressNow();
    EXPECT_FALSE(p.busy);
    EXPECT_EQ(p.bytes, 2000000);
    EXPECT_EQ(p.size, 2000000);
    // The worker thread is stopped so it does not outlive the test.
    TftpClientWorkerStop();
}

// NEWMON against a pretend monitor: its commands arrive in order, and the
// image lands in the target's TFTP server (here our own) under the RAM address.
TEST_F(TftpClientTest, NewmonSendsTheImageAndTheFlashSteps) {
    TempDir target;
    // The target's TFTP server is played by this program's own server, rooted at target and on a
    // port the system chooses.
    shell_setenv("TFTPSRVR_PORT", "0");
    g_cfg.TFTPSRVR_ENABLED = 1;
    CFG_SET_STRING(g_cfg.TFTP_START_DIR, target.path().c_str());
    ASSERT_EQ(TftpSrvrStart(), 1);
    TftpPeer monitor;
    std::vector<std::string> commands;
    // The thread plays the monitor. It records each command line and answers each with "ok\n" and
    // then a single zero byte. It stops after the "flash ewrite" command or after 5 s of silence.
    std::thread mon([&] {
        while (auto pkt = monitor.Recv(5000)) {
            std::string line = Text(*pkt);
            // A trailing NUL is dropped before the commands are compared.
            if (!line.empty() && line.back() == 0) line.pop_back();
            commands.push_back(line);
            monitor.Reply(Bytes{'o', 'k', '\n'});
            monitor.Reply(Bytes{0});
            if (line.rfind("flash ewrite", 0) == 0) break;
        }
    });
    local.Write("mon.bin", Pattern(1500));
    std::string target_ = "127.0.0.1:" + std::to_string(TftpSrvrPort());
    // -b 1 and -u show up as "flash bank 1" and "flash unlock"; -A 0x20000 becomes the name of the
    // stored image and the source address of the ewrite.
    int rc = RunCmd(cmd_newmon, "NEWMON -p " + std::to_string(monitor.port) + " -b 1 -u -A 0x20000 " + target_ + " " +
                                 local.File("mon.bin"));
    // The thread is joined before commands is read, so the vector is no longer being written.
    mon.join();
    TftpSrvrStop();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(commands, (std::vector<std::string>{"version", "flash bank 1", "flash unlock", "flash opw",
                                                  "flash ewrite $BOOTROMBASE 0x20000 1500"}));
    // The image lands on the target's server under the address text "0x20000".
    EXPECT_TRUE(target.Read("0x20000") == Pattern(1500));
    // A missing image file gives -1 and a box naming the path; a missing file argument gives -3.
    EXPECT_EQ(RunCmd(cmd_newmon, "NEWMON 127.0.0.1 " + local.File("none")), -1);
    EXPECT_EQ(ui.Boxes().back().title, "NEWMON");
    EXPECT_EQ(ui.Boxes().back().text, "File not found: " + local.File("none") + "\n");
    EXPECT_EQ(RunCmd(cmd_newmon, "NEWMON 127.0.0.1"), -3);
}

}  // namespace

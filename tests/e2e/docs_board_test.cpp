// Runs the board examples of docs/ci.md and docs/scripting.md through
// oxel-cli against the boot-loader board: each fenced "script NAME" or
// "lua NAME" block followed by a "console [STATUS]" block is run with -s and
// --junit; the console lines must appear in that order, the run must end
// with STATUS (default 0), the report must be valid, and a "xml junit" block
// after them must match the report line by line (times, stamp and host
// aside).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "boot_board.h"
#include "doc_blocks.h"
#include "proc.h"

namespace {

std::string Normal(const std::string& xml) {
    static const std::regex volatileAttrs("(time|timestamp|hostname)=\"[^\"]*\"");
    return std::regex_replace(xml, volatileAttrs, "$1=\"*\"");
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        size_t b = l.find_first_not_of(' ');
        if (b != std::string::npos) out.push_back(l.substr(b));
    }
    return out;
}

int RunExamples(const std::string& doc) {
    auto blocks = FencedBlocks(SourceDir() + "/docs/" + doc);
    int run = 0;
    for (size_t i = 0; i + 1 < blocks.size(); i++) {
        const DocBlock& b = blocks[i];
        if ((b.kind != "script" && b.kind != "lua") || blocks[i + 1].kind != "console") continue;
        SCOPED_TRACE(doc + ": " + b.name);
        const DocBlock& console = blocks[i + 1];
        TempDir home;
        home.Write(b.name, b.text);
        home.Write("image.bin", std::string(3000, 'x') + "image");
        EXPECT_EQ(mkdir(home.File("board").c_str(), 0755), 0);
        BootBoard board(home.File("board"), true);
        std::string report = home.File("report.xml");
        ProcResult r = RunCli({board.path(), "-D", "IMAGE=" + home.File("image.bin"), "-s", home.File(b.name),
                               "--junit", report},
                              {"OXEL_HOME=" + home.path()}, "", 120000);
        EXPECT_EQ(r.status, console.name.empty() ? 0 : std::atoi(console.name.c_str())) << r.out << r.err;
        size_t at = 0;
        for (const std::string& want : LinesOf(console.text)) {
            size_t found = r.out.find(want, at);
            EXPECT_NE(found, std::string::npos) << "missing or out of order: " << want << "\n" << r.out;
            if (found != std::string::npos) at = found + want.size();
        }
        std::string xml = home.Read("report.xml");
        ProcResult lint = RunProgram("/usr/bin/xmllint", {"--noout", "--schema", SourceDir() + "/tests/junit/junit.xsd", report});
        EXPECT_EQ(lint.status, 0) << lint.err << xml;
        if (i + 2 < blocks.size() && blocks[i + 2].kind == "xml" && blocks[i + 2].name == "junit") {
            std::string have = Normal(xml);
            for (const std::string& want : LinesOf(blocks[i + 2].text))
                EXPECT_NE(have.find(Normal(want)), std::string::npos) << want << "\n" << xml;
        }
        run++;
    }
    return run;
}

TEST(DocsBoard, CiExamplesRunAsPrinted) { EXPECT_GE(RunExamples("ci.md"), 1); }

TEST(DocsBoard, ScriptingExamplesRunAsPrinted) { EXPECT_GE(RunExamples("scripting.md"), 1); }

}  // namespace

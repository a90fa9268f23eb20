// How many lines of a configuration were refused: what a configuration
// check passes or fails on.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/read_ini.h"
#include "output/output.h"
#include "platform/tnc.h"
#include "support/test_support.h"

namespace korvante {
namespace {

constexpr char MANDATORY[] =
    "digi_owner: N0CALL\n"
    "digi_call: N0DIG\n"
    "digi_dest: APKORV\n"
    "version: 2\n";

class RefusedLinesTest : public test::KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id keep tests that run at the same time from overwriting each
        // other's file.
        path_ = (std::filesystem::temp_directory_path() / (std::string("korvante_") + info->name() +
                                                           "_" + std::to_string(getpid()) + ".ini"))
                    .string();
    }
    void TearDown() override {
        std::filesystem::remove(path_);
        KorvanteTest::TearDown();
    }

    // Declare the ports of `content` and read it as a start does.
    int read(const std::string& content) {
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // either pass opens the file.
        std::ofstream(path_, std::ios::binary) << content;
        tnc_reset();
        tnc_read_declarations(path_.c_str());
        return read_ini(path_.c_str());
    }

    std::string path_;
};

// In the last row no_such, the heard list size of 99999 and the indented x are refused, giving 3;
// the good lines between them add nothing.
TEST_F(RefusedLinesTest, EveryLineThatDrewAComplaintCounts) {
    struct {
        const char* legend;
        const char* lines;  // after the mandatory ones and one port
        int refused;
    } const cases[] = {
        {"nothing wrong", "keep_time: 300\n; a comment\n\nblock: NOCALL\n", 0},
        {"unknown keyword", "no_such: 1\n", 1},
        {"unknown keyword with a long value", "no_such: ABCDEFGHIJK\n", 1},
        {"indented keyword line", "  keep_time: 1\n", 1},
        {"number out of range", "keep_time: 40000\n", 1},
        {"a rule for a port not declared", "digipeat: 2 WIDE2-1 1\n", 1},
        {"refused tnc line, reported in its place", "tnc: 2 kiss-tcp nohost\n", 1},
        // A job refused before it read its file line leaves that line to be
        // read on its own, and refused too.
        {"refused job and its file line", "beacon: 999 1 APRS\nbeacon.txt\n", 2},
        {"a line with two complaints is one line", "block: ABCDEFGHIJ,N0CALL-99\n", 1},
        {"three bad lines among good ones",
         "no_such: 1\nkeep_time: 300\nsize_heard_list: 99999\n  x: 1\nblock: NOCALL\n", 3},
    };
    for (const auto& c : cases) {
        const std::string content = std::string(MANDATORY) + "tnc: 1 replay heard.txt\n" + c.lines;
        EXPECT_EQ(read(content), 1) << c.legend;
        EXPECT_EQ(ini_refused_lines(), c.refused) << c.legend << "\n" << console();
    }
}

TEST_F(RefusedLinesTest, TracesAreNoComplaints) {
    set_verbose();
    EXPECT_EQ(
        read(std::string(MANDATORY) + "tnc: 1 replay heard.txt\ndigi_pos: 5230.00N 00500.00E\n"),
        1);
    // Proves that a trace really was printed; without it the zero below could just mean that
    // nothing was said.
    EXPECT_NE(console().find("Digipeater location: "), std::string::npos);
    EXPECT_EQ(ini_refused_lines(), 0);
}

TEST_F(RefusedLinesTest, EachReadingCountsAfresh) {
    read(std::string(MANDATORY) + "tnc: 1 replay heard.txt\nno_such: 1\n");
    EXPECT_EQ(ini_refused_lines(), 1);
    read(std::string(MANDATORY) + "tnc: 1 replay heard.txt\n");
    EXPECT_EQ(ini_refused_lines(), 0);
}

TEST_F(RefusedLinesTest, HeldLogsAreNeitherTruncatedNorWritten) {
    const std::string log = path_ + ".log";
    std::ofstream(log) << "the running station's log\n";
    // Must come before the reading, because the logfile line takes effect while the file is read.
    hold_logs();
    read(std::string(MANDATORY) + "tnc: 1 replay heard.txt\nlogfile: " + log + "\nno_such: 1\n");
    say("after the reading\r\n");
    EXPECT_NE(console().find("Unknown token: no_such at line 7"), std::string::npos);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "the running station's log\n");
    std::filesystem::remove(log);
}

}  // namespace
}  // namespace korvante

// Scheduled transmissions: reading the definitions, the schedules on the
// fake clock, the frames built from paths and files, and the on-demand
// rounds. Frames sent are read back from the memory ports as
// "port:monitor line" (CR shows as <0x0D>).
#include "beacon/send.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/read_ini.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "core/timer.h"
#include "digi/digipeat.h"
#include "digi/keep.h"
#include "driver/mac.h"
#include "output/output.h"
#include "platform/tnc.h"
#include "support/test_support.h"

namespace korvante::test {
namespace {

// 78 dashes and a line end, the exact text the console checks below look for. A due pass prints it
// after a job even when that job is alone, while an on-demand round leaves it out after the last
// job of the list.
const std::string SEPARATOR = std::string(78, '-') + "\r\n";
constexpr long MINUTE = 60;
constexpr long HOUR = 3600;

// The mandatory settings, written after the definitions so that these are
// numbered from line 1 (and the placeholders are swapped all the same).
constexpr char MANDATORY[] =
    "digi_owner: N0OWN\n"
    "digi_call: N0DIG\n"
    "digi_dest: APKORV\n"
    "version: 2\n";

// Lets a unique_ptr own a C stream. For a stream from tmpfile() the close also deletes the file,
// so define() leaves nothing behind on the disk.
struct file_closer {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The tests drive the module through the same calls the program uses: a definition goes in through
// ini() or read_ini(), the fake clock is moved, do_send() or send_all() runs, and the frames are
// collected from the memory ports. console() and sent() both hand over what has gathered since
// their last call, so each check sees only the newest output.
class SendTest : public KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the process id make the folder unique, so tests running at the same
        // time in separate processes do not overwrite each other's files.
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("korvante_send_") + info->name() + "_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        // Must follow the base SetUp(), which puts the fake clock at its starting time. Every
        // offset given to pass_at() counts from this moment, and jobs defined at the top of a test
        // have their timers set at it.
        start_ = calendar_time();  // 10:00:00 UTC
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        KorvanteTest::TearDown();
    }

    // Write `content` byte for byte into `name` in the test's folder; its path.
    std::string file(const std::string& name, const std::string& content) {
        std::string path = (dir_ / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the content is on disk before the path is returned. An existing file of that name is
        // replaced, which the tests that change a file rely on.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Feed `line` as line 1 with `following` as the rest of the file; what
    // the handler left unread.
    std::string define(const std::string& line, const std::string& following) {
        std::unique_ptr<FILE, file_closer> rest(std::tmpfile());
        std::fputs(following.c_str(), rest.get());
        // Goes back to the start, because the handler reads the following line from ini_fd at its
        // current position. The standard also demands a repositioning between writing a stream and
        // reading it.
        std::rewind(rest.get());
        ini_fd = rest.get();
        ini(line, 1);
        // Cleared before `rest` closes the stream at the end of the function, so the global does
        // not keep a pointer to a closed file.
        ini_fd = nullptr;
        std::string left;
        // Whatever the handler did not consume is still in the stream. An accepted definition
        // takes exactly one line from here and a refused one takes none, so the remainder tells
        // the two apart.
        for (int c = std::getc(rest.get()); c != EOF; c = std::getc(rest.get()))
            left += static_cast<char>(c);
        return left;
    }

    // A job of `line` whose next line is `following`; accepted quietly.
    void job(const std::string& line, const std::string& following) {
        // The added line end makes an empty `following` an empty line rather than the end of the
        // file, so a job with empty text can be defined too.
        EXPECT_EQ(define(line, following + "\n"), "") << line;
        EXPECT_EQ(console(), "") << line;
    }

    // A beacon of `head` (keyword line) sending the file `name` of `content`.
    std::string beacon(const std::string& head, const std::string& name,
                       const std::string& content) {
        // The job gets the full path in the test's folder, so the result does not depend on the
        // folder the tests are started from.
        std::string path = file(name, content);
        job(head, path);
        return path;
    }

    // Read a whole configuration: `text`, then the mandatory settings.
    int configure(const std::string& text) {
        // The appended settings add four lines to the line count. The result is that of
        // read_ini(), which is 1 even when single definitions in the text were refused.
        return read_ini(file("test.ini", text + MANDATORY).c_str());
    }

    // Every frame sent since the last call, as "port:monitor".
    std::vector<std::string> sent() {
        std::vector<std::string> lines;
        // tnc_memory_sent() gives access to the stored list itself, so clearing it below empties
        // the memory ports for the next call. Ports count from 0 in a frame and from 1 in the
        // definitions, hence the + 1.
        for (const frame_t& frame : tnc_memory_sent()) {
            uidata_t decoded{};
            EXPECT_EQ(frame2uidata(&frame, &decoded), 1);
            lines.push_back(std::to_string(frame.port + 1) + ":" + monitor(decoded));
        }
        tnc_memory_sent().clear();
        return lines;
    }

    // Move the clock to `seconds` after the test's start and run one pass.
    std::vector<std::string> pass_at(long seconds) {
        // The offset is absolute from start_, not a step from the previous pass: pass_at(15)
        // followed by pass_at(16) moves the clock by one second. The time in between is skipped,
        // with no passes run in it.
        set_fake_time(start_ + seconds);
        do_send();
        return sent();
    }

    std::filesystem::path dir_;
    std::time_t start_ = 0;
};

using Frames = std::vector<std::string>;

// ---- reading ----------------------------------------------------------------------

TEST_F(SendTest, RefusedDefinitionsLeaveTheNextLineUnread) {
    // The limit of 546 minutes is 32760 seconds, which still fits a signed 16-bit number (at most
    // 32767), whereas 547 minutes would be 32820. The check has to come before any narrowing,
    // since 70000 cut to 16 bits is 4464. Path elements of ten characters are refused, and the
    // message shows them upper-cased.
    struct {
        const char* legend;
        const char* line;
        const char* console;
    } const cases[] = {
        {"negative interval", "beacon: -5 1",
         "Error in interval in beacon: at line 1, number >= 0 expected\r\n"},
        {"negative minute", "send: @-1 1",
         "Error in interval in send: at line 1, number >= 0 expected\r\n"},
        {"interval beyond 16-bit seconds", "beacon: 547 1",
         "Interval too large in beacon: at line 1, at most 546 minutes\r\n"},
        {"interval that 16 bits would cut to 4464", "beacon: 70000 1",
         "Interval too large in beacon: at line 1, at most 546 minutes\r\n"},
        {"minute beyond 16-bit seconds", "wx: @600 1",
         "Interval too large in wx: at line 1, at most 546 minutes\r\n"},
        {"no interval", "beacon:", "Missing interval on beacon: at line 1\r\n"},
        {"blanks only", "automessage: \t ", "Missing interval on automessage: at line 1\r\n"},
        {"no port list", "beacon: 10", "Missing to-port on beacon: at line 1\r\n"},
        {"allbut", "beacon: 10 allbut",
         "To-port (allbut) has illegal format on beacon: at line 1\r\n"},
        {"bad character", "send: 10 1;2",
         "To-port (1;2) has illegal format on send: at line 1\r\n"},
        {"port list too long", "beacon: 10 1,2,3,4,5,6,7,8,9",
         "To-port (1,2,3,4,5,6,7,8,9) to long on beacon: at line 1\r\n"},
        {"port beyond the driver's", "beacon: 10 1,9",
         "To-port out of range (1-8) on beacon: at line 1\r\n"},
        {"port 0", "wx: 10 0", "To-port out of range (1-8) on wx: at line 1\r\n"},
        {"empty entry", "beacon: 10 1,,2", "To-port out of range (1-8) on beacon: at line 1\r\n"},
        {"destination too long", "beacon: 10 1 APRSAPRSAP",
         "Argument (APRSAPRSAP) to long on beacon: at line 1\r\n"},
        {"digipeater too long, upper-cased", "automessage: 10 1 APRS wide2-2,relayrelay1",
         "Argument (RELAYRELAY1) to long on automessage: at line 1\r\n"},
    };
    for (const auto& c : cases) {
        // The whole following line must still be there. A handler that swallowed it on refusal
        // would hide it from the reader, and when the next line is itself a definition, that job
        // would be lost.
        EXPECT_EQ(define(c.line, "beacon.txt\n"), "beacon.txt\n") << c.legend;
        EXPECT_EQ(console(), c.console) << c.legend;
        EXPECT_EQ(linecount, 1) << c.legend;
        EXPECT_TRUE(send_jobs().empty()) << c.legend;
    }
}

// The keyword line is valid here but the file ends before the file name or text. The message names
// the keyword line, and no half-defined job may stay in the list.
TEST_F(SendTest, DefinitionWithoutTheFollowingLine) {
    const char* const keywords[] = {"send", "beacon", "wx", "automessage"};
    for (const char* keyword : keywords) {
        EXPECT_EQ(define(std::string(keyword) + ": 10 1", ""), "");
        EXPECT_EQ(console(), "Early end-of-file on " + std::string(keyword) + ": at line 1\r\n");
    }
    EXPECT_TRUE(send_jobs().empty());
}

// The stored form is normalised: port numbers lose leading zeros but keep their order ("02,1"
// becomes "2,1"), "ALL" becomes the full list, and backslashes in a file name become slashes. A
// path is upper-cased except for automessage, which keeps it as written, blanks and tabs included.
// An interval that is no number counts as 0. Nine characters are the longest path element
// accepted, which leaves room for the placeholder DIGI_DEST.
TEST_F(SendTest, AcceptedDefinitions) {
    struct {
        const char* legend;
        const char* line;
        const char* following;
        send_kind_t kind;
        int interval;
        // 1 when the interval was written with "@", meaning a fixed minute of the hour, and 0 for
        // a repeating interval in minutes.
        int absolute;
        const char* output;
        const char* path;
        // A file name for beacon and send, the text itself for wx and automessage, in both cases
        // without its line end.
        std::string info;
    } const cases[] = {
        {"beacon, bare file name from the program's folder", "beacon: 30 1", "b.txt\r\n", BEACON,
         30, 0, "1", "", "b.txt"},
        {"send on every port, DOS separators", "SEND: @15 ALL", "c:\\beacons\\s.txt\n", SEND, 15, 1,
         "1,2,3,4,5,6,7,8", "", "c:/beacons/s.txt"},
        {"longest interval", "beacon: 546 02,1", "/tmp/b.txt\n", BEACON, 546, 0, "2,1", "",
         "/tmp/b.txt"},
        {"interval that is no number", "beacon: often 1", "/tmp/b.txt\n", BEACON, 0, 0, "1", "",
         "/tmp/b.txt"},
        {"wx text cut at its line end", "wx: 10 3 apRS,wide2-2", "_%03d/%03dg%03d\r\n", WX, 10, 0,
         "3", "APRS,WIDE2-2", "_%03d/%03dg%03d"},
        {"automessage keeps its text", "automessage: @0 1  APRS\tWIDE1-1 ", "?APRSD now\n",
         AUTOMESSAGE, 0, 1, "1", " APRS\tWIDE1-1 ", "?APRSD now"},
        {"path of blanks is no path", "wx: 5 1  , ", "x\n", WX, 5, 0, "1", "", "x"},
        {"path of nine-character elements", "beacon: 10 1 DIGI_DEST,DIGI_CALL", "/b\n", BEACON, 10,
         0, "1", "DIGI_DEST,DIGI_CALL", "/b"},
    };
    for (const auto& c : cases) {
        // Empties the list, so that front() below is the job of this case and not one left by the
        // case before.
        send_reset();
        // The extra line proves that exactly one line is consumed, whether it ends in LF or CR LF.
        // The line count of 2 below is the same rule seen from the reader's side.
        EXPECT_EQ(define(c.line, std::string(c.following) + "next\n"), "next\n") << c.legend;
        EXPECT_EQ(console(), "") << c.legend;
        EXPECT_EQ(linecount, 2) << c.legend;
        // An assertion that stops the test, because front() on an empty list is undefined.
        ASSERT_FALSE(send_jobs().empty()) << c.legend;
        const send_t& job = send_jobs().front();
        EXPECT_EQ(job.kind, c.kind) << c.legend;
        EXPECT_EQ(job.interval, c.interval) << c.legend;
        EXPECT_EQ(job.absolute, c.absolute) << c.legend;
        EXPECT_STREQ(job.output, c.output) << c.legend;
        EXPECT_EQ(job.path, c.path) << c.legend;
        EXPECT_EQ(job.info, c.info) << c.legend;
    }
}

TEST_F(SendTest, ReadingAFileSwapsPlaceholdersAndReadsRefusedLinesOnTheirOwn) {
    ASSERT_EQ(configure("beacon: 10 1 DIGI_DEST,RELAY\n"
                        "a.txt\n"
                        "beacon: 10 9\n"
                        "b.txt\n"
                        "send: 10 1 APRS DIGI_CALL\tWIDE2-1\n"
                        "c.txt\n"
                        "beacon: -1 1\n"
                        "wx: 10 1 APRS  WIDE2-2\n"
                        "text\n"),
              1);
    EXPECT_EQ(console(),
              "To-port out of range (1-8) on beacon: at line 3\r\n"
              "Can't understand \"b.txt\" at line 4\r\n"
              "Error in interval in beacon: at line 7, number >= 0 expected\r\n");
    // Nine lines of definitions and four mandatory settings make 13.
    EXPECT_EQ(linecount, 13) << "the lines after the keyword lines counted";
    std::vector<std::string> paths;
    for (const send_t& job : send_jobs()) paths.push_back(job.path);
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "APRS  WIDE2-2",       // no placeholder: as written
                         "APRS,N0DIG,WIDE2-1",  // joined with ","
                         "APKORV,RELAY",        // the configured destination, a comma, RELAY
                     }));
}

// ---- schedules ----------------------------------------------------------------------

TEST_F(SendTest, RelativeScheduleFirstAfterFifteenSecondsThenEveryInterval) {
    // The interval is 1800 seconds, so the frames are due at 15, 1815 and 3615. Each due time is
    // checked together with the second before it, to catch a timer that fires early.
    beacon("beacon: 30 1", "b.txt", "hello\n");
    const Frames frame = {"1:N0DIG>APKORV:hello<0x0D>"};
    EXPECT_EQ(pass_at(14), Frames{});
    EXPECT_EQ(pass_at(15), frame);
    EXPECT_EQ(pass_at(16), Frames{});
    EXPECT_EQ(pass_at(15 + 30 * MINUTE - 1), Frames{});
    EXPECT_EQ(pass_at(15 + 30 * MINUTE), frame);
    EXPECT_EQ(pass_at(15 + 60 * MINUTE - 1), Frames{});
    EXPECT_EQ(pass_at(15 + 60 * MINUTE), frame);
}

// The wait is the chosen minute less the seconds gone in the current hour. At 12:05:30 that is 900
// - 330 = 570, which gives 12:15:00. At exactly 12:15:00 the difference is 0 and a full hour is
// taken instead, so the job does not fire in the moment it is defined. In the half-hour zone the
// local clock shows 17:35:30, yet the seconds gone are still 330 because the count is taken from
// UTC.
TEST_F(SendTest, FixedMinuteScheduleFromUtc) {
    struct {
        const char* legend;
        const char* zone;
        long defined;  // seconds after 10:00:00 UTC
        long first;
        const char* trace;
    } const cases[] = {
        {"defined at 12:05:30", "UTC", 2 * HOUR + 5 * MINUTE + 30, 2 * HOUR + 15 * MINUTE,
         "absolute interval: 15\r\nabsolute time_sec_now: 330\r\n"
         "absolute time_to_next_tx: 570\r\n"},
        {"defined at exactly 12:15:00", "UTC", 2 * HOUR + 15 * MINUTE, 3 * HOUR + 15 * MINUTE,
         "absolute interval: 15\r\nabsolute time_sec_now: 900\r\n"
         "absolute time_to_next_tx: 3600\r\n"},
        {"local time half an hour off UTC", "IST-5:30", 2 * HOUR + 5 * MINUTE + 30,
         2 * HOUR + 15 * MINUTE,
         "absolute interval: 15\r\nabsolute time_sec_now: 330\r\n"
         "absolute time_to_next_tx: 570\r\n"},
    };
    std::string path = file("b.txt", "hourly\n");
    const Frames frame = {"1:N0DIG>APKORV:hourly<0x0D>"};
    for (const auto& c : cases) {
        send_reset();
        // The C library reads TZ again when tzset() is called, so the two belong together.
        setenv("TZ", c.zone, 1);
        tzset();
        // The clock must stand at the time of definition before define() runs, since the first due
        // time is worked out while the line is read.
        set_fake_time(start_ + c.defined);
        set_verbose();
        EXPECT_EQ(define("send: @15 1", path + "\n"), "") << c.legend;
        EXPECT_EQ(console(), c.trace) << c.legend;
        // The next case compares the console with its three trace lines alone, so nothing printed
        // by the passes below may carry over into it.
        output_reset();
        EXPECT_EQ(pass_at(c.defined), Frames{}) << c.legend;
        EXPECT_EQ(pass_at(c.first - 1), Frames{}) << c.legend;
        EXPECT_EQ(pass_at(c.first), frame) << c.legend;
        EXPECT_EQ(pass_at(c.first + 1), Frames{}) << c.legend;
        EXPECT_EQ(pass_at(c.first + HOUR - 1), Frames{}) << c.legend;
        EXPECT_EQ(pass_at(c.first + HOUR), frame) << c.legend;
        // A late pass still keeps the minute.
        EXPECT_EQ(pass_at(c.first + 2 * HOUR + 7), frame) << c.legend;
        // The pass before came 7 seconds late. A timer restarted from that pass would now fire at
        // 7 seconds past the minute, but the job is due again at the exact second.
        EXPECT_EQ(pass_at(c.first + 3 * HOUR - 1), Frames{}) << c.legend;
        EXPECT_EQ(pass_at(c.first + 3 * HOUR), frame) << c.legend;
    }
}

// Interval 0 sets no timer, so no pass sends these jobs however late it comes. An on-demand round
// picks jobs by kind: the beacon goes out each time, while the send job, of another kind, stays
// silent.
TEST_F(SendTest, IntervalZeroOnlyOnDemand) {
    beacon("beacon: 0 1", "b.txt", "on demand\n");
    beacon("send: 0 2", "s.txt", "never\n");
    for (long at : {15L, 16L, HOUR, 10 * HOUR}) EXPECT_EQ(pass_at(at), Frames{}) << at;
    send_all(BEACON);
    EXPECT_EQ(sent(), Frames{"1:N0DIG>APKORV:on demand<0x0D>"});
    send_all(BEACON);
    EXPECT_EQ(sent(), Frames{"1:N0DIG>APKORV:on demand<0x0D>"}) << "any number of times";
    send_all(WX);
    EXPECT_EQ(sent(), Frames{});
    EXPECT_EQ(pass_at(11 * HOUR), Frames{});
}

// A round on demand neither uses up nor postpones a due time. The one at 0 seconds leaves the
// first frame due at 15, and the one at 15 leaves the next due at 615.
TEST_F(SendTest, SendAllLeavesTimersAlone) {
    beacon("beacon: 10 1", "b.txt", "b\n");
    send_all(BEACON);
    EXPECT_EQ(sent().size(), 1U);
    EXPECT_EQ(pass_at(15), Frames{"1:N0DIG>APKORV:b<0x0D>"}) << "still due 15 s after reading";
    send_all(BEACON);
    EXPECT_EQ(sent().size(), 1U);
    EXPECT_EQ(pass_at(15 + 10 * MINUTE), Frames{"1:N0DIG>APKORV:b<0x0D>"});
}

TEST_F(SendTest, NextDue) {
    digi_timer_t due = 12345;
    EXPECT_EQ(send_next_due(&due), 0);
    // When no job has a timer the result is 0 and the variable is not written, so a caller must
    // test the result before using the due time.
    EXPECT_EQ(due, 12345U) << "left alone";
    beacon("beacon: 0 1", "b.txt", "b\n");
    EXPECT_EQ(send_next_due(&due), 0) << "interval 0 goes out only on demand";
    // Taken while the clock still stands at the start of the test, on the same scale as the due
    // times, so the expected values can be written as offsets.
    uint32_t now = my_time();
    beacon("send: @15 1", "s.txt", "s\n");
    beacon("beacon: 30 1", "b2.txt", "b2\n");
    EXPECT_EQ(send_next_due(&due), 1);
    EXPECT_EQ(due, now + 15);
    // The beacon goes out and is next due at 1815 seconds. The fixed minute, 900 seconds after the
    // full hour at which the test starts, is now the earlier of the two.
    EXPECT_EQ(pass_at(15).size(), 1U);
    EXPECT_EQ(send_next_due(&due), 1);
    EXPECT_EQ(due, now + 15 * MINUTE) << "the fixed minute is next";
    // Moves the clock past the fixed minute without running a pass. The job is 300 seconds
    // overdue, and its old due time is still reported instead of being moved to the next hour.
    set_fake_time(start_ + 20 * MINUTE);
    EXPECT_EQ(send_next_due(&due), 1);
    EXPECT_EQ(due, now + 15 * MINUTE) << "an overdue job is the earliest";
}

// ---- frames ----------------------------------------------------------------------------

TEST_F(SendTest, PathsAndPorts) {
    // Blanks, tabs and commas all separate path elements, and runs of them or one at the end add
    // no empty element. A ninth digipeater is dropped without a message, as job() checks. The
    // frames follow the order of the port list, so "3,1" sends on port 3 first.
    struct {
        const char* legend;
        const char* line;
        Frames frames;
    } const cases[] = {
        {"no path: the station's destination", "beacon: 0 1", {"1:N0DIG>APKORV:x<0x0D>"}},
        {"destination and one digipeater",
         "beacon: 0 1 APRS WIDE2-2",
         {"1:N0DIG>APRS,WIDE2-2:x<0x0D>"}},
        {"spaces, commas and tabs",
         "beacon: 0 1 APRS,\tRELAY  WIDE2-2,",
         {"1:N0DIG>APRS,RELAY,WIDE2-2:x<0x0D>"}},
        {"digipeaters after the eighth ignored",
         "beacon: 0 1 APRS D1,D2,D3,D4,D5,D6,D7,D8,D9",
         {"1:N0DIG>APRS,D1,D2,D3,D4,D5,D6,D7,D8:x<0x0D>"}},
        {"each port of the list",
         "beacon: 0 3,1",
         {"3:N0DIG>APKORV:x<0x0D>", "1:N0DIG>APKORV:x<0x0D>"}},
        {"all",
         "beacon: 0 all",
         {"1:N0DIG>APKORV:x<0x0D>", "2:N0DIG>APKORV:x<0x0D>", "3:N0DIG>APKORV:x<0x0D>",
          "4:N0DIG>APKORV:x<0x0D>", "5:N0DIG>APKORV:x<0x0D>", "6:N0DIG>APKORV:x<0x0D>",
          "7:N0DIG>APKORV:x<0x0D>", "8:N0DIG>APKORV:x<0x0D>"}},
    };
    std::string path = file("x.txt", "x\n");
    for (const auto& c : cases) {
        send_reset();
        job(c.line, path);
        send_all(BEACON);
        EXPECT_EQ(sent(), c.frames) << c.legend;
    }
}

// Looks at the header fields that the monitor line does not spell out. The originator's flags are
// 0xE0, which is 0x60 with the top bit 0x80 set, while the destination and both digipeaters have
// 0x60, with that bit clear.
TEST_F(SendTest, FrameFlags) {
    beacon("beacon: 0 1 APRS WIDE2-2,RELAY", "b.txt", "x\n");
    send_all(BEACON);
    ASSERT_EQ(tnc_memory_sent().size(), 1U);
    uidata_t frame{};
    ASSERT_EQ(frame2uidata(&tnc_memory_sent()[0], &frame), 1);
    EXPECT_EQ(frame.primitive, CTRL_UI);
    EXPECT_EQ(frame.pid, PID_NO_L3);
    EXPECT_STREQ(frame.originator, "N0DIG");
    EXPECT_EQ(frame.orig_flags, 0xE0);
    EXPECT_STREQ(frame.destination, "APRS");
    EXPECT_EQ(frame.dest_flags, 0x60);
    ASSERT_EQ(frame.ndigi, 2);
    EXPECT_EQ(frame.digi_flags[0], 0x60);
    EXPECT_EQ(frame.digi_flags[1], 0x60);
}

// Each line becomes one frame with a CR added, which leaves room for 253 characters of text. The
// line of 260 is therefore split into 253 and 7, each part with its own CR. CRs in the file are
// dropped wherever they stand, so "a", CR, "b" joins to "ab", and an empty file gives no frame at
// all.
TEST_F(SendTest, FileLinesBecomeFrames) {
    struct {
        const char* legend;
        std::string content;
        Frames frames;
    } const cases[] = {
        {"three lines, three frames",
         "one\ntwo\nthree\n",
         {"1:N0DIG>APKORV:one<0x0D>", "1:N0DIG>APKORV:two<0x0D>", "1:N0DIG>APKORV:three<0x0D>"}},
        {"LF, CR LF, no line end",
         "lf\ncrlf\r\nlast",
         {"1:N0DIG>APKORV:lf<0x0D>", "1:N0DIG>APKORV:crlf<0x0D>", "1:N0DIG>APKORV:last<0x0D>"}},
        {"empty lines hold only CR",
         "\n\r\nx\n",
         {"1:N0DIG>APKORV:<0x0D>", "1:N0DIG>APKORV:<0x0D>", "1:N0DIG>APKORV:x<0x0D>"}},
        {"CR is no line end: every CR goes",
         "a\rb\r\nend\r",
         {"1:N0DIG>APKORV:ab<0x0D>", "1:N0DIG>APKORV:end<0x0D>"}},
        {"three letters and LF", "abc\n", {"1:N0DIG>APKORV:abc<0x0D>"}},
        {"a line of 253 characters and more goes in two frames",
         std::string(260, 'L') + "\n",
         {"1:N0DIG>APKORV:" + std::string(253, 'L') + "<0x0D>", "1:N0DIG>APKORV:LLLLLLL<0x0D>"}},
        {"empty file", "", {}},
    };
    // The length limit is switched off, because it would shorten or refuse the long line and hide
    // how the lines are split.
    digi_kenwood_mode = KENWOOD_OFF;
    for (const auto& c : cases) {
        send_reset();
        beacon("beacon: 0 1", "lines.txt", c.content);
        send_all(BEACON);
        EXPECT_EQ(sent(), c.frames) << c.legend;
    }
}

TEST_F(SendTest, ChangedFileGoesOutChanged) {
    std::string path = beacon("beacon: 10 1", "b.txt", "first version\n");
    EXPECT_EQ(pass_at(15), Frames{"1:N0DIG>APKORV:first version<0x0D>"});
    // The same path gets new content after the first round. The job keeps only the file name and
    // reads the file at each sending, so the next round has two frames instead of one.
    std::ofstream(path, std::ios::binary) << "second\nversion\n";
    EXPECT_EQ(pass_at(15 + 10 * MINUTE),
              (Frames{"1:N0DIG>APKORV:second<0x0D>", "1:N0DIG>APKORV:version<0x0D>"}));
}

TEST_F(SendTest, MissingFileReportedEachRoundJobStays) {
    std::string path = (dir_ / "later.txt").string();
    // The definition is accepted without a message although the file does not exist, since the
    // file is not looked for until it is to be sent.
    job("beacon: 10 1", path);
    set_verbose();
    const std::string report = "Can't open file \"" + path + "\"\r\n";
    EXPECT_EQ(pass_at(15), Frames{});
    EXPECT_EQ(console(), report + SEPARATOR);
    // A failed round still restarts the timer: the report comes once per interval, not on every
    // pass.
    EXPECT_EQ(pass_at(15 + 10 * MINUTE), Frames{});
    EXPECT_EQ(console(), report + SEPARATOR);
    // Opening a folder for reading can succeed on Unix-like systems, with only the reading
    // failing, so this case is checked apart from the missing file. The report must be the same.
    std::filesystem::create_directory(path);
    EXPECT_EQ(pass_at(15 + 20 * MINUTE), Frames{});
    EXPECT_EQ(console(), report + SEPARATOR) << "a folder is no file to send";
    // The folder has to go first, because file() cannot create a file where a folder of that name
    // stands.
    std::filesystem::remove(path);
    file("later.txt", "now\n");
    EXPECT_EQ(pass_at(15 + 30 * MINUTE), Frames{"1:N0DIG>APKORV:now<0x0D>"});
}

TEST_F(SendTest, RememberedWithTheFullTextBeforeTheLengthLimit) {
    const std::string text(240, 'T');
    beacon("beacon: 0 1", "long.txt", text + "\n");
    digi_kenwood_mode = KENWOOD_TRUNCATE;
    send_all(BEACON);
    ASSERT_EQ(tnc_memory_sent().size(), 1U);
    uidata_t on_air{};
    ASSERT_EQ(frame2uidata(&tnc_memory_sent()[0], &on_air), 1);
    // The text and its CR would be 241 bytes, so a smaller size shows that the frame on the air is
    // not the full one.
    EXPECT_LT(on_air.size, static_cast<int16_t>(text.size() + 1)) << "the limiter shortened it";

    // Same originator, destination and full text, but with a digipeater path the sent frame did
    // not have. It still counts as known, so the path plays no part in the comparison. The second
    // frame, with another text, shows that the answer is not 0 for everything from this station.
    uidata_t echo = heard("N0DIG>APKORV,WIDE2-2:" + text + "<0x0D>");
    echo.distance = REMOTE;
    EXPECT_EQ(is_new_data(&echo), 0) << "the full text is remembered";
    uidata_t other = heard("N0DIG>APKORV,WIDE2-2:other<0x0D>");
    other.distance = REMOTE;
    EXPECT_EQ(is_new_data(&other), 1);
}

// The first line goes out, the second is refused at 240 characters, and the third is not tried
// although it is short enough. The frames already sent stay sent.
TEST_F(SendTest, RefusalByTheLengthLimitStopsTheFileForThisRound) {
    beacon("beacon: 0 1", "b.txt", "short\n" + std::string(240, 'T') + "\nnot sent\n");
    digi_kenwood_mode = KENWOOD_REFUSE;
    send_all(BEACON);
    EXPECT_EQ(sent(), Frames{"1:N0DIG>APKORV:short<0x0D>"});
    uidata_t refused = heard("N0DIG>APKORV:" + std::string(240, 'T') + "<0x0D>");
    refused.distance = REMOTE;
    EXPECT_EQ(is_new_data(&refused), 0) << "remembered before the refusal";
}

TEST_F(SendTest, PortSwitchedOffDropsOnlyItsCopy) {
    beacon("beacon: 0 1,2", "b.txt", "x\n");
    // One bit per port, the lowest for port 1. 0x02 has bit 1 set and bit 0 clear, so the copy for
    // port 1 is dropped while the one for port 2 still goes out.
    digi_ptt_data = 0x02;  // port 2 only
    send_all(BEACON);
    EXPECT_EQ(sent(), Frames{"2:N0DIG>APKORV:x<0x0D>"});
}

// The text of a wx job is sent as it stands, not taken as a file name, and empty text still gives
// a frame holding just the CR. An automessage has a timer like the others, but when due it prints
// its text on the console and puts nothing on the air.
TEST_F(SendTest, WeatherAndAutomessage) {
    job("wx: 0 1 APRS", "_wx text");
    job("wx: 0 2", "");
    job("automessage: 10 1", "?aprsd");
    set_verbose();
    send_all(WX);
    EXPECT_EQ(sent(), (Frames{"2:N0DIG>APKORV:<0x0D>", "1:N0DIG>APRS:_wx text<0x0D>"}));
    // Discards what the wx round printed, so the check below sees the output of the timed pass
    // alone.
    console();
    EXPECT_EQ(pass_at(15), Frames{}) << "no frame of its own";
    EXPECT_EQ(console(), "Auto message: ?aprsd\r\n" + SEPARATOR);
}

// The list runs B, S, A. The round skips the send job between the two beacons, and skipping it
// must not print a second separator.
TEST_F(SendTest, OnDemandOrderAndSeparators) {
    beacon("beacon: 0 1", "a.txt", "A\n");
    beacon("send: 0 1", "s.txt", "S\n");
    beacon("beacon: 0 1", "b.txt", "B\n");
    set_verbose();
    send_all(BEACON);
    EXPECT_EQ(sent(), (Frames{"1:N0DIG>APKORV:B<0x0D>", "1:N0DIG>APKORV:A<0x0D>"}));
    std::string shown = console();
    size_t separators = 0;
    for (size_t at = shown.find(SEPARATOR); at != std::string::npos;
         at = shown.find(SEPARATOR, at + 1))
        ++separators;
    EXPECT_EQ(separators, 1U) << "between the two, none after the last of the list\n" << shown;
}

// Three jobs due at the same second go out in one pass, newest first. Kind and port do not change
// the order.
TEST_F(SendTest, DuePassOrderLastDefinedFirst) {
    beacon("beacon: 10 1", "a.txt", "A\n");
    beacon("send: 10 2", "s.txt", "S\n");
    beacon("beacon: 10 1", "b.txt", "B\n");
    EXPECT_EQ(pass_at(15), (Frames{"1:N0DIG>APKORV:B<0x0D>", "2:N0DIG>APKORV:S<0x0D>",
                                   "1:N0DIG>APKORV:A<0x0D>"}));
}

// A query heard on the air starts the same round as send_all(). ?APRS? sends the beacons and not
// the wx job, ?wx? sends the wx job alone, and lower case is accepted. All intervals are 0, so
// none of these frames can come from a timer. The exact lists also show that the query itself is
// not repeated.
TEST_F(SendTest, BroadcastQueriesHeardOnTheAir) {
    beacon("beacon: 0 1", "a.txt", "A\n");
    beacon("beacon: 0 1", "b.txt", "B\n");
    job("wx: 0 1", "W");
    uidata_t aprs = heard("K1ABC>APRS:?APRS?");
    do_digipeat(&aprs);
    EXPECT_EQ(sent(), (Frames{"1:N0DIG>APKORV:B<0x0D>", "1:N0DIG>APKORV:A<0x0D>"}));
    uidata_t wx = heard("K1ABC>APRS:?wx?");
    do_digipeat(&wx);
    EXPECT_EQ(sent(), Frames{"1:N0DIG>APKORV:W<0x0D>"});
}

}  // namespace
}  // namespace korvante::test

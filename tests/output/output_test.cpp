/*
 * Checks what the program prints and logs by comparing whole texts, down to line ends and blanks.
 * Printed text is caught by the base fixture; console() returns it and empties it, so each
 * comparison covers what was printed since the last one. Log files go to a directory made for each
 * test, and output_close() must come before they are read back. The frame and rule displays are
 * run with verbose on, on frames built by heard() whose fields are then changed to reach the case
 * wanted.
 */
#include "output/output.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/settings.h"
#include "core/timer.h"
#include "digi/digipeat.h"
#include "digi/preempt.h"
#include "platform/tnc.h"
#include "support/test_support.h"

namespace korvante {
namespace {

using test::heard;

// Binary mode keeps the CR LF pairs that the log tests compare. A file that cannot be opened gives
// an empty string, so a missing log shows up as a mismatch.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class OutputTest : public test::KorvanteTest {
   protected:
    // Process id and test name together keep test programs running side by side out of each
    // other's directory.
    void SetUp() override {
        KorvanteTest::SetUp();
        dir_ = std::filesystem::temp_directory_path() /
               ("korvante-output-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        KorvanteTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_F(OutputTest, SwitchesGateTheConsoleButNotTheLog) {
    // The log is set before the first text, because it takes every message, shown or not: the
    // three that the console holds back are still found in it.
    digi_logfile = (dir_ / "activity.log").string();
    say("always\r\n");
    vsay("verbose\r\n");
    asay("activity\r\n");
    dsay("dx\r\n");
    EXPECT_EQ(console(), "always\r\n");
    set_verbose();
    set_display_activity();
    set_display_dx();
    vsay("v%d\r\n", 2);
    asay("a\r\n");
    dsay("d\r\n");
    EXPECT_EQ(console(), "v2\r\na\r\nd\r\n");
    // Closes the log so that everything written is on disk before slurp() opens the file by name.
    output_close();
    EXPECT_EQ(slurp(digi_logfile), "always\r\nverbose\r\nactivity\r\ndx\r\nv2\r\na\r\nd\r\n");
}

TEST_F(OutputTest, TextOf1023CharactersPassesWhole) {
    // 1023 characters and the closing null make 1024 bytes, so one lost character would point to a
    // limit that is off by one.
    std::string text(1023, 'x');
    say("%s", text.c_str());
    EXPECT_EQ(console(), text);
}

TEST_F(OutputTest, FirstTextTruncatesAndTogglingAppendsWithClosingLine) {
    digi_logfile = (dir_ / "activity.log").string();
    {
        // The inner block closes the stream, so the old line is really in the file before say()
        // opens it. That line must be gone at the end, while the reopening by the second toggle
        // must not remove anything.
        std::ofstream old(digi_logfile);
        old << "yesterday\r\n";
    }
    say("one\r\n");
    toggle_logging();  // off: the message still reaches the log, then the closing line
    say("not logged\r\n");
    toggle_logging();  // on again: appends
    say("two\r\n");
    output_close();
    std::string log = slurp(digi_logfile);
    std::string stamp = format_local_time("%b %d %Y - %H:%M:%S");
    // "not logged" has to be absent. Switching off closes the section with 78 equals signs and
    // switching on opens one with 78 hyphens; the two blanks after "on" keep the stamps in line.
    EXPECT_EQ(log, "one\r\nLogging to file switched off [" + stamp + "]\r\n" +
                       std::string(78, '=') + "\r\nLogging to file switched on  [" + stamp +
                       "]\r\n" + std::string(78, '-') + "\r\ntwo\r\n");
}

TEST_F(OutputTest, LoggingTogglesDoNothingWithoutAFile) {
    // No log file names are set in this test, so there is nothing to switch and not even a message
    // appears.
    toggle_logging();
    toggle_tnclogging();
    EXPECT_EQ(console(), "");
}

TEST_F(OutputTest, VerboseAndActivityToggles) {
    toggle_verbose();
    toggle_display_activity();
    toggle_display_activity();
    toggle_verbose();
    std::string separator = std::string(78, '-') + "\r\n";
    // The separator follows a message only while verbose is on. The last line has none, because
    // verbose is already off by then.
    EXPECT_EQ(console(), "Verbose switched on\r\n" + separator +
                             "Display activity switched on\r\n" + separator +
                             "Display activity switched off\r\n" + separator +
                             "Verbose switched off\r\n");
}

TEST_F(OutputTest, LogsAreReopenedEveryMinute) {
    digi_logfile = (dir_ / "activity.log").string();
    say("first\r\n");
    std::filesystem::remove(digi_logfile);  // the open file is unlinked
    // Just over a minute, enough to make the next text trigger the reopening. That happens after
    // the write, so "second" goes with the removed file and only "third" reaches the new one.
    advance_fake_time(61);
    say("second\r\n");  // written to the unlinked file, then reopened by name
    say("third\r\n");
    output_close();
    EXPECT_EQ(slurp(digi_logfile), "third\r\n");
}

TEST_F(OutputTest, TncLogKeepsOnlyUiFramesWithPidF0) {
    digi_tnclogfile = (dir_ / "tnc.log").string();
    uidata_t ui = heard("N0CALL>APRS,RELAY*,WIDE:hello\r");
    uidata_t poll = ui;
    poll.primitive = 0x13;
    uidata_t ip = ui;
    ip.pid = 0xCC;
    uidata_t iframe = ui;
    iframe.primitive = 0x00;
    for (const uidata_t* frame : {&ui, &ip, &iframe, &poll}) tnc_log(frame, REMOTE);
    // For a LOCAL frame the unused WIDE entry is left out, which gives the third line. The
    // carriage return of the information is dropped in all of them, so each entry is one line
    // ending in a line feed.
    tnc_log(&ui, LOCAL);
    output_close();
    EXPECT_EQ(slurp(digi_tnclogfile),
              "N0CALL>APRS,RELAY*,WIDE:hello\n"
              "N0CALL>APRS,RELAY*,WIDE:hello\n"
              "N0CALL>APRS,RELAY*:hello\n");
}

TEST_F(OutputTest, TncLoggingToggleStopsAndResumesAppending) {
    digi_tnclogfile = (dir_ / "tnc.log").string();
    uidata_t a = heard("N1AAA>APRS:a");
    uidata_t b = heard("N1AAA>APRS:b");
    tnc_log(&a, REMOTE);
    // The frame logged while this is off must not turn up later. The first entry has to survive
    // the second toggle, so the file is reopened for appending.
    toggle_tnclogging();
    tnc_log(&b, REMOTE);
    toggle_tnclogging();
    tnc_log(&a, REMOTE);
    output_close();
    EXPECT_EQ(slurp(digi_tnclogfile), "N1AAA>APRS:a\nN1AAA>APRS:a\n");
    std::string stamp = format_local_time("%b %d %Y - %H:%M:%S");
    EXPECT_EQ(console(), "TNC logging to file switched off [" + stamp + "]\r\n" +
                             "TNC logging to file switched on  [" + stamp + "]\r\n");
}

// One frame and its expected display. The text in frame sets calls, path and information; the
// fields after it overwrite what heard() filled in.
struct dump_case {
    const char* legend;
    std::string frame;
    uint8_t primitive;
    uint16_t pid;
    uint8_t dest_flags;
    distance_t distance;
    const char* expected;
};

TEST_F(OutputTest, FrameDisplay) {
    // The sign after the frame type joins two facts: ^ is a command and v a response, + and - the
    // same with the poll bit. The control byte is split by bits: 0x64 is 011 0 010 0, so N(R) is 3
    // and N(S) is 2, shown as I3,2. In the last case CR becomes a line end, 0x0A and 0x7F become
    // dots, and 0xE9 passes unchanged.
    const dump_case cases[] = {
        {"no path, no via", "N0CALL>APRS:", 0x03, 0xF0, 0x80, REMOTE,
         "N0CALL > APRS UI^ PID=F0\r\n"},
        {"used and unused entries", "N0CALL>APRS,RELAY*,WIDE:", 0x03, 0xF0, 0x80, REMOTE,
         "N0CALL > APRS via RELAY* WIDE UI^ PID=F0\r\n"},
        {"LOCAL shows used entries only", "N0CALL>APRS,RELAY*,WIDE:", 0x03, 0xF0, 0x80, LOCAL,
         "N0CALL > APRS via RELAY* UI^ PID=F0\r\n"},
        {"response with poll bit", "N0CALL>APRS:", 0x13, 0xF0, 0x00, REMOTE,
         "N0CALL > APRS UI- PID=F0\r\n"},
        {"command with poll bit", "N0CALL>APRS:", 0x13, 0xF0, 0x80, REMOTE,
         "N0CALL > APRS UI+ PID=F0\r\n"},
        {"response", "N0CALL>APRS:", 0x03, 0xF0, 0x00, REMOTE, "N0CALL > APRS UIv PID=F0\r\n"},
        {"I frame N(R) then N(S)", "N0CALL>APRS:", 0x64, 0xF0, 0x80, REMOTE,
         "N0CALL > APRS I3,2^ PID=F0\r\n"},
        {"RR with N(R)", "N0CALL>APRS:", 0x61, PID_NONE, 0x80, REMOTE, "N0CALL > APRS RR3^\r\n"},
        {"REJ", "N0CALL>APRS:", 0x09, PID_NONE, 0x80, REMOTE, "N0CALL > APRS REJ0^\r\n"},
        {"SABM", "N0CALL>APRS:", 0x2F, PID_NONE, 0x80, REMOTE, "N0CALL > APRS SABM^\r\n"},
        {"unknown U", "N0CALL>APRS:", 0xFF, PID_NONE, 0x80, REMOTE, "N0CALL > APRS ???+\r\n"},
        {"information bytes", "N0CALL>APRS:a<0x0D>b<0x0A><0x7F><0xE9>", 0x03, 0xF0, 0x80, REMOTE,
         "N0CALL > APRS UI^ PID=F0 6 bytes\r\na\r\nb..\xE9\r\n"},
    };
    set_verbose();
    for (const dump_case& c : cases) {
        uidata_t frame = heard(c.frame);
        frame.primitive = c.primitive;
        frame.pid = c.pid;
        frame.dest_flags = c.dest_flags;
        dump_uidata_common(&frame, c.distance);
        EXPECT_EQ(console(), c.expected) << c.legend;
    }
}

TEST_F(OutputTest, ReservedBitsNotSetAreMarked) {
    set_verbose();
    uidata_t frame = heard("N0CALL>APRS,RELAY*:");
    // Leaves only the repeated bit, which gives the star. The reserved bits that are normally set
    // are now zero, and the exclamation mark reports that.
    frame.digi_flags[0] = 0x80;
    dump_uidata_common(&frame, REMOTE);
    EXPECT_EQ(console(), "N0CALL > APRS via RELAY*! UI^ PID=F0\r\n");
}

TEST_F(OutputTest, FrameDisplayStaysInsideABrokenRecord) {
    set_verbose();
    uidata_t frame = test::broken_record();
    dump_uidata_common(&frame, REMOTE);
    std::string path;
    // Builds the longest path that may be shown: MAX_DIGIS entries of CALL_SIZE characters each.
    // The display has to stop at these limits whatever the record claims.
    for (int i = 0; i < MAX_DIGIS; ++i) path += " " + std::string(CALL_SIZE, 'P') + "*";
    EXPECT_EQ(console(), std::string(CALL_SIZE, 'O') + " > " + std::string(CALL_SIZE, 'D') +
                             " via" + path + " UI^ PID=F0 256 bytes\r\n" +
                             std::string(MAX_DATA, 'x') + "\r\n");
}

TEST_F(OutputTest, FromDisplayHasStampPortAndLocalNote) {
    set_verbose();
    // Port 1 of the frame is shown as 2, since the display counts from 1.
    uidata_t frame = heard("N0CALL>APRS,WIDE2-2:x", 1);
    dump_uidata_from(&frame);
    EXPECT_EQ(console(), format_local_time("[%b %d %Y - %H:%M:%S]") +
                             "\r\nfrom:2 N0CALL > APRS via WIDE2-2 UI^ PID=F0 1 bytes\r\nx\r\n"
                             "This is a local station\r\n");
}

TEST_F(OutputTest, ToDisplaySplitsLocalPorts) {
    tnc_reset();
    tnc_use_memory_ports(3);
    // Makes port 2 a local port. A LOCAL frame then needs two lines, because port 2 gets the path
    // without its unused entry while ports 1 and 3 get all of it; a REMOTE frame looks the same on
    // every port and needs one line.
    ini("local: 2", 1);
    set_verbose();
    uidata_t frame = heard("N0CALL>APRS,N0DIG*,WIDE2-1:");
    frame.distance = LOCAL;
    dump_uidata_to("1,2,3", &frame);
    EXPECT_EQ(console(),
              "to:1,3 N0CALL > APRS via N0DIG* WIDE2-1 UI^ PID=F0\r\n"
              "to:2 N0CALL > APRS via N0DIG* UI^ PID=F0\r\n");
    frame.distance = REMOTE;
    dump_uidata_to("1,2,3", &frame);
    EXPECT_EQ(console(), "to:1,2,3 N0CALL > APRS via N0DIG* WIDE2-1 UI^ PID=F0\r\n");
}

TEST_F(OutputTest, RuleDisplay) {
    struct rule_case {
        const char* type;
        operation_t operation;
        int use;
        int ssid;
        const char* mapping;
        const char* expected;
    };
    // A use of 1 is left out, other values follow the operation as in add2 and keep0. The SSID
    // appears for digito and digissid, even when it is 0, but not for digipeat or digiend.
    const rule_case cases[] = {
        {"digipeat", NONE, 1, 0, nullptr, "Process rule: digipeat: 1 WIDE* 1,2\r\n"},
        {"digipeat", ADD, 1, 0, "N0DIG", "Process rule: digipeat: 1 WIDE* 1,2 add N0DIG\r\n"},
        {"digipeat", ADD, 2, 0, "N0DIG", "Process rule: digipeat: 1 WIDE* 1,2 add2 N0DIG\r\n"},
        {"digiend", KEEP, 0, 0, nullptr, "Process rule: digiend: 1 WIDE* 1,2 keep0\r\n"},
        {"digito", ERASE, 1, 5, nullptr, "Process rule: digito: 1 WIDE* 1,2 5 erase\r\n"},
        {"digissid", SHIFT, 1, 0, "A,B", "Process rule: digissid: 1 WIDE* 1,2 0 shift A,B\r\n"},
    };
    set_verbose();
    for (const rule_case& c : cases) {
        // The braces clear the whole rule, so mapping stays null unless the case sets one and no
        // value is carried over from the case before.
        digipeat_t rule{};
        std::strcpy(rule.digi, "WIDE*");
        std::strcpy(rule.output, "1,2");
        rule.operation = c.operation;
        rule.use = c.use;
        rule.ssid = c.ssid;
        if (c.mapping) rule.mapping = std::make_shared<std::string>(c.mapping);
        dump_rule(c.type, 0, &rule);
        EXPECT_EQ(console(), c.expected) << c.expected;
    }
}

TEST_F(OutputTest, PreemptDisplayListsKeptEntries) {
    set_verbose();
    // Both names are equal, so the display gives the name once; the second rule has different
    // names and shows both.
    preempt_t rule{"N0DIG", "N0DIG"};
    // RELAY was not kept and must be missing from the list. With an empty list, as in the second
    // call, the "keep:" part is left out altogether.
    std::vector<preempt_keep_t> keep = {{"WIDE*", KEPT}, {"RELAY", NOT_KEPT}, {"TRACE*", KEPT}};
    dump_preempt(0, &rule, keep);
    preempt_t replacing{"N0DIG", "MYALIAS"};
    dump_preempt(1, &replacing, {});
    EXPECT_EQ(console(),
              "preprocessing frame for out of order digi handling\r\n"
              "Modify: preempt: 1 N0DIG, keep: WIDE*, TRACE*\r\n"
              "preprocessing frame for out of order digi handling\r\n"
              "Modify: preempt: 2 N0DIG MYALIAS\r\n");
}

TEST_F(OutputTest, HelpTexts) {
    display_help();
    std::string help = console();
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // first words of the text without fixing what follows the version.
    EXPECT_EQ(help.rfind("KORVANTE " KORVANTE_VERSION " - ", 0), 0u);
    EXPECT_NE(help.find("Usage:\r\n\r\nkorvante [-h] | [-v] [-a] [-d] [<korvante.ini>]\r\n\r\n"
                        "To use this digipeater you must load 'ax25_mac' first.\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(help.find("The '-h' option will give this help text.\r\n\r\n"), std::string::npos);
    display_key_help();
    std::string keys = console();
    EXPECT_EQ(keys.rfind("\n\rKORVANTE Keyboard keys\r\n----------------------\r\n", 0), 0u);
    EXPECT_NE(keys.find("ALT-X ............ Exit digipeater\r\n"), std::string::npos);
}

}  // namespace
}  // namespace korvante

/*
 * Tables of inputs and expected results pin down the shared helpers for calls, port lists, file
 * names and the text form of a frame. Several helpers keep state between calls: the port walk
 * remembers its list and position, the program name and folder stay set until replaced, and the
 * frame text lives in one buffer. The fixture therefore resets the helpers before each test, and
 * tests that walk ports first set up exactly two memory ports.
 */
#include "core/genlib.h"

#include <string>
#include <vector>

#include "driver/mac.h"
#include "driver/ports.h"
#include "platform/tnc.h"
#include "support/test_support.h"

namespace korvante {
namespace {

using test::heard;

class GenlibTest : public test::KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        genlib_reset();
    }
};

// Both matchers share this row type; expected is 1 for a match and 0 for none.
struct match_case {
    const char* legend;
    const char* text;
    const char* pattern;
    int expected;
};

// A star runs to the first character equal to the one after it and never tries a later one. With
// *A1, the text AAA1 fails because the star stops at the first A and the next A is not 1, while
// BA1 matches. A closing -0 stands for a missing SSID, so WIDE*-0 takes WIDE3 but not WIDE3-3.
TEST_F(GenlibTest, MatchCallFollowsTheWildcards) {
    const match_case cases[] = {
        {"star matches nothing", "WIDE", "WIDE*", 1},
        {"star matches a digit", "WIDE3", "WIDE*", 1},
        {"star matches the SSID too", "WIDE3-3", "WIDE*", 1},
        {"star then -0: no SSID", "WIDE3", "WIDE*-0", 1},
        {"star then -0: an SSID", "WIDE3-3", "WIDE*-0", 0},
        {"? @ ! in place", "1AB2", "?A@!", 1},
        {"! wants a digit", "1A22", "?A@!", 0},
        {"@ takes lower case letters", "1Ab2", "?A@!", 1},
        {"! does not match itself", "1AB!", "?A@!", 0},
        {"star never backtracks", "AAA1", "*A1", 0},
        {"star stops at the first A", "BA1", "*A1", 1},
        {"-0 is the call without SSID", "N0CALL", "N0CALL-0", 1},
        {"-0 refuses an SSID", "N0CALL-1", "N0CALL-0", 0},
        {"plain pattern, same call", "N0CALL", "N0CALL", 1},
        {"plain pattern, call with SSID", "N0CALL-1", "N0CALL", 0},
        {"plain pattern, shorter call", "N0CAL", "N0CALL", 0},
        {"comparison is case-sensitive", "wide", "WIDE", 0},
        {"? needs a character", "N0CALL", "N0CALL?", 0},
        {"lone star", "ANYTHING-9", "*", 1},
        {"star to -0, call ends first", "N0CALL", "*-0", 1},
        {"star to -0, call has an SSID", "N0CALL-5", "*-0", 0},
        {"star then a missing character", "WIDE", "WI*X", 0},
        {"empty pattern, empty call", "", "", 1},
        {"empty pattern, a call", "A", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_call(c.text, c.pattern), c.expected)
            << c.legend << ": " << c.text << " ~ " << c.pattern;
}

// The star works as in match_call, but here ! and @ also match themselves, and -0 is plain text,
// so N0CALL no longer matches N0CALL-0.
TEST_F(GenlibTest, MatchStringHasNoSsidRuleAndLiteralMarks) {
    const match_case cases[] = {
        {"star to the end", "HELP ME", "HELP*", 1},
        {"star over nothing", "HELP", "HELP*", 1},
        {"! matches a digit", "PING1", "PING!", 1},
        {"! matches itself", "PING!", "PING!", 1},
        {"@ matches a letter", "AX", "A@", 1},
        {"@ matches itself", "A@", "A@", 1},
        {"no -0 rule", "N0CALL", "N0CALL-0", 0},
        {"star with the text ending first", "ABC", "*X", 0},
        {"text ends with pattern left", "AB", "ABC", 0},
        {"text left over", "ABCD", "ABC", 0},
        {"star never backtracks", "AAA1", "*A1", 0},
        {"question mark", "?APRS?", "?APRS?", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_string(c.text, c.pattern), c.expected)
            << c.legend << ": " << c.text << " ~ " << c.pattern;
}

// One to six capitals or digits, then optionally an SSID from 0 to 15 without a leading zero: X-0
// passes, AB-01 does not.
TEST_F(GenlibTest, IsCallAcceptsOnlyWellFormedCalls) {
    struct {
        const char* call;
        int expected;
    } const cases[] = {
        {"A", 1},         {"123456", 1},   {"AB1CD-15", 1}, {"X-0", 1},     {"N0CALL-9", 1},
        {"N0CALL-10", 1}, {"AB1CD-16", 0}, {"ab1cd", 0},    {"ABCDEFG", 0}, {"AB1CD-", 0},
        {"AB/CD", 0},     {"", 0},         {"-1", 0},       {"AB-01", 0},   {"AB-1X", 0},
        {"AB-100", 0},    {"AB-20", 0},    {"AB CD", 0},    {"AB-1-1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(is_call(c.call), c.expected) << c.call;
}

// The limit is 15 characters: eight one-digit ports with seven commas just fit, and one more comma
// is too long. An empty entry passes here and only shows up as -1 when the list is walked.
TEST_F(GenlibTest, CheckPortsLowersAndReports) {
    struct {
        const char* legend;
        const char* ports;
        porttype_t porttype;
        int expected;
        const char* lowered;
        const char* console;
    } const cases[] = {
        {"all in capitals", "ALL", EXCL_ALLBUT, 1, "all", ""},
        {"allbut where allowed", "AllBut", INCL_ALLBUT, 1, "allbut", ""},
        {"allbut where not allowed", "allbut", EXCL_ALLBUT, 0, "allbut",
         "From-port (allbut) has illegal format on digipeat: at line 7\r\n"},
        {"numbers", "1,3", EXCL_ALLBUT, 1, "1,3", ""},
        {"empty entry passes the check", "1,,2", EXCL_ALLBUT, 1, "1,,2", ""},
        {"letters", "1,9X", EXCL_ALLBUT, 0, "1,9x",
         "From-port (1,9x) has illegal format on digipeat: at line 7\r\n"},
        {"15 characters", "1,2,3,4,5,6,7,8", EXCL_ALLBUT, 1, "1,2,3,4,5,6,7,8", ""},
        {"16 characters", "1,2,3,4,5,6,7,8,", EXCL_ALLBUT, 0, "1,2,3,4,5,6,7,8,",
         "From-port (1,2,3,4,5,6,7,8,) to long on digipeat: at line 7\r\n"},
        {"blank inside", "1, 2", EXCL_ALLBUT, 0, "1, 2",
         "From-port (1, 2) has illegal format on digipeat: at line 7\r\n"},
    };
    for (const auto& c : cases) {
        // check_ports lowers the text in place, so it needs a writable copy; the copy is compared
        // afterwards, and it is lowered even when the list is refused.
        std::string ports = c.ports;
        EXPECT_EQ(check_ports(ports.data(), "From-port", "digipeat", 7, c.porttype), c.expected)
            << c.legend;
        EXPECT_EQ(ports, c.lowered) << c.legend;
        EXPECT_EQ(console(), c.console) << c.legend;
    }
}

// Every result of a walk up to and including its end (0).
std::vector<int> walk(const char* ports) {
    // The braces make a vector holding this one result; parentheses would take it as a size. Only
    // 0 ends the loop, since -1 marks a bad entry and the walk goes on after it. The limit of 20
    // results stops a walk that never reaches its end.
    std::vector<int> results{find_first_port(ports)};
    while (results.back() != 0 && results.size() < 20) results.push_back(find_next_port());
    return results;
}

// A bad entry gives -1 in its place, so 1,,2 yields 1, -1, 2, 0, and a trailing comma counts as
// one more, empty entry. Ports come in the order of the list, 2,1 giving 2 before 1. The word
// allbut passes check_ports where it is allowed, but cannot be walked.
TEST_F(GenlibTest, PortWalksOnTwoPorts) {
    tnc_reset();
    tnc_use_memory_ports(2);
    // The expected walks hold for two ports only: with a third, "3" would no longer be a bad entry
    // and "all" would run longer.
    ASSERT_EQ(mac_ports(), 2);
    struct {
        const char* ports;
        std::vector<int> expected;
    } const cases[] = {
        {"all", {1, 2, 0}},      {"ALL", {1, 2, 0}},      {"3", {-1, 0}},
        {"1,2,", {1, 2, -1, 0}}, {"1,,2", {1, -1, 2, 0}}, {"2,1", {2, 1, 0}},
        {"0", {-1, 0}},          {"", {-1, 0}},           {"99999999999999999999", {-1, 0}},
        {"allbut", {-1, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(walk(c.ports), c.expected) << '"' << c.ports << '"';
}

TEST_F(GenlibTest, PortWalkKeepsItsOwnCopyOfTheList) {
    tnc_reset();
    tnc_use_memory_ports(2);
    std::string ports = "2,1";
    EXPECT_EQ(find_first_port(ports.c_str()), 2);
    // Changes the caller's text in the middle of the walk; a walk that read through the caller's
    // pointer would now meet x instead of port 1.
    ports = "x";
    EXPECT_EQ(find_next_port(), 1);
    EXPECT_EQ(find_next_port(), 0);
    EXPECT_EQ(find_next_port(), 0) << "a finished walk stays finished";
}

// Depends on the reset in SetUp, as an unfinished walk from an earlier test could otherwise still
// deliver a port.
TEST_F(GenlibTest, NoWalkMeansEndOfList) {
    EXPECT_EQ(find_next_port(), 0);
}

// The star marks the last used entry and covers those before it: with the star on WIDE2, RELAY
// counts too, making 2, while the unused WIDE3-3 adds nothing.
TEST_F(GenlibTest, NumberOfHopsCountsRepeatedEntries) {
    uidata_t one_hop = heard("N0CALL>APRS,RELAY*,WIDE2-1:x");
    uidata_t two_hops = heard("N0CALL>APRS,RELAY,WIDE2*,WIDE3-3:x");
    EXPECT_EQ(number_of_hops(&one_hop), 1);
    EXPECT_EQ(number_of_hops(&two_hops), 2);
    uidata_t direct = heard("N0CALL>APRS,RELAY*:x");
    // The distance outweighs the path, so the used RELAY entry no longer counts.
    direct.distance = LOCAL;
    EXPECT_EQ(number_of_hops(&direct), 0) << "a frame heard directly has made no hop";
}

// The path keeps its last separator, so a file name can be appended to it directly. Without a
// separator the path is empty and the call still returns 1; a text that ends in one leaves the
// name empty.
TEST_F(GenlibTest, ProgramNameAndPath) {
    struct {
        const char* argv0;
        const char* name;
        const char* path;
    } const cases[] = {
        {"/usr/local/bin/korvante", "korvante", "/usr/local/bin/"},
        {"korvante", "korvante", ""},
        {"./korvante", "korvante", "./"},
        {"C:\\KORV\\KORV.EXE", "KORV.EXE", "C:\\KORV\\"},
        {"/opt/a\\b/korvante", "korvante", "/opt/a\\b/"},
        {"dir/", "", "dir/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set_progname_and_path(c.argv0), 1);
        EXPECT_STREQ(get_progname(), c.name) << c.argv0;
        EXPECT_STREQ(get_progpath(), c.path) << c.argv0;
    }
}

// A separator or a drive colon marks a name as having its own path, and only names without one get
// the program's directory in front.
TEST_F(GenlibTest, ConvertFileName) {
    set_progname_and_path("/opt/korvante/korvante");
    struct {
        const char* legend;
        const char* name;
        const char* expected;
    } const cases[] = {
        {"bare name goes to the program's directory", "beacon.txt", "/opt/korvante/beacon.txt"},
        {"relative path stays", "data/beacon.txt", "data/beacon.txt"},
        {"DOS separators become ours", "data\\beacon.txt", "data/beacon.txt"},
        {"drive letter counts as a path", "c:beacon.txt", "c:beacon.txt"},
        {"whole DOS path", "C:\\KORV\\B.TXT", "C:/KORV/B.TXT"},
        {"line end is cut off", "beacon.txt\r\n", "/opt/korvante/beacon.txt"},
        {"cut at the first LF", "a.txt\nb.txt", "/opt/korvante/a.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(digi_convert_file(c.name), c.expected) << c.legend;

    // Replaces the directory set above with an empty one, so the bare name comes back unchanged.
    set_progname_and_path("korvante");
    EXPECT_EQ(digi_convert_file("beacon.txt"), "beacon.txt") << "no directory known";
}

// A configuration named without a folder gives ./ here, whereas a program started without one
// leaves the path empty.
TEST_F(GenlibTest, TheConfigurationFolderIsTheProgramsDirectory) {
    set_progname_and_path("/usr/local/bin/korvante");
    struct {
        const char* config;
        const char* folder;
        const char* beacon;  // where a bare "beacon.txt" in it is taken from
    } const cases[] = {
        {"/etc/korvante/korvante.ini", "/etc/korvante/", "/etc/korvante/beacon.txt"},
        {"examples/demo.ini", "examples/", "examples/beacon.txt"},
        {"korvante.ini", "./", "./beacon.txt"},
        {"../up/a.ini", "../up/", "../up/beacon.txt"},
        {"/a.ini", "/", "/beacon.txt"},
    };
    for (const auto& c : cases) {
        set_config_folder(c.config);
        EXPECT_STREQ(get_progpath(), c.folder) << c.config;
        EXPECT_EQ(digi_convert_file("beacon.txt"), c.beacon) << c.config;
        EXPECT_EQ(digi_convert_file("logs/x.log"), "logs/x.log") << "a name with a / is kept";
    }
    EXPECT_STREQ(get_progname(), "korvante") << "the program's name stays";
}

// Only an SSID made up wholly of digits is judged, so wildcards and malformed endings such as -1X
// give 0. The number of digits matters as well as the value: 05 is accepted, but 015 is out of
// range although it equals 15.
TEST_F(GenlibTest, SsidOutOfRange) {
    struct {
        const char* call;
        int expected;
    } const cases[] = {
        {"N0CALL", 0},
        {"N0CALL-0", 0},
        {"N0CALL-15", 0},
        {"N0CALL-16", 1},
        {"N0CALL-99", 1},
        {"N0CALL-015", 1},
        {"N0CALL-05", 0},
        {"WIDE2-1", 0},
        {"WIDE*-!", 0},
        {"*-1?", 0},
        {"N0CALL-", 0},
        {"N0CALL-1X", 0},
        {"A-99999999999999999999", 1},
        {"DIGI_CALL", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ssid_out_of_range(c.call), c.expected) << c.call;
}

TEST_F(GenlibTest, AsciiClassesIgnoreBytesAbove127) {
    // The counter is an int because a signed char could never reach 0xFF, and the loop would not
    // end.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        char c = static_cast<char>(byte);
        EXPECT_FALSE(is_ascii_letter(c) || is_ascii_digit(c)) << byte;
        EXPECT_EQ(ascii_upper(c), c) << byte;
        EXPECT_EQ(ascii_lower(c), c) << byte;
    }
    EXPECT_EQ(ascii_upper('q'), 'Q');
    EXPECT_EQ(ascii_lower('Q'), 'q');
    EXPECT_TRUE(equals_ignoring_case("KISS-tcp", "kiss-TCP"));
    EXPECT_FALSE(equals_ignoring_case("kiss-tcp", "kiss-tc"));
    // These two bytes differ by 0x20, just as Q and q do, so a comparison that merely ignored that
    // bit would call them equal.
    EXPECT_FALSE(equals_ignoring_case("\xc9", "\xe9")) << "no case beyond ASCII";
}

// REMOTE shows the whole path, LOCAL only the used entries: RELAY*,WIDE becomes RELAY* in the
// local form, and a path with nothing used disappears. In the last row CR and NUL vanish, the next
// three bytes become dots, and 0x07, 0x1b and 0xe9 pass unchanged.
TEST_F(GenlibTest, TncStringShowsThePath) {
    struct {
        const char* legend;
        const char* frame;
        const char* remote;
        const char* local;
    } const cases[] = {
        {"used and unused entries", "N0CALL>APRS,RELAY*,WIDE:hello",
         "N0CALL>APRS,RELAY*,WIDE:hello", "N0CALL>APRS,RELAY*:hello"},
        {"star only on the last used entry", "N0CALL>APRS,RELAY,WIDE*:x",
         "N0CALL>APRS,RELAY,WIDE*:x", "N0CALL>APRS,RELAY,WIDE*:x"},
        {"no path", "N0CALL-15>APRS-1:x", "N0CALL-15>APRS-1:x", "N0CALL-15>APRS-1:x"},
        {"nothing used", "N0CALL>APRS,WIDE1-1,WIDE2-2:x", "N0CALL>APRS,WIDE1-1,WIDE2-2:x",
         "N0CALL>APRS:x"},
        {"no information", "N0CALL>APRS:", "N0CALL>APRS:", "N0CALL>APRS:"},
        {"CR left out, NUL without trace, separators and DEL as dots",
         "N0CALL>APRS:a<0x0d>b<0x00>c<0x1c><0x1f><0x7f>d<0x07><0x1b><0xe9>",
         "N0CALL>APRS:abc...d\x07\x1b\xe9", "N0CALL>APRS:abc...d\x07\x1b\xe9"},
    };
    for (const auto& c : cases) {
        uidata_t frame = heard(c.frame);
        EXPECT_STREQ(tnc_string(&frame, REMOTE), c.remote) << c.legend;
        EXPECT_STREQ(tnc_string(&frame, LOCAL), c.local) << c.legend;
    }
}

TEST_F(GenlibTest, TncStringOfTheLongestFrame) {
    uidata_t frame = heard("N0CALL-15>APRS-15,A1-1*,A2-2*,A3-3*,A4-4*,A5-5*,A6-6*,A7-7*,A8-8*:x");
    // The information is filled to its limit by hand, and its end is given by size alone. All
    // eight path entries are marked as used, yet the line shows a star only after the last.
    frame.size = MAX_DATA;
    for (int i = 0; i < MAX_DATA; ++i) frame.data[i] = 'z';
    std::string expected =
        "N0CALL-15>APRS-15,A1-1,A2-2,A3-3,A4-4,A5-5,A6-6,A7-7,A8-8*:" + std::string(MAX_DATA, 'z');
    EXPECT_EQ(tnc_string(&frame, REMOTE), expected);
}

TEST_F(GenlibTest, TncStringStaysInsideItsBufferForABrokenRecord) {
    uidata_t frame = test::broken_record();
    std::string line = tnc_string(&frame, REMOTE);
    // Strictly less, because the closing NUL needs a place in the buffer too.
    EXPECT_LT(line.size(), static_cast<size_t>(TNC_STRING_SIZE));
    EXPECT_EQ(line.substr(0, 22),
              std::string(CALL_SIZE, 'O') + ">" + std::string(CALL_SIZE, 'D') + ",");
    // Two calls of 10 characters with > between them, a comma and 10 characters for each path
    // entry, one star, one colon and the full information.
    EXPECT_EQ(line.size(), 10 + 1 + 10 + MAX_DIGIS * 11 + 1 + 1 + MAX_DATA);
}

// A caller that needs a line beyond the next call must copy it: after the second call the first
// pointer reads as the second frame.
TEST_F(GenlibTest, TncStringIsOneSharedBuffer) {
    uidata_t first = heard("N1AAA>APRS:1");
    uidata_t second = heard("N2BBB>APRS:2");
    const char* line = tnc_string(&first, REMOTE);
    EXPECT_EQ(tnc_string(&second, REMOTE), line);
    EXPECT_STREQ(line, "N2BBB>APRS:2");
}

}  // namespace
}  // namespace korvante

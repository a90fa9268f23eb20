/*
 * Feeds configuration lines through ini() and checks three things: the call lists they build, the
 * reports they print and the answers the lookups give afterwards. The lists are state shared by
 * the whole program and each line adds to them, so table tests call call_reset() before a row that
 * needs empty lists. The second argument of ini() is the line number that appears in reports. Port
 * numbers are 1-based in lines and lookups, but the admission lists are indexed from 0.
 */
#include "digi/call.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/tnc.h"
#include "support/test_support.h"

namespace korvante {
namespace {

using test::KorvanteTest;

class CallTest : public KorvanteTest {};

// Copies the texts from front to back, so a comparison checks the order of the list as well as its
// content.
std::vector<std::string> calls_of(const call_list_t& list) {
    std::vector<std::string> calls;
    for (const call_t& node : list) calls.emplace_back(node.call);
    return calls;
}

// Looks at every slot up to MAX_PORTS, including those beyond the ports the driver has.
bool no_admission_lists() {
    for (int p = 0; p < MAX_PORTS; ++p)
        if (!call_lists().digi_allow_to_p[p].empty() || !call_lists().digi_allow_from_p[p].empty())
            return false;
    return true;
}

// Each call is put at the front, so the list reads backwards compared with the line. A trailing
// "*" matches any rest, SSID included; without a pattern the SSID must agree exactly, so N1ABC-1
// does not block N1ABC.
TEST_F(CallTest, BlockLineIsUpperCasedAndReadFrontFirst) {
    ini("block: n1abc-1, K0*", 3);
    EXPECT_EQ(console(), "");
    EXPECT_EQ(calls_of(call_lists().digi_block_p), (std::vector<std::string>{"K0*", "N1ABC-1"}));
    EXPECT_EQ(is_block("K0XYZ-5"), 1);
    EXPECT_EQ(is_block("N1ABC-1"), 1);
    EXPECT_EQ(is_block("N1ABC"), 0);
    EXPECT_EQ(is_block("N1ABC-2"), 0);

    ini("block: W1XYZ\tW2XYZ", 4);  // a later line goes in front of the earlier ones
    EXPECT_EQ(calls_of(call_lists().digi_block_p),
              (std::vector<std::string>{"W2XYZ", "W1XYZ", "K0*", "N1ABC-1"}));
}

// The limit of 9 characters just fits a six-letter call with a two-digit SSID. A refused call is
// reported and skipped, and the rest of its line is still read. The SSID check leaves patterns
// such as "N1AAA-1?" alone.
TEST_F(CallTest, CallLengthLimit) {
    struct row {
        const char* legend;
        const char* line;
        std::vector<std::string> list;
        std::string said;
    };
    const row rows[] = {
        {"9 characters fit", "via_block: ABCDEFGHI", {"ABCDEFGHI"}, ""},
        {"10 characters are refused, the others stay",
         "via_block: N1AAA ABCDEFGHIJ,N2BBB",
         {"N2BBB", "N1AAA"},
         "Call too long in via_block: at line 7, number > 0 expected\r\n"},
        {"each long piece is reported",
         "via_block: ABCDEFGHIJK ABCDEFGHIJ",
         {},
         "Call too long in via_block: at line 7, number > 0 expected\r\n"
         "Call too long in via_block: at line 7, number > 0 expected\r\n"},
        {"an SSID above 15 is refused, not cut to four bits",
         "via_block: N1AAA-16,n2bbb-99 N3CCC-15",
         {"N3CCC-15"},
         "SSID of call (N1AAA-16) out of range (0-15) in via_block: at line 7\r\n"
         "SSID of call (N2BBB-99) out of range (0-15) in via_block: at line 7\r\n"},
        {"three SSID digits are refused",
         "via_block: N1AAA-015",
         {},
         "SSID of call (N1AAA-015) out of range (0-15) in via_block: at line 7\r\n"},
        {"patterns are no SSID", "via_block: N1AAA-1? WIDE*-!", {"WIDE*-!", "N1AAA-1?"}, ""},
    };
    for (const row& r : rows) {
        // Without the reset the calls of earlier rows would stay behind those of this one.
        call_reset();
        ini(r.line, 7);
        EXPECT_EQ(calls_of(call_lists().digi_via_block_p), r.list) << r.legend;
        EXPECT_EQ(console(), r.said) << r.legend;
    }
}

// The owner is the first call written, although later calls go in front of it in other lists; a
// second line adds owners but does not replace the one reported by digi_owner().
TEST_F(CallTest, FirstOwnerOfFirstLineIsTheOwner) {
    EXPECT_EQ(digi_owner(), nullptr);
    ini("digi_owner: N1AAA N2BBB", 2);
    ini("digi_owner: n3ccc", 9);
    ASSERT_NE(digi_owner(), nullptr);
    EXPECT_STREQ(digi_owner(), "N1AAA");
    for (const char* owner : {"N1AAA", "N2BBB", "N3CCC"}) EXPECT_EQ(is_owner(owner), 1) << owner;
    EXPECT_EQ(is_owner("N4DDD"), 0);
}

// The station's own call gives -1 whether the list is empty, names it or matches it by pattern.
// Empty admission lists are the exception: they admit everything with 1 before the own call is
// considered. As -1 is nonzero, a plain truth test would take it for a match.
TEST_F(CallTest, OwnCallIsNeverInAList) {
    using test_fn = std::function<int(const char*)>;
    // The admission lookups also need a port, so these wrappers fix it at 2 and give them the same
    // shape as the other tests in the table.
    const test_fn allowed_to_2 = [](const char* c) { return is_allowed_to(c, 2); };
    const test_fn allowed_from_2 = [](const char* c) { return is_allowed_from(c, 2); };
    struct row {
        const char* legend;
        const char* line;  // nullptr: the list stays empty
        test_fn test;
        int own_call;    // N0DIG
        int other_ssid;  // N0DIG-1, an ordinary call
    };
    const row rows[] = {
        {"owner, empty", nullptr, is_owner, -1, 0},
        {"owner, own call listed", "digi_owner: N0DIG", is_owner, -1, 0},
        {"block, empty", nullptr, is_block, -1, 0},
        {"block, matching pattern", "block: N0*", is_block, -1, 1},
        {"via_block, empty", nullptr, is_via_block, -1, 0},
        {"via_block, own call listed", "via_block: N0DIG", is_via_block, -1, 0},
        {"msg_block, empty", nullptr, is_msg_block, -1, 0},
        {"msg_block, matching pattern", "msg_block: *", is_msg_block, -1, 1},
        {"allow_to, empty admits at once", nullptr, allowed_to_2, 1, 1},
        {"allow_to, other calls only", "allow_to: 2 APRS", allowed_to_2, -1, 0},
        {"allow_from, empty admits at once", nullptr, allowed_from_2, 1, 1},
        {"allow_from, other calls only", "allow_from: 2 N1AAA", allowed_from_2, -1, 0},
    };
    for (const row& r : rows) {
        call_reset();
        if (r.line != nullptr) ini(r.line);
        EXPECT_EQ(r.test("N0DIG"), r.own_call) << r.legend;
        EXPECT_EQ(r.test("N0DIG-1"), r.other_ssid) << r.legend;
    }
    EXPECT_EQ(console(), "");
}

// A port without a list admits every call; the first entry for a port turns it into a restriction.
// So "CQ" is refused on port 2 and still admitted on 1, 3 and 8.
TEST_F(CallTest, AllowToRestrictsOnlyItsPorts) {
    ini("allow_to: 2 APRS*,BEACON", 5);
    EXPECT_EQ(console(), "");
    struct row {
        const char* call;
        int port;
        int expected;
    };
    const row rows[] = {
        {"APRS", 2, 1}, {"APRSD", 2, 1}, {"BEACON", 2, 1}, {"BEACON-1", 2, 0},
        {"CQ", 2, 0},   {"CQ", 1, 1},    {"CQ", 3, 1},     {"CQ", 8, 1},
    };
    for (const row& r : rows)
        EXPECT_EQ(is_allowed_to(r.call, r.port), r.expected) << r.call << " on port " << r.port;
    EXPECT_EQ(is_allowed_from("CQ", 2), 1) << "allow_to does not fill allow_from";

    // "all" fills the list of each port, which is why K1AAA is now refused everywhere.
    ini("allow_from: all N1*", 6);
    for (int port = 1; port <= MAX_PORTS; ++port) {
        EXPECT_EQ(is_allowed_from("N1AAA", port), 1) << port;
        EXPECT_EQ(is_allowed_from("K1AAA", port), 0) << port;
    }
}

TEST_F(CallTest, PortListsOnAFourPortDriver) {
    // The fixture's ports must go first. With four ports declared, the upper limit in the report
    // follows the driver and not MAX_PORTS.
    tnc_reset();
    tnc_use_memory_ports(4);
    struct row {
        const char* legend;
        const char* line;
        std::string said;
        // Ports are handled from left to right and a bad entry stops the line without undoing
        // earlier ones: "1,,2" fills port 1 and never reaches port 2.
        int filled;  // ports from 1 that hold N1AAA afterwards
    };
    const std::string out_of_range = "From-port out of range (1-4) on allow_from: at line 12\r\n";
    const row rows[] = {
        {"port 9 is out of range", "allow_from: 9 N1AAA", out_of_range, 0},
        {"port 1 is filled before 9 is refused", "allow_from: 1,9 N1AAA", out_of_range, 1},
        {"an empty entry is out of range", "allow_from: 1,,2 N1AAA", out_of_range, 1},
        {"all is ports 1 to 4", "allow_from: all N1AAA", "", 4},
    };
    for (const row& r : rows) {
        call_reset();
        ini(r.line, 12);
        EXPECT_EQ(console(), r.said) << r.legend;
        // Runs past the driver's four ports to show that "all" leaves the remaining slots empty.
        for (int p = 0; p < MAX_PORTS; ++p)
            EXPECT_EQ(calls_of(call_lists().digi_allow_from_p[p]),
                      p < r.filled ? std::vector<std::string>{"N1AAA"} : std::vector<std::string>{})
                << r.legend << ", port " << p + 1;
    }
}

TEST_F(CallTest, RefusedLinesAddNothing) {
    struct row {
        const char* legend;
        const char* line;
        std::string said;
    };
    const row rows[] = {
        {"no calls", "block:", "No calls found while handling block: line at line 4\r\n"},
        {"only separators", "digi_owner: , ,",
         "No calls found while handling owner: line at line 4\r\n"},
        {"port list without calls", "allow_to: 2",
         "No calls found while handling allow_to: line at line 4\r\n"},
        {"port list and blanks", "allow_to: 2   ",
         "No calls found while handling allow_to: line at line 4\r\n"},
        {"no port list", "allow_from:", "Missing from-port on allow_from: at line 4\r\n"},
        {"allbut", "allow_to: allbut APRS",
         "From-port (allbut) has illegal format on allow_to: at line 4\r\n"},
        {"bad port list", "allow_to: 1;2 APRS",
         "From-port (1;2) has illegal format on allow_to: at line 4\r\n"},
    };
    // No reset between the rows: the checks after the loop then prove that none of the refused
    // lines left anything behind.
    for (const row& r : rows) {
        ini(r.line, 4);
        EXPECT_EQ(console(), r.said) << r.legend;
    }
    EXPECT_TRUE(call_lists().digi_block_p.empty());
    EXPECT_EQ(digi_owner(), nullptr);
    EXPECT_TRUE(no_admission_lists());
}

// Every list gets an entry first, so an empty answer afterwards can only come from the reset.
TEST_F(CallTest, ResetEmptiesEveryList) {
    ini("digi_owner: N1AAA");
    ini("block: N2BBB");
    ini("via_block: N3CCC");
    ini("msg_block: N4DDD");
    ini("allow_to: all APRS");
    ini("allow_from: 1 N5EEE");
    call_reset();
    // The owner must go together with the list, not keep the call it reported before.
    EXPECT_EQ(digi_owner(), nullptr);
    EXPECT_EQ(is_block("N2BBB"), 0);
    EXPECT_EQ(is_via_block("N3CCC"), 0);
    EXPECT_EQ(is_msg_block("N4DDD"), 0);
    EXPECT_TRUE(no_admission_lists());
}

}  // namespace
}  // namespace korvante

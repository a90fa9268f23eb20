// Preemptive digipeating: the rewrite of the received path, the keep lists,
// the configuration lines and the trace.
#include "digi/preempt.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "output/output.h"
#include "support/test_support.h"

namespace korvante::test {
namespace {

using ::testing::HasSubstr;

// Ports count from 0 here but from 1 in the configuration lines, so port 0 goes with "preempt: 1".
struct PreemptCase {
    const char* legend;
    std::vector<std::string> lines;
    const char* received;
    int port;              // from 0
    const char* expected;  // the record after do_preempt, in monitor form
};

class PreemptTest : public KorvanteTest {
   protected:
    // Feeds the lines as a file would, numbered from 1, because reports quote the line number. The
    // swap of the DIGI_CALL and DIGI_DEST placeholders comes after the last line, when the rules
    // and keep entries it works on are already stored.
    void read(const std::vector<std::string>& lines) {
        int line = 1;
        for (const std::string& text : lines) ini(text, line++);
        swap_digicall_digidest_preempt();
    }
};

// Monitor form marks the last repeated entry, so "RELAY*,N0DIG" reads:
// RELAY repeated, N0DIG due.
TEST_F(PreemptTest, PathRewrites) {
    // RELAY at 0 is repeated, WIDE3-3 at 1 is due, N0DIG at 2 is the hop most rules look for, and
    // WIDE2-2 at 3 shows that entries behind the hop survive.
    const char* frame = "N0CALL>APRS,RELAY*,WIDE3-3,N0DIG,WIDE2-2:x";
    // The search goes from the due entry towards the end and takes the first entry that a rule
    // matches. Entries skipped on the way are dropped, unless a keep entry matches and no
    // never-keep entry does; saved ones go right behind the hop. With "WIDE*" kept,
    // RELAY*,WIDE3-3,N0DIG,WIDE2-2 becomes RELAY*,N0DIG,WIDE3-3,WIDE2-2. Repeated entries stay in
    // front.
    const PreemptCase cases[] = {
        {"skipped entry dropped",
         {"preempt: 1 N0DIG"},
         frame,
         0,
         "N0CALL>APRS,RELAY*,N0DIG,WIDE2-2:x"},
        {"keep list saves the skipped entry",
         {"preempt: 1 N0DIG", "preempt_keep: WIDE*"},
         frame,
         0,
         "N0CALL>APRS,RELAY*,N0DIG,WIDE3-3,WIDE2-2:x"},
        {"never-keep list overrides the keep list",
         {"preempt: 1 N0DIG", "preempt_keep: WIDE*", "preempt_never_keep: WIDE3*"},
         frame,
         0,
         "N0CALL>APRS,RELAY*,N0DIG,WIDE2-2:x"},
        {"later keep entry does not save a never-kept entry",
         {"preempt: 1 N0DIG", "preempt_keep: WIDE3*,WIDE*", "preempt_never_keep: WIDE3-3"},
         frame,
         0,
         "N0CALL>APRS,RELAY*,N0DIG,WIDE2-2:x"},
        {"replacement call",
         {"preempt: 1 N0DIG MYALIAS"},
         frame,
         0,
         "N0CALL>APRS,RELAY*,MYALIAS,WIDE2-2:x"},
        {"pattern without replacement becomes a literal entry",
         {"preempt: 1 N0D*"},
         frame,
         0,
         "N0CALL>APRS,RELAY*,N0D*,WIDE2-2:x"},
        {"placeholder", {"preempt: 1 DIGI_CALL"}, frame, 0, "N0CALL>APRS,RELAY*,N0DIG,WIDE2-2:x"},
        {"placeholder as replacement",
         {"preempt: 1 N0DIG DIGI_DEST"},
         frame,
         0,
         "N0CALL>APRS,RELAY*,APKORV,WIDE2-2:x"},
        {"due entry itself matches: unchanged", {"preempt: 1 WIDE3-3 X1"}, frame, 0, frame},
        {"port without preempt rules", {"preempt: 2 N0DIG"}, frame, 0, frame},
        {"rule on the receiving port",
         {"preempt: 2 N0DIG"},
         frame,
         1,
         "N0CALL>APRS,RELAY*,N0DIG,WIDE2-2:x"},
        {"entries in path order decide before rule order",
         {"preempt: 1 WIDE2-2 X2", "preempt: 1 N0DIG X1"},
         frame,
         0,
         "N0CALL>APRS,RELAY*,X1,WIDE2-2:x"},
        {"first matching rule of an entry wins",
         {"preempt: 1 N0* X1", "preempt: 1 N0DIG X2"},
         frame,
         0,
         "N0CALL>APRS,RELAY*,X1,WIDE2-2:x"},
        {"nothing used yet: every entry before the hop is skipped",
         {"preempt: 1 N0DIG"},
         "N0CALL>APRS,WIDE1-1,WIDE2-2,N0DIG:x",
         0,
         "N0CALL>APRS,N0DIG:x"},
        {"no matching entry", {"preempt: 1 N9ZZZ"}, frame, 0, frame},
        {"fully used path",
         {"preempt: 1 N0DIG"},
         "N0CALL>APRS,RELAY,N0DIG*:x",
         0,
         "N0CALL>APRS,RELAY,N0DIG*:x"},
    };
    for (const PreemptCase& c : cases) {
        // Rules and lists add up as lines are read, so each row gets a fresh fixture by hand;
        // otherwise the rules of one row would also act on the next.
        SetUp();
        read(c.lines);
        // Read before the rewrite, so an empty console shows that the lines themselves were
        // accepted and a row does not pass because its rule was refused.
        EXPECT_EQ(console(), "") << c.legend;
        uidata_t received = heard(c.received, c.port);
        do_preempt(&received);
        EXPECT_EQ(monitor(received), c.expected) << c.legend;
        TearDown();
    }
}

TEST_F(PreemptTest, SkippedEntriesKeepTheirFlags) {
    read({"preempt: 1 N0DIG", "preempt_keep: N2*"});
    uidata_t received = heard("N0CALL>APRS,RELAY,N2ABC,N0DIG,WIDE2-2:x");
    // Set by hand because the monitor form cannot express it: a star on N2ABC would mark RELAY
    // before it as repeated too. The due entry is the first unused one, here RELAY at 0, and it is
    // dropped since only N2* is kept.
    received.digi_flags[1] = FLAGS_USED;  // RELAY due, N2ABC repeated out of order
    do_preempt(&received);
    // The count is asserted first, as the checks below index the entries of the rewritten path.
    ASSERT_EQ(received.ndigi, 3);
    EXPECT_STREQ(received.digipeater[0], "N0DIG");
    EXPECT_EQ(received.digi_flags[0], FLAGS_UNUSED);
    EXPECT_STREQ(received.digipeater[1], "N2ABC");
    EXPECT_EQ(received.digi_flags[1], FLAGS_USED);
    EXPECT_STREQ(received.digipeater[2], "WIDE2-2");
}

// The trace names just the keep entries that saved something. WIDE3* and WIDE* save the two
// skipped entries; RELAY is in the list too, but the frame's RELAY is already repeated and so
// never skipped, which leaves that entry out of the trace.
TEST_F(PreemptTest, TraceShowsTheRuleTheKeptEntriesAndTheFrame) {
    read({"preempt: 1 N0DIG MYALIAS", "preempt_keep: RELAY,WIDE3*,WIDE*"});
    set_verbose();
    uidata_t received = heard("N0CALL>APRS,RELAY*,WIDE3-3,WIDE1-1,N0DIG:x");
    do_preempt(&received);
    EXPECT_THAT(console(),
                HasSubstr("\r\n===========\r\nPreempt: preprocessing frame for out of order digi "
                          "handling\r\nModify: preempt: 1 N0DIG MYALIAS, keep: WIDE3*, WIDE*\r\n"
                          "\r\nmodified:1 N0CALL > APRS via RELAY* MYALIAS WIDE3-3 WIDE1-1 UI"));
    // Refers to the live list, not to a snapshot: the checks after the second rewrite read the new
    // marks through the same reference.
    const std::vector<preempt_keep_t>& keep = preempt_keep_list();
    ASSERT_EQ(keep.size(), 3u);
    EXPECT_EQ(keep[0].keep, NOT_KEPT);
    EXPECT_EQ(keep[1].keep, KEPT);
    EXPECT_EQ(keep[2].keep, KEPT);

    // The next rewrite starts the marks afresh.
    uidata_t other = heard("N0CALL>APRS,RELAY*,WIDE1-1,N0DIG:x");
    do_preempt(&other);
    EXPECT_EQ(keep[1].keep, NOT_KEPT);
    EXPECT_EQ(keep[2].keep, KEPT);
}

// The due entry is N0DIG itself, so there is nothing to reorder and even verbose mode stays
// silent.
TEST_F(PreemptTest, NoTraceWhenTheDueEntryMatches) {
    read({"preempt: 1 N0DIG"});
    set_verbose();
    uidata_t received = heard("N0CALL>APRS,RELAY*,N0DIG,WIDE2-2:x");
    do_preempt(&received);
    EXPECT_EQ(console(), "");
}

TEST_F(PreemptTest, ConfigurationLines) {
    // A line is read from left to right and stops at the first bad item: what came before stays in
    // force, what follows is not read. "preempt: 1 N0DIG,N1AAAAA-15,RELAY" keeps N0DIG, reports
    // the call of 10 characters, and RELAY never becomes a rule. Calls are stored in upper case,
    // and a call without a replacement stands for itself, as in "N0DIG>N0DIG".
    struct LineCase {
        const char* legend;
        const char* line;
        const char* console;
        const char* rules;  // "port:digi>outd" of every rule, then "keep:"/"never:" entries
    } cases[] = {
        {"one port, two calls", "preempt: 1 n0dig,relay", "", "1:N0DIG>N0DIG 1:RELAY>RELAY "},
        {"all ports with a replacement", "preempt: all WIDE7-7 x1", "",
         "1:WIDE7-7>X1 2:WIDE7-7>X1 3:WIDE7-7>X1 4:WIDE7-7>X1 5:WIDE7-7>X1 6:WIDE7-7>X1 "
         "7:WIDE7-7>X1 8:WIDE7-7>X1 "},
        {"missing from-port", "preempt:", "Missing from-port on preempt: at line 1\r\n", ""},
        {"allbut is refused", "preempt: allbut N0DIG",
         "From-port (allbut) has illegal format on preempt:: at line 1\r\n", ""},
        {"missing calls", "preempt: 1", "Missing preempt-digi(s) on preempt: at line 1\r\n", ""},
        {"replacement of 10 characters", "preempt: 1 N0DIG n1aaaaa-15",
         "Preempt-digi replacement (N1AAAAA-15) to long on preempt: at line 1\r\n", ""},
        {"call of 10 characters keeps the earlier ones", "preempt: 1 N0DIG,N1AAAAA-15,RELAY",
         "Preempt-digi (N1AAAAA-15) to long on preempt: at line 1\r\n", "1:N0DIG>N0DIG "},
        {"SSID above 15 keeps the earlier calls", "preempt: 1 N0DIG,N1AAA-16,RELAY",
         "SSID of preempt-digi (N1AAA-16) out of range (0-15) on preempt: at line 1\r\n",
         "1:N0DIG>N0DIG "},
        {"replacement with an SSID above 15", "preempt: 1 N0DIG x1-20",
         "SSID of preempt-digi replacement (X1-20) out of range (0-15) on preempt: at line 1\r\n",
         ""},
        {"keep call with an SSID above 15", "preempt_keep: WIDE,WIDE2-16",
         "SSID of digi call (WIDE2-16) out of range (0-15) on preempt_keep: at line 1\r\n",
         "keep:WIDE "},
        {"port out of range keeps the earlier ports", "preempt: 1,9 N0DIG",
         "From-port out of range (1-8) on preempt: at line 1\r\n", "1:N0DIG>N0DIG "},
        {"keep list", "preempt_keep: wide*,RELAY extra", "", "keep:WIDE* keep:RELAY "},
        {"never-keep list", "preempt_never_keep: WIDE3*", "", "never:WIDE3* "},
        {"keep list without calls",
         "preempt_keep:", "Missing digi call(s) on preempt_keep: at line 1\r\n", ""},
        {"never-keep call of 10 characters", "preempt_never_keep: WIDE,N1AAAAA-15,RELAY",
         "Digi call (N1AAAAA-15) to long on preempt_never_keep: at line 1\r\n", "never:WIDE "},
        {"keep list placeholder", "preempt_keep: DIGI_CALL", "", "keep:N0DIG "},
    };
    for (const LineCase& c : cases) {
        SetUp();
        read({c.line});
        EXPECT_EQ(console(), c.console) << c.legend;
        // Collects the rules of all ports and both lists into one text, so a line that lands on a
        // wrong port or in the wrong list shows up as well. Each item ends in a blank, hence the
        // trailing blanks in the expected texts.
        std::string rules;
        for (int port = 0; port < MAX_PORTS; ++port) {
            for (const preempt_t& rule : port_preempt(port))
                rules += std::to_string(port + 1) + ":" + rule.digi + ">" + rule.outd + " ";
        }
        for (const preempt_keep_t& entry : preempt_keep_list())
            rules += std::string("keep:") + entry.digi + " ";
        for (const preempt_keep_t& entry : preempt_never_keep_list())
            rules += std::string("never:") + entry.digi + " ";
        EXPECT_EQ(rules, c.rules) << c.legend;
        TearDown();
    }
}

// The first argument is the position of the hop, the second that of the due entry. With the due
// entry at 1 and three entries, a hop at 1 (the due entry itself), 0 (before it) or 3 (behind the
// path) must leave the frame alone. Only 2 is a real hop: X1 takes its place and WIDE3-3 is
// dropped, no keep list being set.
TEST_F(PreemptTest, RewriteNeedsAHopAfterTheDueEntry) {
    uidata_t received = heard("N0CALL>APRS,RELAY*,WIDE3-3,N0DIG:x");
    const std::string before = monitor(received);
    preempt_via_list(1, 1, "X1", &received);
    preempt_via_list(0, 1, "X1", &received);
    preempt_via_list(3, 1, "X1", &received);
    EXPECT_EQ(monitor(received), before);
    preempt_via_list(2, 1, "X1", &received);
    EXPECT_EQ(monitor(received), "N0CALL>APRS,RELAY*,X1:x");
}

}  // namespace
}  // namespace korvante::test

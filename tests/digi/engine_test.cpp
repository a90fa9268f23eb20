// The digipeat engine: admission, the choice of rule kind, every stage and
// the transmission on the output ports. Frames sent are read back from the
// memory ports and shown as "port:monitor line".
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "digi/digipeat.h"
#include "digi/keep.h"
#include "digi/preempt.h"
#include "output/output.h"
#include "platform/tnc.h"
#include "support/test_support.h"

namespace korvante::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The dashed line expected right behind the broadcast reports in Traces.
const std::string SEPARATOR = std::string(78, '-') + "\r\n";

// A test sets up its rules with configure(), passes heard frames to do_digipeat() and compares
// what arrived on the memory ports. The memory of sent packets lasts through a test until the
// fixture is set up anew, so frames given one after the other can influence each other.
class EngineTest : public KorvanteTest {
   protected:
    // Takes any settings line, not just digipeat rules. The ports must exist before the lines are
    // read, and both replacements come after the last line, because digipeat rules and preempt
    // rules keep their placeholders separately.
    void configure(const std::vector<std::string>& lines, int ports = MAX_PORTS) {
        tnc_reset();
        tnc_use_memory_ports(ports);
        int line = 1;
        for (const std::string& text : lines) ini(text, line++);
        swap_digicall_digidest_digi();
        swap_digicall_digidest_preempt();
        // Catches a mistyped rule in a test: without this check a refused line would look like a
        // rule that does not match, and cases expecting no copy would pass for the wrong reason.
        EXPECT_EQ(console(), "") << "configuration accepted";
    }

    // Every frame sent since the last call, as "port:monitor".
    std::vector<std::string> sent() {
        std::vector<std::string> lines;
        for (const frame_t& frame : tnc_memory_sent()) {
            uidata_t decoded{};
            // The frames are decoded from what was handed to the port, so the expected lines cover
            // the encoding as well as the path. A frame that cannot be decoded fails here.
            EXPECT_EQ(frame2uidata(&frame, &decoded), 1);
            // Ports are numbered from 0 in the frame and from 1 in the result, as in the rule
            // lines.
            lines.push_back(std::to_string(frame.port + 1) + ":" + monitor(decoded));
        }
        // Empties the list itself; otherwise the copies of this frame would be returned again with
        // those of the next one.
        tnc_memory_sent().clear();
        return lines;
    }

    // The port counts from 0 here, while the returned lines and the rules count from 1.
    // do_digipeat() gets a pointer and can change the record; a test that wants to see the record
    // afterwards has to call it directly.
    std::vector<std::string> digipeat(const std::string& frame, int port = 0) {
        uidata_t received = heard(frame, port);
        do_digipeat(&received);
        return sent();
    }
};

// One received frame against one set of rules. The copies are compared as a list, so their order
// counts too: an output list of 3,1 must send on port 3 first.
struct EngineCase {
    const char* legend;
    std::vector<std::string> rules;
    // The star marks the last entry already repeated, and the entries before it count as used as
    // well; the entry behind it is the next one due.
    std::string received;
    int port;                           // from 0
    std::vector<std::string> expected;  // empty = not repeated
};

// The state of the path selects the rule kind. Without a path the digito rules apply, and with
// every entry used the digiend rules. Otherwise the digipeat rules handle the entry due, together
// with digifirst if it is the first entry or diginext if it is a later one. While nothing is used,
// digissid comes before these, and a match there ends the search.
TEST_F(EngineTest, FramesRepeatedByTheRules) {
    // The last rule has no operation, so the entry due is simply replaced by the own call. WIDE3-3
    // is left out on purpose of these patterns, which the row without a matching rule relies on.
    const std::vector<std::string> widen = {
        "digipeat: 1 WIDE1-1 1 swap DIGI_CALL",
        "digipeat: 1 WIDE2-2 1 swap DIGI_CALL,WIDE2-1",
        "digipeat: 1 WIDE2-1 1 swap DIGI_CALL",
        "digipeat: 1 TRACE 1",
    };
    // A path holds at most 8 entries, so digiend has no room for the own call behind D8 and sends
    // nothing. On a local port the entries behind the own call are cut, but just for frames that
    // came through a digipeater: N2ABC goes missing on port 2 after RELAY* and stays when nothing
    // was used. In the truncation row, header and text together may take 195 characters;
    // "N0CALL>APRS,N0DIG*:" takes 19, which leaves 176 of the 200. With kenwood_mode 2 the same
    // frame is refused instead of shortened.
    const EngineCase cases[] = {
        {"fill-in WIDE1-1",
         widen,
         "N0CALL>APRS,WIDE1-1,WIDE2-1:hello",
         0,
         {"1:N0CALL>APRS,N0DIG*,WIDE2-1:hello"}},
        {"WIDE2-2 becomes N0DIG*,WIDE2-1",
         widen,
         "N0CALL>APRS,WIDE2-2:hi",
         0,
         {"1:N0CALL>APRS,N0DIG*,WIDE2-1:hi"}},
        {"second hop of WIDE2",
         widen,
         "N0CALL>APRS,N1AAA*,WIDE2-1:hi",
         0,
         {"1:N0CALL>APRS,N1AAA,N0DIG*:hi"}},
        {"TRACE is replaced by the own call",
         widen,
         "N0CALL>APRS,RELAY*,TRACE:t",
         0,
         {"1:N0CALL>APRS,RELAY,N0DIG*:t"}},
        {"no matching rule", widen, "N0CALL>APRS,WIDE3-3:x", 0, {}},
        {"rules of another port", widen, "N0CALL>APRS,WIDE1-1:x", 1, {}},
        {"own frame", widen, "N0DIG>APRS,WIDE1-1:x", 0, {}},
        {"two rules for one pattern: each from the received path",
         {"digipeat: 1 WIDE2-2 1 swap DIGI_CALL,WIDE2-1", "digipeat: 1 WIDE2-2 2 swap DIGI_CALL"},
         "N0CALL>APRS,WIDE2-2:x",
         0,
         {"1:N0CALL>APRS,N0DIG*,WIDE2-1:x", "2:N0CALL>APRS,N0DIG*:x"}},
        {"digipeat and digifirst both fire",
         {"digipeat: 1 WIDE* 1 swap DIGI_CALL", "digifirst: 1 WIDE* 2 keep"},
         "N0CALL>APRS,WIDE2-2:x",
         0,
         {"1:N0CALL>APRS,N0DIG*:x", "2:N0CALL>APRS,WIDE2-2*:x"}},
        {"diginext, not digifirst, for a later entry",
         {"digifirst: 1 WIDE2-2 1", "diginext: 1 WIDE2-2 2 keep"},
         "N0CALL>APRS,RELAY*,WIDE2-2:x",
         0,
         {"2:N0CALL>APRS,RELAY,WIDE2-2*:x"}},
        {"digifirst for the first entry",
         {"digifirst: 1 WIDE2-2 1", "diginext: 1 WIDE2-2 2 keep"},
         "N0CALL>APRS,WIDE2-2:x",
         0,
         {"1:N0CALL>APRS,N0DIG*:x"}},
        {"output list in the order given",
         {"digipeat: 1 RELAY 3,1"},
         "N0CALL>APRS,RELAY:x",
         0,
         {"3:N0CALL>APRS,N0DIG*:x", "1:N0CALL>APRS,N0DIG*:x"}},
        {"allbut: every port but the receiving one",
         {"digipeat: 2 RELAY allbut"},
         "N0CALL>APRS,RELAY:x",
         1,
         {"1:N0CALL>APRS,N0DIG*:x", "3:N0CALL>APRS,N0DIG*:x", "4:N0CALL>APRS,N0DIG*:x",
          "5:N0CALL>APRS,N0DIG*:x", "6:N0CALL>APRS,N0DIG*:x", "7:N0CALL>APRS,N0DIG*:x",
          "8:N0CALL>APRS,N0DIG*:x"}},
        {"digiend appends the own call",
         {"digiend: 1 WIDE2 1"},
         "N0CALL>APRS,RELAY,WIDE2*:x",
         0,
         {"1:N0CALL>APRS,RELAY,WIDE2,N0DIG*:x"}},
        {"digiend add",
         {"digiend: 1 D2 1 add X1"},
         "N0CALL>APRS,D1,D2*:x",
         0,
         {"1:N0CALL>APRS,D1,D2,N0DIG*,X1:x"}},
        {"digiend with 8 entries sends nothing",
         {"digiend: 1 D8 1"},
         "N0CALL>APRS,D1,D2,D3,D4,D5,D6,D7,D8*:x",
         0,
         {}},
        {"digito *-3",
         {"digito: 1 *-3 1,2 2 add DIGI_CALL"},
         "N0CALL>APRS-3:x",
         0,
         {"1:N0CALL>APRS-2,N0DIG*:x", "2:N0CALL>APRS-2,N0DIG*:x"}},
        {"digito ssid 0 removes the SSID",
         {"digito: 1 APRS* 1 0"},
         "N0CALL>APRS-3:x",
         0,
         {"1:N0CALL>APRS:x"}},
        {"digito with a two-digit SSID",
         {"digito: 1 ABCDEF* 1 12"},
         "N0CALL>ABCDEF-3:x",
         0,
         {"1:N0CALL>ABCDEF-12:x"}},
        {"digito gives an SSID",
         {"digito: 1 ABCDEF 1 15"},
         "N0CALL>ABCDEF:x",
         0,
         {"1:N0CALL>ABCDEF-15:x"}},
        {"digito does not see frames with a path",
         {"digito: 1 APRS* 1 0"},
         "N0CALL>APRS-3,WIDE2-2:x",
         0,
         {}},
        {"digissid replaces the first entry, digipeat rules are skipped",
         {"digissid: 1 APRS-2 1 0", "digipeat: 1 WIDE2-2 2"},
         "N0CALL>APRS-2,WIDE2-2:x",
         0,
         {"1:N0CALL>APRS,N0DIG*:x"}},
        {"digissid only while nothing is used",
         {"digissid: 1 APRS-2 1 0", "digipeat: 1 WIDE2-2 2"},
         "N0CALL>APRS-2,RELAY*,WIDE2-2:x",
         0,
         {"2:N0CALL>APRS-2,RELAY,N0DIG*:x"}},
        {"no digissid match: digipeat rules",
         {"digissid: 1 APRS-5 1 0", "digipeat: 1 WIDE2-2 2"},
         "N0CALL>APRS-2,WIDE2-2:x",
         0,
         {"2:N0CALL>APRS-2,N0DIG*:x"}},
        {"ssid_ignore_prefix leaves the frame to the path rules",
         {"ssid_ignore_prefix: {}", "digissid: 1 APRS-2 1 0", "digipeat: 1 WIDE2-2 2"},
         "N0CALL>APRS-2,WIDE2-2:{x",
         0,
         {"2:N0CALL>APRS-2,N0DIG*:{x"}},
        {"ssid_ignore_prefix keeps digito away",
         {"ssid_ignore_prefix: {}", "digito: 1 APRS* 1 0"},
         "N0CALL>APRS-3:}x",
         0,
         {}},
        {"came through digipeaters: cut on a local port",
         {"local: 2", "digipeat: 1 WIDE2-1 1,2"},
         "N0CALL>APRS,RELAY*,WIDE2-1,N2ABC:x",
         0,
         {"1:N0CALL>APRS,RELAY,N0DIG*,N2ABC:x", "2:N0CALL>APRS,RELAY,N0DIG*:x"}},
        {"heard directly: whole path on a local port too",
         {"local: 2", "digipeat: 1 WIDE2-2 1,2 swap DIGI_CALL,WIDE2-1"},
         "N0CALL>APRS,WIDE2-2,N2ABC:x",
         0,
         {"1:N0CALL>APRS,N0DIG*,WIDE2-1,N2ABC:x", "2:N0CALL>APRS,N0DIG*,WIDE2-1,N2ABC:x"}},
        {"preempt makes the own call due",
         {"preempt: 1 N0DIG", "digipeat: 1 N0DIG 1"},
         "N0CALL>APRS,RELAY*,WIDE3-3,N0DIG,WIDE2-2:x",
         0,
         {"1:N0CALL>APRS,RELAY,N0DIG*,WIDE2-2:x"}},
        {"blocked originator",
         {"block: N1BAD", "digipeat: 1 WIDE2-2 1"},
         "N1BAD>APRS,WIDE2-2:x",
         0,
         {}},
        {"via block on a used entry",
         {"via_block: N2ABC", "digipeat: 1 WIDE2-2 1"},
         "N0CALL>APRS,RELAY,N2ABC*,WIDE2-2:x",
         0,
         {}},
        {"via block on an entry still due is not tested",
         {"via_block: N2ABC", "digipeat: 1 RELAY 1"},
         "N0CALL>APRS,RELAY,N2ABC:x",
         0,
         {"1:N0CALL>APRS,N0DIG*,N2ABC:x"}},
        {"via block in a 3rd-party header",
         {"via_block: N2ABC", "digipeat: 1 WIDE2-2 1"},
         "N0CALL>APRS,WIDE2-2:}N3XYZ>APRS,TCPIP,N2ABC*:hi",
         0,
         {}},
        {"3rd-party header without a blocked call",
         {"via_block: N2ABC", "digipeat: 1 WIDE2-2 1"},
         "N0CALL>APRS,WIDE2-2:}N3XYZ>APRS,TCPIP:N2ABC",
         0,
         {"1:N0CALL>APRS,N0DIG*:}N3XYZ>APRS,TCPIP:N2ABC"}},
        {"allow_to on port 2 does not restrict port 1",
         {"allow_to: 2 BEACON", "digipeat: all WIDE2-2 1"},
         "N0CALL>APRS,WIDE2-2:x",
         0,
         {"1:N0CALL>APRS,N0DIG*:x"}},
        {"allow_to on port 2 restricts port 2",
         {"allow_to: 2 BEACON", "digipeat: all WIDE2-2 1"},
         "N0CALL>APRS,WIDE2-2:x",
         1,
         {}},
        {"allow_from admits the listed originator",
         {"allow_from: 1 N0C*", "digipeat: 1 WIDE2-2 1"},
         "N0CALL>APRS,WIDE2-2:x",
         0,
         {"1:N0CALL>APRS,N0DIG*:x"}},
        {"allow_from refuses others",
         {"allow_from: 1 N0C*", "digipeat: 1 WIDE2-2 1"},
         "N1AAA>APRS,WIDE2-2:x",
         0,
         {}},
        {"passed this digipeater already",
         {"digipeat: 1 WIDE2-1 1"},
         "N0CALL>APRS,N0DIG*,WIDE2-1:x",
         0,
         {}},
        {"kenwood refusal sends nothing",
         {"kenwood_mode: 2", "digipeat: 1 WIDE2-2 1"},
         "N0CALL>APRS,WIDE2-2:" + std::string(200, 'x'),
         0,
         {}},
        {"kenwood truncation",
         {"digipeat: 1 WIDE2-2 1"},
         "N0CALL>APRS,WIDE2-2:" + std::string(200, 'x'),
         0,
         {"1:N0CALL>APRS,N0DIG*:" + std::string(195 - 6 - 1 - 4 - 6 - 1 - 1, 'x')}},
    };
    for (const EngineCase& c : cases) {
        // A new fixture per row, so that a packet remembered in one row cannot get the frame of
        // the next refused; many rows use the same originator and text.
        SetUp();
        configure(c.rules);
        EXPECT_EQ(digipeat(c.received, c.port), c.expected) << c.legend;
        TearDown();
    }
}

// With one port, "allbut" leaves no output port although the rule matches. Nothing may be
// remembered then, or a copy coming in through another digipeater would be refused as old data
// without ever having been sent.
TEST_F(EngineTest, AllbutOnASinglePortSendsAndRemembersNothing) {
    configure({"digipeat: 1 RELAY allbut"}, 1);
    // Traces have to be on for the missing "to:" below to mean anything.
    set_verbose();
    EXPECT_EQ(digipeat("N0CALL>APRS,RELAY:x"), std::vector<std::string>{});
    EXPECT_THAT(console(), Not(HasSubstr("to:")));
    EXPECT_EQ(keep_count(OLD_DATA), 0u);
}

// Covers the memory of sent packets: what is stored after sending, and which later frames it holds
// back.
TEST_F(EngineTest, SentCopiesAreRemembered) {
    configure({"digipeat: 1 WIDE2-2 1,2 swap DIGI_CALL,WIDE2-1", "digipeat: 1 WIDE2-1 1"});
    EXPECT_EQ(digipeat("N0CALL>APRS,WIDE2-2:x").size(), 2u);
    // Two ports gave two copies of the same packet, which count as one entry.
    EXPECT_EQ(keep_count(OLD_DATA), 1u) << "once per rule, after the last port";

    set_verbose();
    // The second rule matches WIDE2-1, so without the memory this frame would be repeated. The
    // empty result therefore comes from the old data check and not from a missing rule, although
    // the path differs from the one that was sent.
    EXPECT_EQ(digipeat("N0CALL>APRS,N1AAA*,WIDE2-1:x"), std::vector<std::string>{});
    EXPECT_THAT(console(), HasSubstr("\r\n===========\r\nCheck: Old data, ignore frame\r\n"));

    // Heard straight from the originator again: repeated again.
    EXPECT_EQ(digipeat("N0CALL>APRS,WIDE2-2:x").size(), 2u);
}

// Frames heard one after the other on port 1, each with the copies it gave.
struct HeardInTurn {
    // Names the turn in a failure message; the turns share one test, so a failure can have its
    // cause in an earlier turn.
    const char* legend;
    std::string received;
    std::vector<std::string> expected;  // empty = not repeated
};

// After shortening, two versions of one packet can come back: the cut one that was sent here and
// the whole one repeated by a station that heard the originator. Both must be recognised.
TEST_F(EngineTest, ShortenedCopyAndWholePacketAreBothRemembered) {
    configure({"digipeat: 1 WIDE2-2 1 swap DIGI_CALL,WIDE2-1", "digipeat: 1 WIDE2-1 1"});
    // 200 characters do not fit into the line behind the header, so the copy sent is certain to be
    // shortened.
    const std::string whole(200, 'x');
    // N0CALL>APRS,N0DIG*,WIDE2-1: leaves 195 - 6 - 1 - 4 - 6 - 8 - 1 - 1 bytes.
    const std::string shortened(168, 'x');
    // The order matters: the first turn fills the memory and the other two are refused because of
    // it. Both of these carry WIDE2-1, for which there is a rule, so they would be repeated
    // otherwise.
    const HeardInTurn turns[] = {
        {"from the originator: shortened to the line",
         "N0CALL>APRS,WIDE2-2:" + whole,
         {"1:N0CALL>APRS,N0DIG*,WIDE2-1:" + shortened}},
        {"the whole packet through another digipeater", "N0CALL>APRS,N1AAA*,WIDE2-1:" + whole, {}},
        {"the shortened copy back through another digipeater",
         "N0CALL>APRS,N1AAA*,WIDE2-1:" + shortened,
         {}},
    };
    // No SetUp() between the turns, unlike in the tables of independent rows, since it would lose
    // what was remembered.
    for (const HeardInTurn& t : turns) EXPECT_EQ(digipeat(t.received), t.expected) << t.legend;
    // One entry holds the 168 characters sent and one the 200 received, both from the first turn;
    // the refused turns add nothing. A copy that needs no shortening leaves a single entry, as
    // SentCopiesAreRemembered shows.
    EXPECT_EQ(keep_count(OLD_DATA), 2u) << "the copy as sent and the whole packet";
}

// Mic-E puts the latitude into the destination call, so two positions can have the same
// information field and still be different packets. For such frames the destination has to be part
// of the comparison; for other frames it must be left out, and a change from APRS to APZZZ does
// not make a packet new.
TEST_F(EngineTest, MicEPositionsDifferInTheirDestination) {
    // The digissid rule sends a frame on with SSID 0. The WIDE2-1 rule makes sure that the echoes
    // below match a rule and are held back by the memory alone.
    configure({"digissid: 1 T2*-2 1 0", "digipeat: 1 WIDE2-2 1 swap DIGI_CALL,WIDE2-1",
               "digipeat: 1 WIDE2-1 1"});
    // T2SP1W differs from T2SP0W in one character and is repeated at once. T2SP2W-2 goes out as
    // T2SP2W, yet the echo that still has the -2 must be recognised, so the SSID that was taken
    // off may not make it look new.
    const HeardInTurn turns[] = {
        {"a position",
         "N1AAA>T2SP0W,WIDE2-2:`c51l!?>/",
         {"1:N1AAA>T2SP0W,N0DIG*,WIDE2-1:`c51l!?>/"}},
        {"its echo", "N1AAA>T2SP0W,N0OTH*,WIDE2-1:`c51l!?>/", {}},
        {"another latitude, the same information field",
         "N1AAA>T2SP1W,N0OTH*,WIDE2-1:`c51l!?>/",
         {"1:N1AAA>T2SP1W,N0OTH,N0DIG*:`c51l!?>/"}},
        {"digissid takes the SSID off",
         "N1AAA>T2SP2W-2,WIDE2-2:'c51l!?>/",
         {"1:N1AAA>T2SP2W,N0DIG*:'c51l!?>/"}},
        {"echo with the SSID the originator gave", "N1AAA>T2SP2W-2,N0OTH*,WIDE2-1:'c51l!?>/", {}},
        {"not Mic-E",
         "N1AAA>APRS,WIDE2-2:!5230.50N/00455.00E>",
         {"1:N1AAA>APRS,N0DIG*,WIDE2-1:!5230.50N/00455.00E>"}},
        {"not Mic-E: another destination is the same packet",
         "N1AAA>APZZZ,N0OTH*,WIDE2-1:!5230.50N/00455.00E>",
         {}},
    };
    // The turns run on one memory, so each echo has to follow the frame it repeats.
    for (const HeardInTurn& t : turns) EXPECT_EQ(digipeat(t.received), t.expected) << t.legend;
}

// Preempt moves the own call up to the first unused place and drops what it jumps over, here
// WIDE3-3. This happens in the record of the caller, before the rules are applied.
TEST_F(EngineTest, PreemptRewritesTheReceivedRecord) {
    configure({"preempt: 1 N0DIG", "digipeat: 1 N0DIG 1"});
    uidata_t received = heard("N0CALL>APRS,RELAY*,WIDE3-3,N0DIG,WIDE2-2:x");
    do_digipeat(&received);
    // N0DIG has no star here, although the copy sent for the same frame shows N0DIG*: the rule
    // works on a copy, and the received record keeps just the change made by preempt.
    EXPECT_EQ(monitor(received), "N0CALL>APRS,RELAY*,N0DIG,WIDE2-2:x");
}

// One frame with the traces it must leave in the console. The copies sent are not compared here;
// FramesRepeatedByTheRules does that.
struct TraceCase {
    const char* legend;
    std::vector<std::string> rules;
    const char* received;
    // Counts from 0, while the traces count from 1: a frame on port 1 is refused with "not allowed
    // on port 2".
    int port;
    std::vector<std::string> traces;  // each must appear in the console
};

// Follows a frame through the stages by their texts: the refusals at admission, the header of the
// rule kind chosen, the rule processed or the lack of one, and the answer to broadcast queries.
TEST_F(EngineTest, Traces) {
    // The heading that the admission refusals share, so a row names just its reason.
    const std::string check = "\r\n===========\r\nCheck: ";
    // Rules are traced with the placeholder already replaced, so "add DIGI_CALL" shows as "add
    // N0DIG". A 3rd-party header is tested on its source call as well as its path, and also if no
    // colon ends it. Queries are found in capitals or small letters, and ?aprs? may have more text
    // behind it. The digiend rule for 8 entries is traced as processed although it sends nothing.
    const TraceCase cases[] = {
        {"own frame",
         {"digipeat: 1 WIDE* 1"},
         "N0DIG>APRS,WIDE2-2:x",
         0,
         {check + "I will not repeat my own frame\r\n"}},
        {"blocked originator",
         {"block: N1*"},
         "N1BAD>APRS,WIDE2-2:x",
         0,
         {check + "Originator blocked: ignore frame\r\n"}},
        {"via block",
         {"via_block: N2ABC"},
         "N0CALL>APRS,RELAY,N2ABC*,WIDE2-2:x",
         0,
         {check + "Via digipeater block: ignore frame\r\n"}},
        {"via block on a 3rd-party header",
         {"via_block: N2ABC"},
         "N0CALL>APRS,WIDE2-2:}N3XYZ>APRS,TCPIP,N2ABC*:hi",
         0,
         {check + "Via block on 3rd party header: ignore frame\r\n"}},
        {"3rd-party source",
         {"via_block: N3XYZ"},
         "N0CALL>APRS:}N3XYZ>APRS:hi",
         0,
         {check + "Via block on 3rd party header: ignore frame\r\n"}},
        {"3rd-party header without a colon",
         {"via_block: TCPIP"},
         "N0CALL>APRS:}N3XYZ>APRS,TCPIP",
         0,
         {check + "Via block on 3rd party header: ignore frame\r\n"}},
        {"destination not allowed",
         {"allow_to: 2 BEACON"},
         "N0CALL>APRS,WIDE2-2:x",
         1,
         {check + "Destination call not allowed on port 2: ignore frame\r\n"}},
        {"originator not allowed",
         {"allow_from: 3 N1*"},
         "N0CALL>APRS,WIDE2-2:x",
         2,
         {check + "Originator call not allowed on port 3: ignore frame\r\n"}},
        {"digito refuses a prefix character",
         {"ssid_ignore_prefix: {", "digito: 1 APRS 1 0"},
         "N0CALL>APRS:{x",
         0,
         {check + "Digito: not used for non UI/PID F0 frames, ignore frame\r\n"}},
        {"digito without a match",
         {"digito: 1 BEACON 1 0"},
         "N0CALL>APRS:x",
         0,
         {"\r\n===========\r\nDigiTo:\r\nNo matching rule: ignore frame\r\n"}},
        {"digito match",
         {"digito: 1 *-3 1,2 2 add DIGI_CALL"},
         "N0CALL>APRS-3:x",
         0,
         {"\r\n===========\r\nDigiTo:\r\nProcess rule: digito: 1 *-3 1,2 2 add N0DIG\r\n"}},
        {"digissid match",
         {"digissid: 1 APRS-2 1 0"},
         "N0CALL>APRS-2,WIDE2-2:x",
         0,
         {"\r\n===========\r\nDigiSsid:\r\nProcess rule: digissid: 1 APRS-2 1 0\r\n"}},
        {"digipeat header",
         {"digipeat: 1 WIDE2-1 1"},
         "N0CALL>APRS,RELAY*,WIDE2-1:x",
         0,
         {"\r\n===========\r\nDigi: Digipeater next due 'WIDE2-1', hop 2\r\n"
          "Process rule: digipeat: 1 WIDE2-1 1\r\n"}},
        {"digifirst header",
         {"digifirst: 1 WIDE2-2 1"},
         "N0CALL>APRS,WIDE2-2:x",
         0,
         {"\r\n===========\r\nDigiFirst: Digipeater next due 'WIDE2-2', hop 1\r\n"}},
        {"diginext header",
         {"diginext: 1 WIDE2-1 1"},
         "N0CALL>APRS,RELAY*,WIDE2-1:x",
         0,
         {"\r\n===========\r\nDigiNext: Digipeater next due 'WIDE2-1', hop 2\r\n"}},
        {"no digipeat rule",
         {},
         "N0CALL>APRS,WIDE2-2:x",
         0,
         {"\r\n===========\r\nDigi: No matching rule: ignore frame\r\n"}},
        {"digiend header with 8 entries",
         {"digiend: 1 D8 1"},
         "N0CALL>APRS,D1,D2,D3,D4,D5,D6,D7,D8*:x",
         0,
         {"\r\n===========\r\nDigiEnd: Digipeater last done 'D8', hop 8\r\n"
          "Process rule: digiend: 1 D8 1\r\n"}},
        {"no digiend rule",
         {},
         "N0CALL>APRS,WIDE2*:x",
         0,
         {"\r\n===========\r\nDigiEnd: No matching rule: ignore frame\r\n"}},
        {"?APRS? query",
         {},
         "N0CALL>APRS:?APRS?",
         0,
         {"Found ?APRS? broadcast, transmitting beacons\r\n" + SEPARATOR}},
        {"?aprs? with more text",
         {},
         "N0CALL>APRS,WIDE2-2:?aprs?xyz",
         0,
         {"Found ?APRS? broadcast, transmitting beacons\r\n" + SEPARATOR}},
        {"?wx? query",
         {},
         "N0CALL>APRS:?Wx?",
         0,
         {"Found ?WX? broadcast, transmitting beacons\r\n" + SEPARATOR}},
    };
    for (const TraceCase& c : cases) {
        SetUp();
        configure(c.rules);
        // Switched on after configure(), which expects an empty console.
        set_verbose();
        digipeat(c.received, c.port);
        // Read once, so that the traces of a row are all looked for in the same text.
        std::string text = console();
        // The traces may stand anywhere among other output, and their order is not tested.
        for (const std::string& trace : c.traces) EXPECT_THAT(text, HasSubstr(trace)) << c.legend;
        TearDown();
    }
}

// The counterpart of Traces: near misses for which a text must not appear.
TEST_F(EngineTest, FramesThatAreNotTraced) {
    struct QuietCase {
        const char* legend;
        std::vector<std::string> rules;
        const char* received;
        // A text that is not found passes the test, so these must be kept in step with the wording
        // in Traces and RuleTraceShowsTheSentFramePerPortKind; after a change of wording a row
        // would pass without testing anything.
        const char* absent;
    } cases[] = {
        {"?APR is too short", {}, "N0CALL>APRS:?APR", "Found ?APRS?"},
        {"?wx without the second mark", {}, "N0CALL>APRS:?wx", "Found ?WX?"},
        {"a refused frame gets no broadcast answer",
         {"block: N1BAD"},
         "N1BAD>APRS:?APRS?",
         "Found ?APRS?"},
        {"via block walk stops at the first entry still due",
         {"via_block: N2ABC"},
         "N0CALL>APRS,RELAY,N2ABC:x",
         "Via digipeater block"},
        {"digiend with 8 entries sends nothing",
         {"digiend: 1 D8 1"},
         "N0CALL>APRS,D1,D2,D3,D4,D5,D6,D7,D8*:x",
         "to:"},
    };
    for (const QuietCase& c : cases) {
        SetUp();
        configure(c.rules);
        set_verbose();
        // The copies are dropped; these rows look at the console alone.
        digipeat(c.received);
        EXPECT_THAT(console(), Not(HasSubstr(c.absent))) << c.legend;
        TearDown();
    }
}

// The via block test looks at the entries from the front and ends at the first one not used. Here
// that is RELAY, so N2ABC behind it is not tested, although it is both blocked and marked as used.
TEST_F(EngineTest, ViaBlockWalkStopsAtTheFirstUnusedEntry) {
    configure({"via_block: N2ABC", "digiend: 1 N2ABC 1"});
    set_verbose();
    uidata_t received = heard("N0CALL>APRS,RELAY,N2ABC:x");
    // Set by hand, because a star in the text marks the entries before it as used too and cannot
    // express this gap.
    received.digi_flags[1] = FLAGS_USED;  // RELAY not repeated, N2ABC repeated
    do_digipeat(&received);
    EXPECT_THAT(console(), Not(HasSubstr("Via digipeater block")));
    // The last entry is used, so the digiend rules handle it.
    EXPECT_EQ(sent(), std::vector<std::string>{"1:N0CALL>APRS,RELAY,N2ABC,N0DIG*:x"});
}

// Rules that look at the destination need a UI frame with PID F0. Without a path there is nothing
// else to try and the frame is refused; with a path the digissid rules are passed over and the
// path rules still get their turn.
TEST_F(EngineTest, DestinationRulesNeedPlainUiFrames) {
    const std::string refusal =
        "\r\n===========\r\nCheck: Digito: not used for non UI/PID F0 frames, ignore frame\r\n";
    // The digito and digissid rules send on port 1 and the digipeat rule on port 2, so the port
    // shows which kind was applied.
    configure({"digito: 1 APRS 1 0", "digissid: 1 APRS 1 0", "digipeat: 1 WIDE2-2 2"});
    set_verbose();

    uidata_t ip = heard("N0CALL>APRS:x");
    // The PID alone differs from a plain frame; originator, destination and text would satisfy the
    // digito rule.
    ip.pid = 0xCC;
    do_digipeat(&ip);
    EXPECT_THAT(console(), HasSubstr(refusal));
    EXPECT_EQ(sent(), std::vector<std::string>{});

    uidata_t polled = heard("N0CALL>APRS:x");
    polled.primitive = CTRL_UI | CTRL_PF;  // UI with the poll bit is still plain UI
    do_digipeat(&polled);
    // Sent on port 1, so the digito rule was applied; SSID 0 leaves APRS as it is.
    EXPECT_EQ(sent(), std::vector<std::string>{"1:N0CALL>APRS:x"});

    // This destination matches the digissid rule as well, which would come first and send on port
    // 1 if the PID were F0.
    uidata_t not_ui = heard("N0CALL>APRS,WIDE2-2:y");
    not_ui.pid = 0xCF;
    do_digipeat(&not_ui);
    EXPECT_THAT(console(), Not(HasSubstr("DigiSsid")));
    // ASSERT, since the next line reads the first element.
    ASSERT_EQ(tnc_memory_sent().size(), 1u) << "digissid skipped, the digipeat rule fired";
    // Index 1 is port 2, the output of the digipeat rule.
    EXPECT_EQ(tnc_memory_sent()[0].port, 1);
    // Emptied by hand, because this part reads the list directly and not through sent().
    tnc_memory_sent().clear();
}

// One rule can send two different frames: the ports that are not local get the whole path, while a
// local port gets it cut behind the own call, as the frame came through RELAY. The trace therefore
// groups the ports by what they send, here 1 and 3 apart from 2, and not in the order of the
// output list 1,2,3.
TEST_F(EngineTest, RuleTraceShowsTheSentFramePerPortKind) {
    configure({"local: 2", "digipeat: 1 WIDE2-1 1,2,3"});
    set_verbose();
    digipeat("N0CALL>APRS,RELAY*,WIDE2-1,N2ABC:x");
    std::string text = console();
    // This trace puts a star on both used entries, unlike the monitor lines of sent(), which mark
    // just the last one.
    EXPECT_THAT(text, HasSubstr("to:1,3 N0CALL > APRS via RELAY* N0DIG* N2ABC UI"));
    // N2ABC is missing here, which shows that the trace gives the frame as it is sent on port 2.
    EXPECT_THAT(text, HasSubstr("to:2 N0CALL > APRS via RELAY* N0DIG* UI"));
}

}  // namespace
}  // namespace korvante::test

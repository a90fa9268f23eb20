// Reading the rule lines into the per-port rule lists, the "local" keyword
// and the placeholder replacement after reading.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "digi/digipeat.h"
#include "platform/tnc.h"
#include "support/test_support.h"

namespace korvante::test {
namespace {

// rules_text() indexes this table with the operation value of a rule, so the words must stand in
// the numeric order of the operations, from none at 0 to shift at 8. A new operation needs its
// word at the same position.
const char* const OPERATION_TEXT[] = {"none",   "add",   "replace", "new",  "swap",
                                      "hijack", "erase", "keep",    "shift"};

// Every rule of every kind and port, in list order, one line each:
// "kind port: digi > output ssid op use [mapping]".
std::string rules_text() {
    std::string text;
    // Kind is the outer loop and port the inner one, so an expected text with several kinds would
    // list them in command_t order, whatever order the lines were read in.
    for (int kind = 0; kind < COMMAND_KINDS; ++kind) {
        for (int port = 0; port < MAX_PORTS; ++port) {
            for (const digipeat_t& r : port_rules(static_cast<command_t>(kind), port)) {
                // The port index counts from 0 and is printed from 1, as in the rule lines, while
                // the output list is printed as the rule stores it. A rule without a mapping shows
                // [-], which keeps it apart from an empty mapping, shown as [].
                text += std::string(command_names[kind]) + " " + std::to_string(port + 1) + ": " +
                        r.digi + " > " + r.output + " " + std::to_string(r.ssid) + " " +
                        OPERATION_TEXT[r.operation] + " " + std::to_string(r.use) + " [" +
                        (r.mapping ? *r.mapping : "-") + "]\n";
            }
        }
    }
    return text;
}

// One row of the table: the lines are read with the given number of ports, then both the reports
// and the rules must match exactly. The two are independent, since a line can be reported and
// still leave rules behind.
struct RuleCase {
    const char* legend;
    // Sets the upper bound in the range reports, such as (1-4), and what "all" and "allbut" expand
    // to: "2 RELAY allbut" gives 1,3,4 with 4 ports.
    int ports;
    std::vector<std::string> lines;
    // An empty string demands that nothing at all was reported.
    const char* console;  // reports of the reader
    const char* rules;    // rules_text() after reading and the swap
};

class DigipeatRulesTest : public KorvanteTest {
   protected:
    // The port count has to be set before the lines are read, because the range checks and the
    // expansion of "all" depend on it.
    void read(int ports, const std::vector<std::string>& lines) {
        tnc_reset();
        tnc_use_memory_ports(ports);
        // Lines count from 1, the number that the reports end with.
        int line = 1;
        for (const std::string& text : lines) ini(text, line++);
        // Placeholders are replaced after the last line, so the length check of the reader sees
        // the text as written: DIGI_CALL-1 has 11 characters and is refused, although N0DIG-1
        // would fit into the 9 allowed.
        swap_digicall_digidest_digi();
    }
};

// From-ports and from-digis are worked through one after the other, so a fault there keeps the
// rules made before it and drops the rest: WIDE,n1aaaaa-15,TRACE leaves a rule for WIDE and none
// for TRACE. A fault in the to-ports, the SSID, the operation or its argument leaves no rule. An
// argument that is not needed is just a warning.
TEST_F(DigipeatRulesTest, RuleLinesAsRead) {
    // The digit behind an operation becomes the use count: replace3 gives 3, keep0 gives 0 and no
    // digit gives 1. The 9 of add9 is not taken as a count, so the report shows the whole word,
    // while move3 is reported as move. The port 4294967297 is 2^32 + 1 and would pass for port 1
    // if it were cut to 32 bits. Blanks and tabs in an argument turn into commas just where a
    // placeholder is replaced; "X1  X2" keeps its two blanks.
    const RuleCase cases[] = {
        {"two ports, two calls: four rules sharing one mapping",
         3,
         {"digipeat: 1,2 WIDE,TRACE all add DIGI_CALL"},
         "",
         "digipeat 1: WIDE > 1,2,3 0 add 1 [N0DIG]\n"
         "digipeat 1: TRACE > 1,2,3 0 add 1 [N0DIG]\n"
         "digipeat 2: WIDE > 1,2,3 0 add 1 [N0DIG]\n"
         "digipeat 2: TRACE > 1,2,3 0 add 1 [N0DIG]\n"},
        {"operation without argument",
         3,
         {"digipeat: 1,2 WIDE,TRACE all add"},
         "Operation without argument on digipeat: at line 1\r\n",
         ""},
        {"no operation",
         8,
         {"digiend: 3 wide2* 1,2"},
         "",
         "digiend 3: WIDE2* > 1,2 0 none 1 [-]\n"},
        {"digito with ssid 5", 8, {"digito: 1 APRS 1 5"}, "", "digito 1: APRS > 1 5 none 1 [-]\n"},
        {"digito ssid 16",
         8,
         {"digito: 1 APRS 1 16"},
         "SSID (16) out of range (0-15) on digito: at line 1\r\n",
         ""},
        {"digito ssid x1",
         8,
         {"digito: 1 APRS 1 x1"},
         "SSID (x1) must be a number on digito: at line 1\r\n",
         ""},
        {"digissid without ssid",
         8,
         {"digissid: 1 APRS 1"},
         "SSID () must be a number on digissid: at line 1\r\n",
         ""},
        {"digissid with ssid 0 and an operation",
         8,
         {"digissid: 1 APRS-* 2 0 shift x1"},
         "",
         "digissid 1: APRS-* > 2 0 shift 1 [X1]\n"},
        {"allbut on 4 ports",
         4,
         {"digipeat: 2 RELAY allbut"},
         "",
         "digipeat 2: RELAY > 1,3,4 0 none 1 [-]\n"},
        {"allbut per from-port",
         3,
         {"diginext: all RELAY allbut keep"},
         "",
         "diginext 1: RELAY > 2,3 0 keep 1 [-]\n"
         "diginext 2: RELAY > 1,3 0 keep 1 [-]\n"
         "diginext 3: RELAY > 1,2 0 keep 1 [-]\n"},
        {"allbut as from-port is out of range",
         4,
         {"digipeat: allbut RELAY 1"},
         "From-port out of range (1-4) on digipeat: at line 1\r\n",
         ""},
        {"replace3",
         8,
         {"digipeat: 1 WIDE 1 replace3 X1"},
         "",
         "digipeat 1: WIDE > 1 0 replace 3 [X1]\n"},
        {"add9 is unknown",
         8,
         {"digipeat: 1 WIDE 1 add9 X1"},
         "Unknown operation (add9) on digipeat: at line 1\r\n",
         ""},
        {"keep0", 8, {"digipeat: 1 WIDE 1 keep0"}, "", "digipeat 1: WIDE > 1 0 keep 0 [-]\n"},
        {"operation in capitals",
         8,
         {"digifirst: 1 WIDE 1 HiJack2 x1,x2"},
         "",
         "digifirst 1: WIDE > 1 0 hijack 2 [X1,X2]\n"},
        {"unknown operation word",
         8,
         {"digipeat: 1 WIDE 1 move3 X1"},
         "Unknown operation (move) on digipeat: at line 1\r\n",
         ""},
        {"erase with an argument warns and keeps the rule",
         8,
         {"digipeat: 1 WIDE 2 erase N1AAA"},
         "Warning operation doesn't need arguments on digipeat: at line 1\r\n",
         "digipeat 1: WIDE > 2 0 erase 1 [-]\n"},
        {"from-ports 1,9 on 4 ports",
         4,
         {"digipeat: 1,9 WIDE 2"},
         "From-port out of range (1-4) on digipeat: at line 1\r\n",
         "digipeat 1: WIDE > 2 0 none 1 [-]\n"},
        {"to-port out of range",
         4,
         {"digipeat: 1 WIDE 1,5"},
         "To-port out of range (1-4) on digipeat: at line 1\r\n",
         ""},
        {"to-port list of bad format",
         4,
         {"digipeat: 1 WIDE 1x"},
         "To-port (1x) has illegal format on digipeat: at line 1\r\n",
         ""},
        {"argument of 10 characters",
         8,
         {"digipeat: 1 WIDE 1 add X1,N1AAAAA-15"},
         "Argument (N1AAAAA-15) to long on digipeat: at line 1\r\n",
         ""},
        {"argument of 9 characters",
         8,
         {"digipeat: 1 WIDE 1 add N1AAAA-15"},
         "",
         "digipeat 1: WIDE > 1 0 add 1 [N1AAAA-15]\n"},
        {"from-digi of 10 characters keeps the earlier rules",
         8,
         {"digipeat: 1 WIDE,n1aaaaa-15,TRACE 1"},
         "From-digi (N1AAAAA-15) to long on digipeat: at line 1\r\n",
         "digipeat 1: WIDE > 1 0 none 1 [-]\n"},
        {"argument with an SSID above 15 drops the rule",
         8,
         {"digipeat: 1 WIDE 1 add X1,wide2-16"},
         "SSID of argument (WIDE2-16) out of range (0-15) on digipeat: at line 1\r\n",
         ""},
        {"from-digi with an SSID above 15 keeps the earlier rules",
         8,
         {"digipeat: 1 WIDE,WIDE2-99,TRACE 1"},
         "SSID of from-digi (WIDE2-99) out of range (0-15) on digipeat: at line 1\r\n",
         "digipeat 1: WIDE > 1 0 none 1 [-]\n"},
        {"dest-call with an SSID above 15",
         8,
         {"digito: 1 APRS-16 1 0"},
         "SSID of dest-call (APRS-16) out of range (0-15) on digito: at line 1\r\n",
         ""},
        {"SSID numbers too big for any integer",
         8,
         {"digito: 1 APRS 1 99999999999999999999"},
         "SSID (99999999999999999999) out of range (0-15) on digito: at line 1\r\n",
         ""},
        {"a port number that wraps to 1 in 32 bits",
         8,
         {"digipeat: 1,4294967297 WIDE 1"},
         "From-port out of range (1-8) on digipeat: at line 1\r\n",
         "digipeat 1: WIDE > 1 0 none 1 [-]\n"},
        {"dest-call of 10 characters",
         8,
         {"digito: 1 APRSXXX-15,APRS 1 0"},
         "Dest-call (APRSXXX-15) to long on digito: at line 1\r\n",
         ""},
        {"missing from-port", 8, {"digipeat:"}, "Missing from-port on digipeat: at line 1\r\n", ""},
        {"missing from-digis",
         8,
         {"digiend: 1"},
         "Missing from-digi(s) on digiend: at line 1\r\n",
         ""},
        {"missing dest-calls",
         8,
         {"digito: 1"},
         "Missing dest-call(s) on digito: at line 1\r\n",
         ""},
        {"missing to-port",
         8,
         {"digipeat: 1 WIDE"},
         "Missing to-port on digipeat: at line 1\r\n",
         ""},
        {"rules keep file order",
         8,
         {"digipeat: 1 B 1", "digipeat: 1 A 2", "digipeat: all C 3"},
         "",
         "digipeat 1: B > 1 0 none 1 [-]\n"
         "digipeat 1: A > 2 0 none 1 [-]\n"
         "digipeat 1: C > 3 0 none 1 [-]\n"
         "digipeat 2: C > 3 0 none 1 [-]\n"
         "digipeat 3: C > 3 0 none 1 [-]\n"
         "digipeat 4: C > 3 0 none 1 [-]\n"
         "digipeat 5: C > 3 0 none 1 [-]\n"
         "digipeat 6: C > 3 0 none 1 [-]\n"
         "digipeat 7: C > 3 0 none 1 [-]\n"
         "digipeat 8: C > 3 0 none 1 [-]\n"},
        {"placeholders replaced, separators become commas",
         8,
         {"digipeat: 1 DIGI_CALL 1 swap DIGI_CALL, digi_dest\tX1"},
         "",
         "digipeat 1: N0DIG > 1 0 swap 1 [N0DIG,APKORV,X1]\n"},
        {"no placeholder: the text stays as written",
         8,
         {"digipeat: 1 DIGI_DEST 1 swap X1  X2"},
         "",
         "digipeat 1: APKORV > 1 0 swap 1 [X1  X2]\n"},
        {"a placeholder with an SSID is too long",
         8,
         {"digipeat: 1 DIGI_CALL-1 1 add DIGI_CALL"},
         "From-digi (DIGI_CALL-1) to long on digipeat: at line 1\r\n",
         ""},
    };
    for (const RuleCase& c : cases) {
        // Gives the row a fresh fixture. Google Test calls SetUp() before the test body and
        // TearDown() after it as well, so SetUp() runs twice before the first row and TearDown()
        // twice after the last; both must allow that.
        SetUp();
        read(c.ports, c.lines);
        // EXPECT rather than ASSERT, so a failing row still reaches TearDown() and the later rows
        // still run; the legend tells which one failed.
        EXPECT_EQ(console(), c.console) << c.legend;
        EXPECT_EQ(rules_text(), c.rules) << c.legend;
        TearDown();
    }
}

// Two from-ports times two from-digis make four rules out of one line.
TEST_F(DigipeatRulesTest, RulesOfOneLineShareOneMapping) {
    read(3, {"digipeat: 1,2 WIDE,TRACE all add DIGI_CALL"});
    const std::vector<digipeat_t>& port1 = port_rules(DIGIPEAT, 0);
    const std::vector<digipeat_t>& port2 = port_rules(DIGIPEAT, 1);
    // ASSERT, because the lines below index both lists and would read past the end of a shorter
    // one.
    ASSERT_EQ(port1.size(), 2u);
    ASSERT_EQ(port2.size(), 2u);
    // Compares the pointers and not the texts, since separate copies of the same text would pass a
    // text comparison.
    EXPECT_EQ(port1[0].mapping.get(), port1[1].mapping.get());
    EXPECT_EQ(port1[0].mapping.get(), port2[0].mapping.get());
    EXPECT_EQ(port1[0].mapping.get(), port2[1].mapping.get());

    // A second pass finds nothing left to replace.
    swap_digicall_digidest_digi();
    EXPECT_EQ(*port1[0].mapping, "N0DIG");
}

// The blanks behind "add" count as an argument without calls, so the line is accepted; a line that
// ends right after "add" is refused with a report, as a row of RuleLinesAsRead shows.
TEST_F(DigipeatRulesTest, BlankOnlyArgumentsMakeARuleWithoutCalls) {
    read(8, {"digipeat: 1 WIDE3-3 1 add   "});
    EXPECT_EQ(console(), "");
    ASSERT_EQ(port_rules(DIGIPEAT, 0).size(), 1u);
    const digipeat_t& dp = port_rules(DIGIPEAT, 0)[0];
    EXPECT_EQ(dp.operation, ADD);

    uidata_t frame = heard("N0CALL>APRS,WIDE3-3:x");
    // Applies the rule directly, without the checks and the rule search of do_digipeat(), and
    // changes the frame in place. With no calls to add, WIDE3-3 becomes N0DIG* and nothing follows
    // it.
    digipeat_operation(0, &frame, &dp);
    EXPECT_EQ(monitor(frame), "N0CALL>APRS,N0DIG*:x") << "only the due entry is replaced";
}

// The port list is taken one port at a time, so "1,9" marks port 1 before port 9 is reported.
// Unlike in the to-ports of a rule, "allbut" has no meaning here and is refused as a bad format.
TEST_F(DigipeatRulesTest, LocalPorts) {
    struct LocalCase {
        const char* legend;
        const char* line;
        const char* console;
        // One character per port with port 1 on the left, so these strings rely on MAX_PORTS being
        // 8.
        const char* local;  // port_is_local of ports 1..8
    } cases[] = {
        {"one port", "local: 2", "", "01000000"},
        {"all", "local: all", "", "11111111"},
        {"out of range keeps the earlier ports", "local: 1,9",
         "Local-port out of range (1-8) on local: at line 1\r\n", "10000000"},
        {"allbut is refused", "local: allbut",
         "Local-port (allbut) has illegal format on local: at line 1\r\n", "00000000"},
        {"missing", "local:", "Missing local-port on local: at line 1\r\n", "00000000"},
    };
    for (const LocalCase& c : cases) {
        // No port count is set in this test; the rows run with the ports that SetUp() leaves, 8 by
        // the range in the reports.
        SetUp();
        ini(c.line);
        EXPECT_EQ(console(), c.console) << c.legend;
        std::string local;
        for (int port = 0; port < MAX_PORTS; ++port) local += port_is_local(port) ? '1' : '0';
        EXPECT_EQ(local, c.local) << c.legend;
        TearDown();
    }
    // The nearest indexes outside the range on both sides must be answered with 0 and not looked
    // up.
    EXPECT_EQ(port_is_local(-1), 0);
    EXPECT_EQ(port_is_local(MAX_PORTS), 0);
}

TEST_F(DigipeatRulesTest, ResetForgetsRulesAndLocalPorts) {
    read(8, {"digipeat: all WIDE all", "local: 1"});
    digipeat_reset();
    // rules_text() walks all kinds and ports, so an empty text means that no rule is left on any
    // of the 8 ports that "all" filled.
    EXPECT_EQ(rules_text(), "");
    EXPECT_EQ(port_is_local(0), 0);
}

}  // namespace
}  // namespace korvante::test

// Rate limits on repeating: per originator and per port totals over a
// sliding window, counted on the output port, traced when they refuse a
// copy, and bounded memory for any number of originators. Time moves on
// the fake clock; frames sent are read back from the memory ports as
// "port:monitor line".
#include "digi/limit.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/main.h"
#include "core/settings.h"
#include "core/timer.h"
#include "digi/digipeat.h"
#include "digi/preempt.h"
#include "driver/traffic.h"
#include "output/output.h"
#include "platform/tnc.h"
#include "support/test_support.h"

namespace korvante::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Takes WIDE2-1 heard on port 1, sends on port 1 and puts the own call in its place, so WIDE2-1
// leaves as N0DIG*.
const char* const WIDE_RULE = "digipeat: 1 WIDE2-1 1 swap DIGI_CALL";
// A beacon heard straight from its sender is repeated whenever it comes
// again, duplicate or not: the case the limits are for.
const char* const BEACON_RULE = "digipeat: 1 WIDE2-2 1 swap DIGI_CALL,WIDE2-1";

// Runs the real repeating path: a rule text goes in through ini(), a frame through do_digipeat(),
// and the copies are read back from the memory ports. Limits and counts are global state, so a
// table that needs a clean start calls fresh() for each case.
class LimitTest : public KorvanteTest {
   protected:
    // A station as the fixture starts it, for one more case of a table.
    void fresh(int ports = MAX_PORTS) {
        // The reset comes first so that the call and destination set below are what the case runs
        // with. Setting now_ to 0 makes at() count from the start of this case: after a case that
        // ended at 1200 s, at(5) would otherwise ask the clock for -1195 s.
        station_reset();
        std::strcpy(digi_digi_call, "N0DIG");
        std::strcpy(digi_digi_dest, "APKORV");
        tnc_use_memory_ports(ports);
        now_ = 0;
    }

    void configure(const std::vector<std::string>& lines, int ports = MAX_PORTS) {
        // The number of ports has to be set before the lines are read, because port numbers in
        // them are checked against it.
        tnc_reset();
        tnc_use_memory_ports(ports);
        int line = 1;
        for (const std::string& text : lines) ini(text, line++);
        // Runs after the last line, since DIGI_CALL in the rules is replaced by the actual call in
        // rules already read.
        swap_digicall_digidest_digi();
        swap_digicall_digidest_preempt();
        // Fails on any report from the lines above and also empties the console. Verbose is
        // switched on only afterwards, so later text comes from the frames and not from the setup.
        EXPECT_EQ(console(), "") << "configuration accepted";
        set_verbose();
    }

    std::vector<std::string> sent() {
        std::vector<std::string> lines;
        for (const frame_t& frame : tnc_memory_sent()) {
            uidata_t decoded{};
            EXPECT_EQ(frame2uidata(&frame, &decoded), 1);
            // Ports are numbered from 0 in the frame and from 1 in the configuration and in the
            // expected strings.
            lines.push_back(std::to_string(frame.port + 1) + ":" + monitor(decoded));
        }
        // Emptied after reading, so the next call returns only the copies of the next frame.
        tnc_memory_sent().clear();
        return lines;
    }

    // The port counts from 0: the default 0 is port 1 in the rules.
    std::vector<std::string> digipeat(const std::string& frame, int port = 0) {
        uidata_t received = heard(frame, port);
        do_digipeat(&received);
        return sent();
    }

    // Moves the fake clock to `at` seconds after the start of the test.
    void at(long seconds) {
        // The clock can only be advanced by a difference, so the offset already reached is
        // subtracted: at(600) after at(595) moves it by 5 s.
        advance_fake_time(seconds - now_);
        now_ = seconds;
    }

    long now_ = 0;
};

// One frame heard at a moment: what goes out, and the refusal traced (""
// = no rate-limit trace at all).
struct Step {
    // Steps are listed in rising time, because each one moves the clock on from the step before.
    long at;  // seconds after the start
    std::string received;
    int port;                           // from 0
    std::vector<std::string> expected;  // empty = not repeated
    std::string refusal;
};

// Configuration lines and the frames that follow, played on one station so that counts carry over
// from step to step.
struct Timeline {
    const char* legend;
    std::vector<std::string> lines;
    std::vector<Step> steps;
};

// What the trace prints ahead of its reason. Matching it together with the refusal ties the text
// to the start of a check block.
const char* const CHECK = "\r\n===========\r\nCheck: ";

TEST_F(LimitTest, TimelinesOfRepeatsAndRefusals) {
    const std::string beacon = "N1ABC>APRS,WIDE2-2:>stuck";
    // The first hop of WIDE2-2 is taken: the own call goes in marked as used, and WIDE2-1 is left
    // for the next digipeater.
    const std::string repeated = "1:N1ABC>APRS,N0DIG*,WIDE2-1:>stuck";
    const std::string refused = "Rate limit of N1ABC reached on port 1: ignore frame\r\n";
    // With 3 per 600 s, the repeats at 0, 5 and 10 s fill the window, so 15 and 595 s are refused.
    // At 600 s the one from 0 s is exactly 600 s old and drops out, as those of 5 and 10 s do in
    // turn. At 615 s the window holds 600, 605 and 610. Had the refusals been counted, the beacon
    // would still be blocked at 600 s. The port total slides alike: with 2 per 60 s, filled at 0
    // and 1 s, it refuses at 59 s and passes at 60 s.
    const Timeline timelines[] = {
        {"off by default: a beacon every 5 s is repeated every time",
         {BEACON_RULE},
         {{0, beacon, 0, {repeated}, ""},
          {5, beacon, 0, {repeated}, ""},
          {10, beacon, 0, {repeated}, ""},
          {15, beacon, 0, {repeated}, ""},
          {20, beacon, 0, {repeated}, ""}}},
        {"three per ten minutes: the window slides and refusals use none of it",
         {WIDE_RULE, BEACON_RULE, "rate_limit: 3 600"},
         {{0, beacon, 0, {repeated}, ""},
          {5, beacon, 0, {repeated}, ""},
          {10, beacon, 0, {repeated}, ""},
          {15, beacon, 0, {}, refused},
          {20, "N2XYZ>APRS,WIDE2-1:>fine", 0, {"1:N2XYZ>APRS,N0DIG*:>fine"}, ""},
          {595, beacon, 0, {}, refused},
          {600, beacon, 0, {repeated}, ""},
          {605, beacon, 0, {repeated}, ""},
          {610, beacon, 0, {repeated}, ""},
          {615, beacon, 0, {}, refused},
          {1200, beacon, 0, {repeated}, ""}}},
        {"counted by call and SSID",
         {WIDE_RULE, "rate_limit: 1 60"},
         {{0, "N1ABC-9>APRS,WIDE2-1:a", 0, {"1:N1ABC-9>APRS,N0DIG*:a"}, ""},
          {1, "N1ABC>APRS,WIDE2-1:a", 0, {"1:N1ABC>APRS,N0DIG*:a"}, ""},
          {2,
           "N1ABC-9>APRS,WIDE2-1:b",
           0,
           {},
           "Rate limit of N1ABC-9 reached on port 1: ignore frame\r\n"}}},
        {"counted on the output port, whatever port it was heard on",
         {"digipeat: 1,2 WIDE2-1 3", "rate_limit: 2 600 3"},
         {{0, "N1ABC>APRS,WIDE2-1:a", 0, {"3:N1ABC>APRS,N0DIG*:a"}, ""},
          {1, "N1ABC>APRS,WIDE2-1:b", 1, {"3:N1ABC>APRS,N0DIG*:b"}, ""},
          {2,
           "N1ABC>APRS,WIDE2-1:c",
           0,
           {},
           "Rate limit of N1ABC reached on port 3: ignore frame\r\n"}}},
        {"a port over the limit is left out, the others still served",
         {"digipeat: 1 WIDE2-1 1,2", "rate_limit: 1 600 2"},
         {{0, "N1ABC>APRS,WIDE2-1:a", 0, {"1:N1ABC>APRS,N0DIG*:a", "2:N1ABC>APRS,N0DIG*:a"}, ""},
          {1,
           "N1ABC>APRS,WIDE2-1:b",
           0,
           {"1:N1ABC>APRS,N0DIG*:b"},
           "Rate limit of N1ABC reached on port 2: ignore frame\r\n"}}},
        {"two rules firing for one frame: each copy counts",
         {"digipeat: 1 WIDE* 1 swap DIGI_CALL", "digifirst: 1 WIDE* 1 keep", "rate_limit: 1 60"},
         {{0,
           "N1ABC>APRS,WIDE2-2:a",
           0,
           {"1:N1ABC>APRS,N0DIG*:a"},
           "Rate limit of N1ABC reached on port 1: ignore frame\r\n"}}},
        {"port total: every station counts, the window slides",
         {"digipeat: 1 WIDE2-1 1,2", "port_rate_limit: 2 60 2"},
         {{0, "N1AAA>APRS,WIDE2-1:a", 0, {"1:N1AAA>APRS,N0DIG*:a", "2:N1AAA>APRS,N0DIG*:a"}, ""},
          {1, "N1BBB>APRS,WIDE2-1:b", 0, {"1:N1BBB>APRS,N0DIG*:b", "2:N1BBB>APRS,N0DIG*:b"}, ""},
          {2,
           "N1CCC>APRS,WIDE2-1:c",
           0,
           {"1:N1CCC>APRS,N0DIG*:c"},
           "Rate limit of port 2 reached: ignore frame\r\n"},
          {59,
           "N1DDD>APRS,WIDE2-1:d",
           0,
           {"1:N1DDD>APRS,N0DIG*:d"},
           "Rate limit of port 2 reached: ignore frame\r\n"},
          {60, "N1DDD>APRS,WIDE2-1:e", 0, {"1:N1DDD>APRS,N0DIG*:e", "2:N1DDD>APRS,N0DIG*:e"}, ""}}},
        {"both kinds on one port",
         {WIDE_RULE, "rate_limit: 2 600", "port_rate_limit: 3 600"},
         {{0, "N1AAA>APRS,WIDE2-1:a", 0, {"1:N1AAA>APRS,N0DIG*:a"}, ""},
          {1, "N1AAA>APRS,WIDE2-1:b", 0, {"1:N1AAA>APRS,N0DIG*:b"}, ""},
          {2,
           "N1AAA>APRS,WIDE2-1:c",
           0,
           {},
           "Rate limit of N1AAA reached on port 1: ignore frame\r\n"},
          {3, "N1BBB>APRS,WIDE2-1:d", 0, {"1:N1BBB>APRS,N0DIG*:d"}, ""},
          {4, "N1CCC>APRS,WIDE2-1:e", 0, {}, "Rate limit of port 1 reached: ignore frame\r\n"}}},
        {"a later line replaces the limit of its ports",
         {WIDE_RULE, "rate_limit: 1 600", "rate_limit: 2 600 1"},
         {{0, "N1ABC>APRS,WIDE2-1:a", 0, {"1:N1ABC>APRS,N0DIG*:a"}, ""},
          {1, "N1ABC>APRS,WIDE2-1:b", 0, {"1:N1ABC>APRS,N0DIG*:b"}, ""},
          {2,
           "N1ABC>APRS,WIDE2-1:c",
           0,
           {},
           "Rate limit of N1ABC reached on port 1: ignore frame\r\n"}}},
        {"a limit on another port leaves this one free",
         {WIDE_RULE, "rate_limit: 1 600 2"},
         {{0, "N1ABC>APRS,WIDE2-1:a", 0, {"1:N1ABC>APRS,N0DIG*:a"}, ""},
          {1, "N1ABC>APRS,WIDE2-1:b", 0, {"1:N1ABC>APRS,N0DIG*:b"}, ""}}},
        {"an IGate's third-party frames count by the station inside",
         {"digipeat: 1 WIDE2-1 1", "rate_limit: 1 600"},
         {{0,
           "IGATE>APRS,WIDE2-1:}N1ABC>APRS,TCPIP,IGATE*:>one",
           0,
           {"1:IGATE>APRS,N0DIG*:}N1ABC>APRS,TCPIP,IGATE*:>one"},
           ""},
          {1,
           "IGATE>APRS,WIDE2-1:}N2XYZ>APRS,TCPIP,IGATE*:>two",
           0,
           {"1:IGATE>APRS,N0DIG*:}N2XYZ>APRS,TCPIP,IGATE*:>two"},
           ""},
          {2,
           "IGATE>APRS,WIDE2-1:}N1ABC>APRS,TCPIP,IGATE*:>three",
           0,
           {},
           "Rate limit of N1ABC reached on port 1: ignore frame\r\n"}}},
    };
    for (const Timeline& t : timelines) {
        SCOPED_TRACE(t.legend);
        // Each timeline starts without the limits, counts and rules of the one before; otherwise
        // its first frame could already be over a limit.
        fresh();
        configure(t.lines);
        for (const Step& step : t.steps) {
            at(step.at);
            EXPECT_EQ(digipeat(step.received, step.port), step.expected)
                << "at " << step.at << " s: " << step.received;
            // Read once per step, which also empties it, so a refusal cannot be taken for one of a
            // later step.
            std::string text = console();
            // A step without a refusal must not mention a rate limit at all, even when the frame
            // was not sent for another reason.
            if (step.refusal.empty())
                EXPECT_THAT(text, Not(HasSubstr("Rate limit"))) << "at " << step.at << " s";
            else
                EXPECT_THAT(text, HasSubstr(CHECK + step.refusal)) << "at " << step.at << " s";
        }
    }
}

TEST_F(LimitTest, RefusedEverywhereMeansNothingShownSentOrRemembered) {
    configure({WIDE_RULE, "rate_limit: 1 600"});
    // Uses up the single repeat allowed in 600 s, so the next frame from this call is refused on
    // its only output port.
    EXPECT_EQ(digipeat("N1ABC>APRS,WIDE2-1:a").size(), 1u);
    // Throws away the display of the first frame, whose "to:" would make the check below fail.
    console();
    // Refused: no "to" display; and not remembered, so the same packet heard
    // through another digipeater after the window is still repeated.
    EXPECT_EQ(digipeat("N1ABC>APRS,WIDE2-1:b"), std::vector<std::string>{});
    EXPECT_THAT(console(), Not(HasSubstr("to:")));
    // Exactly the length of the window: the repeat counted at 0 s no longer counts, and the call
    // has its allowance back.
    advance_fake_time(600);
    EXPECT_EQ(digipeat("N1ABC>APRS,N2DIG*,WIDE2-1:b"),
              std::vector<std::string>{"1:N1ABC>APRS,N2DIG,N0DIG*:b"});
}

TEST_F(LimitTest, DisplayShowsOnlyThePortsSentTo) {
    configure({"digipeat: 1 WIDE2-1 1,2", "rate_limit: 1 600 2"});
    digipeat("N1ABC>APRS,WIDE2-1:a");
    // The trailing space closes the port list. Without it, "to:1" would also match the start of
    // "to:1,2".
    EXPECT_THAT(console(), HasSubstr("to:1,2 "));
    digipeat("N1ABC>APRS,WIDE2-1:b");
    std::string text = console();
    // The limit has to be checked before the display is made, or port 2 would be listed although
    // its copy was refused.
    EXPECT_THAT(text, HasSubstr("to:1 "));
    EXPECT_THAT(text, Not(HasSubstr("to:1,2 ")));
}

TEST_F(LimitTest, RefusalsCountedOnThePortWhoseLimitWasReached) {
    configure({"digipeat: 1 WIDE2-1 1,2", "rate_limit: 1 600 2", "port_rate_limit: 2 600 1"});
    digipeat("N1ABC>APRS,WIDE2-1:a");  // out on 1 and 2
    digipeat("N1ABC>APRS,WIDE2-1:b");  // out on 1, the originator's limit on 2
    digipeat("N1XYZ>APRS,WIDE2-1:c");  // the total of 1, out on 2
    // Both kinds of refusal go to the same counter, each on its own port. Port 1 sends a and b,
    // then refuses c for its total of 2. Port 2 sends a, refuses b for N1ABC's limit of 1, and
    // sends c because N1XYZ has not used its own. That makes one drop and two repeats on each.
    EXPECT_EQ(traffic_port(0).dropped[DROP_RATE_LIMIT], 1);
    EXPECT_EQ(traffic_port(1).dropped[DROP_RATE_LIMIT], 1);
    EXPECT_EQ(traffic_port(0).sent[ORIGIN_REPEATED], 2);
    EXPECT_EQ(traffic_port(1).sent[ORIGIN_REPEATED], 2);
}

TEST_F(LimitTest, CountedOriginator) {
    struct Case {
        const char* legend;
        const char* frame;
        const char* expected;
    };
    // The mark '}' starts a third-party frame, and the search goes inward as long as it finds a
    // usable source. An inner source has to end in '>' within its header, be written like a call
    // and fit in length; otherwise the last good one outside it counts. In "N1ABC:>x" the '>'
    // comes after the colon and so does not end a source.
    const Case cases[] = {
        {"plain frame", "N1ABC-7>APRS,WIDE2-1:>hi", "N1ABC-7"},
        {"third party", "IGATE>APRS:}N1ABC-9>APRS,TCPIP,IGATE*:>hi", "N1ABC-9"},
        {"nested third party: the innermost", "IGATE>APRS:}N1ABC>APRS,TCPIP*:}N2XYZ>APRS:>x",
         "N2XYZ"},
        {"inner header without a colon", "IGATE>APRS:}N1ABC>APRS,TCPIP", "N1ABC"},
        {"inner source no call: the outer", "IGATE>APRS:}n1abc>APRS:>x", "IGATE"},
        {"inner source too long", "IGATE>APRS:}N1ABCDEFGHIJK>APRS:>x", "IGATE"},
        {"no source in the header", "IGATE>APRS:}N1ABC:>x", "IGATE"},
        {"just the mark", "IGATE>APRS:}", "IGATE"},
        {"no data", "IGATE>APRS:", "IGATE"},
    };
    for (const Case& c : cases) {
        uidata_t frame = heard(c.frame);
        char call[CALL_SIZE];
        limit_originator(&frame, call);
        EXPECT_STREQ(call, c.expected) << c.legend;
    }
    // A record with full fields and an overlong size: read inside it only.
    uidata_t broken = broken_record();
    // The buffer holds CALL_SIZE bytes including the terminator, so an originator that fills its
    // field comes back cut to CALL_SIZE - 1 characters and still terminated.
    char call[CALL_SIZE];
    limit_originator(&broken, call);
    EXPECT_EQ(std::string(call), std::string(CALL_SIZE - 1, 'O'));
    // Now the data looks like a third-party frame with the overlong size still set. No usable
    // inner source is found, so the answer falls back to the outer call.
    broken.data[0] = '}';
    limit_originator(&broken, call);
    EXPECT_EQ(std::string(call), std::string(CALL_SIZE - 1, 'O'));
}

TEST_F(LimitTest, BadValuesRefused) {
    struct Case {
        const char* line;
        const char* expected;  // the report; the limits stay off
    };
    // Covers both sides of the range: 0 and 101 frames, 0 and 32768 seconds. A number far too
    // large for an integer type must be reported as written, not wrapped into an accepted value.
    // Trailing letters, as in 3x or 10m, make the whole value bad.
    const Case cases[] = {
        {"rate_limit:", "Missing frames on rate_limit: at line 7\r\n"},
        {"rate_limit: 3", "Missing seconds on rate_limit: at line 7\r\n"},
        {"rate_limit: 0 600",
         "Frames (0) must be a number from 1 to 100 on rate_limit: at line 7\r\n"},
        {"rate_limit: 101 600",
         "Frames (101) must be a number from 1 to 100 on rate_limit: at line 7\r\n"},
        {"rate_limit: -3 600",
         "Frames (-3) must be a number from 1 to 100 on rate_limit: at line 7\r\n"},
        {"rate_limit: 3x 600",
         "Frames (3x) must be a number from 1 to 100 on rate_limit: at line 7\r\n"},
        {"rate_limit: 3 0",
         "Seconds (0) must be a number from 1 to 32767 on rate_limit: at line 7\r\n"},
        {"rate_limit: 3 32768",
         "Seconds (32768) must be a number from 1 to 32767 on rate_limit: at line 7\r\n"},
        {"rate_limit: 3 99999999999999999999",
         "Seconds (99999999999999999999) must be a number from 1 to 32767 on rate_limit: at line "
         "7\r\n"},
        {"rate_limit: 3 10m",
         "Seconds (10m) must be a number from 1 to 32767 on rate_limit: at line 7\r\n"},
        {"port_rate_limit: 1001 60",
         "Frames (1001) must be a number from 1 to 1000 on port_rate_limit: at line 7\r\n"},
        {"rate_limit: 3 600 1 2", "Too many arguments on rate_limit: at line 7\r\n"},
        {"rate_limit: 3 600 allbut",
         "Port (allbut) has illegal format on rate_limit: at line 7\r\n"},
        {"port_rate_limit: 3 600 1;2",
         "Port (1;2) has illegal format on port_rate_limit: at line 7\r\n"},
        {"rate_limit: 3 600 3", "Port out of range (1-2) on rate_limit: at line 7\r\n"},
    };
    for (const Case& c : cases) {
        // Two ports, so that port 3 is out of range and the report names 1-2.
        fresh(2);
        console();
        ini(c.line, 7);
        EXPECT_EQ(console(), c.expected) << c.line;
        // A refused line must leave no limit behind, not even for the values that were read before
        // the bad one.
        EXPECT_EQ(limits_active(), 0) << c.line;
    }
}

TEST_F(LimitTest, GoodValuesAccepted) {
    // Holds the ends of the ranges, 1 and 100 frames, 1 and 32767 seconds and 1000 frames for a
    // port total, and the ways to give ports: none, one, ALL and a list.
    const char* const lines[] = {"rate_limit: 1 1",          "rate_limit: 100 32767",
                                 "rate_limit: 3 600 2",      "rate_limit: 3 600 ALL",
                                 "port_rate_limit: 1000 60", "port_rate_limit: 5 60 1,2"};
    for (const char* line : lines) {
        fresh(2);
        console();
        ini(line);
        EXPECT_EQ(console(), "") << line;
        // A flag and not a count: a line that sets the limit on both ports also gives 1.
        EXPECT_EQ(limits_active(), 1) << line;
    }
}

TEST_F(LimitTest, PortsBeforeAnOutOfRangeOneKeepTheLimit) {
    configure({}, 2);
    // The list is applied from left to right as it is read. Port 1 gets its limit before port 3 is
    // found to be out of range, and the report does not undo it.
    ini("rate_limit: 1 600 1,3");
    EXPECT_EQ(console(), "Port out of range (1-2) on rate_limit: at line 1\r\n");
    EXPECT_EQ(check_limit("N1ABC", 0), LIMIT_PASS);
    // check_limit() only asks; a repeat uses up the allowance only when count_repeat() is called.
    // With a limit of 1, the same question passes before this line and is refused after it.
    count_repeat("N1ABC", 0);
    EXPECT_EQ(check_limit("N1ABC", 0), LIMIT_ORIGINATOR);
}

// F00000, F00001, ...
std::string flood_call(int n) {
    // Pads to five digits: 42 gives "F00042", six characters as a call may have. The min() keeps
    // the unsigned subtraction from wrapping when there are more than five digits, though the call
    // then gets longer than six.
    std::string digits = std::to_string(n);
    return "F" + std::string(5 - std::min<size_t>(5, digits.size()), '0') + digits;
}

TEST_F(LimitTest, FloodOfDistinctOriginatorsKeepsMemoryBounded) {
    configure({WIDE_RULE, BEACON_RULE, "rate_limit: 1 600"});
    // A stuck beacon used up its allowance before the flood, and is heard
    // again and again during it.
    EXPECT_EQ(digipeat("N1ABC>APRS,WIDE2-2:stuck").size(), 1u);
    // Four times as many calls as can be tracked, so the table fills and then has to let entries
    // go many times over. The clock stands still, so no count leaves by age.
    const int flood = 4 * LIMIT_MAX_TRACKED;
    for (int n = 0; n < flood; ++n) {
        std::string call = flood_call(n);
        EXPECT_EQ(digipeat(call + ">APRS,WIDE2-1:x").size(), 1u) << call;
        if (n % 100 == 0) {
            // Hearing the beacon again, though refused, has to keep its entry alive. It was
            // entered before the whole flood, so dropping entries by age of entry alone would
            // forget it and give it a fresh allowance.
            EXPECT_EQ(digipeat("N1ABC>APRS,WIDE2-2:stuck"), std::vector<std::string>{})
                << "still refused after " << n;
        }
        // Checked after each frame, because the bound must hold during the flood and not just at
        // the end.
        EXPECT_LE(limit_tracked(), static_cast<size_t>(LIMIT_MAX_TRACKED));
    }
    EXPECT_EQ(limit_tracked(), static_cast<size_t>(LIMIT_MAX_TRACKED));
    // The newest are still counted; the oldest were let go and start afresh.
    EXPECT_EQ(check_limit(flood_call(flood - 1).c_str(), 0), LIMIT_ORIGINATOR);
    // An entry let go loses its count, so that call may be repeated again within its window. This
    // is the price of the fixed bound.
    EXPECT_EQ(check_limit("F00000", 0), LIMIT_PASS);
    EXPECT_EQ(check_limit("N1ABC", 0), LIMIT_ORIGINATOR);
}

TEST_F(LimitTest, ResetForgetsLimitsAndCounts) {
    configure({WIDE_RULE, "rate_limit: 1 600", "port_rate_limit: 1 600"});
    EXPECT_EQ(digipeat("N1ABC>APRS,WIDE2-1:a").size(), 1u);
    // Tracks originators, so one call counts once, even with a port total set as well.
    EXPECT_EQ(limit_tracked(), 1u);
    limit_reset();
    EXPECT_EQ(limits_active(), 0);
    EXPECT_EQ(limit_tracked(), 0u);
    EXPECT_EQ(check_limit("N1ABC", 0), LIMIT_PASS);
    // The same call goes out again within the 600 s because the limits themselves are gone, not
    // just the counts. The digipeat rule is untouched by limit_reset(), or nothing would be sent
    // here.
    EXPECT_EQ(digipeat("N1ABC>APRS,WIDE2-1:b").size(), 1u);
}

}  // namespace
}  // namespace korvante::test

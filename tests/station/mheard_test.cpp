// The heard list: what is entered, the order and the size limit, positions,
// the walk and the remove operations.
#include "station/mheard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "core/timer.h"
#include "support/test_support.h"

namespace korvante {
namespace {

using test::heard;
using test::KorvanteTest;

// Station at 52 30.00 N 5 00.00 E; distances in km up to 1000.0 on every
// port kept.
const std::vector<std::string> STATION = {"digi_pos: 5230.00N 00500.00E",
                                          "dx_level: all 0-1000 24"};
// 130.4 km at 213 degrees and 67.6 km at 271 degrees from the station.
const char* const SOUTH_WEST = "!5130.00N/00400.00E>";
const char* const WEST = "!5230.00N/00400.00E>";

class MheardTest : public KorvanteTest {
   protected:
    // The lines have to be accepted without any console text, so a mistake in a test's
    // configuration shows up here and not as a puzzling list later.
    void read(const std::vector<std::string>& lines) {
        int line = 1;
        for (const std::string& text : lines) ini(text, line++);
        EXPECT_EQ(console(), "");
    }
    // The port counts from 0, while walk() and view() show it from 1.
    void hear(const std::string& frame, int port = 0) {
        uidata_t received = heard(frame, port);
        do_mheard(&received);
    }
    // "call/port" of every entry, front first, through the shared walk.
    static std::string walk(int port = ALL_PORTS) {
        std::string text;
        // This moves the one cursor that all walks share, so calling it in the middle of another
        // walk would disturb that walk.
        for (mheard_t* entry = first_mheard(port); entry; entry = next_mheard(port)) {
            if (!text.empty()) text += ' ';
            text += std::string(entry->call) + "/" + std::to_string(entry->port + 1);
        }
        return text;
    }
    // The list as the read-only view shows it.
    static std::string view() {
        std::string text;
        // Reading through mheard_list() leaves the shared cursor alone, so a test can use this at
        // any point of a walk.
        for (const mheard_t& entry : mheard_list()) {
            if (!text.empty()) text += ' ';
            text += std::string(entry.call) + "/" + std::to_string(entry.port + 1);
        }
        return text;
    }
};

TEST_F(MheardTest, WhatIsEntered) {
    struct row {
        const char* legend;
        std::vector<std::string> lines;
        const char* frame;
        int port;
        const char* expected;  // the list afterwards
    };
    // An asterisk marks the last digipeater that has repeated the frame. Any such mark keeps the
    // station out, since it was then not heard directly; a path that is still unused does no harm.
    const row rows[] = {
        {"heard directly", {}, "N1ABC>APRS:>hello", 0, "N1ABC/1"},
        {"path not used yet", {}, "N1ABC>APRS,WIDE2-2:>hello", 1, "N1ABC/2"},
        {"SSID kept", {}, "N1ABC-7>APRS:>hello", 0, "N1ABC-7/1"},
        {"through a digipeater", {}, "N1ABC>APRS,RELAY*,WIDE2-1:>hello", 0, ""},
        {"WIDE2-1 already used once", {}, "N1ABC>APRS,WIDE2-1*:>hello", 0, ""},
        {"blocked originator", {"block: N1*"}, "N1ABC>APRS:>hello", 0, ""},
        {"this station itself", {}, "N0DIG>APRS:>hello", 0, ""},
    };
    for (const row& r : rows) {
        SetUp();
        read(r.lines);
        hear(r.frame, r.port);
        EXPECT_EQ(view(), r.expected) << r.legend;
        TearDown();
    }
}

TEST_F(MheardTest, OnlyUiFramesWithoutLayerThree) {
    struct row {
        const char* legend;
        uint8_t primitive;
        uint16_t pid;
        bool entered;
    };
    // The poll bit does not change the kind of frame, so it must be ignored when the control field
    // is compared.
    const row rows[] = {
        {"UI", CTRL_UI, PID_NO_L3, true},
        {"UI with poll bit", CTRL_UI | CTRL_PF, PID_NO_L3, true},
        {"other PID", CTRL_UI, 0xCF, false},
        {"no PID", CTRL_UI, PID_NONE, false},
        {"not UI (SABM)", 0x2F, PID_NO_L3, false},
    };
    for (const row& r : rows) {
        mheard_reset();
        uidata_t received = heard("N1ABC>APRS:>hello");
        // The helper builds an ordinary UI frame, so the two fields under test are overwritten
        // afterwards. The rest of the frame stays valid and can't be the cause of a refusal.
        received.primitive = r.primitive;
        received.pid = r.pid;
        do_mheard(&received);
        EXPECT_EQ(find_mheard("N1ABC", 0) != nullptr, r.entered) << r.legend;
    }
}

TEST_F(MheardTest, LimitKeepsTheMostRecentAndReusesTheOldest) {
    read(STATION);
    // After setup the list holds four entries, so the fifth station pushes out S1, the one heard
    // longest ago.
    for (const char* call : {"S1", "S2", "S3", "S4", "S5"})
        hear(std::string(call) + ">APRS:" + SOUTH_WEST);
    EXPECT_EQ(view(), "S5/1 S4/1 S3/1 S2/1");

    // S2 is now the fourth entry: both its own and the one at the limit.
    hear("S2>APRS:>no position this time");
    EXPECT_EQ(view(), "S2/1 S5/1 S4/1 S3/1");
    const mheard_t* s2 = find_mheard("S2", 0);
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(s2->distance, 1304);
    EXPECT_EQ(s2->bearing, 213);

    // A new station takes over S3's entry without its distance and bearing.
    hear("S6>APRS:>new");
    EXPECT_EQ(view(), "S6/1 S2/1 S5/1 S4/1");
    const mheard_t* s6 = find_mheard("S6", 0);
    ASSERT_NE(s6, nullptr);
    EXPECT_EQ(s6->distance, NO_DISTANCE);
    EXPECT_EQ(s6->bearing, 0);
}

TEST_F(MheardTest, NoLimitAtZeroOrBelow) {
    // With 40 stations the list grows far past the four entries allowed after setup, and its order
    // still runs from the most recent to the first.
    for (int16_t limit : {0, -1}) {
        mheard_reset();
        digi_heard_size = limit;
        for (int i = 0; i < 40; ++i) hear("N" + std::to_string(i) + "ABC>APRS:>x");
        EXPECT_EQ(mheard_list().size(), 40u) << limit;
        EXPECT_STREQ(mheard_list().front().call, "N39ABC");
        EXPECT_STREQ(mheard_list().back().call, "N0ABC");
    }
}

TEST_F(MheardTest, OneEntryPerCallAndPort) {
    hear("N1ABC>APRS:>a", 0);
    hear("N1ABC>APRS:>b", 1);
    // The third frame updates the existing entry for port 1 and moves it to the front; it does not
    // add another one. Call and port together identify an entry, and the SSID is part of the call.
    hear("N1ABC>APRS:>c", 0);
    EXPECT_EQ(view(), "N1ABC/1 N1ABC/2");
    EXPECT_NE(find_mheard("n1abc", 1), nullptr) << "calls compare without regard to case";
    EXPECT_EQ(find_mheard("N1ABC", 2), nullptr);
    EXPECT_EQ(find_mheard("N1ABC-1", 0), nullptr);
}

TEST_F(MheardTest, WhenIsTheLastTimeHeard) {
    hear("N1ABC>APRS:>a");
    // The test clock moves only when told to, so the time read after the frame is exactly the time
    // of the entry.
    std::time_t first = calendar_time();
    EXPECT_EQ(find_mheard("N1ABC", 0)->when, first);
    advance_fake_time(90);
    hear("N1ABC>APRS:>b");
    EXPECT_EQ(find_mheard("N1ABC", 0)->when, first + 90);
}

TEST_F(MheardTest, PositionsGiveDistanceAndBearing) {
    struct row {
        const char* legend;
        std::vector<std::string> lines;
        std::string data;
        int32_t distance;
        int bearing;
    };
    // A coordinate of exactly 0 in the frame counts as no position, even when the other one is
    // usable. For the class rows the distance is 1304: a maximum of 130 is stored as 1300 and is
    // too small, while 131 gives 1310 and holds it. The larger of the two classes decides.
    const row rows[] = {
        {"position known", STATION, SOUTH_WEST, 1304, 213},
        {"no station position", {"dx_level: all 0-1000 24"}, SOUTH_WEST, NO_DISTANCE, 0},
        {"station position 0, 0",
         {"digi_pos: 0000.00N 00000.00E", "dx_level: all 0-1000 24"},
         SOUTH_WEST,
         NO_DISTANCE,
         0},
        {"latitude exactly 0", STATION, "!0000.00N/00400.00E>", NO_DISTANCE, 0},
        {"longitude exactly 0", STATION, "!5130.00N/00000.00E>", NO_DISTANCE, 0},
        {"no position in the frame", STATION, ">status", NO_DISTANCE, 0},
        // The bearing is kept; the distance only within the port's classes.
        {"port without classes", {"digi_pos: 5230.00N 00500.00E"}, SOUTH_WEST, NO_DISTANCE, 213},
        {"beyond the largest class",
         {"digi_pos: 5230.00N 00500.00E", "dx_level: 1 0-100 24", "dx_level: 1 0-130 24"},
         SOUTH_WEST,
         NO_DISTANCE,
         213},
        {"within the largest class",
         {"digi_pos: 5230.00N 00500.00E", "dx_level: 1 0-100 24", "dx_level: 1 0-131 24"},
         SOUTH_WEST,
         1304,
         213},
    };
    for (const row& r : rows) {
        SetUp();
        read(r.lines);
        hear("N1ABC>APRS:" + r.data);
        const mheard_t* entry = find_mheard("N1ABC", 0);
        ASSERT_NE(entry, nullptr) << r.legend;
        EXPECT_EQ(entry->distance, r.distance) << r.legend;
        EXPECT_EQ(entry->bearing, r.bearing) << r.legend;
        TearDown();
    }
}

TEST_F(MheardTest, LaterFrameWithoutPositionKeepsDistanceAndBearing) {
    read(STATION);
    hear(std::string("N1ABC>APRS:") + SOUTH_WEST);
    hear("N1ABC>APRS:>status");
    // Latitude 0 makes this count as a frame without a position, so like the status text before
    // it, it must not overwrite what is known.
    hear("N1ABC>APRS:!0000.00N/00400.00E>");
    EXPECT_EQ(find_mheard("N1ABC", 0)->distance, 1304);
    EXPECT_EQ(find_mheard("N1ABC", 0)->bearing, 213);
    // A usable position replaces both values, even when the new distance is smaller.
    hear(std::string("N1ABC>APRS:") + WEST);
    EXPECT_EQ(find_mheard("N1ABC", 0)->distance, 676);
    EXPECT_EQ(find_mheard("N1ABC", 0)->bearing, 271);
}

TEST_F(MheardTest, WalkByPort) {
    digi_heard_size = 0;
    hear("N1A>APRS:>x", 0);
    hear("N2B>APRS:>x", 1);
    hear("N3C>APRS:>x", 0);
    hear("N4D>APRS:>x", 2);
    EXPECT_EQ(walk(ALL_PORTS), "N4D/3 N3C/1 N2B/2 N1A/1");
    EXPECT_EQ(walk(0), "N3C/1 N1A/1");
    EXPECT_EQ(walk(1), "N2B/2");
    EXPECT_EQ(walk(5), "");
    EXPECT_EQ(next_mheard(ALL_PORTS), nullptr) << "a finished walk stays at its end";

    // first_mheard starts over; the cursor is shared whatever the port.
    ASSERT_NE(first_mheard(ALL_PORTS), nullptr);
    // The first call returned N4D and left the cursor on N3C. Asking for port 1 therefore gives
    // N3C, and the walk over all ports goes on from there to N2B without starting again.
    mheard_t* second = next_mheard(0);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->call, "N3C");
    EXPECT_STREQ(next_mheard(ALL_PORTS)->call, "N2B");
}

TEST_F(MheardTest, WalkSurvivesChangesUnderItsCursor) {
    digi_heard_size = 0;
    for (const char* call : {"N1A", "N2B", "N3C", "N4D"}) hear(std::string(call) + ">APRS:>x");
    // N4D N3C N2B N1A: the cursor stands on N3C after the first entry.
    ASSERT_STREQ(first_mheard(ALL_PORTS)->call, "N4D");
    // Removes the very entry the cursor stands on, so the cursor has to step on to N2B first;
    // otherwise the next call would follow an entry that is no longer in the list.
    remove_mheard_call("N3C");
    EXPECT_STREQ(next_mheard(ALL_PORTS)->call, "N2B");
    // N1A is next: heard again, it moves to the front, out of this walk.
    hear("N1A>APRS:>again");
    // N1A was the last entry, so when it left its place the cursor moved to the end. It does not
    // follow N1A to the front, which would walk the list a second time.
    EXPECT_EQ(next_mheard(ALL_PORTS), nullptr);
    EXPECT_EQ(view(), "N1A/1 N4D/1 N2B/1");

    first_mheard(ALL_PORTS);
    // Clearing the list in the middle of a walk has to end that walk as well.
    remove_mheard();
    EXPECT_EQ(next_mheard(ALL_PORTS), nullptr);
}

TEST_F(MheardTest, RemoveOperationsKeepTheOrderOfTheRest) {
    struct row {
        const char* legend;
        void (*remove)();
        const char* expected;
    };
    // A call without SSID matches N1ABC on both ports, whatever its case, whereas "N1ABC-1"
    // matches neither of them. A removal that finds nothing leaves the list unchanged.
    const row rows[] = {
        {"by call, any port, any case", [] { remove_mheard_call("n1abc"); }, "N3C/2 N2B/1"},
        {"by call with SSID", [] { remove_mheard_call("N1ABC-1"); }, "N3C/2 N1ABC/2 N2B/1 N1ABC/1"},
        {"by port", [] { remove_mheard_port(1); }, "N2B/1 N1ABC/1"},
        {"port without entries", [] { remove_mheard_port(4); }, "N3C/2 N1ABC/2 N2B/1 N1ABC/1"},
        {"everything", [] { remove_mheard(); }, ""},
    };
    for (const row& r : rows) {
        mheard_reset();
        digi_heard_size = 0;
        hear("N1ABC>APRS:>x", 0);
        hear("N2B>APRS:>x", 0);
        hear("N1ABC>APRS:>x", 1);
        hear("N3C>APRS:>x", 1);
        r.remove();
        EXPECT_EQ(view(), r.expected) << r.legend;
    }
}

// lookup_mheard takes the entry out of the list and leaves it to the caller to put it back at the
// front. These checks make sure that an entry not put back is still not lost.
TEST_F(MheardTest, LookupHandsOutEntriesWithoutLosingAny) {
    hear("N1A>APRS:>x");
    hear("N2B>APRS:>x");
    mheard_t* entry = lookup_mheard("N1A", 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->call, "N1A");
    EXPECT_EQ(view(), "N2B/1") << "the entry handed out is out of the list";
    EXPECT_EQ(find_mheard("N1A", 0), nullptr);

    // Not put back by a frame: the next lookup puts it at the front first.
    mheard_t* fresh = lookup_mheard("N9Z", 3);
    ASSERT_NE(fresh, nullptr);
    EXPECT_STREQ(fresh->call, "N9Z");
    EXPECT_EQ(fresh->port, 3);
    EXPECT_EQ(fresh->distance, NO_DISTANCE);
    // N1A is back at the front because the second lookup returned it there, and N9Z is now the one
    // that is out.
    EXPECT_EQ(view(), "N1A/1 N2B/1");
    hear("N3C>APRS:>x");
    // Hearing N3C makes a lookup of its own, which first puts N9Z at the front; N3C then goes in
    // before it.
    EXPECT_EQ(view(), "N3C/1 N9Z/4 N1A/1 N2B/1");
}

}  // namespace
}  // namespace korvante

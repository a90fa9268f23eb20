// Traffic counters: every refusal of the engine lands on its own reason,
// repeated copies on the port they go out on, frames a disabled PTT holds
// back are not counted as sent, and the ring of the last frames keeps the
// newest TRAFFIC_RING_SIZE in order.
#include "driver/traffic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/timer.h"
#include "digi/digipeat.h"
#include "driver/mac.h"
#include "message/message.h"
#include "platform/tnc.h"
#include "sat/sat.h"
#include "station/dx.h"
#include "station/mheard.h"
#include "support/test_support.h"

namespace korvante::test {
namespace {

// The rule most cases share: a WIDE2-2 heard on port 1 goes out on port 1 again, replaced by the
// own call and WIDE2-1. Cases that expect a drop add a line in front of it or send a frame it does
// not match.
const char* const WIDE = "digipeat: 1 WIDE2-2 1 swap DIGI_CALL,WIDE2-1";

class TrafficTest : public KorvanteTest {
   protected:
    // Placeholders are swapped once the lines are in, as the rule above contains DIGI_CALL. The
    // console must stay empty, because a refused line would make a later "no_rule" count look
    // right for the wrong reason.
    void configure(const std::vector<std::string>& lines) {
        int line = 1;
        for (const std::string& text : lines) ini(text, line++);
        swap_digicall_digidest_digi();
        EXPECT_EQ(console(), "") << "configuration accepted";
    }
    // Hands the frame straight to the engine and does not pass through traffic_heard, so the heard
    // counter stays 0 and the expected texts hold the engine's decision alone.
    static void digipeat(const std::string& frame, int port = 0) {
        uidata_t received = heard(frame, port);
        do_digipeat(&received);
    }
};

// Every counter of a port that is not 0, as "name=value" words.
std::string nonzero(int port) {
    // The words come in a fixed order: heard, then the origins of sent frames, then the drop
    // reasons. Expected texts with several words must follow it, as "message=1 satellite=1" does.
    const traffic_port_t& c = traffic_port(port);
    std::string text;
    auto add = [&text](const std::string& name, int64_t value) {
        if (value == 0) return;
        if (!text.empty()) text += ' ';
        text += name + "=" + std::to_string(value);
    };
    add("heard", c.heard);
    for (int i = 0; i < TRAFFIC_ORIGIN_KINDS; ++i) add(traffic_origin_names[i], c.sent[i]);
    for (int i = 0; i < TRAFFIC_DROP_KINDS; ++i) add(traffic_drop_names[i], c.dropped[i]);
    return text;
}

// Comparing the full text of nonzero proves two things at once: the right counter moved, and no
// other one on port 1 did.
struct DropCase {
    const char* legend;
    std::vector<std::string> rules;
    std::string received;
    std::string counted;  // the only counter of port 1 that moved
};

TEST_F(TrafficTest, EachDecisionOfTheEngineCountsOnce) {
    const std::string long_info(200, 'x');
    // Most rows would be repeated but for one obstacle, which pins the reason. In the 3rd-party
    // row N2ABC is not in the frame's own path but in the header after "}". In the path_full row
    // the digiend rule does match D8, yet all 8 entries are taken and the own call cannot be
    // appended.
    const std::vector<DropCase> cases = {
        {"repeated", {WIDE}, "K1ABC>APRS,WIDE2-2:x", "repeated=1"},
        {"blocked originator", {"block: K1ABC", WIDE}, "K1ABC>APRS,WIDE2-2:x", "blocked_call=1"},
        {"own frame", {WIDE}, "N0DIG>APRS,WIDE2-2:x", "own_frame=1"},
        {"used digipeater blocked",
         {"via_block: N2ABC", "digipeat: 1 WIDE2-1 1"},
         "K1ABC>APRS,N2ABC*,WIDE2-1:x",
         "via_blocked=1"},
        {"blocked call in a 3rd-party header",
         {"via_block: N2ABC", WIDE},
         "K1ABC>APRS,WIDE2-2:}N3XYZ>APRS,TCPIP,N2ABC:x",
         "via_blocked=1"},
        {"destination not allowed",
         {"allow_to: 1 BEACON", WIDE},
         "K1ABC>APRS,WIDE2-2:x",
         "not_allowed=1"},
        {"originator not allowed",
         {"allow_from: 1 N0C*", WIDE},
         "K1ABC>APRS,WIDE2-2:x",
         "not_allowed=1"},
        {"no rule for the next hop", {WIDE}, "K1ABC>APRS,WIDE7-7:x", "no_rule=1"},
        {"no path and no digito rule", {WIDE}, "K1ABC>APRS:x", "no_rule=1"},
        {"path used up and no digiend rule", {WIDE}, "K1ABC>APRS,RELAY,WIDE2*:x", "no_rule=1"},
        {"no room for this station",
         {"digiend: 1 D8 1"},
         "K1ABC>APRS,D1,D2,D3,D4,D5,D6,D7,D8*:x",
         "path_full=1"},
        {"refused by the length limiter",
         {"kenwood_mode: 2", WIDE},
         "K1ABC>APRS,WIDE2-2:" + long_info,
         "too_long=1"},
    };
    for (const DropCase& c : cases) {
        // Counters add up until they are reset, so each row starts from a fresh fixture; without
        // it the second row would still show the first row's "repeated=1".
        SetUp();
        configure(c.rules);
        digipeat(c.received);
        EXPECT_EQ(nonzero(0), c.counted) << c.legend;
        TearDown();
    }
}

// The frame is heard on port 1 and goes out on 2 and 3. Each output port counts its copy, and the
// port it was heard on counts nothing.
TEST_F(TrafficTest, RepeatedCopiesCountOnTheirOutputPorts) {
    configure({"digipeat: 1 RELAY 2,3"});
    digipeat("K1ABC>APRS,RELAY:x");
    EXPECT_EQ(nonzero(0), "");
    EXPECT_EQ(nonzero(1), "repeated=1");
    EXPECT_EQ(nonzero(2), "repeated=1");
    // Its copy heard back through another digipeater is a duplicate,
    // counted where it was heard.
    digipeat("K1ABC>APRS,N1AAA*,RELAY:x");
    EXPECT_EQ(nonzero(0), "duplicate=1");
    EXPECT_EQ(nonzero(1), "repeated=1");
}

TEST_F(TrafficTest, DisabledTransmitterIsNotCountedAsSent) {
    configure({WIDE});
    // Bit 0 stands for port 1; the other bits stay set. The rule does match, but the frame is held
    // back at the transmitter, so it counts as transmit_off and enters neither the sent counters
    // nor the ring.
    digi_ptt_data = ~1;  // port 1 off
    digipeat("K1ABC>APRS,WIDE2-2:x");
    EXPECT_TRUE(tnc_memory_sent().empty());
    EXPECT_EQ(nonzero(0), "transmit_off=1");
    EXPECT_TRUE(traffic_last_frames().empty());
}

// This frame goes through the heard list, not the digipeat engine. The report that do_mheard sends
// must carry its own origin, both in the counter and in the ring.
TEST_F(TrafficTest, DxReportCountsAsDx) {
    configure({"digi_pos: 5230.00N 00500.00E", "dx_level: 1 0-1000 24", "dx_path: 1 APRS"});
    uidata_t received = heard("N1ABC>APRS:!5130.00N/00400.00E>");
    do_mheard(&received);
    ASSERT_EQ(tnc_memory_sent().size(), 1u);
    EXPECT_EQ(nonzero(0), "dx=1");
    ASSERT_EQ(traffic_last_frames().size(), 1u);
    EXPECT_TRUE(traffic_last_frames().front().sent);
    EXPECT_EQ(traffic_last_frames().front().origin, ORIGIN_DX);
}

TEST_F(TrafficTest, QueuedFramesCountAsTheirSenderSaid) {
    configure({"message_path: 1"});
    auto entry = std::make_unique<message_t>();  // as every message is queued
    std::snprintf(entry->message, sizeof entry->message, "%s", ":N1ABC    :hello");
    entry->port = 0;
    // The entry is moved into the queue and must not be used here afterwards. The kind of sender
    // has to stay with the queued frame, since counting happens when it is sent and not when it is
    // queued.
    send_message_data(NOACK, 0, std::move(entry));
    transmit_satobject(";AO-7     *111111z5230.00N/00500.00ES", 0);
    // Queued frames go out from do_messages when their time has come, so the clock moves one
    // second per pass, 21 passes in all, enough for both to leave.
    for (int second = 0; second <= 20; ++second) {
        do_messages();
        advance_fake_time(1);
    }
    EXPECT_EQ(tnc_memory_sent().size(), 2u);
    EXPECT_EQ(nonzero(0), "message=1 satellite=1");
}

// The names n24 and n6 follow from a ring of 20. 25 heard frames, n0 to n24, plus the own one make
// 26; the newest 20 are the own frame and n24 down to n6. One second lies between neighbours, so
// first and last are 19 seconds apart.
TEST_F(TrafficTest, RingKeepsTheNewestFramesFirst) {
    for (size_t i = 0; i < TRAFFIC_RING_SIZE + 5; ++i) {
        uidata_t frame = heard("K1ABC>APRS,WIDE2-1:>n" + std::to_string(i), 1);
        traffic_heard(&frame);
        advance_fake_time(1);
    }
    uidata_t own = heard("N0DIG>APRS,RELAY*:>mine", 2);
    own.distance = LOCAL;
    traffic_sent(ORIGIN_BEACON, &own);

    const auto& ring = traffic_last_frames();
    ASSERT_EQ(ring.size(), TRAFFIC_RING_SIZE);
    EXPECT_TRUE(ring[0].sent);
    EXPECT_EQ(ring[0].origin, ORIGIN_BEACON);
    EXPECT_EQ(ring[0].port, 2);
    EXPECT_EQ(ring[0].monitor, "N0DIG>APRS,RELAY*:>mine");
    EXPECT_FALSE(ring[1].sent);
    EXPECT_EQ(ring[1].port, 1);
    EXPECT_EQ(ring[1].monitor, "K1ABC>APRS,WIDE2-1:>n24");
    EXPECT_EQ(ring[0].when - ring.back().when, static_cast<std::time_t>(TRAFFIC_RING_SIZE - 1));
    EXPECT_EQ(ring.back().monitor, "K1ABC>APRS,WIDE2-1:>n6");
    // The counters do not depend on the ring: all 25 frames are counted, including those the ring
    // has already pushed out.
    EXPECT_EQ(traffic_port(1).heard, static_cast<int64_t>(TRAFFIC_RING_SIZE + 5));
    EXPECT_EQ(traffic_port(2).sent[ORIGIN_BEACON], 1);
}

TEST_F(TrafficTest, PortsOutOfRangeAreIgnored) {
    uidata_t frame = heard("K1ABC>APRS:>x");
    // MAX_PORTS is the first number past the last port, as ports count from 0. The calls below try
    // both ends of the port range and, on a valid port, a reason one past the last. Nothing may be
    // counted or enter the ring.
    frame.port = MAX_PORTS;
    traffic_heard(&frame);
    traffic_sent(ORIGIN_BEACON, &frame);
    traffic_dropped(-1, DROP_DUPLICATE);
    traffic_dropped(0, static_cast<traffic_drop_t>(TRAFFIC_DROP_KINDS));
    EXPECT_TRUE(traffic_last_frames().empty());
    for (int port = 0; port < MAX_PORTS; ++port) EXPECT_EQ(nonzero(port), "") << port;
    EXPECT_EQ(traffic_port(MAX_PORTS).heard, 0);
}

TEST_F(TrafficTest, ResetClearsAndRestartsTheUptime) {
    uidata_t frame = heard("K1ABC>APRS:>x");
    traffic_heard(&frame);
    // Moves the clock so that the new start time differs from the old one; at the same second a
    // reset that forgot the uptime would pass unnoticed.
    advance_fake_time(100);
    const std::time_t before = traffic_started();
    traffic_reset();
    EXPECT_EQ(traffic_started(), before + 100);
    EXPECT_EQ(nonzero(0), "");
    EXPECT_TRUE(traffic_last_frames().empty());
}

}  // namespace
}  // namespace korvante::test

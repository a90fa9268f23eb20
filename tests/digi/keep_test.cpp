/*
 * Tests of the memory that tells a repeated packet from a new one. A monitor-style line goes
 * through heard() to become a uidata_t, a keep function enters it, and a lookup answers 1 for new,
 * 0 for old and 2 for old but heard straight from its originator. Time is the fake clock, moved
 * with at(). Expired items are freed by the lookup and not by keep_count(), so the tables that
 * cross an expiry run in rising time and read the count afterwards.
 */
#include "digi/keep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/settings.h"
#include "core/timer.h"
#include "output/output.h"
#include "support/test_support.h"

namespace korvante {
namespace {

using test::heard;
using test::KorvanteTest;

class KeepTest : public KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        // Read after the base SetUp, so the start is the clock as the base fixture leaves it.
        start_ = calendar_time();
    }
    // Move the fake clock to `seconds` after the start of the test.
    void at(long seconds) { set_fake_time(start_ + seconds); }

    // Offsets given to at() count from here and do not add up: at(200) followed by at(300) stands
    // at 300 s, not 500 s.
    std::time_t start_ = 0;
};

// Heard straight from N1AAA (first entry not used, so LOCAL) and the same
// packet back via another digipeater (REMOTE).
const char* const DIRECT = "N1AAA>APRS,WIDE2-2:!5230.50N/00455.00E>";
const char* const VIA_OTHER = "N1AAA>APRS,N2ABC*,WIDE2-1:!5230.50N/00455.00E>";

// The length comes from strlen, so the terminating NUL is not part of the sum. The empty string
// covers length zero, where no byte is read and the result must be 0x0000.
TEST(Crc16, CheckValues) {
    struct row {
        const char* text;
        uint16_t crc;
    };
    const row rows[] = {{"123456789", 0x906E}, {"abc", 0x9E25}, {"", 0x0000}};
    for (const row& r : rows) EXPECT_EQ(calc_crc16(r.text, std::strlen(r.text)), r.crc) << r.text;
}

TEST_F(KeepTest, RepeatWithinKeepTimeIsOld) {
    uidata_t sent = heard(DIRECT);
    ASSERT_EQ(sent.distance, LOCAL);
    ASSERT_EQ(heard(VIA_OTHER).distance, REMOTE);
    // A lookup alone enters nothing; the packet becomes old only through keep_old_data().
    EXPECT_EQ(is_new_data(&sent), 1);
    keep_old_data(&sent);  // 10:00:00, kept for 300 s
    EXPECT_EQ(keep_count(OLD_DATA), 1U);

    struct row {
        const char* legend;
        long at;
        const char* frame;
        int expected;
    };
    // The keep time is exclusive at its end: entered at 0 s for 300 s, the item is still found at
    // 299 s and gone at exactly 300 s. The row at 301 s is new again because the lookup at 300 s
    // did not store the frame it was asked about.
    const row rows[] = {
        {"10:03 via another digipeater", 180, VIA_OTHER, 0},
        {"10:03 straight from the originator", 180, DIRECT, 2},
        {"10:04:59 via another digipeater", 299, VIA_OTHER, 0},
        {"10:05:00, keep time run out", 300, VIA_OTHER, 1},
        {"10:05:01", 301, VIA_OTHER, 1},
    };
    for (const row& r : rows) {
        at(r.at);
        uidata_t frame = heard(r.frame);
        EXPECT_EQ(is_new_data(&frame), r.expected) << r.legend;
    }
    EXPECT_EQ(keep_count(OLD_DATA), 0U) << "the expired item was freed by the test";
}

TEST_F(KeepTest, IdentityIsOriginatorAndContent) {
    uidata_t sent = heard("N1AAA-1>APRS,WIDE2-1:>status");
    keep_old_data(&sent);
    struct row {
        const char* legend;
        const char* frame;
        int expected;
    };
    // The key is the source call with its SSID plus the data, while destination and path are left
    // out. A digipeater rewrites the path, so including it would make each repeated copy look new.
    // The last row matches the kept item too, but answers 2 because no path entry was used.
    const row rows[] = {
        {"same packet back", "N1AAA-1>APRS,N2ABC*,WIDE2-1:>status", 0},
        {"other SSID", "N1AAA-2>APRS,N2ABC*:>status", 1},
        {"no SSID", "N1AAA>APRS,N2ABC*:>status", 1},
        {"other destination", "N1AAA-1>CQ,N2ABC*:>status", 0},
        {"other path", "N1AAA-1>APRS,RELAY*,WIDE*,TRACE3-1:>status", 0},
        {"other data", "N1AAA-1>APRS,N2ABC*:>status!", 1},
        {"heard straight from the originator", "N1AAA-1>APRS:>status", 2},
    };
    for (const row& r : rows) {
        uidata_t frame = heard(r.frame);
        EXPECT_EQ(is_new_data(&frame), r.expected) << r.legend;
    }
}

// Mic-E packets carry the latitude in the destination call, so for them it has to count as
// content: T2SP0W and T2SP1W are different positions with the same data. The SSID of that
// destination is left out, since it can change on the way.
TEST_F(KeepTest, MicEDestinationWithoutSsidIsPartOfTheContent) {
    struct row {
        const char* legend;
        const char* frame;  // {t}: the first data byte
        int expected;
    };
    // Kept: N1AAA>T2SP0W,N2ABC*:{t}c51l!?>/
    const row rows[] = {
        {"the same position back", "N1AAA>T2SP0W,N3DEF*,WIDE2-1:{t}c51l!?>/", 0},
        {"the destination's SSID rewritten", "N1AAA>T2SP0W-2,N3DEF*:{t}c51l!?>/", 0},
        {"another latitude", "N1AAA>T2SP1W,N3DEF*:{t}c51l!?>/", 1},
        {"another latitude with an SSID", "N1AAA>T2SP1W-2,N3DEF*:{t}c51l!?>/", 1},
        {"another station", "N1AAB>T2SP0W,N3DEF*:{t}c51l!?>/", 1},
        {"heard straight from the originator", "N1AAA>T2SP0W-1:{t}c51l!?>/", 2},
    };
    auto with_type = [](std::string text, const std::string& type) {
        // Replaces the three characters of the placeholder. A frame without it makes find() return
        // npos, and replace() then throws.
        return text.replace(text.find("{t}"), 3, type);
    };
    for (const char* type : {"<0x1C>", "<0x1D>", "'", "`"}) {
        // Each type starts with an empty memory, so a match can only come from the frame kept with
        // the same type byte.
        keep_reset();
        uidata_t kept = heard(with_type("N1AAA>T2SP0W,N2ABC*:{t}c51l!?>/", type));
        keep_old_data(&kept);
        for (const row& r : rows) {
            uidata_t frame = heard(with_type(r.frame, type));
            EXPECT_EQ(is_new_data(&frame), r.expected) << r.legend << ", type " << type;
        }
    }
    // Data of other kinds: the destination never counts.
    keep_reset();
    // Same calls and data, but '!' as the first byte is not one of the four types above, so the
    // changed destination still gives an old packet.
    uidata_t kept = heard("N1AAA>T2SP0W,N2ABC*:!c51l!?>/");
    keep_old_data(&kept);
    uidata_t other_destination = heard("N1AAA>T2SP1W,N3DEF*:!c51l!?>/");
    EXPECT_EQ(is_new_data(&other_destination), 0);
}

// Many packets, entered over time: every one is found until its own time
// runs out, however often the memory has grown meanwhile.
TEST_F(KeepTest, EveryItemFoundWhileTheMemoryGrows) {
    // 20000 packets at 100 per second are entered within 200 s, which is below the keep time of
    // 300 s. Nothing expires while filling, and the count afterwards must be the full number.
    constexpr int PACKETS = 20000;
    constexpr int PER_SECOND = 100;
    auto packet = [](int n) {
        // Calls repeat over the run, but the number in the text makes each packet's content
        // unique, so no packet is taken for an earlier one.
        return heard("N" + std::to_string(n % 977) + "AA-" + std::to_string(n % 16) +
                     ">APRS,N2ABC*:>packet " + std::to_string(n));
    };
    for (int n = 0; n < PACKETS; ++n) {
        at(n / PER_SECOND);
        uidata_t frame = packet(n);
        ASSERT_EQ(is_new_data(&frame), 1) << n;
        keep_old_data(&frame);
    }
    EXPECT_EQ(keep_count(OLD_DATA), static_cast<size_t>(PACKETS));
    // Entered at n / 100 seconds, kept 300 s: at 300 s the first 30 seconds'
    // worth have run out.
    at(300 + 30);
    int found = 0;
    for (int n = 0; n < PACKETS; ++n) {
        uidata_t frame = packet(n);
        // At 330 s an item entered in second s is gone when s + 300 <= 330, so seconds 0 to 30 are
        // out: 31 seconds of 100 packets. Packet 3099, entered at 30 s, is new again; packet 3100,
        // entered at 31 s, is still old.
        const int expected = n < 31 * PER_SECOND ? 1 : 0;
        if (is_new_data(&frame) == expected) ++found;
    }
    EXPECT_EQ(found, PACKETS);
    EXPECT_EQ(keep_count(OLD_DATA), static_cast<size_t>(PACKETS - 31 * PER_SECOND));
}

TEST_F(KeepTest, OwnCallInUsedPathIsOld) {
    struct row {
        const char* legend;
        const char* frame;
        int expected;
    };
    // Nothing has been kept here, so a 0 comes from the path alone: a packet this station has
    // already repeated must not be repeated again. The asterisk marks the last used entry, and
    // those before it count as used too. The SSID must match, so N0DIG-1 is another station.
    const row rows[] = {
        {"first entry, used", "N1AAA>APRS,N0DIG*,WIDE2-1:x", 0},
        {"second entry, used", "N1AAA>APRS,RELAY,N0DIG*:x", 0},
        {"not used yet", "N1AAA>APRS,RELAY,N0DIG:x", 1},
        {"other SSID of the own call", "N1AAA>APRS,N0DIG-1*:x", 1},
    };
    for (const row& r : rows) {
        uidata_t frame = heard(r.frame);
        EXPECT_EQ(is_new_data(&frame), r.expected) << r.legend;
    }

    // The walk stops at the first entry that is not used.
    uidata_t frame = heard("N1AAA>APRS,RELAY,N0DIG*:x");
    // Leaves the first entry without its used mark while N0DIG behind it keeps its own. The walk
    // ends at RELAY and never reaches the own call, so the frame is new.
    frame.digi_flags[0] = RESERVED_BITS;
    EXPECT_EQ(is_new_data(&frame), 1);
    EXPECT_EQ(keep_count(OLD_DATA), 0U);
}

TEST_F(KeepTest, DataPrefixKeepsForShortTime) {
    // A set of characters, not a string to match: data starting with either 'T' or '#' gets the
    // short keep time.
    digi_data_prefix = "T#";
    set_verbose();
    uidata_t telemetry = heard("N1AAA>APRS,N2ABC*:T#001,100,200,000,000,000,00000000");
    uidata_t position = heard("N1AAA>APRS,N2ABC*:!5230.50N/00455.00E>");
    uidata_t empty = heard("N1AAA>APRS,N2ABC*:");
    ASSERT_EQ(empty.size, 0);
    empty.data[0] = 'T';  // a stale byte beyond the field is not its first character
    keep_old_data(&telemetry);
    EXPECT_EQ(console(),
              "First character of data found in 'data_prefix:' array, keep for shorter time\r\n");
    keep_old_data(&position);
    keep_old_data(&empty);
    // Reading console() also empties it, so this sees only what the last two calls printed.
    EXPECT_EQ(console(), "") << "neither a position nor an empty field is in the set";

    struct row {
        const char* legend;
        long at;
        const uidata_t* frame;
        int expected;
    };
    // The short time is 10 s with the same exclusive end: found at 9 s, gone at 10 s. The position
    // and the empty field stay for the normal 300 s.
    const row rows[] = {
        {"telemetry at 9 s", 9, &telemetry, 0},   {"telemetry at 10 s", 10, &telemetry, 1},
        {"position at 10 s", 10, &position, 0},   {"empty field at 299 s", 299, &empty, 0},
        {"position at 300 s", 300, &position, 1}, {"empty field at 300 s", 300, &empty, 1},
    };
    for (const row& r : rows) {
        at(r.at);
        EXPECT_EQ(is_new_data(r.frame), r.expected) << r.legend;
    }
}

TEST_F(KeepTest, KeepTimeZeroOrNegativeRemembersNothing) {
    uidata_t frame = heard(VIA_OTHER);
    // Zero and negative differ inside: zero enters nothing, while -5 stores an item whose time has
    // already passed. That item counts as 1 until the next lookup frees it, and it is not reported
    // as old.
    digi_keep_time = 0;
    keep_old_data(&frame);
    EXPECT_EQ(keep_count(OLD_DATA), 0U);
    EXPECT_EQ(is_new_data(&frame), 1);

    digi_keep_time = -5;  // entered already expired
    keep_old_data(&frame);
    EXPECT_EQ(keep_count(OLD_DATA), 1U);
    EXPECT_EQ(is_new_data(&frame), 1);
    EXPECT_EQ(keep_count(OLD_DATA), 0U);
    EXPECT_EQ(console(), "");
}

TEST_F(KeepTest, EnteredTwiceExpiresTwice) {
    uidata_t frame = heard(VIA_OTHER);
    keep_old_data(&frame);  // until 300 s
    at(200);
    keep_old_data(&frame);  // until 500 s, the first item is not refreshed
    EXPECT_EQ(keep_count(OLD_DATA), 2U);
    at(300);
    EXPECT_EQ(is_new_data(&frame), 0);
    // The lookup answered old because of the second item, and freed the expired first one on the
    // way.
    EXPECT_EQ(keep_count(OLD_DATA), 1U);
    at(500);
    EXPECT_EQ(is_new_data(&frame), 1);
    EXPECT_EQ(keep_count(OLD_DATA), 0U);
}

TEST_F(KeepTest, OnlyUiFramesAreKept) {
    set_verbose();
    struct row {
        const char* legend;
        uint8_t primitive;
        size_t kept;
        std::string said;
    };
    // The poll bit does not matter for being a UI frame, so CTRL_UI with CTRL_PF is kept like
    // plain CTRL_UI. Other control bytes are refused, with a message when verbose.
    const row rows[] = {
        {"UI", CTRL_UI, 1, ""},
        {"UI with poll bit", CTRL_UI | CTRL_PF, 1, ""},
        {"I frame", 0x00, 0, "Not UI data, don't keep\r\n"},
        {"SABM", 0x2F, 0, "Not UI data, don't keep\r\n"},
    };
    for (const row& r : rows) {
        keep_reset();
        uidata_t frame = heard(VIA_OTHER);
        // The control byte is set by hand, so all rows share the same call, path and data and
        // differ only in the frame type.
        frame.primitive = r.primitive;
        keep_old_data(&frame);
        EXPECT_EQ(keep_count(OLD_DATA), r.kept) << r.legend;
        EXPECT_EQ(console(), r.said) << r.legend;
    }
}

TEST_F(KeepTest, MessageMemoryIsSeparate) {
    const char* const query = "?APRSP";
    uidata_t from = heard("N1AAA>N0DIG,N2ABC*::N0DIG    :?APRSP{1");
    EXPECT_EQ(is_new_message(query, &from), 1);
    keep_old_message(query, &from);
    EXPECT_EQ(keep_count(OLD_MESSAGE), 1U);
    EXPECT_EQ(keep_count(OLD_DATA), 0U);

    uidata_t direct = heard("N1AAA>N0DIG::N0DIG    :?APRSP{2");
    uidata_t other = heard("N2BBB>N0DIG::N0DIG    :?APRSP{1");
    uidata_t as_data = heard("N1AAA>APRS,N2ABC*:?APRSP");
    struct row {
        const char* legend;
        long at;
        const char* text;
        const uidata_t* frame;
        int expected;
    };
    // The key is the station and the text passed in, not the frame's data: "direct" carries {2
    // where the kept one carried {1 and still matches. This memory lasts 900 s, gone at exactly
    // 900 s. A caller must test for 1 to find a new message, since 2 also means a repeat.
    const row rows[] = {
        {"repeat via digipeater", 60, query, &from, 0},
        {"repeat heard directly is not new either", 60, query, &direct, 2},
        {"other station", 60, query, &other, 1},
        {"other text", 60, "?APRSM", &from, 1},
        {"at 899 s", 899, query, &from, 0},
        {"at 900 s", 900, query, &from, 1},
    };
    for (const row& r : rows) {
        at(r.at);
        EXPECT_EQ(is_new_message(r.text, r.frame), r.expected) << r.legend;
    }
    EXPECT_EQ(is_new_data(&as_data), 1) << "the data memory never saw the text";
}

}  // namespace
}  // namespace korvante

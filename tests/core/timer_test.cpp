#include "core/timer.h"

#include <cstdlib>

#include "support/test_support.h"

namespace korvante {
namespace {

class TimerTest : public test::KorvanteTest {};

// The program sets TZ once at start-up and re-reads it; so do the tests.
void use_zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

TEST_F(TimerTest, StartTimerElapsesAfterItsSeconds) {
    struct timer_case {
        int16_t seconds;
        long wait;
        int elapsed;
    };
    const timer_case cases[] = {{0, 0, 1},   {-5, 0, 1},        {10, 9, 0},
                                {10, 10, 1}, {32767, 32766, 0}, {32767, 32767, 1}};
    for (const timer_case& c : cases) {
        set_fake_time(1797760800);
        digi_timer_t tm;
        start_timer(&tm, c.seconds);
        advance_fake_time(c.wait);
        EXPECT_EQ(is_elapsed(&tm), c.elapsed) << c.seconds << " s after " << c.wait << " s";
    }
}

TEST_F(TimerTest, ClearTimerElapsesAtOnce) {
    digi_timer_t tm;
    start_timer(&tm, 100);
    clear_timer(&tm);
    EXPECT_EQ(is_elapsed(&tm), 1);
}

// The scale is local time; a UTC moment still elapses on the UTC second.
TEST_F(TimerTest, UtcTimerIgnoresTheZone) {
    for (const char* zone : {"UTC", "UTC-5:30", "UTC+8"}) {
        use_zone(zone);
        digi_timer_t tm;
        start_utc_timer(&tm, static_cast<uint32_t>(calendar_time() + 60));
        advance_fake_time(59);
        EXPECT_EQ(is_elapsed(&tm), 0) << zone;
        advance_fake_time(1);
        EXPECT_EQ(is_elapsed(&tm), 1) << zone;
    }
    use_zone("UTC");
}

TEST_F(TimerTest, ScaleFollowsTheZoneOffsetAndDaylightSaving) {
    use_zone("UTC-2");
    uint32_t east = my_time();
    use_zone("UTC");
    EXPECT_EQ(east - my_time(), 7200u);
    // Central Europe: summer time begins 2026-03-29 01:00 UTC.
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    set_fake_time(1774745940);  // 00:59 UTC, 01:59 CET
    digi_timer_t tm;
    start_timer(&tm, 1800);  // due at 02:29 local on the old scale
    advance_fake_time(60);   // 03:00 CEST: the scale jumps an hour ahead
    EXPECT_EQ(is_elapsed(&tm), 1);
    use_zone("UTC");
}

}  // namespace
}  // namespace korvante

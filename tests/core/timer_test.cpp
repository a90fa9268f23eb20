#include "core/timer.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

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

// Intervals count on the monotonic scale: neither the zone nor a change of
// daylight saving time moves them (the scale does not jump an hour).
TEST_F(TimerTest, IntervalsIgnoreTheZoneAndDaylightSaving) {
    use_zone("UTC-2");
    const uint32_t east = my_time();
    use_zone("UTC");
    EXPECT_EQ(my_time(), east);
    // Central Europe: summer time begins 2026-03-29 01:00 UTC.
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    set_fake_time(1774745940);  // 00:59 UTC, 01:59 CET
    digi_timer_t tm;
    start_timer(&tm, 1800);
    advance_fake_time(60);  // 03:00 CEST
    EXPECT_EQ(is_elapsed(&tm), 0) << "summer time began";
    advance_fake_time(1739);
    EXPECT_EQ(is_elapsed(&tm), 0);
    advance_fake_time(1);
    EXPECT_EQ(is_elapsed(&tm), 1) << "30 minutes later";
    use_zone("UTC");
}

TEST_F(TimerTest, ZeroedTimerHasElapsed) {
    const digi_timer_t tm = 0;
    EXPECT_EQ(is_elapsed(&tm), 1);
    EXPECT_LT(timer_left(&tm), 0);
}

// Setting the wall clock: an interval timer keeps counting its seconds; a
// wall alarm elapses when the calendar reaches its moment, wherever it is
// set meanwhile.
TEST_F(TimerTest, WallStepsMoveAlarmsButNotIntervals) {
    constexpr std::time_t START = 1797760800;  // 2026-12-20 10:00:00 UTC
    struct step_case {
        const char* legend;
        long step;           // wall clock moved 5 s after the timers were set
        long alarm_elapses;  // seconds after setting, on the monotonic clock
    };
    constexpr long DECADES_LATER = 0;  // not within the test
    const step_case cases[] = {
        {"no step", 0, 600},
        {"back to 1970", -static_cast<long>(START) + 5, DECADES_LATER},
        {"back one hour", -3600, 4200},
        {"forward five hours", 5 * 3600, 5},
        {"forward nine minutes", 540, 60},
        {"NTP correction forward", 3, 597},
        {"NTP correction back", -3, 603},
    };
    for (const step_case& c : cases) {
        clear_fake_time();  // a fresh pair of clocks
        set_fake_time(START);
        digi_timer_t interval;
        digi_timer_t alarm;
        start_timer(&interval, 600);
        start_utc_timer(&alarm, static_cast<uint32_t>(START + 600));
        advance_fake_time(5);
        step_fake_wall_time(c.step);
        EXPECT_EQ(timer_left(&interval), 595) << c.legend;
        EXPECT_EQ(timer_left(&alarm), 595 - c.step) << c.legend;
        const bool later = c.alarm_elapses == DECADES_LATER;
        if (!later) {
            EXPECT_EQ(timer_due(alarm), my_time() + static_cast<uint32_t>(timer_left(&alarm)))
                << c.legend;
        }
        long checks[] = {later ? 1 : c.alarm_elapses - 1, later ? 1 : c.alarm_elapses, 599, 600};
        std::sort(std::begin(checks), std::end(checks));
        long at = 5;
        for (long check : checks) {
            if (check < at) continue;
            advance_fake_time(check - at);
            at = check;
            EXPECT_EQ(is_elapsed(&interval), at >= 600 ? 1 : 0) << c.legend << " at " << at;
            EXPECT_EQ(is_elapsed(&alarm), !later && at >= c.alarm_elapses ? 1 : 0)
                << c.legend << " at " << at;
        }
    }
}

// An alarm keeps its UTC moment through several steps in both directions.
TEST_F(TimerTest, AlarmSurvivesManySteps) {
    const std::time_t moment = calendar_time() + 900;
    digi_timer_t alarm;
    start_utc_timer(&alarm, static_cast<uint32_t>(moment));
    const long steps[] = {-1797760800, 3600, -7200, 1797760800, 86400, -86400 - 3600, 60};
    for (long step : steps) {
        step_fake_wall_time(step);
        advance_fake_time(1);
        EXPECT_EQ(timer_left(&alarm), static_cast<long>(moment - calendar_time())) << step;
        EXPECT_EQ(is_elapsed(&alarm), calendar_time() >= moment ? 1 : 0) << step;
    }
}

TEST_F(TimerTest, FarAlarmsAreSetAtTheirReach) {
    digi_timer_t alarm;
    start_utc_timer(&alarm, static_cast<uint32_t>(calendar_time() + 10L * 365 * 86400));
    EXPECT_EQ(timer_left(&alarm), WALL_ALARM_REACH);
    start_utc_timer(&alarm, static_cast<uint32_t>(calendar_time() - 3600));
    EXPECT_EQ(timer_left(&alarm), -3600) << "a past moment has elapsed that long ago";
    EXPECT_EQ(is_elapsed(&alarm), 1);
    advance_fake_time(2L * 365 * 86400);
    EXPECT_EQ(is_elapsed(&alarm), 1) << "and stays elapsed for years";
}

// Whether a step has moved an hourly alarm off its schedule.
TEST_F(TimerTest, SteppedOffAnHourlySchedule) {
    constexpr long HOUR = 3600;
    struct stepped_case {
        const char* legend;
        long before;  // seconds run before the step; the alarm is due at 900
        long step;
        int stepped_off;
    };
    const stepped_case cases[] = {
        {"no step, on time", 900, 0, 0},
        {"no step, an hour late", 900 + HOUR, 0, 0},
        {"NTP back", 100, -3, 0},
        {"NTP forward over the moment", 899, 3, 0},
        {"forward, 59 s overdue", 100, 859, 0},
        {"forward, 60 s overdue", 100, 860, 1},
        {"forward five hours", 100, 5 * HOUR, 1},
        {"back, still within the hour", 100, -2000, 0},
        {"back, more than an hour ahead", 100, -3000, 1},
        {"back to 1970", 100, -1797760800, 1},
    };
    for (const stepped_case& c : cases) {
        clear_fake_time();
        set_fake_time(1797760800);
        digi_timer_t alarm;
        start_utc_timer(&alarm, static_cast<uint32_t>(calendar_time() + 900));
        advance_fake_time(c.before);
        step_fake_wall_time(c.step);
        EXPECT_EQ(is_stepped_off(&alarm, HOUR), c.stepped_off) << c.legend;
        // Set anew after the step, it is on the schedule again.
        start_utc_timer(&alarm, static_cast<uint32_t>(calendar_time() + 900));
        EXPECT_EQ(is_stepped_off(&alarm, HOUR), 0) << c.legend;
    }
    digi_timer_t interval;
    start_timer(&interval, 10);
    step_fake_wall_time(-5 * HOUR);
    EXPECT_EQ(is_stepped_off(&interval, HOUR), 0) << "intervals are never off";
}

// Due times of both kinds on one scale: the earliest is the smallest.
TEST_F(TimerTest, DueTimesOfBothKindsCompare) {
    digi_timer_t interval;
    digi_timer_t alarm;
    start_timer(&interval, 300);
    start_utc_timer(&alarm, static_cast<uint32_t>(calendar_time() + 200));
    EXPECT_EQ(timer_due(interval), my_time() + 300);
    EXPECT_EQ(timer_due(alarm), my_time() + 200);
    step_fake_wall_time(-150);  // the alarm is now 350 s ahead
    EXPECT_LT(timer_due(interval), timer_due(alarm));
    EXPECT_EQ(timer_due(alarm), my_time() + 350);
    step_fake_wall_time(400);  // and 50 s past
    EXPECT_EQ(timer_due(alarm), my_time() - 50);
}

TEST_F(TimerTest, FakeClockTicksOnWholeSeconds) {
    EXPECT_EQ(ms_to_next_tick(), 1000);
    clear_fake_time();
    const int ms = ms_to_next_tick();
    EXPECT_GE(ms, 1);
    EXPECT_LE(ms, 1000);
}

}  // namespace
}  // namespace korvante

// How long the main loop sleeps when nothing is at hand.
#include "app/wait.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvante {
namespace {

constexpr digi_timer_t NOW = 1'797'760'800;  // a whole second of the timer scale

TEST(WaitMs, UntilTheSecondTheEarliestTimerElapses) {
    struct row {
        const char* legend;
        std::vector<digi_timer_t> dues;
        int ms_to_next_second;
        int other_ms;
        int expected;
    };
    const int margin = WAIT_MARGIN_MS;
    const row rows[] = {
        {"nothing due: a look round once a minute", {}, 400, -1, WAIT_LONGEST_MS},
        {"due now", {NOW}, 400, -1, 0},
        {"due in the past", {NOW - 30}, 400, -1, 0},
        {"an elapsed timer among later ones", {NOW + 90, NOW - 1, NOW + 5}, 400, -1, 0},
        {"due at the next second", {NOW + 1}, 400, -1, 400 + margin},
        {"due in 5 s: the turn to that second", {NOW + 5}, 400, -1, 4 * 1000 + 400 + margin},
        {"the earliest of several", {NOW + 50, NOW + 3, NOW + 20}, 1000, -1, 3000 + margin},
        {"just before the turn of a second", {NOW + 2}, 1, -1, 1000 + 1 + margin},
        {"due in 59 s", {NOW + 59}, 1000, -1, 59'000 + margin},
        {"due beyond a minute: the minute", {NOW + 600}, 400, -1, WAIT_LONGEST_MS},
        {"due hours ahead", {NOW + 32767}, 400, -1, WAIT_LONGEST_MS},
        {"a binding's retry sooner than the timer", {NOW + 5}, 400, 1200, 1200},
        {"a binding's retry later than the timer", {NOW + 1}, 400, 4999, 400 + margin},
        {"only a binding's replay frame", {}, 400, 250, 250},
        {"a binding with work due now", {NOW + 8}, 400, 0, 0},
        {"a binding's wait beyond a minute", {}, 400, 3'600'000, WAIT_LONGEST_MS},
    };
    for (const row& r : rows)
        EXPECT_EQ(wait_ms(r.dues, NOW, r.ms_to_next_second, r.other_ms), r.expected) << r.legend;
}

// The timer scale compares unsigned, as is_elapsed does: near the top of
// the range a due time is still ahead of now, not behind it.
TEST(WaitMs, ComparesAsTimersDo) {
    const digi_timer_t high = 0xFFFF'FFF0u;
    const std::vector<digi_timer_t> ahead = {high + 3};
    EXPECT_EQ(wait_ms(ahead, high, 1000, -1), 3000 + WAIT_MARGIN_MS);
    const std::vector<digi_timer_t> behind = {high - 3};
    EXPECT_EQ(wait_ms(behind, high, 1000, -1), 0);
}

}  // namespace
}  // namespace korvante

// Cost of one look at the clock on the real clocks: every pass asks each
// job's timer, and each frame's duplicate test reads the timer scale.
// Interval timers and wall alarms are asked alike; my_time() and
// calendar_time() each read both clocks to notice steps of the wall clock.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/timer.h"

namespace {

using namespace korvante;

void BM_my_time(benchmark::State& state) {
    clear_fake_time();
    for (auto _ : state) benchmark::DoNotOptimize(my_time());
}
BENCHMARK(BM_my_time);

void BM_calendar_time(benchmark::State& state) {
    clear_fake_time();
    for (auto _ : state) benchmark::DoNotOptimize(calendar_time());
}
BENCHMARK(BM_calendar_time);

void BM_is_elapsed_interval(benchmark::State& state) {
    clear_fake_time();
    digi_timer_t tm;
    start_timer(&tm, 600);
    for (auto _ : state) benchmark::DoNotOptimize(is_elapsed(&tm));
}
BENCHMARK(BM_is_elapsed_interval);

void BM_is_elapsed_wall_alarm(benchmark::State& state) {
    clear_fake_time();
    digi_timer_t tm;
    start_utc_timer(&tm, static_cast<uint32_t>(calendar_time() + 600));
    for (auto _ : state) benchmark::DoNotOptimize(is_elapsed(&tm));
}
BENCHMARK(BM_is_elapsed_wall_alarm);

}  // namespace

// Cost of the duplicate test and entry per received frame, with the frame
// data memory held at a steady 100, 10,000 or 100,000 items, and the
// slowest single frame while the memory grows.
//
// Each frame is new: is_new_data (expiry plus lookup) then keep_old_data.
// Items are kept KEEP_SECONDS; the fake clock moves on one second every
// items/KEEP_SECONDS frames, so as many items expire as are entered and
// the memory stays at its size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "core/settings.h"
#include "core/timer.h"
#include "digi/keep.h"

namespace {

using namespace korvante;

constexpr std::time_t BENCH_START = 1797760800;
constexpr int KEEP_SECONDS = 100;
constexpr int ORIGINATORS = 1000;

uidata_t frame_number(long n) {
    uidata_t frame{};
    frame.distance = REMOTE;
    frame.primitive = CTRL_UI;
    frame.pid = PID_NO_L3;
    std::snprintf(frame.originator, CALL_SIZE, "N%ldAB", n % ORIGINATORS);
    std::strcpy(frame.destination, "APRS");
    frame.ndigi = 1;
    std::strcpy(frame.digipeater[0], "WIDE2-1");
    frame.digi_flags[0] = RESERVED_BITS;
    frame.size = static_cast<int16_t>(std::snprintf(
        frame.data, MAX_DATA, "!5230.%02ldN/00455.%02ldE>frame %ld", n % 60, n % 59, n));
    return frame;
}

class steady_memory {
   public:
    explicit steady_memory(long items) : per_second_(items / KEEP_SECONDS) {
        set_fake_time(BENCH_START);
        reset_settings();
        keep_reset();
        std::strcpy(digi_digi_call, "N0DIG");
        digi_keep_time = KEEP_SECONDS;
        for (long i = 0; i < items; ++i) handle_frame();
    }
    ~steady_memory() { clear_fake_time(); }

    int handle_frame() {
        uidata_t frame = frame_number(next_++);
        int result = is_new_data(&frame);
        keep_old_data(&frame);
        if (next_ % per_second_ == 0) advance_fake_time(1);
        return result;
    }

   private:
    long per_second_;
    long next_ = 0;
};

void BM_is_new_data_and_keep(benchmark::State& state) {
    steady_memory memory(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(memory.handle_frame());
    state.counters["items_held"] = static_cast<double>(keep_count(OLD_DATA));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_is_new_data_and_keep)->Arg(100)->Arg(10'000)->Arg(100'000);

// A repeat of a remembered packet, heard via another digipeater: the lookup
// that finds it, with no entry.
void BM_is_new_data_repeat(benchmark::State& state) {
    steady_memory memory(state.range(0));
    uidata_t repeat = frame_number(state.range(0) - 1);
    for (auto _ : state) benchmark::DoNotOptimize(is_new_data(&repeat));
    state.counters["items_held"] = static_cast<double>(keep_count(OLD_DATA));
}
BENCHMARK(BM_is_new_data_repeat)->Arg(100)->Arg(10'000)->Arg(100'000);

// Growth: a fresh memory takes GROWTH_ITEMS new packets in a row, none
// expiring, so it crosses every point where it grows. Each frame's test
// and entry is timed on its own, and each frame's time is its best over
// the runs: a pause that comes back at the same frame every run (the
// memory growing) stays, a pause of the machine (another process, an
// interrupt) is filtered out. `worst_ns` is the slowest frame after the
// first, `worst_at_item` where it came, `typical_ns` the median, `p999_ns`
// the 99.9th percentile; `first_ns` is the first frame, which finds the
// memory without any room yet.
constexpr long GROWTH_ITEMS = 600'000;

void BM_keep_growth_worst_frame(benchmark::State& state) {
    const auto items = static_cast<size_t>(GROWTH_ITEMS);
    std::vector<long> best(items, std::numeric_limits<long>::max());
    for (auto _ : state) {
        set_fake_time(BENCH_START);
        reset_settings();
        keep_reset();
        std::strcpy(digi_digi_call, "N0DIG");
        digi_keep_time = 3600;
        for (size_t i = 0; i < items; ++i) {
            const uidata_t frame = frame_number(static_cast<long>(i));
            auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(is_new_data(&frame));
            keep_old_data(&frame);
            auto t1 = std::chrono::steady_clock::now();
            best[i] = std::min<long>(
                best[i], std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        }
    }
    clear_fake_time();
    state.counters["first_ns"] = static_cast<double>(best[0]);
    const auto worst = std::max_element(best.begin() + 1, best.end());
    state.counters["worst_ns"] = static_cast<double>(*worst);
    state.counters["worst_at_item"] = static_cast<double>(worst - best.begin());
    std::vector<long> sorted = best;
    std::sort(sorted.begin(), sorted.end());
    state.counters["typical_ns"] = static_cast<double>(sorted[items / 2]);
    state.counters["p999_ns"] = static_cast<double>(sorted[items * 999 / 1000]);
    state.SetItemsProcessed(state.iterations() * GROWTH_ITEMS);
}
BENCHMARK(BM_keep_growth_worst_frame)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

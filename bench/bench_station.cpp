// Cost of the heard list per received frame and of the best-DX search, with
// the heard list full (size_heard_list 100, 1000 or 10,000).
//
// Every frame comes from a station not in the list, so do_mheard walks the
// whole list before it reuses the oldest entry: the worst case per frame.
// With a position the frame also pays for the decoding, the distance and
// do_dx's search over the full list (the new station is the nearest, so
// no report goes out).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "app/main.h"
#include "config/read_ini.h"
#include "core/settings.h"
#include "core/timer.h"
#include "platform/tnc.h"
#include "station/dx.h"
#include "station/mheard.h"

namespace {

using namespace korvante;

constexpr std::time_t BENCH_START = 1797760800;
constexpr long CALLS = 1'000'000;  // distinct calls before one comes back

// Station `n`, heard directly; with a position `minutes` north of the
// station (0..59), else a status text.
uidata_t station_frame(long n, bool position, int minutes) {
    uidata_t frame{};
    frame.distance = LOCAL;
    frame.primitive = CTRL_UI;
    frame.pid = PID_NO_L3;
    std::snprintf(frame.originator, CALL_SIZE, "B%06ld", n % CALLS);
    std::strcpy(frame.destination, "APRS");
    frame.size = static_cast<int16_t>(
        position ? std::snprintf(frame.data, MAX_DATA, "!50%02d.00N/00500.00E>", minutes)
                 : std::snprintf(frame.data, MAX_DATA, ">status %ld", n));
    return frame;
}

class full_list {
   public:
    full_list(long size, bool position) : position_(position) {
        set_fake_time(BENCH_START);
        station_reset();
        std::strcpy(digi_digi_call, "N0DIG");
        std::strcpy(digi_digi_dest, "APKORV");
        tnc_use_memory_ports(1);
        digi_heard_size = static_cast<int16_t>(size);
        process_ini_line("digi_pos: 5000.00N 00500.00E");
        process_ini_line("dx_metric: nm");
        process_ini_line("dx_level: 1 0-1000 24");
        process_ini_line("dx_path: 1 APRS");
        // Those already heard are farther (30..59 minutes north) than
        // every new one (10 minutes): the decision is "checked", no report.
        for (long i = 0; i < size; ++i) hear(30 + static_cast<int>(i % 30));
    }
    ~full_list() {
        tnc_reset();
        clear_fake_time();
    }

    void hear(int minutes) {
        uidata_t frame = station_frame(next_++, position_, minutes);
        do_mheard(&frame);
    }

   private:
    bool position_;
    long next_ = 0;
};

void BM_do_mheard_new_station(benchmark::State& state) {
    full_list list(state.range(0), false);
    for (auto _ : state) list.hear(10);
    state.counters["entries"] = static_cast<double>(mheard_list().size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_do_mheard_new_station)->Arg(100)->Arg(1000)->Arg(10'000);

void BM_do_mheard_new_station_with_position(benchmark::State& state) {
    full_list list(state.range(0), true);
    for (auto _ : state) list.hear(10);
    state.counters["entries"] = static_cast<double>(mheard_list().size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_do_mheard_new_station_with_position)->Arg(100)->Arg(1000)->Arg(10'000);

void BM_find_best_dx(benchmark::State& state) {
    full_list list(state.range(0), true);
    const mheard_t* best = nullptr;
    const mheard_t* second = nullptr;
    for (auto _ : state) {
        find_best_dx(0, &best, &second, BENCH_START - 24 * SECONDS_PER_HOUR, 10000);
        benchmark::DoNotOptimize(best);
        benchmark::DoNotOptimize(second);
    }
    state.counters["entries"] = static_cast<double>(mheard_list().size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_find_best_dx)->Arg(100)->Arg(1000)->Arg(10'000);

}  // namespace

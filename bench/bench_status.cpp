// Cost of one status page and one /status.json, built inside the loop's
// pass, with the heard list full (100, 1000 or 10,000 stations with a
// position, on 8 ports), three DX windows per port and a full ring of
// frames: the time a request holds the station up.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/main.h"
#include "config/read_ini.h"
#include "core/settings.h"
#include "core/timer.h"
#include "driver/traffic.h"
#include "platform/tnc.h"
#include "station/mheard.h"
#include "status/page.h"

namespace {

using namespace korvante;

constexpr std::time_t BENCH_START = 1797760800;
constexpr int BENCH_PORTS = 8;

class heard_station {
   public:
    explicit heard_station(long size) {
        set_fake_time(BENCH_START);
        station_reset();
        std::strcpy(digi_digi_call, "N0DIG");
        std::strcpy(digi_digi_dest, "APKORV");
        tnc_use_memory_ports(BENCH_PORTS);
        digi_heard_size = static_cast<int16_t>(size);
        process_ini_line("digi_pos: 5000.00N 00500.00E");
        process_ini_line("dx_level: all 0-5000 24");
        process_ini_line("dx_times: 1,24,all");
        for (long i = 0; i < size; ++i) {
            uidata_t frame{};
            frame.distance = LOCAL;
            frame.primitive = CTRL_UI;
            frame.pid = PID_NO_L3;
            frame.port = static_cast<int16_t>(i % BENCH_PORTS);
            std::snprintf(frame.originator, CALL_SIZE, "B%06d", static_cast<int>(i % 1000000));
            std::strcpy(frame.destination, "APRS");
            // Around the station: within a degree or two in every direction.
            frame.size = static_cast<int16_t>(
                std::snprintf(frame.data, MAX_DATA, "!%02ld%02ld.00N/%03ld%02ld.00E>", 49 + i % 3,
                              i % 60, 4 + i % 3, (i * 7) % 60));
            traffic_heard(&frame);
            do_mheard(&frame);
        }
    }
    ~heard_station() {
        tnc_reset();
        clear_fake_time();
    }
};

void BM_status_html(benchmark::State& state) {
    heard_station station(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string page = status_html();
        bytes = page.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["entries"] = static_cast<double>(mheard_list().size());
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_status_html)->Arg(100)->Arg(1000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

void BM_status_json(benchmark::State& state) {
    heard_station station(state.range(0));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string json = status_json();
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.counters["entries"] = static_cast<double>(mheard_list().size());
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_status_json)->Arg(100)->Arg(1000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace

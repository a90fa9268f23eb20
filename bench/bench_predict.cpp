// Orbit prediction, run when a satellite object or answer is due: one
// position (PreCalc and Calc) and one search for the next rise, on the ISS
// and AO-7 of the test database seen from 52N 5E.
#include <benchmark/benchmark.h>

#include <string>

#include "core/settings.h"
#include "core/timer.h"
#include "sat/predict.h"
#include "station/dx.h"

namespace {

using namespace korvante;

constexpr std::time_t T0 = 1493337600;  // 2017-04-28 00:00 UTC, near the sets' epochs

bool load() {
    predict_reset();
    digi_sat_file = std::string(KORVANTE_SOURCE_DIR) + "/tests/data/tle/korvante.sat";
    digi_pos = {52 * HMIN_PER_DEGREE, 5 * HMIN_PER_DEGREE};
    digi_altitude = 10;
    set_fake_time(T0);
    return sat_init() == SAT_INIT_OK;
}

void BM_PredictPosition(benchmark::State& state) {
    if (!load()) return state.SkipWithError("no database");
    predict_state_t& st = predict_state();
    char des[] = "ISS_";
    st.indx = get_sat_index(des);
    double t = Time2Daynum(T0);
    for (auto _ : state) {
        st.daynum = PreCalc(t);
        Calc();
        benchmark::DoNotOptimize(st.elevation);
        benchmark::DoNotOptimize(st.ssplong);
        t += 1.0 / 86400;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PredictPosition);

// The nearest rise of the ISS from 00:00 (about 6.5 hours ahead) and of
// AO-7 (about an hour ahead).
void next_aos(benchmark::State& state, const char* name) {
    if (!load()) return state.SkipWithError("no database");
    int64_t aos = 0;
    int result = 0;
    for (auto _ : state) {
        char des[8];
        std::snprintf(des, sizeof des, "%s", name);
        result = get_aos(des, &aos, 0);
        benchmark::DoNotOptimize(aos);
    }
    if (result != AOS_FOUND) state.SkipWithError("no rise found");
    state.SetItemsProcessed(state.iterations());
}
void BM_PredictNextAosIss(benchmark::State& state) {
    next_aos(state, "ISS_");
}
void BM_PredictNextAosAo7(benchmark::State& state) {
    next_aos(state, "AO07");
}
BENCHMARK(BM_PredictNextAosIss);
BENCHMARK(BM_PredictNextAosAo7);

}  // namespace

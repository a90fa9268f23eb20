// The position decoder, run on every directly heard frame, per format, and
// the distance and bearing that follow each decoded position.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string_view>

#include "core/mac_if.h"
#include "station/distance.h"

namespace {

using namespace korvante;

uidata_t frame(const char* destination, std::string_view info) {
    uidata_t record{};
    std::strncpy(record.destination, destination, CALL_SIZE - 1);
    // Copied by length, with no terminator added: `size` marks the end of the data. `info` must
    // fit in `record.data`.
    std::memcpy(record.data, info.data(), info.size());
    record.size = static_cast<int16_t>(info.size());
    return record;
}

void decode(benchmark::State& state, const uidata_t& record) {
    position_t pos{};
    int ok = 0;
    for (auto _ : state) {
        ok = dist_aprs2position(&record, &pos);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(pos);
    }
    // The record is the same on every pass, so checking the last result is enough. A format that
    // is no longer recognised shows up as an error, not as a fast time.
    if (ok != 1) state.SkipWithError("no position");
    state.SetItemsProcessed(state.iterations());
}

void BM_PositionUncompressed(benchmark::State& state) {
    decode(state, frame("APDW16", "!2537.90NR10014.20W&"));
}
void BM_PositionTimestamp(benchmark::State& state) {
    // The time, 191803z, takes seven characters between the type character and the latitude.
    decode(state, frame("APMI04", "@191803z4808.26N/01620.81E-Igate Wien 23, Omni, U=12.0V."));
}
void BM_PositionCompressed(benchmark::State& state) {
    // Latitude and longitude take four base-91 characters each, after the symbol table character.
    decode(state, frame("APRS", "!W4<X!O_62a >CPI8DEC-10 Winlink RMS Relay-Hold, Regio 18"));
}
void BM_PositionMicE(benchmark::State& state) {
    // Mic-E carries the latitude in the destination address, so here the destination is part of
    // the input and not just a label.
    decode(state, frame("URRT29", "`,R\x1dl\"R[/`\"4k}radio.sp3vn@gmail.com_0"));
}
void BM_PositionNmea(benchmark::State& state) {
    decode(state,
           frame("GPSMV", "$GPRMC,184649,A,3832.7107,S,05844.1957,W,0.000,0.0,130909,4.5,W*62"));
}
void BM_PositionMaidenhead(benchmark::State& state) {
    // A six-character grid locator: JO22OI has its southwest corner at 52 20 N, 5 10 E.
    decode(state, frame("APRS", "[JO22OI]\r"));
}
// The common case on a busy channel: a frame without a position.
void BM_PositionNone(benchmark::State& state) {
    // Has its own loop because decode() reports any result other than 1 as an error.
    const uidata_t record = frame("APRS", ">status text of a station, not a position");
    position_t pos{};
    for (auto _ : state) benchmark::DoNotOptimize(dist_aprs2position(&record, &pos));
    state.SetItemsProcessed(state.iterations());
}

void BM_PositionDistanceAndBearing(benchmark::State& state) {
    // Hundredths of a minute, 6000 to a degree: 315000 is 52 30.00 N and 30000 is 5 00.00 E.
    const position_t home{315000, 30000};
    const position_t other{309000, 24000};
    int bearing = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dist_distance_and_bearing(&home, &other, &bearing, "km"));
        // The bearing comes back through a pointer, so it is kept alive separately from the
        // returned distance.
        benchmark::DoNotOptimize(bearing);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PositionText(benchmark::State& state) {
    char text[POS_TEXT_SIZE];
    // West is negative: -29500 is 4 55.00 W, which also exercises the sign handling.
    for (auto _ : state) benchmark::DoNotOptimize(dist_pos2ascii({315050, -29500}, text));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PositionUncompressed);
BENCHMARK(BM_PositionTimestamp);
BENCHMARK(BM_PositionCompressed);
BENCHMARK(BM_PositionMicE);
BENCHMARK(BM_PositionNmea);
BENCHMARK(BM_PositionMaidenhead);
BENCHMARK(BM_PositionNone);
BENCHMARK(BM_PositionDistanceAndBearing);
BENCHMARK(BM_PositionText);

}  // namespace

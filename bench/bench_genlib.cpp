// The helpers every received frame meets: the monitor line written to the
// TNC log, and call matching against the configured patterns.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iterator>
#include <string>

#include "core/genlib.h"

namespace {

using namespace korvante;

// N0CALL-15>APRS-15 over eight digipeaters, the first four used, and a full
// information field with a CR and control bytes to filter.
uidata_t longest_frame() {
    uidata_t frame{};
    std::strcpy(frame.originator, "N0CALL-15");
    std::strcpy(frame.destination, "APRS-15");
    frame.distance = REMOTE;
    frame.ndigi = MAX_DIGIS;
    for (int i = 0; i < MAX_DIGIS; ++i) {
        std::strcpy(frame.digipeater[i], "WIDE7-7");
        frame.digi_flags[i] = i < MAX_DIGIS / 2 ? FLAGS_USED : FLAGS_UNUSED;
    }
    frame.size = MAX_DATA;
    for (int i = 0; i < MAX_DATA; ++i) frame.data[i] = static_cast<char>(i % 128);
    return frame;
}

void BM_TncStringLongestFrame(benchmark::State& state) {
    const uidata_t frame = longest_frame();
    auto distance = static_cast<distance_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(tnc_string(&frame, distance));
}
BENCHMARK(BM_TncStringLongestFrame)->Arg(REMOTE)->Arg(LOCAL);

void BM_TncStringShortFrame(benchmark::State& state) {
    uidata_t frame{};
    std::strcpy(frame.originator, "N0CALL");
    std::strcpy(frame.destination, "APRS");
    frame.ndigi = 1;
    std::strcpy(frame.digipeater[0], "WIDE1-1");
    frame.digi_flags[0] = FLAGS_UNUSED;
    const char info[] = "!5230.50N/00455.00E>";
    frame.size = sizeof info - 1;
    std::memcpy(frame.data, info, sizeof info - 1);
    for (auto _ : state) benchmark::DoNotOptimize(tnc_string(&frame, REMOTE));
}
BENCHMARK(BM_TncStringShortFrame);

struct match_pair {
    const char* call;
    const char* pattern;
};

// The kinds of pattern a rule table holds, each against a call it decides.
constexpr match_pair MATCH_PAIRS[] = {
    {"WIDE2-2", "WIDE2-2"},  // exact
    {"WIDE3-3", "WIDE*"},    // trailing star
    {"WIDE3-3", "WIDE*-0"},  // star and no-SSID tail, refused
    {"N0CALL", "N0CALL-0"},  // no-SSID tail
    {"1AB2", "?A@!"},        // character classes
    {"AAA1", "*A1"},         // leading star, refused
};

void BM_MatchCall(benchmark::State& state) {
    const match_pair& pair = MATCH_PAIRS[state.range(0)];
    state.SetLabel(std::string(pair.call) + " ~ " + pair.pattern);
    for (auto _ : state) benchmark::DoNotOptimize(match_call(pair.call, pair.pattern));
}
BENCHMARK(BM_MatchCall)->DenseRange(0, std::size(MATCH_PAIRS) - 1);

}  // namespace

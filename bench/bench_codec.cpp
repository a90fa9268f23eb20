// The codec every frame meets twice (decoded on reception, encoded on each
// transmission) and the KISS deframer in front of it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mac_if.h"
#include "core/settings.h"
#include "platform/kiss.h"
#include "platform/monitor.h"

namespace {

using namespace korvante;

// Sizes the stream, the expected frame count and the item rate of BM_kiss_deframe, so the three
// stay in step.
constexpr int STREAM_FRAMES = 100;

// A position report as heard on the air, two hops into its path.
const char* const TYPICAL =
    "KP4DMR-5>APOTU0,KP4DMR-8*,WIDE2-2:/191803z1804.03N/06553.03W>322/031/A=000074 13.0V 100F";
// Eight digipeaters and a full information field.
uidata_t longest() {
    uidata_t record{};
    std::string line =
        "N0CALL-15>APRS-15,WIDE1-1*,WIDE2-2*,WIDE3-3*,WIDE4-4*,WIDE5-5,WIDE6-6,WIDE7-7,"
        "RELAY-15:" +
        std::string(MAX_DATA, 'x');
    monitor_to_uidata(line, 0, &record);
    return record;
}

uidata_t typical() {
    uidata_t record{};
    monitor_to_uidata(TYPICAL, 0, &record);
    return record;
}

frame_t encoded(const uidata_t& record) {
    frame_t frame{};
    uidata2frame(&record, &frame);
    return frame;
}

void decode(benchmark::State& state, const frame_t& frame) {
    // A global setting, written ahead of the loop so that each timed decode runs in the same mode.
    digi_kenwood_mode = 1;
    uidata_t record{};
    for (auto _ : state) {
        // The result is otherwise unused; DoNotOptimize and the clobber after it keep the compiler
        // from dropping the call or the writes to `record`.
        benchmark::DoNotOptimize(frame2uidata(&frame, &record));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * frame.len);
}

void encode(benchmark::State& state, const uidata_t& record) {
    frame_t frame{};
    for (auto _ : state) {
        uidata2frame(&record, &frame);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    // `frame.len` is set by the encoder, so it is read after the loop. The record never changes,
    // so the last length holds for every pass.
    state.SetBytesProcessed(state.iterations() * frame.len);
}

void BM_frame2uidata_typical(benchmark::State& state) {
    // The record is parsed and encoded while the argument is built, before the timed loop starts.
    decode(state, encoded(typical()));
}
void BM_frame2uidata_longest(benchmark::State& state) {
    decode(state, encoded(longest()));
}
void BM_uidata2frame_typical(benchmark::State& state) {
    encode(state, typical());
}
void BM_uidata2frame_longest(benchmark::State& state) {
    encode(state, longest());
}

// A stream of typical frames on two KISS ports, fed in reads of `range(0)`
// bytes as a socket hands them over.
void BM_kiss_deframe(benchmark::State& state) {
    frame_t frame = encoded(typical());
    std::vector<uint8_t> stream;
    // kiss_encode appends to `stream`; `i % 2` alternates ports 0 and 1, giving 50 frames each.
    for (int i = 0; i < STREAM_FRAMES; ++i) kiss_encode(i % 2, frame.frame, frame.len, stream);
    const size_t chunk = static_cast<size_t>(state.range(0));
    long frames = 0;
    const kiss_sink_t sink = [&frames](int, const uint8_t*, size_t) { ++frames; };
    // Declared outside both loops because a read may end in the middle of a frame, and the next
    // kiss_feed has to carry on from there.
    kiss_deframer_t deframer;
    for (auto _ : state) {
        // The last read is cut to what is left: 1000 bytes in chunks of 64 would be 15 full reads
        // and one of 40.
        for (size_t at = 0; at < stream.size(); at += chunk)
            kiss_feed(deframer, stream.data() + at, std::min(chunk, stream.size() - at), sink);
    }
    // `frames` adds up over all passes, so 3 passes must give 300. A deframer that drops frames
    // then reports an error instead of a flattering speed.
    if (frames != static_cast<long>(state.iterations()) * STREAM_FRAMES)
        state.SkipWithError("frames lost");
    state.SetItemsProcessed(state.iterations() * STREAM_FRAMES);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}

void BM_kiss_encode(benchmark::State& state) {
    frame_t frame = encoded(typical());
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // Without this the output would grow on every pass. clear() keeps the capacity, so later
        // passes measure encoding rather than allocation.
        out.clear();
        kiss_encode(0, frame.frame, frame.len, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_frame2uidata_typical);
BENCHMARK(BM_frame2uidata_longest);
BENCHMARK(BM_uidata2frame_typical);
BENCHMARK(BM_uidata2frame_longest);
// The argument is the read size in bytes: small reads show the cost per call, large ones the cost
// per byte.
BENCHMARK(BM_kiss_deframe)->Arg(64)->Arg(4096);
BENCHMARK(BM_kiss_encode);

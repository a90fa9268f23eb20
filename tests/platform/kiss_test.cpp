// KISS framing: encode/decode round trips, any chunking, and bad input that
// must never spill into the next frame.
#include "platform/kiss.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvante {
namespace {

// One frame as the sink got it. The defaulted comparison covers port and data, so whole lists of
// frames can be compared at once.
struct received {
    int kiss_port;
    std::vector<uint8_t> data;
    bool operator==(const received&) const = default;
};

using bytes = std::vector<uint8_t>;

// Feeds a stream in chunks of `chunk` bytes (0 = all at once).
std::vector<received> deframe(kiss_deframer_t& deframer, const bytes& stream, size_t chunk = 0) {
    std::vector<received> frames;
    kiss_sink_t sink = [&frames](int port, const uint8_t* data, size_t size) {
        // The bytes are copied during the call, so the tests do not depend on how long the
        // deframer's buffer stays valid.
        frames.push_back({port, bytes(data, data + size)});
    };
    // One more than the stream holds, so the loop takes a single step and the step is not 0 even
    // for an empty stream. min() cuts the last piece to what is left.
    if (chunk == 0) chunk = stream.size() + 1;
    for (size_t at = 0; at < stream.size(); at += chunk)
        kiss_feed(deframer, stream.data() + at, std::min(chunk, stream.size() - at), sink);
    return frames;
}

std::vector<received> deframe(const bytes& stream, size_t chunk = 0) {
    // A new deframer for each call; tests that look at the drop counters or go on with a partial
    // frame pass their own.
    kiss_deframer_t deframer;
    return deframe(deframer, stream, chunk);
}

bytes encode(int kiss_port, const bytes& data) {
    bytes out;
    kiss_encode(kiss_port, data.data(), data.size(), out);
    return out;
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

bytes all_byte_values() {
    bytes data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<uint8_t>(i));
    return data;
}

// The port is the upper half of the command byte: port 1 gives 0x10, port 12 gives 0xC0. Inside a
// frame 0xC0 becomes DB DC and 0xDB becomes DB DD, so an unescaped 0xC0 is found only at the
// frame's two ends.
TEST(KissEncode, EscapesFendAndFescIncludingTheCommandByte) {
    // KISS port 12 makes the command byte itself a FEND.
    EXPECT_EQ(encode(12, {0xC0, 0x41, 0xDB}),
              (bytes{0xC0, 0xDB, 0xDC, 0xDB, 0xDC, 0x41, 0xDB, 0xDD, 0xC0}));
    EXPECT_EQ(encode(0, {0x41}), (bytes{0xC0, 0x00, 0x41, 0xC0}));
    EXPECT_EQ(encode(1, {0x41}), (bytes{0xC0, 0x10, 0x41, 0xC0}));
}

TEST(KissRoundTrip, EveryByteValueOnEveryKissPort) {
    bytes data = all_byte_values();
    for (int port = 0; port < KISS_PORTS; ++port) {
        auto frames = deframe(encode(port, data));
        ASSERT_EQ(frames.size(), 1u) << "KISS port " << port;
        EXPECT_EQ(frames[0], (received{port, data})) << "KISS port " << port;
    }
}

TEST(KissDeframer, AnyChunkingGivesTheSameFrames) {
    bytes stream = concat({encode(0, all_byte_values()), encode(3, {0xC0, 0xC0}),
                           encode(15, {0xDB}), encode(0, {1, 2, 3})});
    // The stream taken in one piece is the yardstick. Chunks of one byte part every escape between
    // its two bytes, so the deframer has to carry that state from call to call.
    auto whole = deframe(stream);
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[1], (received{3, {0xC0, 0xC0}}));
    EXPECT_EQ(whole[2], (received{15, {0xDB}}));
    for (size_t chunk : {1u, 2u, 3u, 7u, 64u, 255u})
        EXPECT_EQ(deframe(stream, chunk), whole) << "chunks of " << chunk;
}

TEST(KissDeframer, NoiseBeforeTheFirstFendAndBetweenFramesIsIgnored) {
    // The 0xDB 0x43 in the noise would be a bad escape inside a frame. Before the first FEND it is
    // skipped and not counted, and a run of FENDs is only a row of empty frames.
    bytes stream =
        concat({{0x41, 0x42, 0xDB, 0x43}, encode(0, {1}), {0xC0, 0xC0, 0xC0}, encode(2, {2})});
    kiss_deframer_t deframer;
    EXPECT_EQ(deframe(deframer, stream), (std::vector<received>{{0, {1}}, {2, {2}}}));
    EXPECT_EQ(deframer.dropped_malformed + deframer.dropped_oversized, 0);
}

TEST(KissDeframer, IgnoresOtherCommandsAndEmptyFramesWithoutCounting) {
    // Only a command with 0 in its lower four bits carries data, and 0x01, 0x16 and 0xFF do not
    // have it. These frames are legal, so they must not show up as drops.
    bytes stream = concat({{0xC0, 0x01, 0x32, 0xC0},  // TXDELAY
                           {0xC0, 0x16, 0x05, 0xC0},  // port 1, persistence
                           {0xC0, 0xFF, 0xC0},        // return from KISS
                           encode(0, {}),             // no bytes after the command
                           encode(4, {9})});
    kiss_deframer_t deframer;
    EXPECT_EQ(deframe(deframer, stream), (std::vector<received>{{4, {9}}}));
    EXPECT_EQ(deframer.dropped_malformed + deframer.dropped_oversized, 0);
}

TEST(KissDeframer, OversizedFramesAreDroppedCountedAndDoNotHurtTheNext) {
    // The limit counts data bytes as they are after unescaping, without the command byte:
    // FRAME_SIZE of them pass, one more does not.
    bytes longest(FRAME_SIZE, 0x55);
    bytes too_long(FRAME_SIZE + 1, 0x55);
    bytes huge(10000, 0xC0);  // every byte escaped on the wire
    bytes stream =
        concat({encode(0, longest), encode(0, too_long), encode(1, huge), encode(2, {7, 8})});
    kiss_deframer_t deframer;
    for (size_t chunk : {0u, 1u, 100u}) {
        // The counters add up over the life of a deframer, so a new one is needed for the count of
        // 2 to hold in each round.
        deframer = kiss_deframer_t{};
        auto frames = deframe(deframer, stream, chunk);
        ASSERT_EQ(frames.size(), 2u) << "chunks of " << chunk;
        EXPECT_EQ(frames[0], (received{0, longest}));
        EXPECT_EQ(frames[1], (received{2, {7, 8}}));
        EXPECT_EQ(deframer.dropped_oversized, 2);
        EXPECT_EQ(deframer.dropped_malformed, 0);
    }
}

TEST(KissDeframer, BadEscapesAreDroppedCountedAndDoNotHurtTheNext) {
    struct row {
        const char* legend;
        bytes bad;
    };
    const row rows[] = {
        {"FESC then a plain byte", {0xC0, 0x00, 0x41, 0xDB, 0x41, 0x42, 0xC0}},
        {"FESC then FEND", {0xC0, 0x00, 0x41, 0xDB, 0xC0}},
        {"FESC then FESC", {0xC0, 0x00, 0xDB, 0xDB, 0xDC, 0xC0}},
        {"FESC in place of the command", {0xC0, 0xDB, 0x00, 0x41, 0xC0}},
    };
    for (const row& r : rows) {
        kiss_deframer_t deframer;
        auto frames = deframe(deframer, concat({r.bad, encode(0, {0x11, 0x22})}));
        EXPECT_EQ(frames, (std::vector<received>{{0, {0x11, 0x22}}})) << r.legend;
        // One count for each bad frame, and the good frame right behind it arrives whole. In the
        // "FESC then FEND" row the FEND still closes the frame, though an escape was open.
        EXPECT_EQ(deframer.dropped_malformed, 1) << r.legend;
    }
}

TEST(KissDeframer, RestartForgetsAPartialFrame) {
    kiss_deframer_t deframer;
    bytes first = encode(0, {1, 2, 3, 4});
    first.pop_back();  // the link went down before the closing FEND
    EXPECT_TRUE(deframe(deframer, first).empty());
    // Without the restart, 0x05 and 0x06 would be added to the 1, 2, 3, 4 still held, and the next
    // FEND would deliver a frame that nobody sent.
    kiss_restart(deframer);
    // The new connection starts in the middle of something: up to the first
    // FEND it is noise.
    auto frames = deframe(deframer, concat({{0x05, 0x06}, encode(0, {9})}));
    EXPECT_EQ(frames, (std::vector<received>{{0, {9}}}));
}

}  // namespace
}  // namespace korvante

// Random bytes as a KISS stream from a TNC: the deframer, then the decoder on
// every frame it yields. A frame the decoder accepts must survive encoding
// with its whole path and decoding again unchanged.
//
// Input: first byte = Kenwood mode (modulo 3), the rest = the KISS stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mac_if.h"
#include "core/settings.h"
#include "platform/kiss.h"
#include "platform/monitor.h"

namespace {

using namespace korvante;

constexpr int KENWOOD_MODES = 3;

std::string describe(const uidata_t& record) {
    return uidata_to_monitor(&record, REMOTE) + " " + std::to_string(record.primitive) + " " +
           std::to_string(record.pid);
}

void decode_frame(int kiss_port, const uint8_t* data, size_t size) {
    frame_t frame{};
    frame.port = static_cast<int8_t>(kiss_port);
    frame.len = static_cast<int16_t>(size);
    std::memcpy(frame.frame, data, size);
    uidata_t record{};
    int result = frame2uidata(&frame, &record);
    if (result != 1 && result != -1) return;

    // Encoded with the whole path, as a received frame is repeated.
    distance_t heard_as = record.distance;
    record.distance = REMOTE;
    frame_t again{};
    uidata2frame(&record, &again);
    uidata_t twice{};
    if (frame2uidata_quiet(&again, &twice) != result) std::abort();
    if (describe(twice) != describe(record) || twice.distance != heard_as) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    digi_kenwood_mode = static_cast<int16_t>(data[0] % KENWOOD_MODES);
    kiss_deframer_t deframer;
    kiss_feed(deframer, data + 1, size - 1, decode_frame);
    return 0;
}

// Random information fields through the position decoder, and random pieces
// through every decoder of a half, the distance and the position text. A
// decoded position must lie in range; distances, bearings and texts must
// stay within their bounds.
//
// Input: first byte = destination (low nibble: an entry of DESTINATIONS, or
// beyond it the next CALL_SIZE bytes as a raw field without a NUL; bit 4:
// a negative size; bit 5: a size beyond the field), the rest = the
// information field.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/mac_if.h"
#include "station/distance.h"

namespace {

using namespace korvante;

constexpr const char* DESTINATIONS[] = {
    "APRS", "APZ001", "BEACON", "URRT29", "T8RTWZ", "U1PRLL-1", "KZ0LL2", "GPSMV", "", "AP",
};
constexpr size_t DESTINATION_COUNT = sizeof DESTINATIONS / sizeof DESTINATIONS[0];
constexpr uint8_t NEGATIVE_SIZE = 0x10;
constexpr uint8_t OVERSIZE = 0x20;
constexpr int32_t HALF_CIRCLE_KM_TENTHS = 200016;

void check_position(const position_t& pos) {
    if (pos.lat < -MAX_LAT || pos.lat > MAX_LAT || pos.lon < -MAX_LON || pos.lon > MAX_LON)
        std::abort();
}

// A NUL-terminated copy of up to `len` bytes.
template <size_t N>
void piece(const uint8_t* data, size_t size, size_t len, char (&out)[N]) {
    static_assert(N > 0);
    len = len < size ? len : size;
    len = len < N - 1 ? len : N - 1;
    std::memcpy(out, data, len);
    out[len] = '\0';
}

void halves(const uint8_t* data, size_t size) {
    char lat[LAT_TEXT_SIZE];
    char lon[LON_TEXT_SIZE];
    char compressed[COMPRESSED_LEN + 1];
    char text[MAX_DATA + 1];
    int32_t value = 0;
    piece(data, size, LAT_TEXT_LEN, lat);
    if (dist_ascii2long(lat, &value) == 1 && (value < -MAX_LAT || value > MAX_LAT)) std::abort();
    piece(data, size, LON_TEXT_LEN, lon);
    if (dist_ascii2long(lon, &value) == 1 && (value < -MAX_LON || value > MAX_LON)) std::abort();
    piece(data, size, COMPRESSED_LEN, compressed);
    if (dist_compressed2long(compressed, &value, LAT) == 1 && (value < -MAX_LAT || value > MAX_LAT))
        std::abort();
    if (dist_compressed2long(compressed, &value, LON) == 1 && (value < -MAX_LON || value > MAX_LON))
        std::abort();
    piece(data, size, sizeof text - 1, text);
    position_t pos{};
    if (dist_grid2pos(text, &pos) == 1) check_position(pos);
    for (size_t i = 0; i < size && i < CALL_SIZE; ++i) {
        const char digit = dist_mice_dest2digit(static_cast<char>(data[i]));
        if (digit != ' ' && (digit < '0' || digit > '9')) std::abort();
    }
}

// Any two pairs of int32 values, in range or not.
void arithmetic(const uint8_t* data, size_t size) {
    position_t pair[2] = {};
    std::memcpy(pair, data, size < sizeof pair ? size : sizeof pair);
    int bearing = -1;
    const int32_t distance = dist_distance_and_bearing(&pair[0], &pair[1], &bearing, "km");
    if (distance < 0 || distance > HALF_CIRCLE_KM_TENTHS || bearing < 0 || bearing > 359)
        std::abort();
    char text[POS_TEXT_SIZE];
    if (dist_pos2ascii(pair[0], text) != text || std::strlen(text) >= sizeof text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;

    uidata_t frame{};
    const size_t choice = mode & 0x0F;
    if (choice < DESTINATION_COUNT) {
        std::strcpy(frame.destination, DESTINATIONS[choice]);
    } else {
        const size_t len = size < CALL_SIZE ? size : CALL_SIZE;
        std::memcpy(frame.destination, data, len);
        data += len;
        size -= len;
    }
    const size_t len = size < MAX_DATA ? size : MAX_DATA;
    std::memcpy(frame.data, data, len);
    frame.size = static_cast<int16_t>(len);
    if (mode & NEGATIVE_SIZE) frame.size = static_cast<int16_t>(-frame.size - 1);
    if (mode & OVERSIZE) frame.size = static_cast<int16_t>(frame.size + MAX_DATA * 4);

    position_t pos{};
    if (dist_aprs2position(&frame, &pos) == 1) check_position(pos);
    char lat[LAT_TEXT_SIZE];
    char lon[LON_TEXT_SIZE];
    dist_mice2position(&frame, lat, lon);

    halves(data, size);
    if (size > 1) halves(data + 1, size - 1);
    arithmetic(data, size);
    return 0;
}

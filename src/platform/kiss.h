// KISS framing, the byte stream spoken by software modems and TNCs.
//
// One data frame on the wire:
//
//     FEND  command  frame bytes, escaped  FEND
//
// The command byte's high nibble is the KISS port (0..15), its low nibble
// the command (0 = data frame). Inside the frame (command byte included) FEND
// is sent as FESC TFEND and FESC as FESC TFESC.
//
// The deframer takes the stream in chunks of any size and hands over each
// complete data frame with its KISS port. It never lets a bad frame spill
// into the next one: bytes before the first FEND are noise, other commands
// and empty frames are ignored, and frames longer than FRAME_SIZE or with an
// escape that is neither TFEND nor TFESC are dropped and counted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/mac_if.h"

namespace korvante {

constexpr uint8_t KISS_FEND = 0xC0;
constexpr uint8_t KISS_FESC = 0xDB;
constexpr uint8_t KISS_TFEND = 0xDC;
constexpr uint8_t KISS_TFESC = 0xDD;
constexpr uint8_t KISS_CMD_DATA = 0x00;  // low nibble of a data frame
constexpr uint8_t KISS_CMD_MASK = 0x0F;
constexpr int KISS_PORT_SHIFT = 4;
constexpr int KISS_PORTS = 16;  // KISS ports 0..15

// Append one data frame for `kiss_port` (0..15) to `out`.
void kiss_encode(int kiss_port, const uint8_t* data, size_t size, std::vector<uint8_t>& out);

struct kiss_deframer_s {
    std::array<uint8_t, FRAME_SIZE + 1> buffer{};  // command byte, then the frame
    size_t fill = 0;
    bool synced = false;     // a FEND has been seen
    bool escaped = false;    // the last byte was FESC
    bool oversized = false;  // the frame being received is longer than FRAME_SIZE
    bool malformed = false;  // the frame being received has a bad escape
    long dropped_oversized = 0;
    long dropped_malformed = 0;
};
using kiss_deframer_t = kiss_deframer_s;

// Called for each complete data frame: KISS port, frame bytes (1..FRAME_SIZE).
using kiss_sink_t = std::function<void(int kiss_port, const uint8_t* data, size_t size)>;

// Feed `count` bytes of the stream; `sink` gets every frame they complete.
void kiss_feed(kiss_deframer_t& deframer, const uint8_t* bytes, size_t count,
               const kiss_sink_t& sink);

// Forget a partly received frame and wait for the next FEND (the link was
// reopened); the drop counters stay.
void kiss_restart(kiss_deframer_t& deframer);

}  // namespace korvante

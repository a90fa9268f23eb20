// The UI frame records, the AX.25 codec and the driver interface.
//
// Every frame passes through two records: `frame_t`, the raw AX.25 frame as
// a radio port hands it over (address field, control, PID, information; no
// flags, no FCS), and `uidata_t`, the decoded frame all logic works on.
//
// An address field entry is 7 octets: six call characters shifted left by
// one (a space, 0x40, fills short calls) and the SSID octet:
//
//     bit   7   6   5   4   3   2   1   0
//         +---+---+---+---+---+---+---+---+
//         | H | R | R |    SSID       | X |
//         +---+---+---+---+---+---+---+---+
//
//   H  has-been-repeated on a digipeater entry, command/response on the
//      destination and source;  R R  reserved, both set (0x60) on frames we
//      build;  X  address extension, set on the last address octet.
// The `*_flags` fields keep the top three bits (mask 0xE0) in place.
//
// Monitor form of a frame, used in comments, logs and tests:
//     N0CALL>APRS,RELAY*,WIDE2-2:!5230.50N/00455.00E>
//
// The driver interface that moves these frames is driver/mac.h. The codec
// keeps no state of its own but the sink of its defect reports.
#pragma once

#include <cstdint>

namespace korvante {

constexpr int CALL_SIZE = 10;    // text form of a call, NUL included
constexpr int MAX_DIGIS = 8;     // digipeater entries kept
constexpr int MAX_DATA = 256;    // information bytes kept
constexpr int FRAME_SIZE = 400;  // raw frame bytes
constexpr int MAX_PORTS = 8;     // radio ports

constexpr uint8_t H_BIT = 0x80;          // has-been-repeated (digipeaters)
constexpr uint8_t RESERVED_BITS = 0x60;  // the two reserved SSID bits
constexpr uint8_t FLAGS_UNUSED = 0x60;   // entry written by us, not repeated
constexpr uint8_t FLAGS_USED = 0xE0;     // entry written by us, repeated
constexpr uint8_t CTRL_UI = 0x03;        // UI control byte
constexpr uint8_t CTRL_PF = 0x10;        // poll/final bit
constexpr uint16_t PID_NONE = 0xFFFF;    // frame without PID byte
constexpr uint8_t PID_NO_L3 = 0xF0;

// frame2uidata results.
constexpr int DECODE_UNUSABLE = 0;
constexpr int DECODE_VALID = 1;
constexpr int DECODE_NOT_HANDLED = -1;
constexpr int DECODE_BAD_CALLS = -2;

// digi_kenwood_mode values.
constexpr int16_t KENWOOD_OFF = 0;
constexpr int16_t KENWOOD_TRUNCATE = 1;  // cut the information field to fit
constexpr int16_t KENWOOD_REFUSE = 2;    // send nothing that does not fit

enum distance_t : int16_t { LOCAL = 0, REMOTE = 1 };

struct frame_s {
    int16_t len;
    int8_t port;
    uint8_t frame[FRAME_SIZE];
};
using frame_t = frame_s;

struct uidata_s {
    int16_t port;  // from 0
    distance_t distance;
    uint8_t primitive;  // control byte as on the air
    uint16_t pid;       // 0..255 or PID_NONE
    char originator[CALL_SIZE];
    uint8_t orig_flags;
    char destination[CALL_SIZE];
    uint8_t dest_flags;
    int16_t ndigi;
    char digipeater[MAX_DIGIS][CALL_SIZE];
    uint8_t digi_flags[MAX_DIGIS];
    int16_t size;
    char data[MAX_DATA];  // not NUL-terminated
};
using uidata_t = uidata_s;

// True for a UI frame (control byte with the poll/final bit cleared is 0x03).
inline bool is_ui_frame(const uidata_t* uidata_p) {
    return (uidata_p->primitive & ~CTRL_PF) == CTRL_UI;
}

// ---- codec -----------------------------------------------------------------

// Where the codec's defect and length-limit reports go (the console, once
// output has been wired in); nullptr keeps the codec silent.
using codec_report_t = void (*)(const char* text);
void set_codec_report(codec_report_t report);

// Decode a raw frame. Results:
//    1  valid frame to be processed
//   -1  decoded but not handled (wrong PID; not a UI frame in Kenwood mode)
//   -2  address field decoded, one or more callsigns invalid (path,
//       control byte and distance filled in; no PID, no data)
//    0  unusable (too short, compressed header)
// Every defect is reported through the codec report first.
int frame2uidata(const frame_t* frame_p, uidata_t* uidata_p);

// frame2uidata without the reports, for showing frames this station sends.
int frame2uidata_quiet(const frame_t* frame_p, uidata_t* uidata_p);

// Encode a record; a LOCAL record leaves out the digipeaters from the first
// not repeated one on.
void uidata2frame(const uidata_t* uidata_p, frame_t* frame_p);

// Transmit-length limiter for radios that show a frame as one monitor line:
// 1 = may be sent (`size` possibly shortened), 0 = must not be sent.
int uidata_kenwood_mode(uidata_t* uidata_p);

}  // namespace korvante

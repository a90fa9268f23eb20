// Frames in monitor form, as the replay binding reads and writes them:
//
//   SRC>DST,DIGI1*,DIGI2:info
//
// Every digipeater up to the one marked "*" has its H bit; reserved bits
// 0x60 everywhere; UI, PID F0. Information bytes outside 0x20..0x7E are
// written <0xNN> (two hex digits).
#pragma once

#include <string>

#include "core/mac_if.h"

namespace korvante {

// Parse one line (without line end) into a UI record on `port`.
// 1 = parsed; 0 = malformed (no "SRC>DST:", an empty or overlong call, an
// SSID above 15, more than 8 digipeaters, more than 256 information bytes),
// with the reason in `error` when given.
int monitor_to_uidata(const std::string& line, int port, uidata_t* uidata_p,
                      std::string* error = nullptr);

// The frame in monitor form; `distance` LOCAL leaves out unused entries.
// Bytes outside 0x20..0x7E are written <0xNN>.
std::string uidata_to_monitor(const uidata_t* uidata_p, distance_t distance);

}  // namespace korvante

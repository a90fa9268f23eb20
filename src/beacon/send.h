// Scheduled transmissions of the station: beacons, sends, weather reports
// and automessages.
//
// Only the on-demand entry exists so far: send_all(BEACON) for ALT-B and
// ?APRS?, send_all(WX) for ?WX?. No job kind can be configured yet, so it
// transmits nothing.
#pragma once

namespace korvante {

enum send_kind_t { SEND = 0, BEACON = 1, WX = 2, AUTOMESSAGE = 3 };

// Transmit at once every job of `kind`, without touching their timers.
void send_all(send_kind_t kind);

}  // namespace korvante

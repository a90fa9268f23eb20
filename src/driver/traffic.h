// Traffic counters: per radio port, the frames heard, the copies repeated,
// the frames sent on the station's own behalf by origin, and the frames
// not repeated by reason; beside them a ring of the last frames heard and
// sent, in monitor form, for the status page.
//
//   K1ABC>APRS,WIDE2-1:>hello     heard on port 1: heard + 1
//   K1ABC>APRS,N0DIG*,WIDE2:>hello  sent on port 1: repeated + 1
//   K1ABC>APRS,WIDE2-1:>hello     heard again: dropped "duplicate" + 1
//
// Counting is done where the decision falls: the engine counts its
// refusals, each sender counts what it hands to put_uidata. Nothing here
// changes a frame or a decision. The module owns its counters and the
// ring; traffic_reset() clears both and starts the uptime anew.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <string>

#include "core/mac_if.h"

namespace korvante {

// Why a frame heard was not repeated. Labels in traffic_drop_names.
enum traffic_drop_t {
    DROP_BLOCKED_CALL = 0,  // originator on a block list
    DROP_OWN_FRAME,         // sent by this station
    DROP_VIA_BLOCKED,       // a used digipeater (or one of a 3rd-party header) blocked
    DROP_NOT_ALLOWED,       // destination or originator not allowed on the port
    DROP_DUPLICATE,         // repeated recently already
    DROP_NOT_UI,            // destination rules need a UI frame with PID F0
    DROP_NO_RULE,           // no rule matched the path
    DROP_PATH_FULL,         // no room left in the path for this station
    DROP_TOO_LONG,          // refused by the transmit-length limiter
    DROP_RATE_LIMIT,        // over a rate limit (counted on the port whose limit it reached)
    DROP_TRANSMIT_OFF,      // the port's PTT is disabled (counted on the sending port)
    DROP_FOR_STATION,       // a message to this station: answered, not repeated
    DROP_NOT_HANDLED,       // a PID or frame kind the station does not handle
    DROP_MALFORMED,         // bad calls, too short, not decodable
};
constexpr int TRAFFIC_DROP_KINDS = 14;
extern const char* const traffic_drop_names[TRAFFIC_DROP_KINDS];  // "blocked_call", ...

// Who sent a frame. Labels in traffic_origin_names.
enum traffic_origin_t {
    ORIGIN_REPEATED = 0,  // a digipeated copy
    ORIGIN_BEACON,        // beacon, send and automessage jobs
    ORIGIN_WEATHER,       // weather reports
    ORIGIN_MESSAGE,       // acknowledgements, answers, bulletins, objects
    ORIGIN_TELEMETRY,
    ORIGIN_DX,  // DX reports
    ORIGIN_SERIAL,
    ORIGIN_SATELLITE,
};
constexpr int TRAFFIC_ORIGIN_KINDS = 8;
extern const char* const traffic_origin_names[TRAFFIC_ORIGIN_KINDS];  // "repeated", ...

constexpr size_t TRAFFIC_RING_SIZE = 20;  // last frames kept

struct traffic_port_s {
    int64_t heard = 0;
    int64_t sent[TRAFFIC_ORIGIN_KINDS] = {};  // [ORIGIN_REPEATED] = repeated copies
    int64_t dropped[TRAFFIC_DROP_KINDS] = {};
};
using traffic_port_t = traffic_port_s;

struct traffic_frame_s {
    std::time_t when;         // calendar time
    int port;                 // from 0
    bool sent;                // false = heard
    traffic_origin_t origin;  // when sent
    std::string monitor;      // as tnc_string shows it
};
using traffic_frame_t = traffic_frame_s;

// A frame received on uidata_p->port: heard + 1, and into the ring. A port
// outside 0..MAX_PORTS-1 is not counted.
void traffic_heard(const uidata_t* uidata_p);

// A frame received on `port` (from 0) that is not repeated, for `reason`.
void traffic_dropped(int port, traffic_drop_t reason);

// A frame about to go to put_uidata on uidata_p->port: counted as sent by
// `origin` and put into the ring when the port's PTT allows, else counted
// as dropped DROP_TRANSMIT_OFF on that port (put_uidata will not send it).
void traffic_sent(traffic_origin_t origin, const uidata_t* uidata_p);

// The counters of `port` (from 0); all zero for a port out of range.
const traffic_port_t& traffic_port(int port);

// The last frames, newest first, at most TRAFFIC_RING_SIZE.
const std::deque<traffic_frame_t>& traffic_last_frames();

// Calendar time of the last traffic_reset (the station's start).
std::time_t traffic_started();
// Seconds since the last traffic_reset, counted on the timer scale: setting
// the clock leaves the uptime alone.
long traffic_uptime();

// Every counter 0, the ring empty, the start time now.
void traffic_reset();

}  // namespace korvante

// Rate limits on repeating: how many frames of one originator, and how many
// frames in all, the station repeats onto a port within a sliding window of
// seconds, so that one stuck beacon cannot take over a channel. Off until a
// line sets a limit for a port.
//
//   rate_limit: <frames> <seconds> [<ports>]
//   port_rate_limit: <frames> <seconds> [<ports>]
//
// <ports> is "all" (the default) or port numbers joined by ","; a later line
// for a port replaces the earlier limit of that port.
//
// Counted on the port a copy goes out on, not the one it came in on: the
// channel a beacon is repeated onto is the one it would take over, and one
// received frame may go out on several ports, or twice on one through two
// rules. Only copies actually sent count; a refused one does not use up the
// allowance. Frames the station sends on its own behalf (beacons, answers,
// telemetry) never pass here and are neither limited nor counted.
//
// The originator counted is the frame's source call with its SSID; for a
// third-party frame ("}N1ABC>APRS,TCPIP*:...") the sender in the innermost
// header when that is a call, so that an IGate passing on one stuck
// station is not cut off for every station it passes on.
//
// Memory is bounded whatever arrives: each tracked (originator, port) pair
// keeps the send moments of at most LIMIT_MAX_FRAMES copies, and at most
// LIMIT_MAX_TRACKED pairs are tracked; a new pair then takes the place of
// the one used longest ago, which starts afresh when it is heard again.
#pragma once

#include <cstddef>

#include "core/mac_if.h"

namespace korvante {

constexpr int LIMIT_MAX_FRAMES = 100;        // per originator and window
constexpr int PORT_LIMIT_MAX_FRAMES = 1000;  // per port and window
constexpr int LIMIT_MAX_SECONDS = 32767;     // the longest interval timer
constexpr int LIMIT_MAX_TRACKED = 512;       // (originator, port) pairs

// The verdict on one copy for one output port.
enum limit_t {
    LIMIT_PASS = 0,        // may be sent
    LIMIT_ORIGINATOR = 1,  // its originator used up its allowance on the port
    LIMIT_PORT = 2         // the port used up its total allowance
};

// Keyword handlers. Refused lines change nothing and are reported through
// say, each naming the keyword and ending "at line %d":
//   "Missing frames on %s", "Missing seconds on %s",
//   "Frames (%s) must be a number from 1 to %d on %s",
//   "Seconds (%s) must be a number from 1 to %d on %s",
//   "Too many arguments on %s", the port list reports of check_ports,
//   "Port out of range (1-%d) on %s" (the ports before it keep the limit).
void add_rate_limit();
void add_port_rate_limit();

// 1 = some port has a limit of either kind, 0 = every port is unlimited.
int limits_active();

// The originator `uidata_p` is counted by (see above), into `call`.
void limit_originator(const uidata_t* uidata_p, char (&call)[CALL_SIZE]);

// May a copy from `call` (as limit_originator gives it) go out on `port`
// (from 0)? Nothing is counted, but a tracked pair counts as just used for
// the eviction order; a port outside 0..7 is never limited.
limit_t check_limit(const char* call, int port);
// A copy from `call` went out on `port` (from 0): counted against the
// port's limits. Nothing for a port without limits or outside 0..7.
void count_repeat(const char* call, int port);

// (originator, port) pairs currently tracked, at most LIMIT_MAX_TRACKED.
size_t limit_tracked();

// No limits, nothing counted.
void limit_reset();

}  // namespace korvante

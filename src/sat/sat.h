// Satellite objects and the satellite questions.
//
// Stations ask about satellites with messages; each satellite asked about
// gets a short answer and is announced as an APRS object on the port the
// question came from, once ("sat") or at intervals for the track time
// ("trk"):
//
//   N1ABC>APRS::N0DIG    :sat ao07{3
//   N0DIG>APKORV::N1ABC    :AO07 AOS@07-05 14:22 UTC{12
//   N0DIG>APKORV:;AO07    E*071402z3820.53S\07012.64WS214/539 AOS@07-05 14:22 UTC
//                  |        |      |                  ||   |   '-- below the horizon
//                  |        |      |                  ||   '-- speed field
//                  |        |      |                  |'-- course over the ground
//                  |        |      |                  '-- the satellite symbol
//                  |        |      '-- sub-satellite point, alternate table
//                  |        '-- time stamp (UTC day, hour, minute)
//                  '-- designator padded to 5, then a 4-character epoch tag
//
// While the satellite is up the comment holds the Doppler-corrected
// frequencies, elevation, azimuth and mode instead:
//   ... U145.848 1D435.797 7 E17 A123 MFM
//
// Owns: the schedule of objects (newest first), the answers to "sat <sats>",
// "trk <sats>", "sats" / "sat list" and "utle" (reached by the reply
// dispatcher through the hooks the main program registers). Objects go out
// through the outgoing message queue (message/message.h) on every message
// path of their port. The orbits, the database and its update are
// sat/predict's.
//
// Timers count on the timer scale of core/timer.h; their delays are signed
// 16-bit seconds, so the track time and the two object intervals are capped
// at SAT_MINUTES_MAX minutes (longer settings are used as that much).
#pragma once

#include <memory>

#include "core/mac_if.h"
#include "core/timer.h"

namespace korvante {

enum track_t { NOTRACK = 0, TRACK = 1 };

constexpr int SAT_DES_LEN = 4;         // a designator: "AO07", "ISS_"
constexpr int SAT_DES_SIZE = 5;        // with the NUL
constexpr int SAT_OBJECT_MAX = 78;     // longest object text
constexpr int SAT_OBJECT_SIZE = 79;    // with the NUL
constexpr int SAT_LIST_PER_REPLY = 8;  // designators per "sats" reply
constexpr int SAT_MINUTES_MAX = 546;   // longest delay a timer can take, minutes
constexpr int SAT_REPLY_SPACING = 10;  // seconds per reply number to the first object
constexpr int SAT_OBJECT_DELAY = 10;   // seconds an object waits in the queue

// get_sat_object results.
enum sat_object_result_t {
    SAT_NOT_IN_DATABASE = 0,
    SAT_NEVER_VISIBLE = 1,  // never above the station's horizon, or decayed
    SAT_GEOSTATIONARY = 2,
    SAT_BELOW_HORIZON = 3,  // object built with the AOS comment
    SAT_IN_RANGE = 4,       // object built with frequencies, elevation, azimuth
};

// One scheduled object.
struct satobject_s {
    std::unique_ptr<satobject_s> next;
    digi_timer_t timer;            // when the object is next due
    int interval;                  // the delay last used for timer (seconds at first, then minutes)
    int port;                      // radio port from 0: where asked, where sent
    int track;                     // TRACK or NOTRACK
    digi_timer_t nextaos;          // when the satellite next rises
    char sat[SAT_DES_SIZE];        // designator
    digi_timer_t track_stop_time;  // when tracking ends
};
using satobject_t = satobject_s;

// ---- the schedule -------------------------------------------------------------

// Empties the schedule.
void init_satobject_list();
// The entry for designator `sat` on `port` (from 0) with `track`, or nullptr.
satobject_t* in_satobject_list(const char* sat, int port, int track);
// Schedule satellite `sat` on the port of `uidata_p`; `interval` is the
// reply number n: the object is due n x 10 s from now. An entry with the
// same designator, port and track is brought forward to that time and its
// track time starts again; a new one also gets the satellite's nearest AOS.
// Out of memory: "Out of memory while adding satellite object.\r\n".
void add_satobject(const char* sat, const uidata_t* uidata_p, int track, int interval);
// Unlinks and frees the first entry with that designator, port and track.
void remove_satobject(const char* sat, int port, int track);
// Once per pass while tracking is active: a one-time entry, or one whose
// track time is over, is sent once more ("Maximum track time reached for
// %s. Tracking stopped.\r\n" for the latter) and removed; a tracked entry is
// sent when its timer or its AOS comes ("%s is now in range.\r\n" for the
// AOS, whose next one is then looked up), then again after the in-range
// interval while the satellite is up on a short pass (from its rise on,
// even when the rise second finds it a rounding below the horizon), else
// the out-of-range interval. A tracked satellite that can no longer be
// predicted at its AOS is dropped ("%s can no longer be predicted.
// Tracking stopped.\r\n").
void do_satellite();
// For the idle loop: 1 = *due_p holds the earliest moment an entry needs a
// turn (possibly past); 0 = nothing scheduled, *due_p unchanged.
int sat_next_due(digi_timer_t* due_p);
// The schedule, newest entry first.
const satobject_t* satobject_list_p();

// ---- objects ------------------------------------------------------------------

// The object text for designator `satellite` (upper-cased in place) at the
// current time into `satobject` (SAT_OBJECT_SIZE bytes), AOS times in local
// time when `uselocal` is 1 (else UTC), the speed field "/539" when `metric`
// is "km" (else "/999"); *longpass = 1 when the satellite is up half an hour
// before or after now. Returns a sat_object_result_t: SAT_NOT_IN_DATABASE,
// SAT_NEVER_VISIBLE and SAT_GEOSTATIONARY leave satobject and *longpass
// alone; SAT_BELOW_HORIZON and SAT_IN_RANGE built the object.
int get_sat_object(char* satellite, int uselocal, char* satobject, const char* metric,
                   int* longpass);
// Queue `object` (its first 128 characters) on `port` (from 0), sent once
// without message id SAT_OBJECT_DELAY seconds from now. Out of memory:
// nothing is sent, nothing said.
void transmit_satobject(const char* object, int port);

// ---- answers ------------------------------------------------------------------

// "sat <sats>" (`track` NOTRACK) or "trk <sats>" (TRACK): `satellites` is the
// text after the command word, designators separated by commas, blanks,
// tabs, CR or LF, each cut to 4 characters and padded with "_". One reply
// per designator, numbered from 1: "<DES> AOS@<dd-mm HH:MM> UTC" (or LOC)
// below the horizon, "<DES> is     in range!" when up, "Invalid sat!
// ex:sat ao40" when unknown, never visible or geostationary; the known ones
// are scheduled. Tracking off: "Sattracker  not active".
void send_autoreply_sat(const char* satellites, uidata_t* uidata_p, int track);
// "sats" and "sat list": the designators of the database, 8 per reply
// (separated by one and three blanks alternately); "Found no    satellites"
// for an empty database; tracking off: "Sattracker  not active".
void send_autoreply_sat_list(uidata_t* uidata_p);
// "utle" from a permitted requester: the database updated from
// update_tle_file, one reply: "Upd complete TLE read", "No filename for TLE
// file", "Invalid name of TLE file", "Can't open  TLE file", or
// "Sattracker  not active" when tracking is off or no file is set.
void send_autoreply_utle(uidata_t* uidata_p);

// Schedule emptied.
void sat_reset();

}  // namespace korvante

// The heard list: every station heard directly (not through a digipeater),
// per port, with the time it was last heard and, once its position is
// known, its distance and bearing from this station.
//
//   N0CALL>APRS:!5130.00N/00400.00E>    entered as N0CALL on port 1
//   N0CALL>APRS,RELAY*:>status          heard through RELAY: not entered
//
// The list is kept most recently heard first and holds at most
// digi_heard_size entries (0 or less: no limit); a new station takes over
// the least recently heard entry when the list is full. A station heard on
// two ports has two entries: the key is (call ignoring case, port).
//
// The module owns the list and the one iteration cursor; mheard_reset()
// empties both.
#pragma once

#include <cstdint>
#include <list>

#include "core/mac_if.h"
#include "core/timer.h"

namespace korvante {

constexpr int32_t NO_DISTANCE = -1;  // distance of a station without position
constexpr int ALL_PORTS = -1;        // port argument selecting every entry

struct mheard_s {
    char call[CALL_SIZE];  // as decoded, "-SSID" only when the SSID is not 0
    int32_t when;          // last heard, UTC seconds since 1970 (calendar_time)
    digi_timer_t heard;    // last heard on the timer scale (my_time): its age
    int port;              // heard on, from 0
    int32_t distance;      // tenths of the DX unit; NO_DISTANCE when unknown
    int bearing;           // whole degrees 0..359; 0 until a position was decoded
    int32_t range;         // like distance, whatever the DX classes admit: for
                           // the status page; NO_DISTANCE when unknown
};
using mheard_t = mheard_s;
// Front first: the most recently heard station.
using mheard_list_t = std::list<mheard_t>;

// Record one frame received on uidata_p->port. Only a UI frame with PID F0
// heard straight from its originator (distance LOCAL) counts; a blocked
// originator or this station's own call is ignored. The entry gets the
// call, port and time; when the frame carries a position (and this station
// has one) the bearing and range are updated and the distance too when
// dx_ok accepts it, else all stay as they were. do_dx then decides on a DX report while
// the entry is still out of the list, and the entry goes to the front.
// An entry that cannot be allocated is reported through vsay as
// "Out of memory on mheard handling\r\n" and the frame is not recorded.
void do_mheard(const uidata_t* uidata_p);

// The entry to (re)use for `call` on `port`, taken out of the list: the
// station's own entry when it is among the first digi_heard_size entries,
// else the entry at position digi_heard_size (its distance and range reset
// to NO_DISTANCE and bearing to 0), else a new entry (NO_DISTANCE, bearing 0).
// The entry carries `call` and `port`. It stays out of the list until
// do_mheard puts it at the front; an entry still out when lookup_mheard is
// called again goes back to the front first, so none is ever lost.
//   nullptr  a new entry was needed and could not be allocated
mheard_t* lookup_mheard(const char* call, int port);

// The entry of `call` (ignoring case) on `port` (from 0); nullptr when none.
mheard_t* find_mheard(const char* call, int port);

// The entries of `port` (from 0; ALL_PORTS = every entry) in list order,
// most recent first: first_mheard starts over, next_mheard continues; nullptr
// at the end. One cursor is shared by every caller. Removing the entry the
// cursor stands on, or hearing that station again, moves the cursor on to
// the entry after it, so a walk never visits a removed entry.
mheard_t* first_mheard(int port);
mheard_t* next_mheard(int port);

// Remove every entry of `call` (ignoring case) on any port; of `port` (from
// 0); or every entry. The order of the rest is kept.
void remove_mheard_call(const char* call);
void remove_mheard_port(int port);
void remove_mheard();

// Read-only view of the list, front first (displays, searches, tests);
// walking it leaves the shared cursor alone.
const mheard_list_t& mheard_list();

// Empty list, no walk.
void mheard_reset();

}  // namespace korvante

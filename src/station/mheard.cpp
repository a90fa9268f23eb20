/*
 * Keeps the heard list as linked nodes that are moved, not copied, when a station is heard again.
 * do_mheard filters a frame, has lookup_mheard take out or create the entry, fills it in, and
 * link_loose_entry puts it at the front. All functions work on the one state object, whose list,
 * loose entry and cursor have to agree. For that reason code that unlinks an entry first calls
 * step_cursor_off.
 */
#include "station/mheard.h"

#include <cstring>
#include <new>

#include "core/genlib.h"
#include "core/settings.h"
#include "core/timer.h"
#include "digi/call.h"
#include "output/output.h"
#include "station/distance.h"
#include "station/dx.h"

namespace korvante {
namespace {

struct mheard_state_s {
    // Has to stay declared before the cursor, whose initial value is this list's end().
    mheard_list_t digi_mheard_p;  // most recently heard first
    // The entry lookup_mheard handed out, until do_mheard puts it back at
    // the front; splicing between the two lists keeps every entry in place.
    mheard_list_t loose;
    // The next entry the walk looks at; end() when no walk is going on or
    // it ended.
    mheard_list_t::iterator digi_next_mheard_p = digi_mheard_p.end();
};

mheard_state_s state;

bool same_call(const char* a, const char* b) {
    // A call filling all CALL_SIZE bytes needs no terminator. "N0CALL" and "N0CALL-1" differ at
    // index 6, where one has its terminator and the other '-'.
    for (int i = 0; i < CALL_SIZE; ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
        if (a[i] == '\0') return true;
    }
    return true;
}

bool is_station(const mheard_t& entry, const char* call, int port) {
    return entry.port == port && same_call(entry.call, call);
}

// The cursor never stands on an entry that leaves the list.
void step_cursor_off(mheard_list_t::iterator it) {
    if (state.digi_next_mheard_p == it) ++state.digi_next_mheard_p;
}

void link_loose_entry() {
    // At most one entry is loose, since lookup_mheard comes through here before it takes another.
    if (!state.loose.empty())
        state.digi_mheard_p.splice(state.digi_mheard_p.begin(), state.loose, state.loose.begin());
}

template <typename Pred>
void remove_entries(Pred matches) {
    for (auto it = state.digi_mheard_p.begin(); it != state.digi_mheard_p.end();) {
        if (!matches(*it)) {
            ++it;
            continue;
        }
        // Must come before erase, which would leave a cursor on this entry dangling.
        step_cursor_off(it);
        it = state.digi_mheard_p.erase(it);
    }
}

}  // namespace

void do_mheard(const uidata_t* uidata_p) {
    if (!is_ui_frame(uidata_p) || uidata_p->pid != PID_NO_L3) return;
    if (uidata_p->distance != LOCAL) return;
    int blocked = is_block(uidata_p->originator);
    if (blocked == 1 || blocked == -1) return;

    mheard_t* entry = lookup_mheard(uidata_p->originator, uidata_p->port);
    if (entry == nullptr) {
        vsay("Out of memory on mheard handling\r\n");
        return;
    }
    // lookup_mheard gave it the call and the port already.
    entry->when = static_cast<int32_t>(calendar_time());
    entry->heard = my_time();

    position_t pos{};
    // A latitude or longitude of exactly 0 counts as no position, so the entry keeps its earlier
    // values.
    if (aprs2position(uidata_p, &pos) == 1 && pos.lat != 0 && pos.lon != 0) {
        int bearing = 0;
        int32_t distance = distance_and_bearing(&pos, &bearing);
        entry->bearing = bearing;
        entry->range = distance;
        if (dx_ok(uidata_p, distance) == 1) entry->distance = distance;
    }
    do_dx(uidata_p, entry->distance, entry->bearing);
    link_loose_entry();
}

mheard_t* lookup_mheard(const char* call, int port) {
    link_loose_entry();
    int count = 0;
    for (auto it = state.digi_mheard_p.begin(); it != state.digi_mheard_p.end(); ++it) {
        ++count;
        bool own = is_station(*it, call, port);
        // With digi_heard_size 3, a fourth station reaches count 3 and takes that entry. With 0
        // the count, starting at 1, never matches and a new entry is made.
        if (!own && count != digi_heard_size) continue;
        if (!own) {
            // The least recently heard entry goes to the new station.
            it->distance = NO_DISTANCE;
            it->range = NO_DISTANCE;
            it->bearing = 0;
        }
        // Done for the station's own entry too, so the spelling follows the latest frame.
        copy_call(it->call, call);
        it->port = port;
        // A spliced iterator stays valid but goes along with its node, so a cursor left here would
        // walk on in the loose list.
        step_cursor_off(it);
        state.loose.splice(state.loose.begin(), state.digi_mheard_p, it);
        return &state.loose.front();
    }
    try {
        mheard_t entry{};
        copy_call(entry.call, call);
        entry.port = port;
        entry.distance = NO_DISTANCE;
        entry.range = NO_DISTANCE;
        entry.bearing = 0;
        state.loose.push_front(entry);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &state.loose.front();
}

mheard_t* find_mheard(const char* call, int port) {
    for (mheard_t& entry : state.digi_mheard_p)
        if (is_station(entry, call, port)) return &entry;
    return nullptr;
}

mheard_t* first_mheard(int port) {
    state.digi_next_mheard_p = state.digi_mheard_p.begin();
    return next_mheard(port);
}

mheard_t* next_mheard(int port) {
    while (state.digi_next_mheard_p != state.digi_mheard_p.end()) {
        // The cursor moves on before the entry is returned, so the caller may remove that entry
        // and continue.
        mheard_t& entry = *state.digi_next_mheard_p++;
        if (port == ALL_PORTS || entry.port == port) return &entry;
    }
    return nullptr;
}

void remove_mheard_call(const char* call) {
    // The call is read again after an erasure, so it must not point into an entry of the list.
    remove_entries([call](const mheard_t& entry) { return same_call(entry.call, call); });
}

void remove_mheard_port(int port) {
    remove_entries([port](const mheard_t& entry) { return entry.port == port; });
}

void remove_mheard() {
    remove_entries([](const mheard_t&) { return true; });
}

const mheard_list_t& mheard_list() {
    return state.digi_mheard_p;
}

void mheard_reset() {
    state.digi_mheard_p.clear();
    state.loose.clear();
    // Clearing invalidates a cursor that stood on an entry, so it is set afresh.
    state.digi_next_mheard_p = state.digi_mheard_p.end();
}

}  // namespace korvante

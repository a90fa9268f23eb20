/*
 * Counts heard, sent and dropped frames per radio port and keeps a ring of recent frames as
 * monitor text, all in one file-local state object. Port and enum values are range-checked before
 * they index a table, so an event outside the tables is ignored. A frame handed in for sending
 * counts either as sent or, when the port's PTT bit is off, as dropped.
 */
#include "driver/traffic.h"

#include <array>

#include "core/genlib.h"
#include "core/timer.h"
#include "driver/mac.h"

namespace korvante {

const char* const traffic_drop_names[TRAFFIC_DROP_KINDS] = {
    "blocked_call", "own_frame",   "via_blocked", "not_allowed", "duplicate",
    "not_ui",       "no_rule",     "path_full",   "too_long",    "rate_limit",
    "transmit_off", "for_station", "not_handled", "malformed",
};

const char* const traffic_origin_names[TRAFFIC_ORIGIN_KINDS] = {
    "repeated", "beacon", "weather", "message", "telemetry", "dx", "serial", "satellite",
};

namespace {

constexpr int PTT_BITS = 16;  // ports digi_ptt_data can hold

struct traffic_state_s {
    std::array<traffic_port_t, MAX_PORTS> ports{};
    std::deque<traffic_frame_t> ring;
    std::time_t started = 0;
    digi_timer_t started_scale = 0;  // my_time() of the start
} state;

const traffic_port_t no_port{};

bool in_range(int port) {
    return port >= 0 && port < MAX_PORTS;
}

bool transmit_allowed(int port) {
    // Bit 0 stands for port 0: a value of 5 lets ports 0 and 2 send. The width test comes first,
    // so a port of 16 or more reads as off.
    return port < PTT_BITS && ((digi_ptt_data >> port) & 1) != 0;
}

void remember(const uidata_t* uidata_p, bool sent, traffic_origin_t origin) {
    const distance_t shown = sent ? uidata_p->distance : REMOTE;
    state.ring.push_front(
        {calendar_time(), uidata_p->port, sent, origin, tnc_string(uidata_p, shown)});
    // Trimming after the push keeps the limit: with 20 frames held, the 21st drops the oldest from
    // the back.
    if (state.ring.size() > TRAFFIC_RING_SIZE) state.ring.pop_back();
}

}  // namespace

void traffic_heard(const uidata_t* uidata_p) {
    if (!in_range(uidata_p->port)) return;
    ++state.ports[static_cast<size_t>(uidata_p->port)].heard;
    // The origin is only a filler for a heard frame; readers must look at the sent flag first.
    remember(uidata_p, false, ORIGIN_REPEATED);
}

void traffic_dropped(int port, traffic_drop_t reason) {
    const int kind = static_cast<int>(reason);  // a cast value may lie outside the names
    if (!in_range(port) || kind < 0 || kind >= TRAFFIC_DROP_KINDS) return;
    ++state.ports[static_cast<size_t>(port)].dropped[reason];
}

void traffic_sent(traffic_origin_t origin, const uidata_t* uidata_p) {
    const int port = uidata_p->port;
    const int kind = static_cast<int>(origin);
    if (!in_range(port) || kind < 0 || kind >= TRAFFIC_ORIGIN_KINDS) return;
    traffic_port_t& counters = state.ports[static_cast<size_t>(port)];
    if (!transmit_allowed(port)) {
        ++counters.dropped[DROP_TRANSMIT_OFF];
        // Leaving here keeps a frame that will not go out off the ring.
        return;
    }
    ++counters.sent[origin];
    remember(uidata_p, true, origin);
}

const traffic_port_t& traffic_port(int port) {
    return in_range(port) ? state.ports[static_cast<size_t>(port)] : no_port;
}

const std::deque<traffic_frame_t>& traffic_last_frames() {
    return state.ring;
}

std::time_t traffic_started() {
    return state.started;
}

void traffic_reset() {
    state = traffic_state_s{};
    state.started = calendar_time();
    state.started_scale = my_time();
}

long traffic_uptime() {
    return static_cast<long>(my_time() - state.started_scale);
}

}  // namespace korvante

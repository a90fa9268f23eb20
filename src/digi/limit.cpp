/*
 * Limits how many frames are repeated within a time window, both for one originator on one port
 * and for a port in total. Configuration lines go through add_limit, which stores the windows in
 * the shared `state`. For a frame, limit_originator finds the call to charge, check_limit asks
 * whether a copy may go out on a port, and count_repeat records a copy. Asking counts nothing, so
 * a copy never passed to count_repeat uses up no allowance. A ring is laid out for one frame
 * count, so setting a new window drops the counts kept under the previous one.
 */
#include "digi/limit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/genlib.h"
#include "core/ini_line.h"
#include "core/timer.h"
#include "driver/mac.h"
#include "driver/ports.h"
#include "output/output.h"

namespace korvante {

namespace {

constexpr const char* WORD_DELIMITERS = " \t\r\n";
constexpr const char* ALL_PORTS = "all";
constexpr char THIRD_PARTY_MARK = '}';

// `frames` copies within `seconds`; 0 frames = no limit.
struct window_s {
    int frames = 0;
    int16_t seconds = 0;
};

// The moments the last `frames` copies leave the window, oldest first from
// `head` round. A copy may go when the oldest has left: fewer than `frames`
// are then inside the window. Every slot starts as elapsed.
template <int SIZE>
struct ring_s {
    std::array<digi_timer_t, SIZE> leaves{};
    int head = 0;

    void clear(int frames) {
        digi_timer_t now;
        clear_timer(&now);
        std::fill_n(leaves.begin(), frames, now);
        // A head left over from a longer window could lie beyond the slots in use now.
        head = 0;
    }
    // With 2 frames in 10 seconds and copies at 0 and 3, head is back at slot 0, which runs until
    // 10. At 5 the ring is full; once slot 0 has elapsed, the next copy takes it.
    bool is_full() const { return is_elapsed(&leaves[static_cast<size_t>(head)]) == 0; }
    void add(const window_s& window) {
        // Overwrites the oldest slot without asking is_full. `window` must be the one the ring was
        // cleared for, with frames above 0, since the next step divides by it.
        start_timer(&leaves[static_cast<size_t>(head)], window.seconds);
        head = (head + 1) % window.frames;
    }
};

struct tracked_s {
    char call[CALL_SIZE];
    int port;           // from 0
    uint64_t last_use;  // order of use: the smallest is evicted first
    ring_s<LIMIT_MAX_FRAMES> sent;
};

struct limit_state_s {
    std::array<window_s, MAX_PORTS> originator;
    std::array<window_s, MAX_PORTS> total;
    std::array<ring_s<PORT_LIMIT_MAX_FRAMES>, MAX_PORTS> port_sent;
    std::array<tracked_s, LIMIT_MAX_TRACKED> tracked;
    // Entries below this index are in use, without gaps.
    size_t tracked_count = 0;
    uint64_t uses = 0;
};

limit_state_s state;

// A decimal number within low..high into `value`: 1 = done, 0 = not one.
int number_in_range(const char* word, int low, int high, int* value) {
    size_t len = std::strlen(word);
    // strtol would also accept leading blanks and a sign, so anything but digits is refused first.
    if (len == 0 || std::strspn(word, "0123456789") != len) return 0;
    errno = 0;
    long number = std::strtol(word, nullptr, 10);
    if (errno == ERANGE || number < low || number > high) return 0;
    *value = static_cast<int>(number);
    return 1;
}

// Forget what was counted for the originators on `port`: it was counted
// under another window.
void forget_port(int port) {
    size_t kept = 0;
    // Packs the kept entries to the front in their order. `kept` never passes `i`, so no entry is
    // overwritten before it is read.
    for (size_t i = 0; i < state.tracked_count; ++i)
        if (state.tracked[i].port != port) state.tracked[kept++] = state.tracked[i];
    state.tracked_count = kept;
}

// Takes frames, seconds and an optional port list, in that order. Nothing is stored until the
// words have been checked, so a line refused by then leaves earlier limits as they were.
void add_limit(const char* keyword, bool per_port) {
    const char* frames_word = ini_token(WORD_DELIMITERS);
    if (frames_word == nullptr) {
        say("Missing frames on %s: at line %d\r\n", keyword, linecount);
        return;
    }
    const int max_frames = per_port ? PORT_LIMIT_MAX_FRAMES : LIMIT_MAX_FRAMES;
    window_s window;
    if (number_in_range(frames_word, 1, max_frames, &window.frames) == 0) {
        say("Frames (%s) must be a number from 1 to %d on %s: at line %d\r\n", frames_word,
            max_frames, keyword, linecount);
        return;
    }
    const char* seconds_word = ini_token(WORD_DELIMITERS);
    if (seconds_word == nullptr) {
        say("Missing seconds on %s: at line %d\r\n", keyword, linecount);
        return;
    }
    int seconds = 0;
    if (number_in_range(seconds_word, 1, LIMIT_MAX_SECONDS, &seconds) == 0) {
        say("Seconds (%s) must be a number from 1 to %d on %s: at line %d\r\n", seconds_word,
            LIMIT_MAX_SECONDS, keyword, linecount);
        return;
    }
    window.seconds = static_cast<int16_t>(seconds);
    char all_ports[PORT_LIST_SIZE];
    std::snprintf(all_ports, sizeof all_ports, "%s", ALL_PORTS);
    char* ports = ini_token(WORD_DELIMITERS);
    if (ports == nullptr) ports = all_ports;
    // Blanks end a word, so a port list written as "1, 2" is refused here instead of being cut to
    // its first port.
    if (ini_token(WORD_DELIMITERS) != nullptr) {
        say("Too many arguments on %s: at line %d\r\n", keyword, linecount);
        return;
    }
    if (check_ports(ports, "Port", keyword, linecount, EXCL_ALLBUT) == 0) return;
    int port = find_first_port(ports);
    for (; port > 0 && port <= MAX_PORTS; port = find_next_port()) {
        const auto index = static_cast<size_t>(port - 1);
        if (per_port) {
            state.total[index] = window;
            state.port_sent[index].clear(window.frames);
        } else {
            state.originator[index] = window;
            forget_port(port - 1);
        }
    }
    // The end of the list gives 0; another value here is a port that stopped the loop. Ports ahead
    // of it in the list keep the new window.
    if (port != 0)
        say("Port out of range (1-%d) on %s: at line %d\r\n", mac_ports(), keyword, linecount);
}

bool valid_port(int port) {
    return port >= 0 && port < MAX_PORTS;
}

tracked_s* find_tracked(const char* call, int port) {
    for (size_t i = 0; i < state.tracked_count; ++i) {
        tracked_s& entry = state.tracked[i];
        if (entry.port == port && std::strcmp(entry.call, call) == 0) return &entry;
    }
    return nullptr;
}

// A slot for a pair not tracked yet: a free one, else the one used longest
// ago.
tracked_s* new_tracked(const char* call, int port, const window_s& window) {
    tracked_s* entry = nullptr;
    if (state.tracked_count < state.tracked.size()) {
        entry = &state.tracked[state.tracked_count++];
    } else {
        // The evicted pair loses its counts, so its next copy starts with an empty window.
        entry = &state.tracked[0];
        for (tracked_s& candidate : state.tracked)
            if (candidate.last_use < entry->last_use) entry = &candidate;
    }
    std::snprintf(entry->call, sizeof entry->call, "%s", call);
    entry->port = port;
    // A reused slot still holds the previous pair's moments. `last_use` is left for the caller to
    // set.
    entry->sent.clear(window.frames);
    return entry;
}

}  // namespace

void add_rate_limit() {
    add_limit("rate_limit", false);
}

void add_port_rate_limit() {
    add_limit("port_rate_limit", true);
}

int limits_active() {
    for (int port = 0; port < MAX_PORTS; ++port)
        if (state.originator[port].frames > 0 || state.total[port].frames > 0) return 1;
    return 0;
}

// Starts with the frame's own originator, then lets each nested third-party header with a valid
// source call replace it, so the innermost one wins. A malformed header ends the walk and keeps
// the call found so far.
void limit_originator(const uidata_t* uidata_p, char (&call)[CALL_SIZE]) {
    // Within the record's fields even when a field is full or `size` lies.
    size_t len = strnlen(uidata_p->originator, sizeof call - 1);
    std::memcpy(call, uidata_p->originator, len);
    call[len] = '\0';
    std::string_view data(uidata_p->data,
                          static_cast<size_t>(std::clamp<int>(uidata_p->size, 0, MAX_DATA)));
    // "}N1ABC>APRS,TCPIP*:}N2XYZ>APRS:..." nests one header inside another.
    while (!data.empty() && data[0] == THIRD_PARTY_MARK) {
        data.remove_prefix(1);
        // Stopping at ':' as well keeps a '>' in the text after the header from being taken for
        // the end of a source call.
        size_t source_end = data.find_first_of(">:");
        if (source_end == std::string_view::npos || data[source_end] != '>') return;
        // A source too long for the buffer is passed over, but the walk still goes on to a header
        // nested inside.
        if (source_end < sizeof call) {
            char source[CALL_SIZE];
            std::memcpy(source, data.data(), source_end);
            source[source_end] = '\0';
            if (is_call(source) == 1) std::memcpy(call, source, sizeof call);
        }
        size_t header_end = data.find(':');
        if (header_end == std::string_view::npos) return;
        data.remove_prefix(header_end + 1);
    }
}

// Refuses for the originator before the port total. A pair not tracked has no copies counted and
// gets no entry here, so it can be refused only by the port total.
limit_t check_limit(const char* call, int port) {
    if (!valid_port(port)) return LIMIT_PASS;
    const auto index = static_cast<size_t>(port);
    if (state.originator[index].frames > 0) {
        tracked_s* entry = find_tracked(call, port);
        if (entry != nullptr) {
            // A refused station is still busy on the channel: keep it tracked.
            entry->last_use = ++state.uses;
            if (entry->sent.is_full()) return LIMIT_ORIGINATOR;
        }
    }
    if (state.total[index].frames > 0 && state.port_sent[index].is_full()) return LIMIT_PORT;
    return LIMIT_PASS;
}

void count_repeat(const char* call, int port) {
    if (!valid_port(port)) return;
    const auto index = static_cast<size_t>(port);
    const window_s& total = state.total[index];
    // The port total comes first because the function returns early when the port has no
    // originator limit.
    if (total.frames > 0) state.port_sent[index].add(total);
    const window_s& originator = state.originator[index];
    if (originator.frames == 0) return;
    tracked_s* entry = find_tracked(call, port);
    if (entry == nullptr) entry = new_tracked(call, port, originator);
    entry->last_use = ++state.uses;
    entry->sent.add(originator);
}

size_t limit_tracked() {
    return state.tracked_count;
}

void limit_reset() {
    state.originator.fill(window_s{});
    state.total.fill(window_s{});
    // Old moments may stay in the rings: with frames at 0 they are not read, and add_limit clears
    // a ring before its window counts again.
    for (auto& ring : state.port_sent) ring.head = 0;
    state.tracked_count = 0;
    state.uses = 0;
}

}  // namespace korvante

/*
 * Collects path-rewriting rules while the configuration is read, then applies them to received
 * frames. The handlers fill the per-port rules and the two keep lists; the placeholder swap has to
 * run after them and before the first frame, because matching uses the stored texts. For a frame,
 * do_preempt finds the next due entry and offers the unused entries in path order to
 * start_preempt_rule, which on a match has preempt_via_list build the new path. The keep list
 * doubles as a record of the last rewrite: its marks are set while the path is built and read by
 * the trace right afterwards.
 */
#include "digi/preempt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/genlib.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "driver/mac.h"
#include "driver/ports.h"
#include "output/output.h"

namespace korvante {
namespace {

constexpr const char* WORD_DELIMITERS = " \t\r\n";
constexpr std::string_view CALL_SEPARATORS = ",";
constexpr const char* PREEMPT_KEEP = "preempt_keep";

using preempt_list_t = std::vector<preempt_t>;
using keep_list_t = std::vector<preempt_keep_t>;

// Rules are indexed by port from 0 and stay in configuration order, which is also the order they
// are tried in.
struct preempt_state_s {
    std::array<preempt_list_t, MAX_PORTS> port_preempt_p;
    keep_list_t digi_preempt_keep_p;
    keep_list_t digi_preempt_never_keep_p;
};

preempt_state_s state;
// Stands in for the list of a port outside the array, so that rules_of can return a reference that
// stays valid.
const preempt_list_t no_rules;

std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = ascii_upper(c);
    return result;
}

// A text of CALL_SIZE characters would leave no room for the terminating NUL, so the longest
// accepted call has CALL_SIZE - 1.
bool too_long(const std::string& call) {
    return call.size() >= static_cast<size_t>(CALL_SIZE);
}

// A call no frame can carry (N0DIG-16): the SSID octet holds 0..15.
bool bad_ssid(const std::string& call, const char* what, const char* type) {
    if (!ssid_out_of_range(call)) return false;
    say("SSID of %s (%s) out of range (0-15) on %s: at line %d\r\n", what, call.c_str(), type,
        linecount);
    return true;
}

// Only a field equal to the whole placeholder is replaced. Calls are upper-cased when they are
// read, so the comparison here can be exact.
void swap_placeholder(char (&field)[CALL_SIZE]) {
    if (std::strcmp(field, DIGI_CALL_PLACEHOLDER) == 0)
        copy_call(field, digi_digi_call);
    else if (std::strcmp(field, DIGI_DEST_PLACEHOLDER) == 0)
        copy_call(field, digi_digi_dest);
}

const preempt_list_t& rules_of(int port) {
    if (port < 0 || port >= MAX_PORTS) return no_rules;
    return state.port_preempt_p[port];
}

bool matches_any(const char* call, const keep_list_t& list) {
    return std::any_of(list.begin(), list.end(), [call](const preempt_keep_t& entry) {
        return match_call(call, entry.digi) == 1;
    });
}

// A skipped entry stays when a keep pattern matches it and no never-keep
// pattern does; the keep entry that let it stay is marked for the trace.
bool keep_skipped_entry(const char* call) {
    // The first keep pattern that matches takes the mark, so a later duplicate of it stays
    // unmarked and the trace names it once. A never-keep match depends on the call alone and
    // therefore overrules every keep pattern.
    for (preempt_keep_t& entry : state.digi_preempt_keep_p) {
        if (match_call(call, entry.digi) != 1) continue;
        if (matches_any(call, state.digi_preempt_never_keep_p)) continue;
        entry.keep = KEPT;
        return true;
    }
    return false;
}

// The rule for every from-port; 1 = done, 0 = stopped (reported).
int add_rule_to_ports(const char* from_ports, const preempt_t& rule) {
    // Each rule needs a walk of its own, since a walk is used up once it reaches the end. With
    // "1,9" on two ports, port 1 receives the rule, then 9 comes back as -1 and is reported; port
    // 1 keeps its rule.
    int port = find_first_port(from_ports);
    for (; port > 0 && port <= MAX_PORTS; port = find_next_port()) {
        try {
            state.port_preempt_p[port - 1].push_back(rule);
        } catch (const std::bad_alloc&) {
            say("Out of memory while handling preempt: line at line %d\r\n", linecount);
            return 0;
        }
    }
    // The walk gives 0 only after the last entry. A bad entry (-1) or a port above MAX_PORTS
    // leaves the loop with another value.
    if (port != 0) {
        say("From-port out of range (1-%d) on preempt: at line %d\r\n", mac_ports(), linecount);
        return 0;
    }
    return 1;
}

}  // namespace

// Relies on the keep marks of the rewrite just made, so it has to be called after preempt_via_list
// and before the next one. What it prints are the matching patterns, not the calls that were kept.
void dump_preempt(int port, const preempt_s* pp, const std::vector<preempt_keep_s>& pk) {
    if (!vsay_wanted()) return;
    vsay("preprocessing frame for out of order digi handling\r\n");
    if (std::strcmp(pp->digi, pp->outd) != 0)
        vsay("Modify: preempt: %d %s %s", port + 1, pp->digi, pp->outd);
    else
        vsay("Modify: preempt: %d %s", port + 1, pp->digi);
    bool first = true;
    for (const preempt_keep_t& entry : pk) {
        if (entry.keep != KEPT) continue;
        vsay(first ? ", keep: %s" : ", %s", entry.digi);
        first = false;
    }
    vsay("\r\n");
}

// The tokens are taken in line order, and the replacement is checked before any rule is stored, so
// a bad one adds nothing. A bad call further along the list ends the line, but the rules of the
// calls before it remain.
void add_preempt() {
    char* from_ports = ini_token(WORD_DELIMITERS);
    if (from_ports == nullptr) {
        say("Missing from-port on preempt: at line %d\r\n", linecount);
        return;
    }
    if (check_ports(from_ports, "From-port", "preempt:", linecount, EXCL_ALLBUT) == 0) return;

    const char* calls = ini_token(WORD_DELIMITERS);
    if (calls == nullptr) {
        say("Missing preempt-digi(s) on preempt: at line %d\r\n", linecount);
        return;
    }

    const char* replacement_word = ini_token(WORD_DELIMITERS);
    std::string replacement = replacement_word != nullptr ? upper(replacement_word) : "";
    if (too_long(replacement)) {
        say("Preempt-digi replacement (%s) to long on preempt: at line %d\r\n", replacement.c_str(),
            linecount);
        return;
    }
    if (bad_ssid(replacement, "preempt-digi replacement", "preempt")) return;

    std::string_view pieces = calls;
    for (std::string_view piece = next_piece(pieces, CALL_SEPARATORS); !piece.empty();
         piece = next_piece(pieces, CALL_SEPARATORS)) {
        std::string call = upper(piece);
        if (too_long(call)) {
            say("Preempt-digi (%s) to long on preempt: at line %d\r\n", call.c_str(), linecount);
            return;
        }
        if (bad_ssid(call, "preempt-digi", "preempt")) return;
        preempt_t rule{};
        copy_call(rule.digi, call);
        // The test is on the token, not on the text, so a missing word makes each pattern its own
        // replacement.
        copy_call(rule.outd, replacement_word != nullptr ? replacement : call);
        if (add_rule_to_ports(from_ports, rule) == 0) return;
    }
}

void add_preempt_keep() {
    add_preempt_keep_common("preempt_keep");
}
void add_preempt_never_keep() {
    add_preempt_keep_common("preempt_never_keep");
}

void add_preempt_keep_common(const char* type) {
    const char* calls = ini_token(WORD_DELIMITERS);
    if (calls == nullptr) {
        say("Missing digi call(s) on %s: at line %d\r\n", type, linecount);
        return;
    }
    // Any type other than "preempt_keep" selects the never-keep list. The text also appears in the
    // reports, so it has to be the keyword itself.
    keep_list_t& list = std::strcmp(type, PREEMPT_KEEP) == 0 ? state.digi_preempt_keep_p
                                                             : state.digi_preempt_never_keep_p;
    std::string_view pieces = calls;
    for (std::string_view piece = next_piece(pieces, CALL_SEPARATORS); !piece.empty();
         piece = next_piece(pieces, CALL_SEPARATORS)) {
        std::string call = upper(piece);
        if (too_long(call)) {
            say("Digi call (%s) to long on %s: at line %d\r\n", call.c_str(), type, linecount);
            return;
        }
        if (bad_ssid(call, "digi call", type)) return;
        preempt_keep_t entry{};
        copy_call(entry.digi, call);
        entry.keep = NOT_KEPT;
        try {
            list.push_back(entry);
        } catch (const std::bad_alloc&) {
            say("Out of memory while handling %s: line at line %d\r\n", type, linecount);
            return;
        }
    }
}

// Stops at the active ports, because the port walk refuses higher numbers and no rule can have
// been stored there.
void swap_digicall_digidest_preempt() {
    int ports = std::min(mac_ports(), MAX_PORTS);
    for (int port = 0; port < ports; ++port) {
        for (preempt_t& rule : state.port_preempt_p[port]) {
            swap_placeholder(rule.digi);
            swap_placeholder(rule.outd);
        }
    }
    for (preempt_keep_t& entry : state.digi_preempt_keep_p) swap_placeholder(entry.digi);
    for (preempt_keep_t& entry : state.digi_preempt_never_keep_p) swap_placeholder(entry.digi);
}

void do_preempt(uidata_t* uidata_p) {
    int due = -1;
    for (int hop = 0; hop < uidata_p->ndigi; ++hop) {
        // Entries already repeated are passed over, so due becomes the first unused entry and
        // stays there while hop moves on.
        if ((uidata_p->digi_flags[hop] & H_BIT) != 0) continue;
        if (due < 0) due = hop;
        // The rewrite replaces the path, so the call is taken out of it first.
        char call[CALL_SIZE];
        std::memcpy(call, uidata_p->digipeater[hop], CALL_SIZE);
        if (start_preempt_rule(hop, due, call, uidata_p) == 1) return;
    }
}

int start_preempt_rule(int hop, int due, const char* call_p, uidata_t* uidata_p) {
    for (const preempt_t& rule : rules_of(uidata_p->port)) {
        if (match_call(call_p, rule.digi) != 1) continue;
        // The station is already next in line, so the path needs no change. Returning 1 still ends
        // the search, which keeps a later alias in the path from pulling the frame past this
        // entry.
        if (hop == due) return 1;
        preempt_via_list(hop, due, rule.outd, uidata_p);
        vsay("\r\n===========\r\nPreempt: ");
        dump_preempt(uidata_p->port, &rule, state.digi_preempt_keep_p);
        dump_uidata_preempt(uidata_p);
        return 1;
    }
    return 0;
}

// Builds the path in local arrays because the source entries are still being read. For
// RELAY*,WIDE3-3,N0DIG,WIDE2-2, due is 1 and hop is 2: RELAY* is copied, the replacement follows,
// WIDE3-3 is dropped unless kept, and WIDE2-2 closes the path, giving 3 entries, or 4 when WIDE3-3
// stays.
void preempt_via_list(int hop, int due, const char* new_call_p, uidata_t* uidata_p) {
    if (due < 0 || hop <= due || hop >= uidata_p->ndigi) return;
    char calls[MAX_DIGIS][CALL_SIZE];
    uint8_t flags[MAX_DIGIS];
    // Cannot end above the old ndigi: even with all skipped entries kept, the total is due + 1 +
    // (hop - due) + (ndigi - hop - 1) = ndigi.
    int count = 0;
    auto append = [&](const char* call, uint8_t flag) {
        copy_call(calls[count], call);
        flags[count++] = flag;
    };

    for (int i = 0; i < due; ++i) append(uidata_p->digipeater[i], uidata_p->digi_flags[i]);
    append(new_call_p, FLAGS_UNUSED);
    // Clears the marks of the previous rewrite; otherwise the trace would list patterns that kept
    // nothing this time.
    for (preempt_keep_t& entry : state.digi_preempt_keep_p) entry.keep = NOT_KEPT;
    for (int i = due; i < hop; ++i) {
        if (keep_skipped_entry(uidata_p->digipeater[i]))
            append(uidata_p->digipeater[i], uidata_p->digi_flags[i]);
    }
    for (int i = hop + 1; i < uidata_p->ndigi; ++i)
        append(uidata_p->digipeater[i], uidata_p->digi_flags[i]);

    std::memcpy(uidata_p->digipeater, calls, sizeof calls[0] * count);
    std::memcpy(uidata_p->digi_flags, flags, sizeof flags[0] * count);
    uidata_p->ndigi = static_cast<int16_t>(count);
}

const std::vector<preempt_t>& port_preempt(int port) {
    return rules_of(port);
}
const std::vector<preempt_keep_t>& preempt_keep_list() {
    return state.digi_preempt_keep_p;
}
const std::vector<preempt_keep_t>& preempt_never_keep_list() {
    return state.digi_preempt_never_keep_p;
}

void preempt_reset() {
    for (preempt_list_t& list : state.port_preempt_p) list.clear();
    state.digi_preempt_keep_p.clear();
    state.digi_preempt_never_keep_p.clear();
}

}  // namespace korvante

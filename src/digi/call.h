// Call lists: owners, originator blocks, via blocks, message blocks and the
// per-port admission lists (allowed destinations and originators).
//
// Lists are filled from the configuration; a new entry goes to the front,
// so the most recently read entry is tested first. Entries may hold the
// wildcards of match_call. A port whose admission list is empty admits
// every call.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/mac_if.h"
#include "driver/ports.h"

namespace korvante {

struct call_s {
    char call[CALL_SIZE];  // upper case pattern, at most 9 characters
};
using call_t = call_s;
// Front of the list first: element 0 is the most recently read call.
using call_list_t = std::vector<call_t>;

// The list heads, all empty at start; index 0 of a per-port array is port 1.
struct call_lists_s {
    call_list_t digi_owner_p;      // "digi_owner": owners
    call_list_t digi_block_p;      // "block": originators never repeated
    call_list_t digi_via_block_p;  // "via_block": calls barred from used paths
    call_list_t digi_msg_block_p;  // "msg_block": senders whose messages are ignored
    std::array<call_list_t, MAX_PORTS> digi_allow_to_p;    // "allow_to"
    std::array<call_list_t, MAX_PORTS> digi_allow_from_p;  // "allow_from"
};
// Read-only view of the lists, for displays and tests.
const call_lists_s& call_lists();

// Configuration handlers: the arguments come from ini_token()/ini_rest().
// Errors are reported through say, naming the label and the line:
//   "No calls found while handling %s: line at line %d\r\n"
//   "Call too long in %s: at line %d, number > 0 expected\r\n" (10+ chars;
//       the piece is skipped, the others are added)
//   "SSID of call (%s) out of range (0-15) in %s: at line %d\r\n" (an SSID
//       of digits above 15 or of three digits; skipped the same way)
//   "Out of memory while handling %s: line at line %d\r\n"
//   "Missing from-port on %s: at line %d\r\n"
//   "From-port out of range (1-%d) on %s: at line %d\r\n" (ports before the
//       bad one keep their calls)
// and those of check_ports for a bad port list ("allbut" is refused).
void add_owner();
void add_block();
void add_via_block();
void add_msg_block();
void add_allow_to();
void add_allow_from();
// Adds the calls of `calls_p` (separated by ", \t\r\n"; null or none at
// all is reported) upper-cased to the front of `call_list_pp`; `type` is
// the label for messages.
void common_add_call(const char* calls_p, const char* type, call_list_t* call_list_pp);
// A port list then a call list; `call_list_pp` is the base of a per-port
// array of MAX_PORTS lists.
void common_add_port_call(const char* type, call_list_t* call_list_pp);

// Tests: 1 = in the list, 0 = not, -1 = the call is digi_digi_call (exact
// comparison, made before the list is looked at, so the own call is never
// found in a list). Entries are tried front first.
int common_call_in_list(const char* call, const call_list_t& bp);
int is_owner(const char* call);
int is_block(const char* call);
int is_via_block(const char* call);
int is_msg_block(const char* call);
// `port` from 1; an empty list for the port gives 1 at once (no own-call
// comparison), and so does a port outside 1..MAX_PORTS, which has no list.
int is_allowed_to(const char* call, int port);
int is_allowed_from(const char* call, int port);

// The first owner call of the first "digi_owner" line; nullptr when none.
const char* digi_owner();

// Every list back to empty.
void call_reset();

}  // namespace korvante

// The digipeat rule table, the engine and the path operations.
//
// A rule: a frame received on one of these ports whose relevant call (the
// next due digipeater, the last used one, or the destination) matches this
// pattern is sent on these ports after this change to its path.
//
//   digipeat: 1 WIDE1-1 1 swap DIGI_CALL
//     N0CALL>APRS,WIDE1-1:!...  ->  N0CALL>APRS,N0DIG*:!...
//
// Rule kinds (by the state of the path): digito/digissid (no path / nothing
// used yet, matched on the destination), digipeat/digifirst/diginext (the
// next due entry), digiend (path complete, matched on the last entry).
// An entry is "used" when its H bit is set; the next due entry is the first
// one that is not.
//
// Configuration lines (words separated by blanks or tabs):
//   digipeat|digiend|digifirst|diginext: <from-ports> <digis> <to-ports> [<op>[<use>] <calls>]
//   digito|digissid:           <from-ports> <dests> <to-ports> <ssid> [<op>[<use>] <calls>]
//   local: <ports>
// <digis>/<dests> are call patterns joined by ","; <to-ports> may be
// "allbut" (every port but the receiving one); <op> is add, replace, new,
// swap, hijack, erase, keep or shift, optionally followed by one digit 0..8
// (how many entries are marked as repeated, default 1); <calls> (not for
// erase and keep) may hold the placeholders DIGI_CALL and DIGI_DEST and are
// separated by commas, blanks or tabs. Every refusal is reported through say
// with the line number and drops the line; rules already made from a line
// stay when a later piece of it is refused.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/genlib.h"
#include "core/mac_if.h"
#include "driver/mac.h"
#include "driver/ports.h"

namespace korvante {

enum operation_t {
    NONE = 0,
    ADD = 1,
    REPLACE = 2,
    NEW = 3,
    SWAP = 4,
    HIJACK = 5,
    ERASE = 6,
    KEEP = 7,
    SHIFT = 8
};
enum command_t { DIGIPEAT = 0, DIGIEND = 1, DIGITO = 2, DIGISSID = 3, DIGIFIRST = 4, DIGINEXT = 5 };
constexpr int COMMAND_KINDS = 6;

// Keyword of each rule kind, indexed by command_t ("digipeat", ...).
extern const char* const command_names[COMMAND_KINDS];
// Word of each operation, indexed by operation_t ("", "add", ...).
constexpr int OPERATION_KINDS = 9;
extern const char* const operation_names[OPERATION_KINDS];

constexpr int USE_DEFAULT = 1;  // entries marked when the operation word has no digit
constexpr int MAX_SSID = 15;

struct digipeat_s {
    char digi[CALL_SIZE];         // call pattern
    char output[PORT_LIST_SIZE];  // ports to send on, e.g. "1,3"
    operation_t operation;
    int use;   // entries marked as repeated, 0..8
    int ssid;  // digito/digissid: destination SSID
    // The operation's argument calls; shared by the rules of one line;
    // null for no operation, "erase" and "keep".
    std::shared_ptr<std::string> mapping;
};
using digipeat_t = digipeat_s;

// ---- rule table --------------------------------------------------------------

void add_digipeat();
void add_digiend();
void add_digito();
void add_digissid();
void add_digifirst();
void add_diginext();
void common_add_digi(command_t command);
// Appends a copy of the rule; `type` is the kind's keyword for the report.
void add_to_list(const char* type, const digipeat_t* digipeat_p, std::vector<digipeat_t>* list_pp);
void add_local();
// After the whole file was read: the rule calls and argument calls that are
// exactly DIGI_CALL or DIGI_DEST become digi_digi_call / digi_digi_dest.
void swap_digicall_digidest_digi();

// The rules of one kind for a receiving port (from 0), in file order; an
// empty list for a port outside 0..7.
const std::vector<digipeat_t>& port_rules(command_t command, int port);
// No rules, every port REMOTE, no broadcast handler.
void digipeat_reset();

// "Process rule: ..." for the rule about to fire on `port` (from 0).
void dump_rule(const char* type, int port, const digipeat_s* dp);

// ---- path operations -----------------------------------------------------------
// Each works on a private copy at position `digi_index` and changes only its
// path: entries written get flags 0x60, marked entries 0xE0; entries from
// `ndigi` on are not part of the path even when written or marked.

// Writes the argument calls from position `ndigi` on (at most up to 8
// entries) and makes the path end after them.
void add_digis(int ndigi, uidata_t* uidata_p, const digipeat_t* dp);
// Marks `use` entries from `digi_index` on (never beyond position 7).
void digipeat_mark(int digi_index, uidata_t* uidata_p, const digipeat_t* dp);
void digipeat_none(int digi_index, uidata_t* uidata_p, const digipeat_t* dp);
void digipeat_add(int digi_index, uidata_t* uidata_p, const digipeat_t* dp);
void digipeat_replace(int digi_index, uidata_t* uidata_p, const digipeat_t* dp);
void digipeat_swap(int digi_index, uidata_t* uidata_p, const digipeat_t* dp, int hijack);
void digipeat_keep(int digi_index, uidata_t* uidata_p, const digipeat_t* dp);
void digipeat_shift(int digi_index, uidata_t* uidata_p, const digipeat_t* dp);
// The rule's operation at `digi_index` (new = replace from 0, hijack = swap
// one entry earlier when `digi_index` > 0, erase = no path).
void digipeat_operation(int digi_index, uidata_t* uidata_p, const digipeat_t* dp);

// ---- engine --------------------------------------------------------------------
// Everything is traced through vsay; nothing returns an error.

// A received frame: admission (blocks, own frame, via blocks incl. a 3rd-party
// header, allow lists, duplicates), then the rule kind chosen from the path,
// then the broadcast queries. The preempt step may rewrite the record's path.
void do_digipeat(uidata_t* uidata_p);

// What the broadcast queries ?APRS? and ?WX? ask for. The beacon jobs sit
// above this layer and answer through the handler registered here; without
// one the queries are only traced.
enum broadcast_t { BROADCAST_APRS, BROADCAST_WX };
using broadcast_handler_t = void (*)(broadcast_t query);
void set_broadcast_handler(broadcast_handler_t handler);

void do_broadcast(const uidata_t* uidata_p);
void do_aprs_broadcast(const uidata_t* uidata_p);
void do_wx_broadcast(const uidata_t* uidata_p);
void do_digito_rules(const uidata_t* uidata_p);
// 1 = at least one digissid rule fired, 0 = none.
int do_digissid_rules(const uidata_t* uidata_p);
void do_digipeat_rules(const uidata_t* uidata_p);
void do_digiend_rules(const uidata_t* uidata_p);
// 1 = at least one rule of the kind matched `call_p`.
int start_digipeat_rule(command_t command, int hop, const char* call_p, const uidata_t* uidata_p);
void execute_digipeat_rule(int hop, uidata_t* uidata_p, const digipeat_t* dp);
void execute_digiend_rule(int hop, uidata_t* uidata_p, const digipeat_t* dp);
void execute_digito_digissid_rule(uidata_t* uidata_p, const digipeat_t* dp);
// Inverts `distance` (LOCAL then marks a frame that came through other
// digipeaters), applies the operation and sends.
void process_rules(int digi_index, uidata_t* uidata_p, const digipeat_t* dp);
// Rate limits (each port refused is traced; none left: nothing is sent or
// remembered), length limit, display, put_uidata once per output port (the
// unused path is cut on local ports, each copy sent is counted against the
// rate limits), then the copy is remembered, and the whole packet
// as well when the limit shortened the copy. An empty output list sends
// and remembers nothing.
void send_to_ports(uidata_t* uidata_p, const digipeat_t* dp);

}  // namespace korvante

// Preemptive digipeating: a frame that names this station (or an alias it
// serves) further down its path than the next due entry has its path
// rewritten so that entry becomes the next due one; the skipped entries are
// dropped unless a keep-list pattern (and no never-keep pattern) matches.
//
//   preempt: 1 N0DIG
//     N0CALL>APRS,RELAY*,WIDE3-3,N0DIG,WIDE2-2  ->  N0CALL>APRS,RELAY*,N0DIG,WIDE2-2
#pragma once

#include <vector>

#include "core/mac_if.h"

namespace korvante {

struct preempt_s {
    char digi[CALL_SIZE];  // call pattern
    char outd[CALL_SIZE];  // call put at the due position
};
using preempt_t = preempt_s;

enum preempt_keep_flag_t { NOT_KEPT = 0, KEPT = 1 };

struct preempt_keep_s {
    char digi[CALL_SIZE];      // call pattern
    preempt_keep_flag_t keep;  // KEPT: let a skipped entry stay in the last rewrite
};
using preempt_keep_t = preempt_keep_s;

// Configuration handlers (arguments from ini_token()):
//   preempt: <from-ports> <calls> [<replacement>]
//   preempt_keep: <calls>         preempt_never_keep: <calls>
// <calls> are patterns joined by ","; without a replacement each pattern is
// itself put at the due position. Refusals are reported through say.
void add_preempt();
void add_preempt_keep();
void add_preempt_never_keep();
// `type` is "preempt_keep" (the keep list) or "preempt_never_keep".
void add_preempt_keep_common(const char* type);
// After reading: patterns and replacements that are exactly DIGI_CALL or
// DIGI_DEST become digi_digi_call / digi_digi_dest.
void swap_digicall_digidest_preempt();

// May rewrite the received frame's path in place; traced through vsay.
void do_preempt(uidata_t* uidata_p);
// 1 = a preempt rule of the receiving port matched `call_p` (the entry at
// `hop`; `due` is the next due entry), 0 = none did. When `hop` is `due`
// nothing changes.
int start_preempt_rule(int hop, int due, const char* call_p, uidata_t* uidata_p);
// New path: the used entries before `due`, `new_call_p` (not repeated), the
// skipped entries due..hop-1 a keep pattern saves, the entries after `hop`.
// Needs due < hop < ndigi; otherwise the path is left unchanged.
void preempt_via_list(int hop, int due, const char* new_call_p, uidata_t* uidata_p);

const std::vector<preempt_t>& port_preempt(int port);  // port from 0
const std::vector<preempt_keep_t>& preempt_keep_list();
const std::vector<preempt_keep_t>& preempt_never_keep_list();
void preempt_reset();

// The preempt rule about to rewrite a frame heard on `port` (from 0) and the
// calls it keeps.
void dump_preempt(int port, const preempt_s* pp, const std::vector<preempt_keep_s>& pk);

}  // namespace korvante

// The reply dispatcher: every question that reaches the station (a
// station's message, a typed line, a start-up command line, an
// automessage) is answered here. Built-in commands are answered from the
// station's own state; everything else, and every refused request, from
// the message file (message/query.h).
//
//   N1ABC>APRS::N0DIG    :mh 1{7       asks who was heard on port 1
//   N0DIG>APKORV::N1ABC    :Heard direct on port 1: 2 calls      sent{42
//   N0DIG>APKORV::N1ABC    :P1 N2DEF      N3GHI    {43
//
// The question arrives in lower case, without trailing blanks. Replies go
// through the outgoing queue (message/message.h) numbered from 1, reply n
// about 10 n seconds after the question; for typed lines they are printed
// instead. Who asks:
//   owner        is_owner(originator) gives exactly 1 (the own call, -1,
//                is no owner here)
//   keyboard     internal_command is 1 (typed lines, start-up commands)
//   automessage  auto_command is non-zero
//
// The module keeps no state of its own but the telemetry and satellite
// hooks.
#pragma once

#include "core/mac_if.h"

namespace korvante {

// Longest reply text a built-in answer builds, NUL included.
constexpr int REPLY_SIZE = 128;

// Answer the question `bp` asked by the frame `uidata_p` (originator =
// requester, port = where the answer goes). One leading character that is
// not "!", "/", "\" or a letter or digit is dropped first (the "?" of
// ?APRS?). The commands, tried in this order, first match decides:
//   ping? | aprst      path reply                          anyone
//   aprsd              direct-stations reply               anyone
//   aprsm              the requester's queued messages now anyone
//   aprs? | aprsp      every beacon now, no reply          anyone
//   wx?                every weather beacon now, no reply  anyone
//   date               local date and time                 anyone
//   mheard <arg>       heard list (also "mh <arg>")        anyone
//   dx <arg>           DX list                             anyone
//   tlm <arg>          telemetry channel                   anyone
//   exit...            shutdown  owner (with enable_exit 1, not from an
//                      automessage) or keyboard; others: message file
//   !...               remote command  owner, keyboard, automessage;
//                      others: message file
//   utle               satellite database update  owner, keyboard,
//                      automessage; others: "upd request is ignored"
//   sat <arg>, trk <arg>, sats   satellite queries         anyone
//   anything else      message file
// A malformed mheard, dx, tlm, sat or trk question is answered from the
// message file's usage text ("mh <port>", "dx <call>", "tlm <src>", ...).
void send_autoreply(const char* bp, uidata_t* uidata_p);

// ---- the built-in answers (request frame `uidata_p`) -------------------------

// "N1ABC>APRS,WIDE2-1*,RELAY:": the path the request came by, "*" after the
// last repeated digipeater. Reply 1, no acknowledgement.
void send_autoreply_ping_aprst(uidata_t* uidata_p);
// "Directs= N1ABC N2DEF": the first 5 calls of the heard list (all ports).
// Reply 1, no acknowledgement; nothing when the list is empty.
void send_autoreply_aprsd(uidata_t* uidata_p);
// Transmit now every queued message to the requester that still has
// transmissions to make; counts and timers stay. No reply.
void send_autoreply_aprsm(uidata_t* uidata_p);
// "%b %d %Y - %H:%M:%S" of the local time. Reply 1.
void send_autoreply_date(uidata_t* uidata_p);
// The heard list of `port` (from 1; 0 = all ports): a count line, then the
// calls four to a line. A port beyond the driver's: "Digi port %d not active".
void send_autoreply_mheard_port(int port, uidata_t* uidata_p);
// The number of entries and the time of the last one, or "Heard list  empty".
void send_autoreply_mheard_stat(uidata_t* uidata_p);
// One reply per port that heard `call` (any case), with the time, or
// "Not found:  \"<call>\"".
void send_autoreply_mheard_call(const char* call, uidata_t* uidata_p);
// The best and second-best DX of `port` (from 1; 0 = all) for each window of
// digi_dx_times, one reply each; none for an empty list. A port beyond the
// driver's: "Digi port %d not active".
void send_autoreply_dx_port(int port, uidata_t* uidata_p);
// Distance and bearing of `call`, "Unknown pos:\"<CALL>\"" without a known
// distance, "Not found:  \"<CALL>\"" when not heard. Reply 1.
void send_autoreply_dx_call(const char* call, uidata_t* uidata_p);
// The value of analog telemetry channel `source` (1..5). Reply 1.
void send_autoreply_tlm_source_analog(int source, uidata_t* uidata_p);
// Bit `bitnr` (1..8; 0 = the whole byte) of the digital channel. Reply 1.
void send_autoreply_tlm_source_digita(int bitnr, uidata_t* uidata_p);
// The telemetry channels, which the sensor inputs above this folder define
// (the main program registers them): `sources` gives the number of
// channels configured (0..6), `response` writes the answer for channel
// `source` (1..5 analog; 6 digital, bit `bitnr` 1..8 or 0 = the whole
// byte) into `message` of REPLY_SIZE characters. A channel beyond the
// count, or no hooks at all, is answered "Telemetry   source A<s>   not
// active" / "Telemetry   source B<b>   not active".
using telemetry_sources_t = int (*)();
using telemetry_response_t = void (*)(int source, int bitnr, char* message);
void set_telemetry_handlers(telemetry_sources_t sources, telemetry_response_t response);

// The satellite questions, which satellite tracking above this folder
// answers (the main program registers it): `sat` answers "sat <sats>"
// (`track` 0) and "trk <sats>" (`track` 1) for the designators in
// `satellites` (the text after the command word), `list` answers "sats" and
// "sat list", `utle` updates the satellite database for a permitted
// requester. Without hooks every satellite question is answered
// "Sattracker  not active".
using satellite_answer_t = void (*)(const char* satellites, uidata_t* uidata_p, int track);
using satellite_list_t = void (*)(uidata_t* uidata_p);
using satellite_update_t = void (*)(uidata_t* uidata_p);
void set_satellite_handlers(satellite_answer_t sat, satellite_list_t list, satellite_update_t utle);

// Run the remote command `command` (the whole question, "!" included) with
// do_command: success answers "!ok" from the message file and reply 2
// "Cmd replied <result>[ on <time>]"; failure answers "!error".
void send_autoreply_command(const char* command, uidata_t* uidata_p);

}  // namespace korvante

// Messages to the station and the one outgoing queue.
//
// Stations talk to the station with APRS messages: the data field
//
//   N1ABC>APRS,WIDE2-1*::N0DIG    :date{12
//                        |         |    '-- message id, acknowledged with "ack12"
//                        |         '-- text
//                        '-- addressee: the own call padded to 9, between colons
//
// A received message is acknowledged, tested against the message memory
// (digi/keep) and a new one is handed to the reply dispatcher
// (send_autoreply, message/reply.h). Every answer, acknowledgement,
// bulletin, object and item the station sends waits in the queue owned
// here: an entry with an id is sent again at growing intervals until it is
// acknowledged or has made its transmissions, then it waits once more and
// is discarded, and only then is its id free again.
//
// Owns: the queue, the message paths of each port (the queue sends each
// frame once on every path of its port; a port without one sends nothing
// from the queue), the id pool, the keyboard and automessage entry points
// and the remote shutdown handshake ("exit" asked by a permitted station:
// the station ends only when its notice is acknowledged).
//
// Seam: the program ends through the stop handler that the main program
// registers (set_message_stop_handler), so this module knows nothing of the
// terminal or the logs.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "core/mac_if.h"
#include "core/timer.h"
#include "driver/traffic.h"
#include "station/dx.h"  // path_t, path_list_t: message paths are routes like DX ones

namespace korvante {

constexpr int MESSAGE_SIZE = 146;        // data field of a queue entry, NUL included
constexpr int MESSAGE_MAX_DATA = 145;    // longest data field the station sends or accepts
constexpr int MESSAGE_MIN_DATA = 13;     // shortest data field that can be a message
constexpr int MESSAGE_ADDRESSEE = 9;     // the addressee field, padded with blanks
constexpr int MESSAGE_HEADER = 11;       // ":" + addressee + ":"
constexpr int MESSAGE_TEXT_MAX = 128;    // text taken from an answer or object
constexpr int MESSAGE_STRING_MAX = 139;  // data field taken by send_message_string
constexpr int MESSAGE_IDS = 100;         // ids 0..99
constexpr int MESSAGE_NO_ID = -1;        // entry without id; pool exhausted
constexpr int16_t ACK_DELAY = 4;         // seconds to an acknowledgement, and its final wait
constexpr int16_t REPLY_SPACING = 10;    // seconds between the replies of one request
constexpr int16_t FIRST_INTERVAL = 5;    // doubled before each resend: +10, +20, +40 ...
constexpr int16_t OBJECT_INTERVAL = 60;  // seconds between the sends of an object or item
constexpr int16_t ID_COUNT = 10;         // transmissions of a message with id
constexpr int16_t SHUTDOWN_COUNT = 3;    // transmissions of the shutdown notice
constexpr int16_t OBJECT_COUNT = 2;      // transmissions of an object or item
constexpr int EXIT_DEFAULT_STATUS = 2;   // "exit" without a number

// One entry of the outgoing queue.
struct message_s {
    std::unique_ptr<message_s> next;  // the entry queued before this one
    digi_timer_t timer;               // when the entry is next due
    int16_t interval;                 // seconds: the wait started after the next send
    int16_t count;                    // sends still to make; 0 = waiting to be discarded
    int16_t port;                     // radio port from 0
    int8_t id;                        // 0..99, or MESSAGE_NO_ID
    char message[MESSAGE_SIZE];       // the data field; ends in "\r" but for acks
    // Whose frame it is, for the traffic counters.
    traffic_origin_t origin = ORIGIN_MESSAGE;
};
using message_t = message_s;

enum operational_state_t : int16_t { ACTIVE = 0, CLOSING_DOWN = 1 };

// The shutdown handshake.
struct exit_info_s {
    operational_state_t state;
    int16_t id;        // id of the shutdown notice in the queue
    int16_t exitcode;  // the process exit status to use
};
using exit_info_t = exit_info_s;

enum ack_t { NOACK = 0, ACK = 1, SHUTDOWN = 2 };

// The addressee test of a received data field.
enum addressee_t { NOT_TO_ME = 0, TO_ME_NORMAL = 1, TO_ME_ALTERNATIVE = 2 };

// ---- configuration ----------------------------------------------------------

// Handler of "message_path": <ports> [<digi>[,| ]<digi>...] (at most 8
// calls of at most 9 characters; none = sent without digipeaters). The
// rest of the line comes from core/ini_line. Errors go through say with
// the line number; a port out of range stops the walk, ports before it
// keep the path.
void add_message_path();

// ---- the main loop ----------------------------------------------------------

// At start: the id pool emptied, boot_time now, the message file read
// (read_queries), no keyboard or automessage answer running, shutdown
// ACTIVE, the queue empty.
void init_message();
// A received frame. Returns 1 when it is a message addressed to this
// station (the caller does not digipeat it, whatever became of it: blocked
// originator, too many hops, acknowledgement, answer or duplicate);
// 0 otherwise (not UI with PID 0xF0, data outside 13..145 bytes, a broken
// third-party header, another addressee): the frame goes on untouched.
// The record is the same on return.
int recv_message(uidata_t* uidata_p);
// The text of a message to this station (after the addressee field), for
// the request `uidata_p` whose originator is the real sender. `text` is cut
// and lower-cased in place. Acknowledges an id, takes "ack"/"rej" as
// acknowledgements (which may complete a shutdown), and hands a new text
// to send_autoreply.
void parse_message(char* text, uidata_t* uidata_p);
// Once per pass: sends the entries that are due, discards finished ones.
void do_messages();
// A line typed at the keyboard, answered on the console: replies are
// printed ("Reply %d: %s"), nothing is queued.
void internal_message(const char* command);
// For the idle loop: 1 = *due_p holds the earliest entry timer (my_time
// scale, possibly past); 0 = queue empty, *due_p unchanged.
int message_next_due(digi_timer_t* due_p);

// ---- used by the replies ----------------------------------------------------

// An automessage job runs `command` as a query; `uidata_p` has the own
// call as originator and the output port, `n` counts that port in the
// job's list from 1. Answers to the own call are shown ("automessage
// Reply: %s") for n 1 and dropped for the later ports; others are queued.
void auto_message(const char* command, uidata_t* uidata_p, int n);
// Queue `message` (its first 128 characters) as a message to the
// originator of `uidata_p`, on its port, as reply `number` (due after
// number x 10 s). NOACK: sent once, no id; ACK: an id and up to 10 sends;
// SHUTDOWN: the shutdown notice (3 sends). From the keyboard: printed only.
void send_message(ack_t need_ack, int number, const char* message, uidata_t* uidata_p);
// Queue `message`, a data field with its own addressee (":CALL     :text",
// addressee upper-cased; at most 139 characters): bulletins (":BLN") once
// without id, others with an id. Shorter than 12 characters: "Message
// string to short! %s" and nothing queued. From the keyboard: printed only.
void send_message_string(int number, const char* message, uidata_t* uidata_p);
// Queue an object (";...") or item (")..."), its first 128 characters:
// sent twice, number x 10 s apart and first after that long. From the
// keyboard: printed only.
void send_item(int number, const char* message, uidata_t* uidata_p);
// Queue ":<originator padded to 9>:ack<id>" on the request's port, sent
// once after 4 s. `id` is cut so the data field stays within 145 bytes.
void send_ack(const char* id, uidata_t* uidata_p);
// Complete a prepared entry (message and port set): id, "{id" and "\r",
// counts and timer; put it at the front of the queue. During an
// automessage an entry addressed to the own call is shown or dropped.
void send_message_data(ack_t need_ack, int number, std::unique_ptr<message_t> message_p);
// Send one entry now on every message path of its port.
void transmit_message(const message_t* message_p);
// A free id 0..99, marked as held; MESSAGE_NO_ID when all 100 are held.
int get_message_id();
// The first entry holding `id` is done: it is discarded at the next
// do_messages. An id no entry holds changes nothing.
void remove_message(int id);
// Queue the shutdown notice to the requester (reply 1, SHUTDOWN). The
// program ends when it is acknowledged, with the exitcode of exit_info.
void send_autoreply_exit(uidata_t* uidata_p);

// ---- state read by the replies ----------------------------------------------

// The queue, newest entry first; walk it by `next`.
const message_t* msg_list_p();
// The message paths of `port` (from 0), the line read last first; empty
// when none or out of range. An empty path text: no digipeaters.
const path_list_t& port_message_path_p(int port);
// The shutdown handshake; the "exit" reply sets its exitcode.
exit_info_t& exit_info();
// When init_message ran (calendar seconds).
std::time_t boot_time();
// 1 while a keyboard line is answered, else 0.
int internal_command();
// While an automessage is answered: its port's number in the job's list
// (from 1); else 0.
int auto_command();

// ---- ending the program -----------------------------------------------------

using message_stop_t = void (*)(int status);
// How the program ends: the main program registers one (station_wire) that
// restores the terminal, closes the logs and exits; tests register their
// own after station_reset. nullptr: flush standard output and exit.
void set_message_stop_handler(message_stop_t handler);
// End the program with `status` & 0xFF, as the shell will see it. Returns
// only when a test's handler does.
void message_stop(int status);

// Queue, paths, ids, handshake and counters back to empty, no stop
// handler (station_wire registers the program's).
void message_reset();

}  // namespace korvante

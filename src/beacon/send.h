// Scheduled transmissions of the station: beacons, sends, weather reports
// and automessages. Each job is one keyword line plus the line after it:
//
//   beacon: 30 1,2 APRS WIDE2-2      every 30 minutes on ports 1 and 2
//   beacon.txt                       the file whose lines are sent
//   send: @15 all                    once an hour at minute 15 (UTC)
//   status.txt
//   wx: 10 1 APRS,DIGI_CALL          the weather format line follows
//   <weather format>
//   automessage: 60 1                the query run as if received follows
//   ?aprsd
//
// A relative job first goes out 15 s after it was read, then every
// interval minutes; interval 0 goes out only on demand (send_all). An "@"
// job goes out at that minute of every UTC hour (defined on the minute, it
// waits a whole hour). Intervals above 546 minutes are refused: the delay
// to the next round is a signed 16-bit count of seconds. The
// files of beacon and send jobs are opened and read anew at every
// transmission, one frame per line. The frames of a job:
//
//   N0DIG>APRS,WIDE2-2:<line of the file><CR>
//
// Owns the job list; nothing removes a job after reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <string>

#include "core/mac_if.h"
#include "core/timer.h"
#include "driver/ports.h"

namespace korvante {

enum send_kind_t { SEND = 0, BEACON = 1, WX = 2, AUTOMESSAGE = 3 };

constexpr int16_t SEND_FIRST_DELAY = 15;    // seconds from reading to the first round
constexpr int16_t SEND_MAX_INTERVAL = 546;  // minutes: the delay is a 16-bit count of seconds
constexpr int SEND_INFO_LINE = 254;         // longest definition line after the keyword line
constexpr int SEND_FILE_LINE = 253;         // longest line taken from a beacon or send file
constexpr int SEND_WX_TEXT = 254;           // longest weather text
constexpr int SEND_PATH_ELEMENT = 9;        // longest destination or digipeater in a path

struct send_s {
    digi_timer_t timer;  // when the job is due
    int16_t interval;    // minutes between rounds, or the minute past the hour
    int16_t absolute;    // 0 = every `interval` minutes, 1 = hourly at minute `interval`
    send_kind_t kind;
    char output[PORT_LIST_SIZE];  // port numbers joined by ",": "1,2"
    std::string path;             // upper case: destination, then digipeaters; empty = none
    std::string info;             // file name (SEND, BEACON), format (WX) or query text
};
using send_t = send_s;

// Configuration handlers for "send", "beacon", "wx" and "automessage":
//   <interval>|@<minute> <ports> [<destination> [<digipeater>...]]
// followed by the line with the file name or text, which the handler reads
// from ini_fd itself (adding 1 to linecount). Every refusal is reported
// through say with the line number and drops the job; a job refused before
// that line was read leaves it to be read as a line of its own.
void add_send(send_kind_t kind);

// Once per pass: transmits every job whose timer has elapsed (jobs of
// interval 0 without "@" excepted) and starts its timer again.
void do_send();
// Transmit at once every job of `kind`, without touching their timers.
void send_all(send_kind_t kind);
// Build and send the job's frames on each port of its output.
void transmit_send(send_t* send_p);
// After reading: paths holding DIGI_CALL or DIGI_DEST get the station's
// call and destination, their elements joined by ",".
void swap_digicall_digidest_send();

// How an automessage job is run (messaging registers it; messaging sits
// above this folder): `command` the job's query, `uidata_p` a frame from
// the station's own call with `port` the output port, `n` that port's place
// in the job's output list from 1. None registered: the job is only
// reported.
using auto_message_handler_t = void (*)(const char* command, uidata_t* uidata_p, int n);
void set_auto_message_handler(auto_message_handler_t handler);

// How a weather job's format line becomes its text (the sensors register
// it; they sit above this folder): expand `format` into `line`, `size`
// bytes, at most size - 1 characters and a NUL; returns the length. None
// registered: the format line goes out as written.
using wx_format_handler_t = size_t (*)(char* line, const char* format, size_t size);
void set_wx_format_handler(wx_format_handler_t handler);

// For the idle loop: 1 = *due_p holds the earliest timer (my_time scale,
// possibly in the past) of the jobs that go out on their own; 0 = no such
// job, *due_p unchanged.
int send_next_due(digi_timer_t* due_p);

// The jobs, the last defined first.
const std::forward_list<send_t>& send_jobs();
// No jobs, no automessage or weather handler.
void send_reset();

}  // namespace korvante

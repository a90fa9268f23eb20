// Telemetry: up to five analog channels and one 8-bit digital channel read
// from the parallel-port inputs (platform/parport.h), sent as APRS
// telemetry reports and answered channel by channel to "tlm" questions.
//
// Configuration:
//
//   telemetry: <interval>|@<minute> <ports> <sources> [<dest> [<digi>...]]
//   tele_info: <definition file>
//
//   telemetry: 10 1,2 lpt1/0,lpt1_8/3,off APTLM,WIDE2-2
//   tele_info: telemetry.txt
//
// interval  minutes between reports (0: no reports, the channels only
//           answer questions); "@m" reports at minute m of every UTC hour.
//           At most TELEMETRY_MAX_INTERVAL minutes.
// ports     the output ports ("all" or numbers joined by ","; no "allbut").
// sources   1..6 channels joined by ",": "lpt1".."lpt3" (the five status
//           lines as bits 3..7), "lpt1_8".."lpt3_8" (an 8-bit multiplexed
//           input) or "off" (a constant: 999 analog, 255 digital), each
//           with an optional "/address" 0..7 (without one the channel's
//           place from 0: lpt1,lpt1 read addresses 0 and 1). Channels 1..5
//           are analog A1..A5; a sixth is the digital channel, B1 its
//           bit 7 .. B8 its bit 0.
// path      optional; the first call is the destination (default
//           digi_dest), at most 8 digipeaters follow. DIGI_CALL and
//           DIGI_DEST are replaced after reading.
// A later "telemetry" line replaces the job, a later "tele_info" the file.
//
// A relative job reports first 15 s after it was read, then every
// interval; the report, sent on each output port in list order (the
// length limit of Kenwood mode does not apply), with its number 000..999
// counting on and wrapping to 000:
//
//   N0DIG>APTLM,WIDE2-2:T#007,184,045,999,10000001 From: lpt1,lpt1_8,off,lpt2_8<CR>
//
// The definition file holds the APRS definition messages of the station
// (it may serve as a beacon file too), read anew for every question:
//
//   :N0DIG    :PARM.Battery,Temp,,,,Door,Alarm
//   :N0DIG    :UNIT.Volt,deg.C,,,,open,on
//   :N0DIG    :EQNS.0,0.1,0,0,0.5,-20,0,1,0,0,1,0,0,1,0
//   :N0DIG    :BITS.10111111,Station N0DIG
//
// A line counts when it has at least 18 characters, ":" at positions 0
// and 10, an addressee field (positions 1..9) beginning with digi_call, and
// one of the four kinds at position 11; of a kind the last line counts.
// Fields are counted with empty ones included; an empty field, or an EQNS
// field that is not a number, takes the default (name "A<n>"/"B<n>", unit
// "units", label "on", a = 0, b = 1, c = 0, sense 1). Answers:
//
//   tlm a1  "Battery 12.5 Volt"       a x^2 + b x + c of the raw value, %g
//   tlm b1  "Door is open"            when bit 7 of the byte equals the
//           "Door not open"           sense of B1 (BITS "0": active at 0)
//   tlm b   "B1-B8 value 10000001"    "1" for each active bit, B1 first
//
// Owns the job and the file name; telemetry_reset() forgets both.
#pragma once

#include <cstdint>
#include <string>

#include "core/timer.h"
#include "driver/ports.h"

namespace korvante {

constexpr int TELEMETRY_CHANNELS = 6;            // five analog and one digital
constexpr int TELEMETRY_ANALOG = 5;              // channels 1..5 (indexes 0..4)
constexpr int TELEMETRY_DIGITAL = 6;             // channel number of the digital one
constexpr int TELEMETRY_BITS = 8;                // B1..B8
constexpr int TELEMETRY_SOURCE_NAME = 7;         // "lpt1_8" and its NUL
constexpr int TELEMETRY_SEQUENCE_MODULO = 1000;  // reports are numbered 000..999
constexpr int TELEMETRY_OFF_ANALOG = 999;        // an "off" analog channel
constexpr int TELEMETRY_OFF_DIGITAL = 255;       // an "off" digital channel
constexpr int16_t TELEMETRY_FIRST_DELAY = 15;    // seconds from reading to the first report
constexpr int16_t TELEMETRY_MAX_INTERVAL = 546;  // minutes: the delay is a 16-bit count of seconds
constexpr int TELEMETRY_PATH_ELEMENT = 9;        // longest destination or digipeater
constexpr int TELEMETRY_RESPONSE_SIZE = 128;     // answer buffer, NUL included
constexpr int TELEMETRY_FILE_LINE = 253;         // longest definition-file line read

struct telemetry_s {
    digi_timer_t timer;           // next report
    int16_t interval;             // minutes between reports, or the minute past the hour
    int16_t absolute;             // 1 = hourly at minute `interval` (UTC), 0 = relative
    char output[PORT_LIST_SIZE];  // "1,3"
    std::string path;             // upper case: destination, digipeaters; empty = to digi_dest
    char source[TELEMETRY_CHANNELS][TELEMETRY_SOURCE_NAME];  // lower case, no address
    int16_t address[TELEMETRY_CHANNELS];                     // 0..7
    int16_t count;                                           // 1..6
    int16_t sequence;                                        // next report number, 0..999
};
using telemetry_t = telemetry_s;

// Handler of "telemetry": arguments from ini_token()/ini_rest(), line
// number linecount. Every refusal is reported through say ("... at line
// %d\r\n") and drops the line, an earlier job staying:
//   "Interval missing in telemetry: ..."
//   "Error in interval in telemetry: at line %d, number >= 0 expected"
//   "Interval too large in telemetry: at line %d, at most %d minutes"
//   "Missing to-port on telemetry: ..." and the refusals of check_ports
//   "Missing source port(s) on telemetry: ..." (also for a list of commas)
//   "Too many sources in telemetry: at line %d, only %d sources allowed"
//   "Sourcename error in telemetry: at line %d, should be "lpt(1..3[_8])" or "off""
//   "Address error in telemetry: at line %d, only 0..7 accepted, e.g. "lpt2_8/4""
//   "Argument (%s) to long on telemetry: ..."  a path call over 9 characters
//   "To-port out of range (1-%d) on telemetry: ..."
// Accepted: the job replaces any earlier one, report number 0.
void add_telemetry();
// Handler of "tele_info": the first word is the definition file, put
// through digi_convert_file. Missing: "Beacon filename missing in
// tele_info: at line %d".
void add_tele_info();
// After reading: DIGI_CALL / DIGI_DEST in the path become digi_call /
// digi_dest, the path's calls then joined by ",".
void swap_digicall_digidest_telemetry();

// Once per pass: sends the report when it is due and starts the timer
// again (relative: interval minutes; "@": the next minute past the hour).
// A channel that cannot be read cancels that report ("Cannot read
// "<source>/<address>" to read telemetry data for transmission" through
// say); the next one is tried at the next time.
void do_telemetry();
// For the idle loop: 1 = *due_p holds the next report's time (possibly
// past); 0 = no job, or one that only answers questions.
int telemetry_next_due(digi_timer_t* due_p);

// The number of channels, 0 when there is no job.
int telemetry_sources();
// The answer to a question about analog channel `source` (1..5) or, with
// `source` 6, digital bit `bitnr` (1..8; 0 = the whole byte), written into
// `message` (TELEMETRY_RESPONSE_SIZE characters):
//   "No Telemetry info, no   beacon file specified"   no tele_info line
//   "No Telemetry info, can't open beacon file"       (vsay "Can't open file ...")
//   "Reading src "<source>" failed"                   the port is absent
//   "<name> <value> <unit>" / "<name> is|not <label>" / "B1-B8 value <bits>"
// The raw value read ("Telemetry value: ...") and every answer but the
// first two ("Telemetry response: ...") are reported through asay. A
// channel the job does not have reads as failed; a `bitnr` outside 0..8 is
// taken as 0.
void telemetry_response(int source, int bitnr, char* message);

// ---- parts of the above, for tests ----------------------------------------------

// The job, nullptr when there is none.
const telemetry_t* digi_telemetry_p();
// The definition file, nullptr when none is named.
const char* digi_tele_info_p();
// No job, no file.
void telemetry_reset();

}  // namespace korvante

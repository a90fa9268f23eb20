// Sentence beacons: text sentences from a serial device (a GPS receiver's
// NMEA 0183 output, or any device that prints lines) forwarded on the
// radio ports. Each job is one keyword line plus the line after it:
//
//   serial: 10 1,2 com1 4800 APRS,WIDE2-1     every 10 minutes on ports 1, 2
//   $GPRMC $GPGGA                             the sentence types kept
//
// A job reads complete sentences from its port (CR or NUL ends one, LF is
// ignored), drops those whose checksum is wrong, and keeps the latest
// sentence of each watched type: the types are compared, case kept, with
// the start of each sentence; an empty types line watches everything in
// one entry, so only the latest sentence of any kind is kept. Every
// interval minutes (the first time 15 s after the job was read) each kept
// sentence goes out as the information field of one frame, followed by a
// CR:
//
//   N0DIG>APRS,WIDE2-1:$GPRMC,123519,A,4807.038,N,01131.000,E,...*6A<CR>
//
// A kept sentence is sent again every interval until a newer one of its
// type replaces it. The checksum: a sentence of 5 characters or more with
// "*" third from its end carries one, the exclusive-or of the characters
// between its first and the "*", in two upper-case hexadecimal digits.
// Characters below a blank and from 0x80 up arrive as "." (before the
// check); at most SERIAL_SENTENCE characters of a sentence are kept.
//
// Seam: the ports of platform/ibmcom.h (several jobs, on different ports,
// run at once). A device that is absent or goes away is retried there;
// the sentence being assembled when it went is dropped, what was kept
// stays and the schedule goes on. Owns the job list; nothing removes a
// job after reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <string>

#include "core/timer.h"
#include "driver/ports.h"

namespace korvante {

constexpr int16_t SERIAL_FIRST_DELAY = 15;    // seconds from reading to the first round
constexpr int16_t SERIAL_MAX_INTERVAL = 546;  // minutes: the delay is a 16-bit count of seconds
constexpr int SERIAL_SENTENCE = 255;          // longest sentence kept
constexpr int SERIAL_TYPE = 6;                // longest sentence type
constexpr int SERIAL_TYPES_LINE = 255;        // longest types line taken
constexpr int SERIAL_PATH_ELEMENT = 9;        // longest destination or digipeater in a path
// Bytes a job takes from its port in one pass at most: a device that
// never ends a line cannot hold the loop.
constexpr int SERIAL_BYTES_PER_PASS = 2 * 256;

struct digi_serialtext_s {
    char type[SERIAL_TYPE + 1];          // sentence prefix; empty matches every sentence
    char sentence[SERIAL_SENTENCE + 1];  // last good sentence of the type, no line end
};
using digi_serialtext_t = digi_serialtext_s;

struct digi_serial_s {
    digi_timer_t timer;                   // next transmission
    int16_t interval;                     // minutes between transmissions, > 0
    int16_t absolute;                     // not used by these jobs
    char output[PORT_LIST_SIZE];          // port numbers joined by ",": "1,3"
    int comnr;                            // com port 1..9
    int baudrate;                         // 1200, 2400, 4800 or 9600
    std::string path;                     // upper case: destination, then digipeaters; empty = none
    char active_in[SERIAL_SENTENCE + 1];  // the sentence being assembled
    size_t active_len;
    std::forward_list<digi_serialtext_t> serialtext_p;  // watch list, the last type first
    int fd;  // handle of serial_open, -1 = refused or closed
};
using digi_serial_t = digi_serial_s;

// Configuration handler of "serial":
//   <interval> <to-port> com<1-9> <1200|2400|4800|9600> [<destination> [<digipeater>...]]
// followed by the types line, which the handler reads from ini_fd itself
// (adding 1 to linecount). Every refusal is reported through say with the
// line number of the keyword line and drops the job ("Illegal type" only
// drops that type); a job refused before the types line was read leaves
// it to be read as a line of its own. An accepted job opens its port at
// once (a device that is absent is retried, not refused).
void add_serial();

// Once per pass: each job takes what its port has (at most one complete
// sentence, at most SERIAL_BYTES_PER_PASS bytes) and, when its timer has
// elapsed, transmits its kept sentences and starts the timer again.
void do_serial();

// Send every kept sentence of the job on each port of its output: one
// frame each, entered into the duplicate memory before the length limit;
// a refusal of the length limit or a port out of range ends the round.
void transmit_serial(digi_serial_t* serial_p);

// After reading: paths holding DIGI_CALL or DIGI_DEST get the station's
// call and destination, their elements joined by ",".
void swap_digicall_digidest_serial();

// Close every job's port (devices restored); fd -1 afterwards. Called on
// every way out of the program.
void serial_exit();

// For the idle loop: 1 = *due_p holds the earliest of the jobs' timers and
// the ports' retries (timer scale, possibly in the past); 0 = no job,
// *due_p unchanged.
int serial_next_due(digi_timer_t* due_p);

// The jobs, the last defined first.
std::forward_list<digi_serial_t>& serial_jobs();

// Take one byte into the job's sentence. 1 = a complete good sentence was
// offered to the watch list (the caller's pass is over for this job), 0 =
// not (more needed, or the sentence was dropped for its checksum).
int serial_take(digi_serial_t* serial_p, char c);

// No jobs; every port closed.
void serial_reset();

}  // namespace korvante

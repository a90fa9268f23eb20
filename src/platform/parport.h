// Parallel printer ports as sensor inputs and switched outputs.
//
// Three ports, lpt1..lpt3, are driven at register level (IBM-compatible
// layout, base + 0/1/2):
//
//   data     output latch D0..D7, also read back
//   status   inputs: bit 3 ERROR, 4 SELECT, 5 PAPER END, 6 ACK, 7 BUSY
//            (the hardware inverts BUSY; bits 0..2 are not lines)
//   control  outputs: bit 0 STROBE, 1 AUTOFEED, 2 INIT, 3 SELECT IN
//            (the hardware inverts STROBE, AUTOFEED and SELECT IN)
//
// An 8-bit input is read through an external multiplexer: AUTOFEED, INIT
// and SELECT IN carry the source address 0..7 (bits 0, 1, 2, in true
// logic), STROBE picks the half it puts on SELECT, PAPER END, ACK and BUSY
// (active: bits 0..3, inactive: bits 4..7).
//
// Seam: lpt`n` is the device lpt_device_path(n) (platform/devices.h), by
// default /dev/parport<n-1>, reached through Linux ppdev. The device is
// opened and claimed at the first use of the port and kept claimed; one
// that cannot be opened or claimed (missing, no permission, not a parallel
// port), or that fails later, makes the port absent for that call, and the
// next call tries again. (A port another program holds claimed makes the
// claim wait until it is released.) The path "sim" selects the simulated
// port of this module instead: a register file in memory with the wiring
// above, which tests drive through the lpt_sim_* functions.
//
// The path "sim:<file>" puts that register file's outside world in a text
// file, for dry runs without hardware: the file gives the inputs and is
// read again whenever it changes (modification time to the nanosecond,
// size or inode), and every latch write is written back into it. A bare
// file name is taken from beside the configuration. The format, one
// setting a line, "#" starts a comment, numbers decimal, 0x hex or 0b
// binary:
//
//   mux <address> <value> [<value>...]  what the multiplexer shows for
//                       source <address> 0..7 (further values: the next
//                       addresses); an 8-bit read of the address gives the
//                       value, a plain read sees its bits 4..7 on SELECT,
//                       PAPER END, ACK and BUSY. Sources not given are 0.
//   error <0|1>         the ERROR line (status bit 3), for every address.
//   data <value>        the latch D0..D7. Written by this program (the
//                       whole line is replaced); read only at the first
//                       use of the file, so a restart carries on from it.
//
// The write-back keeps every other line as the operator wrote it and goes
// to a new file renamed over the old one, so a reader never sees half a
// file. A file that is missing, not a plain file, longer than
// LPT_SIM_FILE_LIMIT, or holds a line not of this form makes the port
// absent until it is mended; the fault is reported once (say), and so is
// the mending. With a file the waits take their real time (a pulse can be
// watched in the file).
//
// The settling waits (4 ms) and the one-second pulse sleep; they never
// spin. The pulse holds the main loop for its second: the caller is
// answered with the latch as it stands after the pulse, read back. Frames
// received meanwhile wait in the links' buffers. All calls run in the main
// loop.
#pragma once

#include <cstdint>
#include <string>

namespace korvante {

constexpr int LPT_ABSENT = -1;      // bad name, absent port, latch not read back
constexpr int LPT_SOURCES = 8;      // multiplexer addresses 0..7
constexpr int LPT_DATA_BITS = 8;    // data latch D0..D7, one character each
constexpr int LPT_SETTLE_MS = 4;    // after every control or data write
constexpr int LPT_PULSE_MS = 1000;  // a "p" bit is held this long
constexpr const char* LPT_SIM_DEVICE = "sim";
constexpr const char* LPT_SIM_FILE_PREFIX = "sim:";  // then the register file's name
constexpr long LPT_SIM_FILE_LIMIT = 65536;           // bytes: longer is no register file

// Read an input of a port.
//   lpt   "lpt1".."lpt3": the five status lines; "lpt1_8".."lpt3_8": the
//         8-bit multiplexed value. Only the fourth character (port digit)
//         and whether a fifth exists count.
//   port  the source address 0..7 put on the control lines (plain reads
//         too); only its three low bits are used.
// Result: plain read 0..255 with the lines in bits 3..7 (1 = line high)
// and bits 0..2 clear; 8-bit read 0..255. LPT_ABSENT (-1) when the name
// is not one of these or the port is absent. Takes 4 ms (8-bit: 12 ms).
int get_lpt_status(const char* lpt, int port);

// Change bits of a port's data latch.
//   lpt          only the port digit (fourth character) counts.
//   change_data  up to 8 characters, the first for D0: "0"/"1" set the
//                bit, "p" inverts it for one second, anything else leaves
//                it; characters after the eighth are not used; nullptr
//                is taken as "".
// With a "p" the byte is written, held for one second, and written again
// with the "p" bits back to their former value.
// Every byte written is read back after the settling wait (the pulse byte
// within its second).
// Result: the latch value after the last write, 0..255; LPT_ABSENT (-1)
// when the name is wrong, the port is absent, or a byte written does not
// read back (the writes, the restoring one too, are made nevertheless).
// Takes 8 ms, with a pulse 1008 ms.
int out_lpt_data(const char* lpt, const char* change_data);

// Close every claimed device, empty the simulated register files and
// forget the files behind them (read anew at the next use).
void parport_reset();

// The simulated ports (one register file per lpt number 1..3, used when
// that port's device is "sim"). They exist whatever the device paths say,
// so a test can set inputs before the first read. A wrong `n` or
// `address` is ignored (setters) or gives -1 (getters).

// The value the multiplexer shows for source `address` of lpt`n`; with
// STROBE inactive its bits 4..7 are also what a plain read sees.
void lpt_sim_set_source(int n, int address, uint8_t value);
// The ERROR line (status bit 3, not multiplexed): 0 low, else high.
void lpt_sim_set_error(int n, int level);
// Put a value into the data latch as if already written.
void lpt_sim_set_data(int n, uint8_t value);
// Latch bits in `mask` stay at the bits of `value` whatever is written (a
// broken output, so the read-back fails). mask 0: a healthy latch.
void lpt_sim_stick_data(int n, uint8_t mask, uint8_t value);
// Register contents now: 0..255, -1 for a wrong `n`.
int lpt_sim_data(int n);
int lpt_sim_control(int n);
// The register operations and waits of lpt`n` since the last call, one
// word each, space-separated: "C0a" control written 0x0a, "D03" data
// written 0x03, "S" status read, "R" data read, "W4" a wait of 4 ms.
std::string lpt_sim_trace(int n);

}  // namespace korvante

// Radio-port bindings: the Linux form of the AX.25 driver.
//
// Ports are declared in the configuration with "tnc:" lines, numbered 1..8
// without gaps, read in a first pass before the rest of the file:
//
//   tnc: <port> kiss-tcp <host>:<tcp-port> [<kiss-port>]
//   tnc: <port> kiss-serial <device> <baud> [<kiss-port>]
//   tnc: <port> replay <input-file> [<output-file>]
//
// kiss-tcp and kiss-serial speak KISS (FEND 0xC0, FESC 0xDB, TFEND 0xDC,
// TFESC 0xDD; the command byte's high nibble is the KISS port, low nibble 0
// a data frame). Several radio ports may share one link with different KISS
// ports. A lost link is retried every 5 s, reported once per loss and once
// per recovery. replay reads frames in monitor form from a file and writes
// what is sent to another file (or standard output).
//
// The bindings keep received frames in one queue; mac_avl/mac_inp serve
// from it, mac_out routes a frame to its port's link. They reach the driver
// interface through tnc_binding(), which the program registers there.
#pragma once

#include <poll.h>

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "core/mac_if.h"
#include "driver/mac.h"

namespace korvante {

constexpr int TNC_RETRY_SECONDS = 5;
constexpr int TNC_CONNECT_TIMEOUT_MS = 3000;  // one TCP connect attempt
constexpr size_t TNC_QUEUE_LIMIT = 1024;      // received frames read ahead
constexpr size_t TNC_TX_LIMIT = 65536;        // bytes waiting to go out on one link

// First pass over the configuration: declare the ports of its "tnc:"
// lines. A refused line's report is kept for tnc_report_declaration, so it
// comes out in the reading of the whole file.
//  1 = read,
//  0 = the file cannot be opened or read, or is a directory (the name and
//      the system's reason printed to stderr).
int tnc_read_declarations(const char* filename);

// Handle one "tnc:" declaration (the text after the colon); `line` for the
// messages. 1 = accepted, 0 = refused: reported at once, or kept while
// tnc_read_declarations runs.
int tnc_declare(const char* args, int line);

// Say the kept report of the "tnc:" line `line`, once (nothing when that
// line was accepted). The configuration reader calls it for each such line.
void tnc_report_declaration(int line);
// Say every kept report not said yet: start-up stops before the reading.
void tnc_report_declarations();

// The bindings' operations for set_mac_binding (driver/mac.h).
const mac_binding_t* tnc_binding();

// Open every declared port. 1 = all open; 0 = none declared or one failed,
// the reason naming the port printed to stderr.
int tnc_open_all();
// What tnc_open_all checks before it opens anything: 1 = ports 1..n are
// declared without gaps, 0 = none or a gap (the reason printed to stderr).
int tnc_check_declarations();

// Report each port's binding through vsay.
void tnc_report_bindings();

int tnc_port_count();
bool tnc_frame_waiting();
bool tnc_next_frame(frame_t* frame_p);  // false = queue empty
// Send one frame; dropped when the link is down. While received frames
// wait their turn it may be written together with the next few sent, at
// the latest when the loop next asks poll().
void tnc_send(const frame_t* frame_p);

// The main loop has started: replay ports begin delivering.
void tnc_start();

// Descriptors the main loop waits on (appended to `fds`), and the longest
// wait in milliseconds until a binding has timed work (-1 = none).
void tnc_poll_fds(std::vector<pollfd>& fds);
int tnc_timeout_ms();
// After poll() on the descriptors of tnc_poll_fds (`fds` may hold others
// too): read the links it found readable (or hung up: the loss is noticed),
// write to those it found writable, finish connects, retry lost links that
// are due and deliver due replay frames. A link poll() said nothing of is
// not touched, so a pass costs no system call for it.
void tnc_service_polled(std::span<const pollfd> fds);
// The same without poll(): read whatever every link has now.
void tnc_service();

// The link of radio port `port` (from 0), for status displays.
enum tnc_link_t { TNC_LINK_UNDECLARED, TNC_LINK_DOWN, TNC_LINK_CONNECTING, TNC_LINK_UP };
constexpr int TNC_LINK_KINDS = 4;
extern const char* const tnc_link_names[TNC_LINK_KINDS];  // "undeclared", "down", ...
struct tnc_port_info_s {
    tnc_link_t link;      // memory and replay ports are up once opened
    const char* binding;  // "memory", "kiss-tcp", "kiss-serial", "replay"; "" undeclared
    std::string address;  // host:port, device or input file as declared
};
using tnc_port_info_t = tnc_port_info_s;
tnc_port_info_t tnc_port_info(int port);

// Frames dropped as malformed or oversized since start (and frames that
// found the receive queue full).
long tnc_dropped_frames();

// Tests: move the bindings' monotonic clock (replay timing, retries) on
// without waiting.
void tnc_advance_clock(std::chrono::milliseconds step);

// Close everything and forget every declaration.
void tnc_reset();

// ---- memory ports, for tests ------------------------------------------------
// Declare `count` ports without a link: frames given to tnc_inject arrive as
// received; frames sent are kept in tnc_memory_sent() in order.
void tnc_use_memory_ports(int count);
void tnc_inject(const frame_t& frame);
std::vector<frame_t>& tnc_memory_sent();

}  // namespace korvante

// Serial ports com1..com9 as receive-only byte sources for the sentence
// jobs (a GPS receiver or another device that prints text lines).
//
// Seam: com`n` is the terminal device com_device_path(n) (platform/
// devices.h), by default /dev/ttyS<n-1>; a USB receiver is mapped with
// "com_device: 1 /dev/ttyACM0". The device is opened raw, 8 data bits, no
// parity, one stop bit, no flow control, non-blocking, with DTR and RTS
// raised and other programs kept out (exclusive use) while it is open;
// its settings as found are put back when it is closed. The kernel's
// buffer takes the place of a receive ring: nothing is read ahead beyond
// SERIAL_RX_CHUNK bytes per port. Several ports may be open at once, each
// by one job.
//
// A device that cannot be opened (absent, no permission, not a terminal)
// or that goes away while open (a USB receiver unplugged: read error, end
// of file or hang-up) leaves its port installed but down: said once, and
// tried again by its path every SERIAL_RETRY_SECONDS, so a receiver that
// comes back, also under a re-pointed symlink, is read again without a
// restart; its coming back is said once too. The retries run on the
// timers of core/timer.h.
//
//   Serial port com1 (/dev/ttyACM0): cannot open (No such file or directory), retrying every 5 s
//   Serial port com1 (/dev/ttyACM0): device opened       (restored, after a loss)
//   Serial port com1 (/dev/ttyACM0): device lost (Input/output error), retrying every 5 s
//
// The main loop waits on the open ports' descriptors in its poll() and
// hands back what poll() said of them, so a port is read only when it has
// bytes (or a hang-up to tell).
#pragma once

#include <poll.h>

#include <span>
#include <vector>

#include "core/timer.h"

namespace korvante {

// com_install results (what serial_open reports when it refuses a port).
constexpr int COM_INSTALLED = 0;
constexpr int COM_BAD_PORT = 1;   // port number not 1..9
constexpr int COM_NO_DEVICE = 2;  // the device cannot be opened (retried, not refused)
constexpr int COM_IN_USE = 3;     // the port, or its device, is open for another job
constexpr int COM_BAD_SPEED = 4;  // a speed the terminal interface does not offer

// serial_in results.
constexpr int SERIAL_BYTE = 1;      // one byte stored
constexpr int SERIAL_NOTHING = -1;  // nothing waiting (or the port is down)
constexpr int SERIAL_LOST = -2;     // the device went away just now (said once)

constexpr int SERIAL_RETRY_SECONDS = 5;
constexpr int SERIAL_RX_CHUNK = 256;  // bytes taken from a device in one read

// Install port `comnr` (1..9) at `baudrate` bits per second (1200, 2400,
// 4800, 9600, 19200, 38400, 57600 or 115200) and open its device.
// Result: the handle (= comnr) when installed, also when its device
// cannot be opened now (said once; tried again every SERIAL_RETRY_SECONDS
// from serial_in); -1 when refused, said as "com_install() error: %d\r\n"
// with COM_BAD_PORT, COM_IN_USE or COM_BAD_SPEED and a note why.
int serial_open(int comnr, int baudrate);

// Take one received byte of handle `fd` without waiting.
//   SERIAL_BYTE     the byte stored at *buf_p
//   SERIAL_NOTHING  nothing waiting; *buf_p untouched. Also for a handle
//                   not installed, and for a port that is down (its device
//                   tried again here once the retry time has come)
//   SERIAL_LOST     the device has just gone (said; the port is down now,
//                   bytes read but not taken are dropped); *buf_p untouched
// A read of the device happens only when poll() said it has something
// (serial_polled), or just after it was opened, or the last read filled
// the chunk.
int serial_in(int fd, char* buf_p);

// Close handle `fd`: its device gets its settings back and the port is
// free again. Nothing for a handle not installed.
void serial_close(int fd);

// Every port closed as serial_close does (none is tried again). Async-
// signal-safe (only system calls on fixed state), for a signal that ends
// the program during start-up, and at exit.
void serial_close_all();

// 1 = handle `fd` is installed and its device open now, 0 = not.
int serial_is_up(int fd);

// 1 = some port holds bytes read but not taken, or has more to read than
// the last read took: the loop should pass again before it sleeps.
int serial_data_waiting();

// The open ports' descriptors for the loop's poll() (appended to `fds`),
// and what poll() said of them afterwards (`fds` may hold others too).
void serial_poll_fds(std::vector<pollfd>& fds);
void serial_polled(std::span<const pollfd> fds);

// 1 = *due_p holds the earliest retry time of a port that is down (timer
// scale, possibly in the past), 0 = none is down, *due_p unchanged.
int serial_retry_due(digi_timer_t* due_p);

// From now on serial_open installs a port without opening its device (a
// configuration check: the running station may hold it), until
// ibmcom_reset.
void serial_hold_devices();

// Close every port (devices restored) and forget them.
void ibmcom_reset();

}  // namespace korvante

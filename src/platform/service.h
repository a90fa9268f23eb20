// Telling the service manager how the station is: ready, alive, stopping.
//
// Under systemd (Type=notify) the station says READY=1 once start-up is
// done, so units ordered after it start only when the ports are open, and
// STOPPING=1 on its way out. When the unit asks for a watchdog
// (WatchdogSec=, handed over in WATCHDOG_USEC), the main loop sends
// WATCHDOG=1 every half of that time: a loop that hangs is restarted by the
// manager instead of leaving a dead digipeater on the hill.
//
// Seam: the notifications go through sd_notify of the service manager's
// library when the build found it (KORVANTE_HAVE_SYSTEMD); without it, or
// without NOTIFY_SOCKET in the environment (started from a shell), every
// call does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "core/timer.h"

namespace korvante {

// Longest keep-alive interval a timer holds; a watchdog of more than twice
// this gets a keep-alive this often.
constexpr int SERVICE_KEEPALIVE_MAX_SECONDS = INT16_MAX;

// 1 = built with the service manager's library, 0 = every call is a no-op.
int service_built_in();

// Start-up is done: READY=1 with `status` (STATUS=, shown by systemctl
// status), and the keep-alive armed when the manager asked for a watchdog.
// 1 = sent, 0 = no manager to tell (or sending failed, said once).
int service_ready(const char* status);

// A new STATUS= text. 1 = sent, 0 = not sent.
int service_status(const char* status);

// The STATUS= text of a running station: "Running, 1 radio port" or
// "Running, <n> radio ports", then "; " and `trouble` when there is any
// ("TNC port 1 (127.0.0.1:8001): connection lost").
std::string service_running_text(int ports, const std::string& trouble);

// The loop's turn: WATCHDOG=1 when the keep-alive is due, then the next one
// half the watchdog time later. Nothing without a watchdog.
void do_service_keepalive();

// The loop's next-due function: 1 = *due_p holds the next keep-alive, 0 =
// no watchdog, *due_p unchanged.
int service_next_due(digi_timer_t* due_p);

// Seconds between keep-alives (half the watchdog, at least 1, at most
// SERVICE_KEEPALIVE_MAX_SECONDS); 0 = no watchdog.
int service_keepalive_seconds();

// On the way out: STOPPING=1 with `status`; no keep-alive after it.
void service_stopping(const char* status);

// Nothing sent yet, no watchdog.
void service_reset();

}  // namespace korvante

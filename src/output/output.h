// Console output, the two log files and the frame, rule and help displays.
//
// say/vsay/asay/dsay format like printf and are gated by one switch each
// (say: always; vsay: verbose; asay: activity; dsay: DX); every text also
// goes to the activity log, whatever the switches. The TNC log holds every
// UI frame with PID F0 received or sent, one monitor line each. Both logs
// are closed and reopened every minute while written.
//
// Seam: the console is standard output, written unbuffered; tests divert it
// with set_console_sink().
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "core/mac_if.h"

namespace korvante {

constexpr int SAY_BUFFER = 1024;  // longest formatted text, NUL included

[[gnu::format(printf, 1, 2)]] void say(const char* fmt, ...);
[[gnu::format(printf, 1, 2)]] void vsay(const char* fmt, ...);
[[gnu::format(printf, 1, 2)]] void asay(const char* fmt, ...);
[[gnu::format(printf, 1, 2)]] void dsay(const char* fmt, ...);

// Show `s` when `verbose` is non-zero; write it to the activity log.
void common_say(int verbose, const char* s);

void set_verbose();
void set_display_activity();
void set_display_dx();
void toggle_verbose();
void toggle_display_activity();
void toggle_logging();
void toggle_tnclogging();
int is_verbose();
// 1 when a vsay text would be shown or logged: displays skip their work otherwise.
int vsay_wanted();

// Append the frame's monitor line to the TNC log (UI frames, PID F0 only).
void tnc_log(const uidata_t* uidata_p, distance_t distance);

// Write raw text to the console (standard output, or the test sink).
void console_write(std::string_view text);
void set_console_sink(std::function<void(std::string_view)> sink);

// Texts said through say() since start (or output_reset): a caller tells
// by the count whether a step complained.
long said_count();
// Write neither log from now on (until output_reset): a configuration
// check must leave the logs of the running station alone.
void hold_logs();

// Back to the start-up state: switches off, logging active, logs closed.
void output_reset();
// Close both logs (program end).
void output_close();

// ---- displays ----------------------------------------------------------------

void dump_uidata_common(const uidata_t* uidata_p, distance_t distance);
void dump_uidata_from(const uidata_t* uidata_p);
void dump_uidata_to(const char* to, const uidata_t* uidata_p);
void dump_uidata_preempt(const uidata_t* uidata_p);
void display_help();
void display_key_help();
void display_separator();

}  // namespace korvante

/*
 * Sends the program's texts to the console and the activity log, and one monitor line per UI frame
 * to the TNC log. say() and its gated siblings format through vformat_say() into common_say(),
 * which shows the text if its switch is on and logs it if logging is active. The switches, log
 * handles and console sink sit in one shared record, `out`. Log files open on demand at a write,
 * and are closed and reopened while written. The frame displays build their text and pass it
 * through vsay(), so they follow the verbose switch and reach the activity log too.
 */
#include "output/output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/genlib.h"
#include "core/settings.h"
#include "core/timer.h"

namespace korvante {
namespace {

constexpr int16_t REOPEN_SECONDS = 60;

// A null `fd` means closed; the next write opens the file on demand. The timer is started at each
// successful open, so it means nothing while the file is closed.
struct log_file {
    FILE* fd = nullptr;
    digi_timer_t reopen_timer = 0;
};

// output_reset() restores all of this but the sink, so a diverted console stays diverted. An
// active flag alone opens no file: the log's name in the settings must be non-empty as well.
struct output_state {
    int verbose = 0;
    int display_activity = 0;
    int display_dx = 0;
    int log_active = 1;
    int tnclog_active = 1;
    log_file l;   // activity log
    log_file tl;  // TNC log
    std::function<void(std::string_view)> sink;
    long said = 0;  // texts said through say()
} out;

// Closing a closed log does nothing, so output_close() need not check first.
void close_log(log_file& log) {
    if (log.fd) std::fclose(log.fd);
    log.fd = nullptr;
}

// The mode decides about old contents: "wb" empties the file, "ab" and "a" add to its end. On
// failure `fd` stays null and the timer is left alone.
bool open_log(log_file& log, const std::string& name, const char* mode) {
    log.fd = std::fopen(name.c_str(), mode);
    if (!log.fd) return false;
    start_timer(&log.reopen_timer, REOPEN_SECONDS);
    return true;
}

// Close and reopen once a minute, so a power loss costs at most a minute.
void reopen_if_due(log_file& log, const std::string& name, const char* mode) {
    if (is_elapsed(&log.reopen_timer) == 0) return;
    close_log(log);
    open_log(log, name, mode);
}

// A text shown nowhere and logged nowhere need not be formatted.
bool wanted(int show) {
    return show || (out.log_active == 1 && !digi_logfile.empty());
}

// `args` is used up by the one vsnprintf() call, so a single buffer serves console and log. A text
// longer than SAY_BUFFER - 1 (1023) characters is cut there.
void vformat_say(int show, const char* fmt, va_list args) {
    if (!wanted(show)) return;
    char text[SAY_BUFFER];
    std::vsnprintf(text, sizeof text, fmt, args);
    common_say(show, text);
}

std::string stamp() {
    return format_local_time("%b %d %Y - %H:%M:%S");
}

}  // namespace

// With a sink set, nothing goes to standard output. Otherwise write() may take just part of the
// text, so the loop goes on from where it stopped.
void console_write(std::string_view text) {
    if (out.sink) {
        out.sink(text);
        return;
    }
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n <= 0) return;  // the console cannot fail the program
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// An empty function ends the diversion, as console_write() tests the sink before calling it.
void set_console_sink(std::function<void(std::string_view)> sink) {
    out.sink = std::move(sink);
}

void common_say(int verbose, const char* s) {
    if (verbose) console_write(s);
    if (out.log_active != 1 || digi_logfile.empty()) return;
    // "wb" starts the log empty at its first write. The reopen below must use "ab", or it would
    // erase the minutes already logged.
    if (!out.l.fd && !open_log(out.l, digi_logfile, "wb")) return;
    std::fputs(s, out.l.fd);
    std::fflush(out.l.fd);
    reopen_if_due(out.l, digi_logfile, "ab");
}

// The count rises per call, not per message: a text put together from three say() calls counts 3.
void say(const char* fmt, ...) {
    ++out.said;
    va_list args;
    va_start(args, fmt);
    vformat_say(1, fmt, args);
    va_end(args);
}

// With verbose off the text is still formatted if the activity log wants it.
void vsay(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vformat_say(out.verbose, fmt, args);
    va_end(args);
}

void asay(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vformat_say(out.display_activity, fmt, args);
    va_end(args);
}

void dsay(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vformat_say(out.display_dx, fmt, args);
    va_end(args);
}

void set_verbose() {
    out.verbose = 1;
}
void set_display_activity() {
    out.display_activity = 1;
}
void set_display_dx() {
    out.display_dx = 1;
}
int is_verbose() {
    return out.verbose;
}
int vsay_wanted() {
    return wanted(out.verbose) ? 1 : 0;
}

// say() ignores the switch, so the message shows both ways. The separator follows the new state:
// after switching off it no longer reaches the console, just the log.
void toggle_verbose() {
    if (out.verbose == 1) {
        say("Verbose switched off\r\n");
        out.verbose = 0;
    } else {
        say("Verbose switched on\r\n");
        out.verbose = 1;
    }
    display_separator();
}

void toggle_display_activity() {
    if (out.display_activity == 1) {
        say("Display activity switched off\r\n");
        out.display_activity = 0;
    } else {
        say("Display activity switched on\r\n");
        out.display_activity = 1;
    }
    display_separator();
}

void toggle_logging() {
    if (digi_logfile.empty()) return;
    std::string now = stamp();
    if (out.log_active == 1) {
        // Said while logging is still active, so the log itself records when it stopped.
        say("Logging to file switched off [%s]\r\n", now.c_str());
        out.log_active = 0;
        if (out.l.fd) {
            // Written straight to the file, because common_say() logs nothing once `log_active` is
            // 0.
            std::fputs(std::string(78, '=').append("\r\n").c_str(), out.l.fd);
            std::fflush(out.l.fd);
            close_log(out.l);
        }
    } else {
        out.log_active = 1;
        // Opened with "ab" before say() runs: left to common_say(), the file would be opened with
        // "wb" and lose what was logged before the pause.
        if (!out.l.fd) open_log(out.l, digi_logfile, "ab");
        say("Logging to file switched on  [%s]\r\n", now.c_str());
    }
    display_separator();
}

// The messages go to the console and the activity log; the TNC log itself gets no mark of the
// switch.
void toggle_tnclogging() {
    if (digi_tnclogfile.empty()) return;
    std::string now = stamp();
    if (out.tnclog_active == 1) {
        say("TNC logging to file switched off [%s]\r\n", now.c_str());
        out.tnclog_active = 0;
        if (out.tl.fd) {
            std::fflush(out.tl.fd);
            close_log(out.tl);
        }
    } else {
        out.tnclog_active = 1;
        if (!out.tl.fd) open_log(out.tl, digi_tnclogfile, "a");
        say("TNC logging to file switched on  [%s]\r\n", now.c_str());
    }
    display_separator();
}

void tnc_log(const uidata_t* uidata_p, distance_t distance) {
    if (out.tnclog_active != 1) return;
    if (!is_ui_frame(uidata_p) || uidata_p->pid != PID_NO_L3) return;
    if (digi_tnclogfile.empty()) return;
    // Opened with "a" even the first time, so unlike the activity log this file keeps its lines
    // across program starts.
    if (!out.tl.fd && !open_log(out.tl, digi_tnclogfile, "a")) return;
    std::fprintf(out.tl.fd, "%s\n", tnc_string(uidata_p, distance));
    std::fflush(out.tl.fd);
    reopen_if_due(out.tl, digi_tnclogfile, "a");
}

// Also undoes hold_logs(). The next logged text starts the activity log from empty, as after
// program start.
void output_reset() {
    output_close();
    out.verbose = 0;
    out.display_activity = 0;
    out.display_dx = 0;
    out.log_active = 1;
    out.tnclog_active = 1;
    out.said = 0;
}

long said_count() {
    return out.said;
}

// Closing alone would not do: the next write would open the files again, so both flags must go to
// 0 too.
void hold_logs() {
    output_close();
    out.log_active = 0;
    out.tnclog_active = 0;
}

void output_close() {
    close_log(out.l);
    close_log(out.tl);
}

// ---- displays ----------------------------------------------------------------

namespace {

// Bits 2 and 3 of the control field pick the name: 0x09 >> 2 is 2, " REJ". The mask keeps the
// index within the four names.
const char* s_frame_name(int code) {
    static const char* const names[] = {" RR", " RNR", " REJ", " ???"};
    return names[(code >> 2) & 0x03];
}

const char* u_frame_name(int code) {
    switch ((code >> 2) & 0x3F) {
        case 0x00:
            return " UI";
        case 0x03:
            return " DM";
        case 0x0B:
            return " SABM";
        case 0x10:
            return " DISC";
        case 0x18:
            return " UA";
        case 0x21:
            return " FRMR";
        default:
            return " ???";
    }
}

// Frame type, command/response mark and PID of a frame display.
std::string frame_type_text(const uidata_t* uidata_p) {
    char text[64];
    int code = uidata_p->primitive & ~CTRL_PF;
    if ((code & 0x01) == 0) {
        std::snprintf(text, sizeof text, " I%d,%d", (code >> 5) & 0x07, (code >> 1) & 0x07);
    } else if ((code & 0x03) == 0x01) {
        std::snprintf(text, sizeof text, "%s%d", s_frame_name(code), (code >> 5) & 0x07);
    } else {
        std::snprintf(text, sizeof text, "%s", u_frame_name(code));
    }
    std::string result = text;
    bool poll = uidata_p->primitive & CTRL_PF;
    bool command = uidata_p->dest_flags & 0x80;
    // "+" is a command and "-" a response with the poll/final bit set; "^" and "v" are the same
    // two without it.
    result += poll ? (command ? "+" : "-") : (command ? "^" : "v");
    if (uidata_p->pid != PID_NONE) {
        std::snprintf(text, sizeof text, " PID=%X", uidata_p->pid);
        result += text;
    }
    return result;
}

// A call field up to its NUL, and never past the field.
std::string call_text(const char (&field)[CALL_SIZE]) {
    return std::string(field, strnlen(field, CALL_SIZE));
}

}  // namespace

void dump_uidata_common(const uidata_t* uidata_p, distance_t distance) {
    if (!vsay_wanted()) return;
    // Every transmitter shows its frames here: a broken record must not
    // take the display outside the record's fields.
    const int ndigi = std::clamp<int>(uidata_p->ndigi, 0, MAX_DIGIS);
    const int size = std::clamp<int>(uidata_p->size, 0, MAX_DATA);
    std::string text = call_text(uidata_p->originator) + " > " + call_text(uidata_p->destination);
    bool first = true;
    for (int i = 0; i < ndigi; ++i) {
        uint8_t flags = uidata_p->digi_flags[i];
        // A LOCAL display leaves out digipeaters that have not repeated the frame. `first` changes
        // after this test, so "via" is missing when none is left.
        if (distance == LOCAL && !(flags & H_BIT)) continue;
        if (first) text += " via";
        first = false;
        text += " ";
        text += call_text(uidata_p->digipeater[i]);
        if (flags & H_BIT) text += "*";
        // "!" marks a digipeater whose reserved bits are not all set.
        if ((flags & RESERVED_BITS) != RESERVED_BITS) text += "!";
    }
    text += frame_type_text(uidata_p);
    if (size > 0) {
        text += " " + std::to_string(size) + " bytes\r\n";
        for (int i = 0; i < size; ++i) {
            // Unsigned, so bytes from 0x80 up are not negative and taken for control characters;
            // they pass unchanged. CR becomes a line end, while LF and other control characters
            // become a dot.
            unsigned char c = static_cast<unsigned char>(uidata_p->data[i]);
            if (c == '\r')
                text += "\r\n";
            else if (c < 0x20 || c == 0x7F)
                text += '.';
            else
                text += static_cast<char>(c);
        }
    }
    text += "\r\n";
    // The text may pass the say buffer (256 data bytes, CR as CR LF): hand it
    // over in pieces rather than cut it.
    for (size_t at = 0; at < text.size(); at += SAY_BUFFER - 1)
        vsay("%s", text.substr(at, SAY_BUFFER - 1).c_str());
}

void dump_uidata_from(const uidata_t* uidata_p) {
    if (!vsay_wanted()) return;
    vsay("%s", format_local_time("[%b %d %Y - %H:%M:%S]").c_str());
    // Ports are stored from 0 and shown from 1.
    vsay("\r\nfrom:%d ", uidata_p->port + 1);
    dump_uidata_common(uidata_p, REMOTE);
    if (uidata_p->distance == LOCAL) vsay("This is a local station\r\n");
}

namespace {

// The ports of `to` ("1,3") whose local flag equals `local`, joined by ",".
std::string ports_of_kind(const char* to, bool local) {
    // Characters other than 1 to 8 are skipped, so commas need no parsing. With port 3 local,
    // "1,3" gives "1" for `local` false and "3" for true.
    std::string ports;
    for (const char* p = to; *p; ++p) {
        if (*p < '1' || *p > '8') continue;
        if ((port_is_local(*p - '1') == 1) != local) continue;
        if (!ports.empty()) ports += ",";
        ports += *p;
    }
    return ports;
}

}  // namespace

// A REMOTE frame is shown once for all ports. Otherwise the list is split, because the path
// differs: far ports show each digipeater, local ports just those that have repeated. A kind
// without ports gets no display.
void dump_uidata_to(const char* to, const uidata_t* uidata_p) {
    if (!vsay_wanted()) return;
    if (uidata_p->distance == REMOTE) {
        vsay("to:%s ", to);
        dump_uidata_common(uidata_p, REMOTE);
        return;
    }
    std::string far = ports_of_kind(to, false);
    if (!far.empty()) {
        vsay("to:%s ", far.c_str());
        dump_uidata_common(uidata_p, REMOTE);
    }
    std::string local = ports_of_kind(to, true);
    if (!local.empty()) {
        vsay("to:%s ", local.c_str());
        dump_uidata_common(uidata_p, LOCAL);
    }
}

void dump_uidata_preempt(const uidata_t* uidata_p) {
    if (!vsay_wanted()) return;
    vsay("\r\nmodified:%d ", uidata_p->port + 1);
    dump_uidata_common(uidata_p, REMOTE);
}

// Through vsay(), so the console gets the line under verbose alone, an active log regardless.
void display_separator() {
    vsay("%s\r\n", std::string(78, '-').c_str());
}

namespace {

// The build date as "Jan 05 2001" (the compiler pads the day with a space).
std::string build_date() {
    // In the fixed "Mmm dd yyyy" form, index 4 is the tens digit of the day.
    std::string date = __DATE__;
    if (date[4] == ' ') date[4] = '0';
    return date;
}

}  // namespace

// Uses say(), so the help shows without verbose, also goes to an active log and raises
// said_count().
void display_help() {
    say("KORVANTE %s - %s\r\n\r\n", KORVANTE_VERSION, build_date().c_str());
    say("Usage:\r\n\r\nkorvante [-h] | [-v] [-a] [-d] [<korvante.ini>]");
    say("\r\n\r\nTo use this digipeater you must load 'ax25_mac' ");
    say("first.\r\n\r\n");
    say("The '-v' option wil switch on verbose output.\r\n");
    say("The '-a' option will turn on display of activity.\r\n");
    say("The '-d' option will turn on display of DX handling.\r\n");
    say("\n\rAn optional last argument for 'korvante' is the ");
    say("filename of the .ini file with\r\ndigipeating rules. ");
    say("Default is 'korvante.ini' in the current working ");
    say("directory.\r\n\r\n");
    say("The '-h' option will give this help text.\r\n\r\n");
}

void display_key_help() {
    say("\n\rKORVANTE Keyboard keys\r\n----------------------\r\n");
    say("Commands: hold ALT key and press letter\r\n");
    say("ALT-A ............ Toggle activity output\r\n");
    say("ALT-B ............ Send out all beacons\r\n");
    say("ALT-D ............ Start Shell\r\n");
    say("ALT-H ............ Key Help\r\n");
    say("ALT-L ............ Toggle logging\r\n");
    say("ALT-T ............ Toggle TNC-logging\r\n");
    say("ALT-V ............ Toggle verbose output\r\n");
    say("ALT-X ............ Exit digipeater\r\n");
    say("Text input followed by CR is taken as keyboard message ");
    say("to the digipeater\r\n");
    display_separator();
}

}  // namespace korvante

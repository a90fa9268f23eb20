/*
 * Answers a question sent to the station, whether it came by radio, from the keyboard or from an
 * automessage. send_autoreply strips a leading query sign, takes the first table row that applies
 * and runs its action with the whole question and the text after the matched word. An action
 * checks the argument and who is asking, then hands over to a function that builds the reply from
 * the heard list, settings or hooks. Questions without a row, malformed arguments and refused
 * "exit" or "!" requests go to the message file through send_autoreply_query. Satellite and
 * telemetry answers depend on hooks that must be set beforehand; until then the requester is told
 * the function is not active.
 */
#include "message/reply.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "beacon/send.h"
#include "core/genlib.h"
#include "core/settings.h"
#include "core/timer.h"
#include "digi/call.h"
#include "driver/mac.h"
#include "message/command.h"
#include "message/message.h"
#include "message/query.h"
#include "output/output.h"
#include "station/dx.h"
#include "station/mheard.h"

namespace korvante {

namespace {

constexpr int TEXT_SIZE = 256;             // a reply being built; send_message keeps 128
constexpr int DIRECTS_MAX = 5;             // calls of the "aprsd" reply
constexpr int CALLS_PER_LINE = 4;          // calls per heard-list reply line
constexpr int CALL_FIELD = 9;              // calls padded to this in heard-list lines
constexpr int CALL_ARGUMENT_MAX = 9;       // a call asked for has fewer than 10 characters
constexpr int HIGHEST_PORT_DIGIT = 8;      // "mh 0".."mh 8", "dx 0".."dx 8"
constexpr int ANALOG_CHANNELS = 5;         // tlm a1..a5
constexpr int DIGITAL_CHANNEL = 6;         // the digital telemetry channel
constexpr int DIGITAL_BITS = 8;            // tlm b1..b8
constexpr int EXIT_STATUS_RANGE = 256;     // exit statuses are one byte
constexpr int CMD_STAMP_ROOM = 123;        // result plus time stamp must stay below this
constexpr int32_t DX_REPLY_LIMIT = 32767;  // tenths: the second-best search limit

constexpr const char* STAMP_FORMAT = "%b %d %Y - %H:%M:%S";
constexpr const char* CMD_STAMP_FORMAT = "%b %d %Y %H:%M:%S";

// The texts a malformed question is answered with, from the message file.
constexpr const char* USAGE_TEXTS[] = {
    "mheard <port>", "mheard <call>", "mh <port>", "mh <call>", "dx <port>",
    "dx <call>",     "tlm <src>",     "sat <sat>", "trk <sat>",
};

// Output longer than 255 characters is cut, since vsnprintf stays within the buffer and ends it
// with NUL. The result is a string of its own, so calls can be nested in one expression. The
// attribute lets the compiler check the arguments against the format.
[[gnu::format(printf, 1, 2)]] std::string text_of(const char* fmt, ...) {
    char text[TEXT_SIZE];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

std::string local_stamp(std::time_t when, const char* format) {
    std::tm tm = local_time(when);
    char text[TEXT_SIZE];
    // strftime returns 0 when the text does not fit and leaves the buffer contents undefined, so
    // the text is emptied instead of being read. Callers also put literal words in the format,
    // which count towards the size.
    if (std::strftime(text, sizeof text, format, &tm) == 0) text[0] = '\0';
    return text;
}

void reply(ack_t need_ack, int number, const std::string& text, uidata_t* uidata_p) {
    send_message(need_ack, number, text.c_str(), uidata_p);
}

// ---- who asks ----------------------------------------------------------------

// The own call (-1) is no owner here: it may not shut the station down.
bool from_owner(const uidata_t* uidata_p) {
    return is_owner(uidata_p->originator) == 1;
}

bool from_keyboard() {
    return internal_command() == 1;
}

bool from_automessage() {
    return auto_command() != 0;
}

// ---- argument tests ------------------------------------------------------------

bool is_usage_text(std::string_view question) {
    for (const char* usage : USAGE_TEXTS)
        if (question == usage) return true;
    return false;
}

// The message file's answer to the usage text of `word` ("mh") with `kind`.
void send_usage(std::string_view word, const char* kind, uidata_t* uidata_p) {
    // Rebuilds the exact form listed in USAGE_TEXTS: "mh" with "<port>" gives "mh <port>". It goes
    // straight to the message file and not back through send_autoreply, so the table is not
    // searched again.
    std::string usage(word);
    usage += ' ';
    usage += kind;
    send_autoreply_query(usage.c_str(), uidata_p);
}

// 0..8 for a single port digit, else -1.
int port_digit(std::string_view argument) {
    // The length is tested first because an empty argument has no character 0 to look at. "9" is a
    // digit but above the highest port, so it gives -1 like a letter does.
    if (argument.size() != 1 || !is_ascii_digit(argument[0])) return -1;
    const int port = argument[0] - '0';
    return port <= HIGHEST_PORT_DIGIT ? port : -1;
}

// The heard-list port for a port number of a question: 0 = every port.
int heard_port(int port) {
    // Questions count ports from 1 and the heard list from 0, so "mh 3" looks at list port 2.
    return port == 0 ? ALL_PORTS : port - 1;
}

// When this returns true the requester has already been answered, so the caller must return
// without sending anything more. Port 0 stands for all ports and passes the test.
bool port_not_active(int port, uidata_t* uidata_p) {
    if (port <= mac_ports()) return false;
    reply(ACK, 1, text_of("Digi port %d not active", port), uidata_p);
    return true;
}

// ---- the satellite questions ------------------------------------------------

// Satellite tracking lives above this folder; without its hooks every
// satellite question gets the answer of a station without tracking.
struct satellite_hooks_s {
    // Each hook is tested on its own before use, so a station may supply some of them and leave
    // the others null.
    satellite_answer_t sat = nullptr;
    satellite_list_t list = nullptr;
    satellite_update_t utle = nullptr;
} satellite_hooks;

constexpr int NOT_TRACKED = 0;  // "sat <sats>": one object each
constexpr int TRACKED = 1;      // "trk <sats>": objects for the track time

void satellite_not_active(uidata_t* uidata_p) {
    vsay("Sattracker not active, missing info in .ini file\r\n");
    send_message(ACK, 1, "Sattracker  not active", uidata_p);
}

// ---- telemetry -----------------------------------------------------------------

struct telemetry_hooks_s {
    telemetry_sources_t sources = nullptr;
    telemetry_response_t response = nullptr;
} telemetry_hooks;

// The answer for telemetry channel `source` (1..5 analog, 6 digital with
// bit `bitnr`, 0 = the whole byte). A channel the operator did not
// configure, or a build without the sensor inputs, is not active.
std::string telemetry_answer(int source, int bitnr) {
    // Without hooks the count is 0, which is below every source number, so the "not active" text
    // is given. With a count of 5, a1 to a5 are answered, but the digital channel is source 6 and
    // is still reported as not active.
    const int count = telemetry_hooks.sources ? telemetry_hooks.sources() : 0;
    if (count < source || telemetry_hooks.response == nullptr) {
        if (source == DIGITAL_CHANNEL) return text_of("Telemetry   source B%d   not active", bitnr);
        return text_of("Telemetry   source A%d   not active", source);
    }
    // Zero-filled so that a handler that writes nothing yields an empty text. The handler gets no
    // size, so it must keep its text and the NUL within REPLY_SIZE.
    char message[REPLY_SIZE] = {};
    telemetry_hooks.response(source, bitnr, message);
    return message;
}

// ---- the command table ----------------------------------------------------------

enum test_t { EXACT, PREFIX };

// `question` as asked, `argument` what follows the command text.
using action_t = void (*)(const char* question, const char* argument, uidata_t* uidata_p);

// The length of text also decides where the argument starts. Rows that take an argument after a
// space must therefore include that space; for an EXACT row the argument is the empty string.
struct command_row {
    const char* text;
    test_t test;
    action_t action;
};

void path_reply(const char*, const char*, uidata_t* uidata_p) {
    send_autoreply_ping_aprst(uidata_p);
}

void directs_reply(const char*, const char*, uidata_t* uidata_p) {
    send_autoreply_aprsd(uidata_p);
}

void queued_reply(const char*, const char*, uidata_t* uidata_p) {
    send_autoreply_aprsm(uidata_p);
}

// The requester is ignored here: the question only triggers send_all, and no message is built for
// whoever asked.
void all_beacons(const char*, const char*, uidata_t*) {
    send_all(BEACON);
}

void all_weather(const char*, const char*, uidata_t*) {
    send_all(WX);
}

void date_reply(const char*, const char*, uidata_t* uidata_p) {
    send_autoreply_date(uidata_p);
}

// "mheard <arg>" and "mh <arg>".
void heard_reply(const char* question, const char* argument, uidata_t* uidata_p) {
    // This has to come before the length tests. In "mh <port>" the argument "<port>" has six
    // characters and would otherwise be searched for as a call.
    if (is_usage_text(question)) {
        send_autoreply_query(question, uidata_p);
        return;
    }
    // Keeps the word as it was asked, up to the first space, so "mheard 9" is answered with the
    // usage of "mheard <port>" and "mh 9" with that of "mh <port>".
    const std::string_view word(question, std::strcspn(question, " "));
    const std::string_view arg(argument);
    if (arg.size() <= 1) {
        // An empty argument asks for nothing: the usage answer, like a bad port.
        const int port = port_digit(arg);
        if (port < 0)
            send_usage(word, "<port>", uidata_p);
        else
            send_autoreply_mheard_port(port, uidata_p);
    } else if (strcasecmp(argument, "stat") == 0) {
        // Must be tested before the call branch, because "stat" is short enough to pass as a call.
        send_autoreply_mheard_stat(uidata_p);
    } else if (arg.size() <= CALL_ARGUMENT_MAX) {
        send_autoreply_mheard_call(argument, uidata_p);
    } else {
        send_usage(word, "<call>", uidata_p);
    }
}

void dx_reply(const char* question, const char* argument, uidata_t* uidata_p) {
    if (is_usage_text(question)) {
        send_autoreply_query(question, uidata_p);
        return;
    }
    const std::string_view arg(argument);
    // One character can only be a port here, so "dx x" gets the port usage and not a call search.
    // There is no "stat" word as in heard_reply: "dx stat" looks for a call of that name.
    if (arg.size() <= 1) {
        const int port = port_digit(arg);
        if (port < 0)
            send_usage("dx", "<port>", uidata_p);
        else
            send_autoreply_dx_port(port, uidata_p);
    } else if (arg.size() <= CALL_ARGUMENT_MAX) {
        send_autoreply_dx_call(argument, uidata_p);
    } else {
        send_usage("dx", "<call>", uidata_p);
    }
}

// "tlm a1".."tlm a5", "tlm b1".."tlm b8", "tlm b".
void tlm_reply(const char* question, const char* argument, uidata_t* uidata_p) {
    if (is_usage_text(question)) {
        send_autoreply_query(question, uidata_p);
        return;
    }
    const std::string_view arg(argument);
    // Stays -1 unless the argument is exactly two characters ending in a digit, so "a" and "a12"
    // both end in the usage answer. "b0" does too, because 0 is outside 1 to 8; the whole byte is
    // asked for with "b" alone.
    const int digit = arg.size() == 2 && is_ascii_digit(arg[1]) ? arg[1] - '0' : -1;
    if (arg.size() == 2 && arg[0] == 'a' && digit >= 1 && digit <= ANALOG_CHANNELS)
        send_autoreply_tlm_source_analog(digit, uidata_p);
    else if (arg.size() == 2 && arg[0] == 'b' && digit >= 1 && digit <= DIGITAL_BITS)
        send_autoreply_tlm_source_digita(digit, uidata_p);
    else if (arg == "b")
        send_autoreply_tlm_source_digita(0, uidata_p);
    else
        send_usage("tlm", "<src>", uidata_p);
}

// The status asked by "exit <n>" (modulo 256, never negative), or the
// default for any other question starting with "exit".
int exit_status(const char* question) {
    constexpr std::string_view with_status = "exit ";
    // The trailing space matters: plain "exit" and words such as "exitnow" also reach this
    // function through the prefix row, and they take the default status.
    if (!std::string_view(question).starts_with(with_status)) {
        vsay("Recieved shutdown request by digi owner's remote \"?exit\" command\r\n");
        return EXIT_DEFAULT_STATUS;
    }
    // strtol gives 0 when no number follows. The double modulo is needed because % keeps the sign
    // in C++: for -1 it goes -1, then 255, then 255. 300 becomes 44 and 256 becomes 0.
    const long number = std::strtol(question + with_status.size(), nullptr, 10);
    const int status =
        static_cast<int>((number % EXIT_STATUS_RANGE + EXIT_STATUS_RANGE) % EXIT_STATUS_RANGE);
    vsay("Recieved shutdown request by digi owner's remote \"?exit %d\" command\r\n", status);
    return status;
}

void shutdown_reply(const char* question, const char*, uidata_t* uidata_p) {
    // The keyboard may always shut down. An owner on the air needs digi_enable_exit set to 1, and
    // an automessage is refused even when its originator is an owner. A refused question is looked
    // up in the message file like an unknown one.
    const bool allowed =
        from_keyboard() || (from_owner(uidata_p) && digi_enable_exit == 1 && !from_automessage());
    if (!allowed) {
        send_autoreply_query(question, uidata_p);
        return;
    }
    const int status = exit_status(question);
    // Stored before the two ways part, because send_autoreply_exit is given no status. The
    // keyboard way stops at once with the same number.
    exit_info().exitcode = static_cast<int16_t>(status);
    if (from_keyboard()) {
        say("Exit via keyboard command, exit code: %d\r\n", status);
        // Serial jobs are not part of this build: nothing else to close.
        message_stop(status);
        return;
    }
    send_autoreply_exit(uidata_p);
}

// The question is passed on with its leading "!", to the command code as well as to the message
// file, so both must expect it.
void remote_command(const char* question, const char*, uidata_t* uidata_p) {
    if (from_owner(uidata_p) || from_keyboard() || from_automessage())
        send_autoreply_command(question, uidata_p);
    else
        send_autoreply_query(question, uidata_p);
}

void sats_reply(const char*, const char*, uidata_t* uidata_p) {
    if (satellite_hooks.list)
        satellite_hooks.list(uidata_p);
    else
        satellite_not_active(uidata_p);
}

void utle_reply(const char*, const char*, uidata_t* uidata_p) {
    if (from_owner(uidata_p) || from_keyboard() || from_automessage()) {
        vsay("Updating Satellite database...\r\n");
        if (satellite_hooks.utle)
            satellite_hooks.utle(uidata_p);
        else
            satellite_not_active(uidata_p);
        return;
    }
    // Unlike a refused "exit" or "!", this refusal does not consult the message file; the
    // requester gets a fixed text.
    vsay("Ignoring update request for satellite database - requestor is not digi owner.\r\n");
    send_message(ACK, 1, "upd request is ignored", uidata_p);
}

// "sat <sats>", "sat list" and "trk <sats>".
void sat_reply(const char* question, const char* argument, uidata_t* uidata_p) {
    if (is_usage_text(question)) {
        send_autoreply_query(question, uidata_p);
        return;
    }
    // Both words share this action, so the question itself tells them apart. "sat list" does the
    // same as "sats", while in "trk list" the word "list" is passed to the hook as a satellite
    // name.
    const bool tracked = std::string_view(question).starts_with("trk ");
    if (!tracked && std::string_view(argument) == "list")
        sats_reply(question, argument, uidata_p);
    else if (satellite_hooks.sat)
        satellite_hooks.sat(argument, uidata_p, tracked ? TRACKED : NOT_TRACKED);
    else
        satellite_not_active(uidata_p);
}

// Tried in order; the first row that applies decides.
// clang-format off
const command_row COMMAND_TABLE[] = {
    {"ping?",   EXACT,  path_reply},
    {"aprst",   EXACT,  path_reply},
    {"aprsd",   EXACT,  directs_reply},
    {"aprsm",   EXACT,  queued_reply},
    {"aprs?",   EXACT,  all_beacons},
    {"aprsp",   EXACT,  all_beacons},
    {"wx?",     EXACT,  all_weather},
    {"date",    EXACT,  date_reply},
    {"mheard ", PREFIX, heard_reply},
    {"mh ",     PREFIX, heard_reply},
    {"dx ",     PREFIX, dx_reply},
    {"tlm ",    PREFIX, tlm_reply},
    {"exit",    PREFIX, shutdown_reply},
    {"!",       PREFIX, remote_command},
    {"utle",    EXACT,  utle_reply},
    {"sat ",    PREFIX, sat_reply},
    {"trk ",    PREFIX, sat_reply},
    {"sats",    EXACT,  sats_reply},
};
// clang-format on

bool row_applies(const command_row& row, std::string_view question) {
    // The whole question must match, so "dates" does not run "date" and falls through to the
    // message file. For PREFIX rows the space in the text does similar work: "sats" is not caught
    // by "sat ", and a bare "mh" matches no row.
    if (row.test == EXACT) return question == row.text;
    return question.starts_with(row.text);
}

// Questions keep a leading "!", "/" or "\" and letters and digits; any
// other first character is a query sign ("?APRS?").
bool is_query_sign(char c) {
    // The NUL test keeps an empty question from being stepped past its end. "!" must survive
    // because the remote command row looks for it.
    return c != '\0' && c != '!' && c != '/' && c != '\\' && !is_ascii_digit(c) &&
           !is_ascii_letter(c);
}

}  // namespace

void send_autoreply(const char* bp, uidata_t* uidata_p) {
    if (!bp) bp = "";
    if (!from_keyboard() && !from_automessage())
        vsay("New message, send auto-response message back\r\n");
    if (is_query_sign(bp[0])) ++bp;
    const std::string_view question(bp);
    for (const command_row& row : COMMAND_TABLE) {
        if (!row_applies(row, question)) continue;
        // The row has matched, so the question is at least as long as the row's text and the
        // argument pointer stays inside it, at worst on the closing NUL.
        row.action(bp, bp + std::strlen(row.text), uidata_p);
        return;
    }
    send_autoreply_query(bp, uidata_p);
}

// ---- the built-in answers -------------------------------------------------------

void send_autoreply_ping_aprst(uidata_t* uidata_p) {
    std::string text = uidata_p->originator;
    text += '>';
    text += uidata_p->destination;
    // Limits the count to the size of the digipeater arrays, so a larger number in the request
    // cannot lead the loop past their end.
    const int ndigi = uidata_p->ndigi < MAX_DIGIS ? uidata_p->ndigi : MAX_DIGIS;
    for (int i = 0; i < ndigi; ++i) {
        text += ',';
        text += uidata_p->digipeater[i];
        const bool repeated = uidata_p->digi_flags[i] & H_BIT;
        const bool next_repeated = i + 1 < ndigi && (uidata_p->digi_flags[i + 1] & H_BIT);
        // The star goes only behind the last digipeater of a run that has repeated the frame. With
        // X and Y repeated and Z not, the reply reads "A>B,X,Y*,Z:".
        if (repeated && !next_repeated) text += '*';
    }
    text += ':';
    reply(NOACK, 1, text, uidata_p);
}

void send_autoreply_aprsd(uidata_t* uidata_p) {
    std::string text = "Directs=";
    int calls = 0;
    // next_mheard is given only the port, so the place in the list is kept outside this function.
    // Do not start another walk inside the loop.
    for (const mheard_t* entry = first_mheard(ALL_PORTS); entry && calls < DIRECTS_MAX;
         entry = next_mheard(ALL_PORTS), ++calls) {
        text += ' ';
        text += entry->call;
    }
    // With an empty heard list nothing is sent at all, not even the bare "Directs=".
    if (calls > 0) reply(NOACK, 1, text, uidata_p);
}

void send_autoreply_aprsm(uidata_t* uidata_p) {
    // The call is padded to the full addressee width and closed with a colon, as it stands at the
    // front of a stored message. Comparing the colon too keeps a call from matching a longer one
    // that begins the same way.
    const std::string header = text_of(":%-*s:", MESSAGE_ADDRESSEE, uidata_p->originator);
    // Sends matching messages again instead of building a reply, so the requester hears nothing
    // when none match. The pointer does not own the entry, and its next link is read after
    // transmit_message, so the entry must still exist then.
    for (const message_t* entry = msg_list_p(); entry; entry = entry->next.get())
        if (entry->count > 0 && std::strncmp(entry->message, header.c_str(), header.size()) == 0)
            transmit_message(entry);
}

void send_autoreply_date(uidata_t* uidata_p) {
    reply(ACK, 1, format_local_time(STAMP_FORMAT), uidata_p);
}

void send_autoreply_mheard_port(int port, uidata_t* uidata_p) {
    if (port_not_active(port, uidata_p)) return;
    const int list_port = heard_port(port);
    // The lines are gathered first because reply 1 states the number of calls, which is known only
    // when the walk is over. This also keeps sending out of the walk.
    std::vector<std::string> lines;
    int n = 0;
    for (const mheard_t* entry = first_mheard(list_port); entry && n < digi_heard_show;
         entry = next_mheard(list_port), ++n) {
        // Starts a new line at calls 0, 4, 8 and so on. As the first call always opens one,
        // lines.back() is never used on an empty list. Six calls give one line of four and one of
        // two, sent as replies 2 and 3.
        if (n % CALLS_PER_LINE == 0)
            lines.push_back(text_of("P%d ", port));
        else
            lines.back() += "  ";
        lines.back() += text_of("%-*s", CALL_FIELD, entry->call);
    }
    if (n == 0)
        reply(ACK, 1, text_of("Heard direct on port %d: none", port), uidata_p);
    else if (n == 1)
        reply(ACK, 1, text_of("Heard direct on port %d: 1 call sent", port), uidata_p);
    else
        reply(ACK, 1, text_of("Heard direct on port %d: %d calls      sent", port, n), uidata_p);
    int number = 2;
    for (const std::string& line : lines) reply(ACK, number++, line, uidata_p);
}

void send_autoreply_mheard_stat(uidata_t* uidata_p) {
    int count = 0;
    std::time_t last = 0;
    for (const mheard_t* entry = first_mheard(ALL_PORTS); entry; entry = next_mheard(ALL_PORTS)) {
        ++count;
        // Overwritten at each step, so the time reported is that of the entry the walk ends on; it
        // is not a search for the oldest or newest time.
        last = entry->when;
    }
    if (count == 0) {
        send_message(ACK, 1, "Heard list  empty", uidata_p);
        return;
    }
    reply(ACK, 1,
          text_of("Heard %-5d %s", count,
                  local_stamp(last, "calls, from %b %d %Y, %H:%M:%S").c_str()),
          uidata_p);
}

void send_autoreply_mheard_call(const char* call, uidata_t* uidata_p) {
    int number = 1;
    // Counts ports as the requester sees them and subtracts 1 for the lookup. A call heard on
    // several ports gets one numbered reply for each.
    for (int port = 1; port <= mac_ports(); ++port) {
        const mheard_t* entry = find_mheard(call, port - 1);
        if (!entry) continue;
        const std::string heard = local_stamp(entry->when, " rx %b %d %Y - %H:%M:%S on port ");
        reply(ACK, number++, text_of("%9s%s%d", entry->call, heard.c_str(), port), uidata_p);
    }
    // The number still being 1 means no port had the call, so no separate flag is needed.
    if (number == 1) reply(ACK, 1, text_of("Not found:  \"%s\"", call), uidata_p);
}

void send_autoreply_dx_port(int port, uidata_t* uidata_p) {
    if (port_not_active(port, uidata_p)) return;
    const int list_port = heard_port(port);
    const char* metric = digi_dx_metric.c_str();
    int number = 1;
    // strtok_r writes NULs into the text it splits, so it works on a copy and the setting stays
    // whole for the next question.
    std::string times = digi_dx_times;
    char* rest = nullptr;
    for (char* window = strtok_r(times.data(), ", \t", &rest); window;
         window = strtok_r(nullptr, ", \t", &rest)) {
        const bool all = std::strcmp(window, "all") == 0;
        const long hours = all ? 0 : std::strtol(window, nullptr, 10);
        // "all" searches from time 0. A window of "24" searches from 24 hours before now.
        const std::time_t since = all ? 0 : calendar_time() - hours * SECONDS_PER_HOUR;
        // Reset for each window, so a window without a result cannot show the stations of the one
        // before.
        const mheard_t* best = nullptr;
        const mheard_t* second = nullptr;
        find_best_dx(list_port, &best, &second, since, DX_REPLY_LIMIT);
        std::string text;
        if (!best) {
            text = all ? text_of("DX-P%d empty DX list!", port)
                       : text_of("DX-P%d no rx in last %ldh", port, hours);
        } else {
            // Distances are kept in tenths: 1234 is printed as "123.4". The division is done on
            // integers, so nothing is rounded.
            const long whole = best->distance / 10;
            const long tenth = best->distance % 10;
            text = all ? text_of("DX P%d of all %5ld.%ld %s %-9s", port, whole, tenth, metric,
                                 best->call)
                       : text_of("DX P%d of %2ldh %5ld.%ld %s %-9s", port, hours, whole, tenth,
                                 metric, best->call);
            // The runner-up is optional and is named by call alone, without its distance.
            if (second) {
                text += "   ";
                text += second->call;
            }
        }
        reply(ACK, number++, text, uidata_p);
    }
}

void send_autoreply_dx_call(const char* call, uidata_t* uidata_p) {
    char upper[CALL_SIZE] = {};
    // Stops one short of the buffer size, so the last byte stays zero and a longer call is cut but
    // still terminated. The upper-case copy is used for the search and in the answers for a failed
    // one.
    for (size_t i = 0; call[i] && i + 1 < sizeof upper; ++i) upper[i] = ascii_upper(call[i]);
    const mheard_t* kept = nullptr;
    for (int port = 0; port < mac_ports(); ++port) {
        const mheard_t* entry = find_mheard(upper, port);
        // An entry is replaced only while its distance is unknown. With port 0 unknown, port 1 at
        // 523 and port 2 at 800, port 1 is kept: the first known distance wins, not the greatest.
        // If none is known, the last entry found remains and leads to the "Unknown pos" answer.
        if (entry && (!kept || kept->distance == NO_DISTANCE)) kept = entry;
    }
    std::string text;
    if (!kept)
        text = text_of("Not found:  \"%s\"", upper);
    else if (kept->distance == NO_DISTANCE)
        text = text_of("Unknown pos:\"%s\"", upper);
    else
        text =
            text_of("%9s   %5ld.%ld %s  bearing %03d degrees", kept->call,
                    static_cast<long>(kept->distance / 10), static_cast<long>(kept->distance % 10),
                    digi_dx_metric.c_str(), kept->bearing);
    reply(ACK, 1, text, uidata_p);
}

// Replaces both handlers together; passing nullptr for either brings back the "not active"
// answers. The pointers are called later, at each telemetry question, so they must stay valid.
void set_telemetry_handlers(telemetry_sources_t sources, telemetry_response_t response) {
    telemetry_hooks.sources = sources;
    telemetry_hooks.response = response;
}

// Replaces all three hooks at once, so a caller that wants to change one must pass the others
// again. nullptr switches that one question back to "not active".
void set_satellite_handlers(satellite_answer_t sat, satellite_list_t list,
                            satellite_update_t utle) {
    satellite_hooks.sat = sat;
    satellite_hooks.list = list;
    satellite_hooks.utle = utle;
}

void send_autoreply_tlm_source_analog(int source, uidata_t* uidata_p) {
    reply(ACK, 1, telemetry_answer(source, 0), uidata_p);
}

void send_autoreply_tlm_source_digita(int bitnr, uidata_t* uidata_p) {
    reply(ACK, 1, telemetry_answer(DIGITAL_CHANNEL, bitnr), uidata_p);
}

void send_autoreply_command(const char* command, uidata_t* uidata_p) {
    const char* result = do_command(command);
    // A command without a result is answered by whatever the message file holds for "!error", and
    // no "Cmd replied" message follows.
    if (!result) {
        send_autoreply_query("!error", uidata_p);
        return;
    }
    // The result lasts only until the next command: copy it before the
    // message file's answers run.
    std::string text = std::string("Cmd replied ") + result;
    const std::string stamp = format_local_time(CMD_STAMP_FORMAT);
    // This reads the result itself, so it must stay ahead of the "!ok" lookup, which may run
    // another command. With a stamp of 20 characters, a result of 102 gives 122 and is stamped;
    // one of 103 reaches 123 and goes out without the time.
    if (std::strlen(result) + stamp.size() < CMD_STAMP_ROOM) text += " on " + stamp;
    send_autoreply_query("!ok", uidata_p);
    // Numbered 2 because the message file's answer to "!ok" goes first and starts at 1.
    reply(ACK, 2, text, uidata_p);
}

}  // namespace korvante

/*
 * Interprets "!" commands and keeps the queue of start-up commands. do_command splits a private
 * copy of the line and picks a handler, which fetches its arguments with next_word from the same
 * tokenizer position, so a handler depends on do_command having run just before. Results are
 * written to one shared buffer that the next successful command overwrites. Start-up commands do
 * not go to do_command directly: execute_ini_cmd passes one per call to internal_message.
 */
#include "message/command.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "core/ini_line.h"
#include "driver/mac.h"
#include "message/message.h"
#include "output/output.h"
#include "platform/parport.h"
#include "station/mheard.h"

namespace korvante {

namespace {

constexpr const char* WORD_DELIMITERS = " \t\r\n";
constexpr int PTT_PORTS = 8;       // bits of digi_ptt_data a command sets
constexpr int CLEAR_CALL_MIN = 2;  // "!clear <call>": 2..9 characters
constexpr int CLEAR_CALL_MAX = 9;
constexpr int HIGHEST_CLEAR_PORT = 8;  // "!clear 1".."!clear 8"

struct command_state {
    std::deque<std::string> ini_cmds;  // start-up commands not yet run, file order
    char reply_data[COMMAND_REPLY_SIZE] = {};
    char line[COMMAND_SIZE + 1] = {};  // the command being interpreted
    // Points into line, so the two have to live and be reset together.
    char* rest = nullptr;              // where its next word starts
};

command_state state;

// The next word of the command being interpreted; nullptr when none is left.
char* next_word() {
    if (!state.rest) return nullptr;
    return strtok_r(nullptr, WORD_DELIMITERS, &state.rest);
}

// `value` consists of the characters of `allowed` only.
bool only_of(const char* value, const char* allowed) {
    // strspn gives the length of the leading part made of allowed characters; the value passes
    // when its NUL stands right there.
    return value[std::strspn(value, allowed)] == '\0';
}

// The low 8 bits of `value` as "0"/"1", bit 0 first, into `text` (9 chars).
void bits_text(int value, char* text) {
    // Lowest bit first: 5 becomes "10100000", which reads as ports 1 and 3 or as D0 and D2.
    for (int i = 0; i < PTT_PORTS; ++i) text[i] = (value >> i) & 1 ? '1' : '0';
    text[PTT_PORTS] = '\0';
}

const char* result(const std::string& text) {
    std::snprintf(state.reply_data, sizeof state.reply_data, "%s", text.c_str());
    return state.reply_data;
}

}  // namespace

void add_ini_cmd() {
    const char* text = ini_rest();
    // The blanks between the keyword and the command are not part of it.
    if (text) text += std::strspn(text, " \t");
    if (!text || !*text) {
        say("Command missing on command: line at line %d\r\n", linecount);
        return;
    }
    try {
        // When memory runs out the queue stays as it was, so only this one command is lost.
        state.ini_cmds.emplace_back(text);
    } catch (const std::bad_alloc&) {
        say("Out of memory while handling command: line at line %d\r\n", linecount);
    }
}

void execute_ini_cmd() {
    if (state.ini_cmds.empty()) return;
    // Moved to a local and taken off the queue before it runs, so the text stays valid whatever
    // the call does to the queue.
    const std::string command = std::move(state.ini_cmds.front());
    state.ini_cmds.pop_front();
    internal_message(command.c_str());
    display_separator();
}

int ini_cmd_pending() {
    return state.ini_cmds.empty() ? 0 : 1;
}

const char* do_command(const char* command) {
    // strtok_r writes NULs into the text it splits, hence the copy. A line of more than 255
    // characters is cut.
    std::snprintf(state.line, sizeof state.line, "%s", command);
    const char* word = strtok_r(state.line, WORD_DELIMITERS, &state.rest);
    if (!word) {
        asay("Command rejected: no command given\r\n");
        return nullptr;
    }
    // The comparison is exact, so the caller has to lower the case first: "!PTT" ends up as
    // unknown.
    if (std::strcmp(word, "!out") == 0) return do_command_out();
    if (std::strcmp(word, "!clear") == 0) return do_command_clear();
    if (std::strcmp(word, "!ptt") == 0) return do_command_ptt();
    asay("Command rejected: unknown command %s\r\n", word);
    return nullptr;
}

// !out <lpt 1-3> <value>
const char* do_command_out() {
    const char* port = next_word();
    if (!port) {
        asay("Command rejected: missing lpt number on !out command\r\n");
        return nullptr;
    }
    // Length is checked before the digit, so "12" is refused instead of being read as port 1.
    if (std::strlen(port) != 1) {
        asay("Command rejected: illegal lpt number (should be 1-3)\r\n");
        return nullptr;
    }
    if (port[0] < '1' || port[0] > '3') {
        asay("Command rejected: illegal lpt number on !out  command(should be 1-3)\r\n");
        return nullptr;
    }
    const char* value = next_word();
    if (!value) {
        asay("Command rejected: value missing on !out %s command\r\n", port);
        return nullptr;
    }
    if (!only_of(value, "01/xp")) {
        asay("Command rejected: value not binary (0,1,/,x or p) on !out %s command\r\n", port);
        return nullptr;
    }
    // Accepted means only that the arguments are well formed; whether the port could be switched
    // is reported separately below.
    asay("Command accepted: !out %s %s\r\n", port, value);
    const std::string lpt = std::string("lpt") + port;
    const int data = out_lpt_data(lpt.c_str(), value);
    // Tested before the value is turned into bits, as LPT_ABSENT is a failure mark and not port
    // data.
    if (data == LPT_ABSENT) {
        asay("Command execution failed: !out %s %s\r\n", port, value);
        return nullptr;
    }
    char text[PTT_PORTS + 1];
    bits_text(data, text);
    asay("Command execution success: !out %s %s, data now: %s\r\n", port, value, text);
    return result(text);
}

// !clear [0-8 | call]; a bad argument fails without a report.
const char* do_command_clear() {
    const char* argument = next_word();
    // A missing argument means the same as "0": the whole heard list goes.
    if (!argument || std::strcmp(argument, "0") == 0) {
        remove_mheard();
        return result("MH cleard");
    }
    const size_t length = std::strlen(argument);
    // One character is taken as a port number and never as a call. "3" becomes index 2, since the
    // heard list counts ports from 0.
    if (length == 1) {
        // The port is not compared with the driver's ports: nothing to clear there.
        if (argument[0] < '1' || argument[0] > '0' + HIGHEST_CLEAR_PORT) return nullptr;
        remove_mheard_port(argument[0] - '1');
        return result(std::string("Port ") + argument + " Clrd");
    }
    // Only the length of the call is checked, and the reply does not tell whether an entry
    // matched.
    if (length < CLEAR_CALL_MIN || length > CLEAR_CALL_MAX) return nullptr;
    remove_mheard_call(argument);
    return result(std::string(argument) + " Clrd");
}

// !ptt <value>, position i for port i + 1.
const char* do_command_ptt() {
    const char* value = next_word();
    if (!value) {
        asay("Command rejected: value missing on !ptt command\r\n");
        return nullptr;
    }
    if (!only_of(value, "01/x")) {
        asay("Command rejected: value not binary (0,1,/ or x) on !ptt command\r\n");
        return nullptr;
    }
    asay("Command accepted: !ptt %s\r\n", value);
    char text[PTT_PORTS + 1];
    // Starting from the present setting is what makes x, / and positions left out mean unchanged.
    // With "11110000" set, the value "0x0" gives "01010000", which the loop below packs into 10.
    bits_text(digi_ptt_data, text);
    for (int i = 0; i < PTT_PORTS && value[i]; ++i)
        if (value[i] == '0' || value[i] == '1') text[i] = value[i];
    int ptt = 0;
    for (int i = 0; i < PTT_PORTS; ++i)
        if (text[i] == '1') ptt |= 1 << i;
    digi_ptt_data = static_cast<int16_t>(ptt);
    asay("Command execution success: !ptt %s, ptt setting now: %s\r\n", value, text);
    return result(text);
}

void command_reset() {
    // This also clears the tokenizer position, so next_word returns nullptr until the next
    // do_command.
    state = command_state{};
}

}  // namespace korvante

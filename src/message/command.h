// Commands: switching parallel-port outputs, clearing the heard list and
// enabling transmission per radio port, given remotely by an owner, typed
// at the keyboard, run by an automessage, or once at start-up from the
// configuration file:
//
//   command: !ptt 10        start-up: port 2 must not transmit
//   command: mh 1           any question may stand here; replies printed
//
//   !out <lpt 1-3> <value>  value: up to 8 of 0 1 p x /, bit 0 (D0) first;
//                           p = one-second pulse, x and / = unchanged
//   !clear [0-8 | call]     0 or nothing = every entry
//   !ptt <value>            value: up to 8 of 0 1 x /, port 1 first
//
// Who may give a command, and how its result is answered, is the reply
// dispatcher's (message/reply.h). Rejections are reported through asay.
//
// Owns the start-up command list and the result text of the last command;
// command_reset() empties both.
#pragma once

namespace korvante {

constexpr int COMMAND_SIZE = 255;        // characters of a command line worked on
constexpr int COMMAND_REPLY_SIZE = 128;  // result text buffer, NUL included

// Handler of "command: <line>": appends the rest of the line to the start-up
// commands, in file order.
//   "Command missing on command: line at line %d\r\n"
//   "Out of memory while handling command: line at line %d\r\n"
void add_ini_cmd();

// Once per main-loop pass: the oldest pending start-up command is answered
// as if typed at the keyboard (internal_message), then a separator line.
void execute_ini_cmd();

// 1 = a start-up command waits for the next pass, 0 = none.
int ini_cmd_pending();

// Interpret one command line (lower case; its first word is the command
// with its "!"). The result text, valid until the next command, or
// nullptr when the command was rejected or failed (reported through asay;
// "!clear" fails silently).
const char* do_command(const char* command);

// The three commands; each takes its arguments from the tokenizer that
// do_command started. Results as do_command.
const char* do_command_out();
const char* do_command_clear();
const char* do_command_ptt();

// No start-up commands, no result text.
void command_reset();

}  // namespace korvante

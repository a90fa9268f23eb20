// The message file: questions the built-in commands do not answer are
// answered from a text file the operator writes ("message_file").
//
//   # comment
//   ?help|?h*                  query line: patterns separated by "|"
//   Ask: date, mh <port>, dx   answer line: a message to the requester
//   :BLN1     :Net at 20h      a data field with its own addressee
//   ;LOCAL    *111111z...      an object (or ")" an item)
//   >reply-info.txt            every line of that file is a reply
//   !uptime >uptime.txt        a host command, run for anyone
//   !!systemctl restart x      a host command, owners only
//   \!not a command            "\" escapes the first character
//   ?                          the default answer (nothing else matched)
//
// Placeholders in answer lines, filled in when the file is read:
//   %b start time, %d own call, %o first owner, %p driver ports, %v version
// and for each question:
//   %q the question, %x the request frame in monitor form
// Apostrophes of inserted text become periods. In a "!" or ">" line the
// inserted text keeps only ASCII letters, digits, spaces and hyphens, the
// rest (tabs and line ends too) becomes "."; so does a hyphen that would
// start a word, so a question cannot slip options to the operator's
// program. Further, the question may never choose what runs or is read:
//   - a "!" line with %q or %x where a command name stands (its first
//     word, or the first after ; | & ( ` { or an assignment) is not run;
//   - a "!" line that does not fit whole with the question inserted (cut at
//     128 characters, or a placeholder left out for its length) is not run;
//   - a ">" line whose file name holds %q or %x is not read.
// Reply files and the message file must be plain files (a pipe would hold
// the station up). What the operator's own command does with its arguments
// is the operator's business: never hand the question to sh -c or eval.
// Each refusal is said on the console; the other answers still go out.
//
// Host commands run as "/bin/sh -c <text>" in a process group of their
// own, standard input from /dev/null, output captured and shown on the
// console (never sent). A command may run at most query_command_bound()
// seconds; then its whole group is killed and this is said. Questions
// from the air do not hold up the main loop: the command runs while the
// loop goes on (do_queries collects it each pass) and the answers after
// it follow when it has ended, so a reply file it writes is read after.
// Questions typed at the keyboard or run by an automessage wait for it,
// within the same bound.
//
// Reloading: every lookup first compares the file's modification time
// with the one of the last reading and reads the file again when it
// differs; a file that vanishes keeps the last list.
//
// Seam: /bin/sh and the POSIX process calls.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/mac_if.h"
#include "core/timer.h"

namespace korvante {

constexpr int QUERY_SIZE = 128;         // query/answer field, NUL included
constexpr int QUERY_PIECE = 255;        // a file line is read in pieces of this many characters
constexpr int QUERY_LINE_COUNTS = 128;  // characters of a piece that count
constexpr int FINAL_ANSWER_SIZE = 257;  // run-time substitution buffer
constexpr int FINAL_ANSWER_MAX = 128;   // longest filled-in answer
constexpr int INSERT_LIMIT = 256;       // result + inserted text must stay below this
constexpr int BOOT_TIME_TEXT = 38;      // longest %b text
constexpr int16_t QUERY_COMMAND_BOUND = 30;  // seconds a host command may run
constexpr int QUERY_WAITING_MAX = 16;        // questions waiting behind a running command
constexpr int COMMAND_OUTPUT_LINES = 50;     // output lines shown per command

// One query line with one of its answer lines.
struct query_s {
    char query[QUERY_SIZE];   // the query line, "?" included, lower case
    char answer[QUERY_SIZE];  // the answer line after the read-time placeholders
};
using query_t = query_s;

// (Re)build the list from digi_message_file, in file order. No file named:
// empty list, every question gets "No messages specified". Reports
// through say:
//   "Can't find message query/response file \"%s\"\r\n"  (no status)
//   "Can't read message query/response file \"%s\"\r\n"  (cannot open)
//   "Out of memory while reading message query/answers\r\n" (entry lost)
// The status is taken before opening, so an unreadable file is tried again
// only when its modification time changes.
void read_queries();
// Empty the list.
void erase_queries();
// Read the file again when its modification time differs from the last
// reading; a file without status keeps the list.
void check_queries();

// The first answer for `question` (lower case), filled in; nullptr when
// none. Reloads first when needed. `def_answer` 0: entries one of whose
// patterns matches (match_string); non-zero: entries whose query line is
// exactly "?". The text lives until the next query_first/query_next.
const char* query_first(const char* question, uidata_t* uidata_p, int def_answer);
// The next answer after the one last returned, same rules, no reloading;
// nullptr at the end (the place is then forgotten).
const char* query_next(const char* question, uidata_t* uidata_p, int def_answer);
// `answer` with %q (the question) and %x (the frame `uidata_p` in monitor
// form, every digipeater shown) filled in; other "%" stay. At most 128
// characters. Inserted text is sanitised as the file comment above says,
// by the answer's first character. The text lives until the next call.
const char* query_runtime_replace(const char* question, const char* answer, uidata_t* uidata_p);

// Answer `question` from the file for the request `uidata_p` (originator =
// requester): every matching answer in file order, else the default
// answer, else "No messages specified"; reply numbers from 1. Kinds by the
// answer's first character as stored: ";" ")" send_item; "!!" a host
// command for owners, keyboard and automessages, for anyone else "Aborted,
// no permission" and no further answers; "!" a host command; ">" the
// lines of a file (";" ")" lines as items, others as messages); ":"
// send_message_string; "\" dropped, then like any other text: send_message
// with an acknowledgement. A reply file that cannot be opened is said
// ("%s: %s\r\n", name and error) and skipped.
void send_autoreply_query(const char* question, uidata_t* uidata_p);

// Once per pass: collect the output of a running host command, end it when
// it has run too long, and go on with the answers waiting for it.
void do_queries();
// For the idle loop: 1 = a command is running, *due_p = the next second
// (the loop looks once a second); 0 = nothing to wait for.
int query_next_due(digi_timer_t* due_p);
// 1 while a host command runs or answers wait for one, else 0.
int query_busy();

// The bound of a host command in seconds (tests shorten it); 1..32767,
// other values are ignored.
void set_query_command_bound(int16_t seconds);
int16_t query_command_bound();

// Back to the start: list empty, no status remembered, a running command
// killed, waiting answers dropped, the bound QUERY_COMMAND_BOUND.
void query_reset();

}  // namespace korvante

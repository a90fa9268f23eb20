// Shared helpers: the program's name and directory, callsign and text
// pattern matching, callsign validation, hop counting, file names and the
// monitor line of a frame. Port lists are checked and walked in
// driver/ports.h, where the port count is known.
//
// Patterns: "*" any stretch (shortest, no backtracking), "?" any character,
// "!" a digit, "@" a letter; a final "-0" in a call pattern stands for "no
// SSID". So WIDE* matches WIDE3-3, WIDE*-0 matches WIDE3 but not WIDE3-3.
//
// Seam: "/" is this platform's separator; configured names written with
// "\" still work because digi_convert_file turns them into "/".
#pragma once

#include <string>
#include <string_view>

#include "core/mac_if.h"

namespace korvante {

constexpr int TNC_STRING_SIZE = 512;  // monitor line buffer, NUL included

// Record the program's name and directory from the first command-line word
// (a null word counts as empty). 1 = done, 0 = out of memory.
int set_progname_and_path(const char* argv0);
const char* get_progname();
const char* get_progpath();  // ends in "/" (or "\") or is empty

// 1 = `call` matches the pattern `rule_call`, 0 = not.
int match_call(const char* call, const char* rule_call);
// Like match_call without the "-0" rule; "!" and "@" also match themselves.
// 1 = match, 0 = not.
int match_string(const char* string, const char* wild_string);

// 1 = 1..6 upper-case letters or digits, optionally "-" and SSID 0..15.
int is_call(const char* c);

// Digipeaters that repeated the frame (H bit); 0 for a LOCAL frame.
int number_of_hops(const uidata_t* uidata_p);

// A name without "/", "\" or ":" goes to the program's directory; every
// "\" becomes "/"; the text ends at its first CR or LF.
std::string digi_convert_file(const char* filename);

// The next piece of `text` between any of `separators`, empty when none is
// left; `text` moves past it. Empty pieces between separators are skipped.
std::string_view next_piece(std::string_view& text, std::string_view separators);

// The frame as one monitor line, in a shared buffer overwritten by each
// call: REMOTE shows every digipeater, LOCAL only the repeated ones. CR is
// left out, NUL leaves no trace, codes 28..31 and 127 become ".".
const char* tnc_string(const uidata_t* uidata_p, distance_t distance);

// Forget the program's name and the last monitor line.
void genlib_reset();

}  // namespace korvante

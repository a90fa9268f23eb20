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

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/mac_if.h"

namespace korvante {

constexpr int TNC_STRING_SIZE = 512;  // monitor line buffer, NUL included

constexpr int SSID_MAX = 15;  // the SSID octet holds four bits

// ASCII character classes and case, the same under every locale (the
// <cctype> ones follow the locale and are undefined for negative chars).
constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool is_ascii_lower(char c) {
    return c >= 'a' && c <= 'z';
}
constexpr bool is_ascii_letter(char c) {
    return is_ascii_upper(c) || is_ascii_lower(c);
}
constexpr char ascii_upper(char c) {
    return is_ascii_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char ascii_lower(char c) {
    return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
// Equal when ASCII letters are compared without their case.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// A stdio file closed when it goes out of scope.
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// `call` into a call field, cut to CALL_SIZE - 1 characters, NUL-terminated.
void copy_call(char (&field)[CALL_SIZE], std::string_view call);

// Record the program's name and directory from the first command-line word
// (a null word counts as empty). 1 = done, 0 = out of memory.
int set_progname_and_path(const char* argv0);
const char* get_progname();
const char* get_progpath();  // ends in "/" (or "\") or is empty

// The configuration file has been found: its folder becomes the program's
// directory, so bare file names in it are taken from beside it. The folder
// is the name up to its last "/", or "./" when the name has none.
void set_config_folder(const char* filename);

// 1 = `call` matches the pattern `rule_call`, 0 = not.
int match_call(const char* call, const char* rule_call);
// Like match_call without the "-0" rule; "!" and "@" also match themselves.
// 1 = match, 0 = not.
int match_string(const char* string, const char* wild_string);

// 1 = 1..6 upper-case letters or digits, optionally "-" and SSID 0..15.
int is_call(const char* c);

// 1 = what follows the call's first "-" is digits that no SSID octet can
// hold: a number above 15 or more than two digits ("N0CALL-16"); 0 = no
// SSID, an SSID 0..15, or a pattern ("WIDE*-!", "*-1?").
int ssid_out_of_range(std::string_view call);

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

// A UI frame (PID F0, no data, port 0, REMOTE) from this station
// (digi_digi_call, flags FLAGS_USED) to the first call of `path`, or to
// digi_digi_dest when `path` has none, via the calls after it (at most
// MAX_DIGIS, flags FLAGS_UNUSED). Calls are separated by blanks, commas,
// tabs, CR or LF: "APRS,WIDE2-2" or "APRS WIDE1-1 WIDE2-1".
uidata_t own_frame(std::string_view path);

// The placeholders DIGI_CALL and DIGI_DEST among the calls of `path`
// (separated as for own_frame) become digi_digi_call and digi_digi_dest.
// Only when one was replaced is `path` rewritten, its calls then joined by
// ",": "DIGI_DEST RELAY" -> "APKORV,RELAY"; "APRS WIDE2-1" stays as it is.
void swap_path_placeholders(std::string& path);

// `text` written to a new file beside `path`, flushed to the disk and
// renamed over `path`, so a crash or a full disk never leaves half a file:
// the old one stays whole. The old file's permission bits are kept (0644
// for a new file); *status_p, unless nullptr, gets the new file's status.
//   0      written
//   errno  of the step that failed; no temporary file is left behind
int replace_file(const std::string& path, std::string_view text, struct stat* status_p);

// Forget the program's name and the last monitor line.
void genlib_reset();

}  // namespace korvante

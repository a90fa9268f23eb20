// The configuration file reader: line syntax, the keyword table that hands
// each keyword to its module's add_* handler, the checks of the global
// settings (core/settings.h holds them), the mandatory settings, the version
// check and the work done after the last line.
//
// Keyword lines start in the first column: "keyword: arguments". Handlers
// take their arguments from the current line through ini_token()/ini_rest()
// (core/ini_line.h). Errors are reported through say and end in
// "at line %d\r\n"; a bad line never stops reading. A number that a 16-bit
// setting cannot hold ("Value (%s) out of range on %s: at line %d\r\n") and
// a digi_call or digi_dest whose SSID is above 15 ("SSID of call (%s) out of
// range (0-15) on %s: at line %d\r\n") are reported and leave the setting as
// it was. The "tnc:" lines were declared before (platform/tnc.h); a refused
// one is reported in its place here.
#pragma once

namespace korvante {

constexpr int REQUIRED_VERSION = 2;

// Read the whole file. 1 = success, 0 = failure (reason reported: a file
// that cannot be opened or read, or is a directory, by its name and the
// system's reason on stderr; a missing mandatory setting or version).
int read_ini(const char* filename);

// Lines of the last read_ini that were refused, whole or in part: their
// handling said something (every refusal is said). A configuration check
// passes only with none.
int ini_refused_lines();

// Handle one line (used by read_ini; exposed for tests and fuzzing).
void process_ini_line(const char* line);

}  // namespace korvante

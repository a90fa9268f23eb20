// The configuration file reader: line syntax, the keyword table, the global
// settings with their defaults and checks, the mandatory settings, the
// version check and the work done after the last line.
//
// Keyword lines start in the first column: "keyword: arguments". Handlers of
// other modules take their arguments from the current line through
// ini_token()/ini_rest(), which continue where the reader's tokenizer
// stopped (strtok semantics: a token ends at, and consumes, one delimiter).
// Errors are reported through say and end in "at line %d\r\n"; a bad line
// never stops reading.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace korvante {

constexpr int INI_LINE_SIZE = 256;  // longest line piece, NUL included
constexpr int REQUIRED_VERSION = 2;

// ---- global settings (defaults set by reset_settings) -------------------------
extern int16_t digi_heard_size;
extern int16_t digi_heard_show;
extern int16_t digi_keep_time;
extern int16_t digi_short_keep_time;
extern int16_t digi_message_keep_time;
extern int16_t digi_enable_exit;
extern int16_t digi_max_msg_hops;
extern float digi_utc_offset;
extern std::string digi_sat_file;
extern std::string digi_tle_file;
extern int16_t digi_altitude;
extern int16_t digi_use_local;
extern int16_t digi_track_duration;
extern int16_t digi_in_range_interval;
extern int16_t digi_out_of_range_interval;
extern int16_t digi_sat_obj_format;
extern int16_t digi_kenwood_mode;
extern int16_t digi_version;
extern std::string digi_data_prefix;
extern std::string digi_ssid_ign_prefix;
extern std::string digi_logfile;
extern std::string digi_tnclogfile;
extern std::string digi_message_file;
extern char digi_digi_call[10];
extern char digi_digi_dest[10];
extern int16_t digi_sat_active;

extern int16_t linecount;  // line being processed, from 1
extern FILE* ini_fd;       // the open file while it is read

// Every setting back to its default, the device map included; digi_ptt_data
// to -1; satellite tracking off; no line being processed.
void reset_settings();

// Read the whole file. 1 = success, 0 = failure (reason reported).
int read_ini(const char* filename);

// Handle one line (used by read_ini; exposed for tests and fuzzing).
void process_ini_line(const char* line);

// Next token of the current line, delimited by any of `delims`; nullptr when
// the line has no more tokens.
char* ini_token(const char* delims);
// The rest of the current line up to CR/LF (strtok with "\r\n"); nullptr
// when nothing is left.
char* ini_rest();

}  // namespace korvante

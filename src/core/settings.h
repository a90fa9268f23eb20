// The global settings of the station, with their defaults: the values the
// configuration reader stores and every module reads. Nothing here reads a
// file; the reader (config/read_ini.h) checks and stores the values.
#pragma once

#include <cstdint>
#include <string>

#include "core/mac_if.h"

namespace korvante {

constexpr int16_t DEFAULT_HEARD_SIZE = 4;
constexpr int16_t DEFAULT_HEARD_SHOW = 32767;
constexpr int16_t DEFAULT_KEEP_TIME = 300;
constexpr int16_t DEFAULT_SHORT_KEEP_TIME = 10;
constexpr int16_t DEFAULT_MESSAGE_KEEP_TIME = 900;
constexpr int16_t DEFAULT_MAX_MSG_HOPS = 8;
constexpr int16_t DEFAULT_TRACK_DURATION = 105;
constexpr int16_t DEFAULT_IN_RANGE_INTERVAL = 1;
constexpr int16_t DEFAULT_OUT_OF_RANGE_INTERVAL = 15;
constexpr int16_t DEFAULT_KENWOOD_MODE = 1;  // truncate overlong frames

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

// Per port (from 0): LOCAL when declared "local", so the not yet travelled
// part of a path is cut off there.
extern distance_t digi_port_distance[MAX_PORTS];
// 1 = port (from 0) declared local, 0 = not (or no such port).
int port_is_local(int port);

// Stand for digi_digi_call / digi_digi_dest in configured rules and paths
// until the whole file has been read.
constexpr const char* DIGI_CALL_PLACEHOLDER = "DIGI_CALL";
constexpr const char* DIGI_DEST_PLACEHOLDER = "DIGI_DEST";

// Every setting back to its default.
void reset_settings();

}  // namespace korvante

/*
 * Defines the station's shared settings as plain globals that start at their defaults, so they
 * hold usable values before any configuration is stored. reset_settings assigns those defaults a
 * second time by hand, so a new setting or a changed literal default has to be entered in both
 * places.
 */
#include "core/settings.h"

namespace korvante {

int16_t digi_heard_size = DEFAULT_HEARD_SIZE;
int16_t digi_heard_show = DEFAULT_HEARD_SHOW;
int16_t digi_keep_time = DEFAULT_KEEP_TIME;
int16_t digi_short_keep_time = DEFAULT_SHORT_KEEP_TIME;
int16_t digi_message_keep_time = DEFAULT_MESSAGE_KEEP_TIME;
int16_t digi_enable_exit = 0;
int16_t digi_max_msg_hops = DEFAULT_MAX_MSG_HOPS;
float digi_utc_offset = 0.0f;
std::string digi_sat_file;
std::string digi_tle_file;
int16_t digi_altitude = 0;
int16_t digi_use_local = 0;
int16_t digi_track_duration = DEFAULT_TRACK_DURATION;
int16_t digi_in_range_interval = DEFAULT_IN_RANGE_INTERVAL;
int16_t digi_out_of_range_interval = DEFAULT_OUT_OF_RANGE_INTERVAL;
int16_t digi_sat_obj_format = 0;
int16_t digi_kenwood_mode = DEFAULT_KENWOOD_MODE;
int16_t digi_version = 0;
std::string digi_data_prefix;
std::string digi_ssid_ign_prefix;
std::string digi_logfile;
std::string digi_tnclogfile;
std::string digi_message_file;
// Nine characters and the NUL fit, enough for six call characters, a dash and a two-digit SSID.
char digi_digi_call[CALL_SIZE] = "";
char digi_digi_dest[CALL_SIZE] = "";
int16_t digi_sat_active = 0;

// Written out in full because LOCAL is 0: an entry left to zero initialization would count as a
// local port.
distance_t digi_port_distance[MAX_PORTS] = {REMOTE, REMOTE, REMOTE, REMOTE,
                                            REMOTE, REMOTE, REMOTE, REMOTE};

// Ports count from 0 here, so port 7 is the last one looked up and 8 gives 0.
int port_is_local(int port) {
    if (port < 0 || port >= MAX_PORTS) return 0;
    return digi_port_distance[port] == LOCAL ? 1 : 0;
}

void reset_settings() {
    digi_heard_size = DEFAULT_HEARD_SIZE;
    digi_heard_show = DEFAULT_HEARD_SHOW;
    digi_keep_time = DEFAULT_KEEP_TIME;
    digi_short_keep_time = DEFAULT_SHORT_KEEP_TIME;
    digi_message_keep_time = DEFAULT_MESSAGE_KEEP_TIME;
    digi_enable_exit = 0;
    digi_max_msg_hops = DEFAULT_MAX_MSG_HOPS;
    digi_utc_offset = 0.0f;
    digi_sat_file.clear();
    digi_tle_file.clear();
    digi_altitude = 0;
    digi_use_local = 0;
    digi_track_duration = DEFAULT_TRACK_DURATION;
    digi_in_range_interval = DEFAULT_IN_RANGE_INTERVAL;
    digi_out_of_range_interval = DEFAULT_OUT_OF_RANGE_INTERVAL;
    digi_sat_obj_format = 0;
    digi_kenwood_mode = DEFAULT_KENWOOD_MODE;
    digi_version = 0;
    digi_data_prefix.clear();
    digi_ssid_ign_prefix.clear();
    digi_logfile.clear();
    digi_tnclogfile.clear();
    digi_message_file.clear();
    // Readers that stop at the NUL now see an empty call; the old bytes behind it stay.
    digi_digi_call[0] = '\0';
    digi_digi_dest[0] = '\0';
    digi_sat_active = 0;
}

}  // namespace korvante

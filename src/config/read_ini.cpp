/*
 * Turns the configuration text into global settings and module lists. Each line becomes the
 * current line of the shared tokenizer, its keyword is looked up in a table, and the handler found
 * there pulls its own values from that tokenizer. Handlers whose definition spans two lines read
 * the second one from ini_fd, the same stream the reading loop uses. Problems are reported through
 * say, and the loop compares its message count before and after a line to count refusals. Once the
 * whole file is read, the mandatory settings are checked and the call placeholders in the stored
 * paths are replaced.
 */
#include "config/read_ini.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "beacon/send.h"
#include "core/genlib.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "digi/call.h"
#include "digi/digipeat.h"
#include "digi/limit.h"
#include "digi/preempt.h"
#include "driver/mac.h"
#include "message/command.h"
#include "message/message.h"
#include "output/output.h"
#include "platform/devices.h"
#include "platform/tnc.h"
#include "sensor/telemetr.h"
#include "sensor/wx.h"
#include "serial/serial.h"
#include "station/dx.h"
#include "status/http.h"

namespace korvante {

namespace {

constexpr float UTC_OFFSET_MIN = -12.0f;
constexpr float UTC_OFFSET_MAX = 12.0f;
constexpr int ALTITUDE_MIN = -1000;
constexpr int ALTITUDE_MAX = 10000;

constexpr const char* VALUE_DELIMITERS = " \t\r\n";
constexpr const char* LINE_END = "\r\n";

constexpr const char* VERSION_ERROR =
    "\r\nERROR: Missing or wrong version number in the .ini file.\r\n"
    "The rules in the read .ini file may misbehave in this version "
    "of KORVANTE!\r\nThis version expects version 2. The version "
    "number changes when incompatible\r\nchanges have been made to "
    "the interpretation of the rules from the .ini file!\r\n";

// ---- values of the global settings ------------------------------------------

// The first word after the keyword; empty text when there is none.
const char* setting_value() {
    // A missing value becomes empty text rather than null, so callers can hand the result straight
    // to strlen or strtol.
    const char* value = ini_token(VALUE_DELIMITERS);
    return value ? value : "";
}

// Decimal conversion (0 for text that is no number). A number the 16-bit
// setting cannot hold is reported and yields nothing, so the setting keeps
// its value instead of wrapping (keep_time 40000 would become negative).
std::optional<int16_t> int_value(const char* keyword) {
    const char* text = setting_value();
    // strtol sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would refuse a valid number.
    errno = 0;
    // No end pointer is taken, so text after the digits is ignored: "12abc" gives 12, and an empty
    // value gives 0.
    long value = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || value < INT16_MIN || value > INT16_MAX) {
        say("Value (%s) out of range on %s: at line %d\r\n", text, keyword, linecount);
        return std::nullopt;
    }
    return static_cast<int16_t>(value);
}

using check_t = int16_t (*)(int16_t value);

// A 16-bit setting from the line's value, through `check` when given.
void set_number(const char* keyword, int16_t& setting, check_t check = nullptr) {
    std::optional<int16_t> value = int_value(keyword);
    // The two kinds of bad number end differently. For digi_altitude, 40000 does not fit 16 bits:
    // it is reported and the setting stays as it was. 20000 fits, but the check turns it into 0
    // without a message, so the line does not count as refused.
    if (value) setting = check ? check(*value) : *value;
}

// Both limits are allowed values. Anything beyond them yields the fallback, not the nearest limit:
// an altitude of 10001 becomes 0, not 10000.
int16_t within(int16_t value, int low, int high, int16_t fallback) {
    return value >= low && value <= high ? value : fallback;
}

// Zero and negative numbers take the fallback, and so does a missing value, because it reads as 0.
int16_t at_least_one(int16_t value, int16_t fallback) {
    return value >= 1 ? value : fallback;
}

float utc_offset_value() {
    // An offset outside the limits becomes 0 without a message: 12.5 gives 0, not 12.
    float offset = std::strtof(setting_value(), nullptr);
    // Written so that a NaN falls back as well.
    return offset >= UTC_OFFSET_MIN && offset <= UTC_OFFSET_MAX ? offset : 0.0f;
}

// An absent name stays absent instead of becoming the program's directory.
std::string file_value() {
    const char* name = setting_value();
    return *name ? digi_convert_file(name) : std::string();
}

// Values that go into a call field: 1 = too long, reported.
int call_value_too_long(const char* value, const char* keyword) {
    // Strictly less, because CALL_SIZE has to cover the terminating NUL as well.
    if (std::strlen(value) < CALL_SIZE) return 0;
    say("Call (%s) not okay at token %s: at line %d\r\n", value, keyword, linecount);
    return 1;
}

// Both checks come before the first write, so a refused value leaves the field untouched. The
// buffer behind `call` must hold at least CALL_SIZE bytes.
void store_call(const char* keyword, char* call) {
    const char* value = setting_value();
    if (call_value_too_long(value, keyword)) return;
    // On the air the SSID would lose its upper bits: N0DIG-16 is N0DIG.
    if (ssid_out_of_range(value)) {
        say("SSID of call (%s) out of range (0-15) on %s: at line %d\r\n", value, keyword,
            linecount);
        return;
    }
    size_t i = 0;
    // The loop has no bound of its own; it relies on the length check above, which leaves at most
    // CALL_SIZE - 1 characters plus the NUL.
    for (; value[i]; ++i) call[i] = ascii_upper(value[i]);
    call[i] = '\0';
}

// "tnc:" lines were declared by tnc_read_declarations before the file was
// read; a refused one is reported here, in line with everything else.
void accept_tnc_declaration() {
    tnc_report_declaration(linecount);
}

// ---- the keyword table ---------------------------------------------------------

using handler_t = void (*)();

// A handler gets no arguments: it takes the rest of the line from the tokenizer that
// process_ini_line has set up. As a plain function pointer it accepts only lambdas without
// captures.
struct keyword_row {
    const char* keyword;
    handler_t handler;
};

// Keywords are compared exactly and the first match wins, so a second row with the same keyword
// would not be reached. The name repeated inside a set_number or store_call row only feeds the
// messages and has to be kept equal to the row's keyword by hand.
const keyword_row keyword_table[] = {
    // call lists
    {"digi_owner", add_owner},
    {"block", add_block},
    {"via_block", add_via_block},
    {"allow_to", add_allow_to},
    {"allow_from", add_allow_from},
    {"msg_block", add_msg_block},
    // digipeat rules
    {"digipeat", add_digipeat},
    {"digiend", add_digiend},
    {"digito", add_digito},
    {"digissid", add_digissid},
    {"digifirst", add_digifirst},
    {"diginext", add_diginext},
    {"local", add_local},
    {"rate_limit", add_rate_limit},
    {"port_rate_limit", add_port_rate_limit},
    // scheduled transmissions: each reads the line after it
    {"send", [] { add_send(SEND); }},
    {"beacon", [] { add_send(BEACON); }},
    {"wx", [] { add_send(WX); }},
    {"automessage", [] { add_send(AUTOMESSAGE); }},
    // preemptive digipeating
    {"preempt", add_preempt},
    {"preempt_keep", add_preempt_keep},
    {"preempt_never_keep", add_preempt_never_keep},
    // station position and DX reports
    {"digi_pos", add_digi_pos},
    {"digi_pos_file", add_digi_pos_file},
    {"dx_times", add_dx_times},
    {"dx_metric", add_dx_metric},
    {"dx_level", add_dx_level},
    {"dx_path", add_dx_path},
    {"dx_portname", add_dx_portname},
    // messaging
    {"message_path", add_message_path},
    {"command", add_ini_cmd},
    // telemetry
    {"telemetry", add_telemetry},
    {"tele_info", add_tele_info},
    // weather variables
    {"wx_var", add_wx_var},
    // sentence beacons: each reads its types line
    {"serial", add_serial},
    // platform
    {"http_status", add_http_status},
    {"tnc", accept_tnc_declaration},
    {"lpt_device", add_lpt_device},
    {"com_device", add_com_device},
    // global settings
    {"size_heard_list", [] { set_number("size_heard_list", digi_heard_size); }},
    {"size_heard_show", [] { set_number("size_heard_show", digi_heard_show); }},
    {"keep_time", [] { set_number("keep_time", digi_keep_time); }},
    {"short_keep_time", [] { set_number("short_keep_time", digi_short_keep_time); }},
    {"message_keep_time", [] { set_number("message_keep_time", digi_message_keep_time); }},
    {"enable_exit", [] { set_number("enable_exit", digi_enable_exit); }},
    {"max_msg_hops", [] { set_number("max_msg_hops", digi_max_msg_hops); }},
    {"digi_utc_offset", [] { digi_utc_offset = utc_offset_value(); }},
    {"satellite_file", [] { digi_sat_file = file_value(); }},
    {"update_tle_file", [] { digi_tle_file = file_value(); }},
    {"digi_altitude",
     [] {
         set_number("digi_altitude", digi_altitude,
                    [](int16_t v) { return within(v, ALTITUDE_MIN, ALTITUDE_MAX, 0); });
     }},
    {"digi_use_local",
     [] {
         set_number("digi_use_local", digi_use_local, [](int16_t v) { return within(v, 0, 1, 0); });
     }},
    {"track_duration",
     [] {
         set_number("track_duration", digi_track_duration,
                    [](int16_t v) { return at_least_one(v, DEFAULT_TRACK_DURATION); });
     }},
    {"sat_in_range_interval",
     [] {
         set_number("sat_in_range_interval", digi_in_range_interval,
                    [](int16_t v) { return at_least_one(v, DEFAULT_IN_RANGE_INTERVAL); });
     }},
    {"sat_out_of_range_interval",
     [] {
         set_number("sat_out_of_range_interval", digi_out_of_range_interval,
                    [](int16_t v) { return at_least_one(v, DEFAULT_OUT_OF_RANGE_INTERVAL); });
     }},
    {"sat_obj_format", [] { set_number("sat_obj_format", digi_sat_obj_format); }},
    {"kenwood_mode",
     [] {
         // Only 1 and 2 are kept; 0 also lies outside the range and reaches 0 through the
         // fallback.
         set_number("kenwood_mode", digi_kenwood_mode,
                    [](int16_t v) { return within(v, 1, 2, 0); });
     }},
    {"version", [] { set_number("version", digi_version); }},
    {"data_prefix", [] { digi_data_prefix = setting_value(); }},
    {"ssid_ignore_prefix", [] { digi_ssid_ign_prefix = setting_value(); }},
    {"logfile", [] { digi_logfile = file_value(); }},
    {"tnclogfile", [] { digi_tnclogfile = file_value(); }},
    {"message_file", [] { digi_message_file = file_value(); }},
    {"digi_call", [] { store_call("digi_call", digi_digi_call); }},
    {"digi_dest", [] { store_call("digi_dest", digi_digi_dest); }},
};

const keyword_row* find_keyword(const char* keyword) {
    for (const keyword_row& row : keyword_table)
        if (std::strcmp(row.keyword, keyword) == 0) return &row;
    // Null sends process_ini_line to its unknown-token report.
    return nullptr;
}

// ---- line syntax -------------------------------------------------------------

bool is_blank_line(const char* line) {
    // The leading run of white space covers the whole line only when nothing else is on it; an
    // empty line passes too, as 0 == 0.
    return std::strspn(line, " \t\r\n") == std::strlen(line);
}

// ---- reading the file ----------------------------------------------------------

bool mandatory_settings_present() {
    // The checks stop at the first failure, so one message appears per run. They run after the
    // reading loop, so these messages do not raise refused_lines; the caller learns of them
    // through read_ini's result.
    if (!digi_owner()) {
        say("Missing digi_owner, the callsign of the owner of the digi!\r\n");
        return false;
    }
    if (digi_digi_call[0] == '\0') {
        say("Missing digi_call, the callsign of this digi!\r\n");
        return false;
    }
    if (digi_digi_dest[0] == '\0') {
        say("Missing digi_dest, the callsign to which this digi should sends its beacons!\r\n");
        return false;
    }
    if (digi_version != REQUIRED_VERSION) {
        say("%s", VERSION_ERROR);
        return false;
    }
    return true;
}

struct reading_state {
    int refused_lines = 0;  // lines whose handling said something
} reading;

}  // namespace

// Refused lines alone do not make read_ini fail, so a caller that wants a faultless file has to
// ask here as well. The count stands until the next read_ini starts.
int ini_refused_lines() {
    return reading.refused_lines;
}

// Returns 1 when the file was read to its end and the mandatory settings are present, else 0.
// Nothing is rolled back on failure: settings and rules taken from the lines before it stay in
// place.
int read_ini(const char* filename) {
    vsay("Reading %s...\r\n", filename);
    // The resets come before the open, so values from an earlier reading do not linger even when
    // the file cannot be opened.
    reset_settings();
    mac_reset();
    ini_line_reset();
    devices_reset();
    reading = reading_state{};
    file_ptr file(ini_open(filename));
    if (!file) {
        std::perror(filename);
        return 0;
    }
    // Borrowed from `file`, which keeps ownership; add_send, for one, reads its second line
    // through this pointer.
    ini_fd = file.get();
    ini_reader reader(ini_fd);
    std::string piece;
    while (reader.next(piece)) {
        ++linecount;
        // Every refusal is said; a line that made a handler speak was refused.
        const long said_before = said_count();
        process_ini_line(piece.c_str());
        // Compared for inequality, so a line with several messages still counts once.
        if (said_count() != said_before) ++reading.refused_lines;
    }
    // Cleared before the stream is closed, so no handler is left with a dangling pointer; a null
    // ini_fd makes add_send report an early end-of-file.
    ini_fd = nullptr;
    file.reset();
    if (reader.error()) {
        // Half a configuration is no configuration.
        std::fprintf(stderr, "%s: %s\n", filename, std::strerror(reader.error()));
        return 0;
    }

    if (!mandatory_settings_present()) return 0;
    // Satellite predictions need the station's position as observer.
    digi_sat_active = (digi_pos.lat != 0 || digi_pos.lon != 0) && !digi_sat_file.empty() ? 1 : 0;
    // digi_call and digi_dest may stand below the rules that use them, so the placeholders are
    // replaced only now, with the whole file read and both calls known to be set.
    swap_digicall_digidest_digi();
    swap_digicall_digidest_send();
    swap_digicall_digidest_preempt();
    swap_digicall_digidest_telemetry();
    swap_digicall_digidest_serial();
    vsay("%s Read, %d lines\r\n", filename, linecount);
    return 1;
}

void process_ini_line(const char* line) {
    // Has to come first: ini_keyword, setting_value and the handlers take their tokens from the
    // line stored here.
    set_ini_line(line);
    // Only a semicolon in the very first column marks a comment line.
    if (line[0] == ';') return;
    if (!is_keyword_line(line)) {
        if (!is_blank_line(line))
            say("Can't understand \"%.*s\" at line %d\r\n",
                static_cast<int>(std::strcspn(line, LINE_END)), line, linecount);
        return;
    }
    char* keyword = ini_keyword();
    if (!keyword) return;

    if (const keyword_row* row = find_keyword(keyword)) {
        // The handler reports its own refusals; nothing is returned, and read_ini notices them by
        // the message count.
        row->handler();
        return;
    }
    const char* value = setting_value();
    // With an unknown keyword, a value too long for a call field gets the call message in place of
    // the one below, so the line is reported once either way.
    if (call_value_too_long(value, keyword)) return;
    say("Unknown token: %s at line %d\r\n", keyword, linecount);
}

}  // namespace korvante

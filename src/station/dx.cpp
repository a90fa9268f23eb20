/*
 * Holds the station's position, distance unit and per-port class and route lists, and uses them to
 * decide when a heard station deserves a "DX de" report. The configuration handlers take their
 * words one after another from the shared line reader, check them, and store the result only when
 * the whole value is acceptable. At run time a frame's position is decoded and measured from
 * digi_pos. do_dx then compares that distance with what find_best_dx finds in the heard list, and
 * transmit_dx sends the text over the configured routes. Ports count from 0 inside the lists but
 * from 1 in configuration lines and messages.
 */
#include "station/dx.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "core/genlib.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "core/timer.h"
#include "digi/keep.h"
#include "driver/mac.h"
#include "driver/ports.h"
#include "driver/traffic.h"
#include "output/output.h"

namespace korvante {

position_t digi_pos = {0, 0};
std::string digi_dx_metric = DEFAULT_DX_METRIC;
std::string digi_dx_times;

namespace {

// Line ends are separators too, so the last word of a line does not carry a CR or LF.
constexpr const char* WORD_DELIMITERS = " \t\r\n";
constexpr const char* LIST_DELIMITERS = ", \t\r\n";
constexpr const char* DX_TIMES_ALL = "all";
constexpr const char* POS_FILE_DESTINATION = "APRS";
// The longest text is "Port-2147483648": 4 letters, 11 characters for the number and the NUL make
// exactly 16.
constexpr int PORTNAME_SIZE = 16;  // "Port" and any int, NUL included
constexpr int DX_TEXT_SIZE = 32;   // "%3ld%s\r" of any distance

// The per-port arrays are indexed by port from 0, so a port number must pass a range check before
// it is used as an index.
struct dx_state_s {
    std::array<dxlevel_list_t, MAX_PORTS> port_dxlevel_p;
    std::array<path_list_t, MAX_PORTS> port_dx_path_p;
    portname_list_t digi_portname_p;
    char portname[PORTNAME_SIZE] = "";  // the default name get_portname built
};

dx_state_s state;
// The accessors return references, so the empty lists given for a port out of range have to
// outlive the call.
const dxlevel_list_t no_levels;
const path_list_t no_paths;

bool valid_port(int port) {
    return port >= 0 && port < MAX_PORTS;
}

// Empty text passes; read_number depends on that to read an absent bound such as the one before
// the dash in "-500" as 0.
bool all_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A bound of dx_level: digits only, empty = 0, at most DX_NUMBER_MAX.
bool read_number(std::string_view text, int32_t* value) {
    if (!all_digits(text)) return false;
    int64_t number = 0;
    for (char c : text) {
        number = number * 10 + (c - '0');
        // Testing after each digit stops long input before the 64-bit sum can overflow. The limit
        // of 214748364 also leaves room for the later conversion to tenths: 2147483640 still fits
        // an int32_t.
        if (number > DX_NUMBER_MAX) return false;
    }
    *value = static_cast<int32_t>(number);
    return true;
}

// The call of a received record as text, whatever the record holds.
std::string_view call_text(const char (&field)[CALL_SIZE]) {
    // The view points into the record itself, so it must not be used after the record is gone. The
    // last byte of the field is never taken as part of the call.
    return {field, strnlen(field, CALL_SIZE - 1)};
}

// Common last step of both position handlers; they call it only with a fully decoded position.
void set_digi_pos(position_t pos) {
    digi_pos = pos;
    char text[POS_TEXT_SIZE];
    vsay("Digipeater location: %s\r\n", dist_pos2ascii(digi_pos, text));
}

enum half_result_t { HALF_OK, HALF_MISSING, HALF_LENGTH, HALF_FORMAT };

// The next word as one half of digi_pos, `length` characters.
half_result_t digi_pos_half(size_t length, int32_t* value) {
    // Each call consumes one word, so the latitude has to be asked for before the longitude.
    const char* word = ini_token(WORD_DELIMITERS);
    if (word == nullptr) return HALF_MISSING;
    // dist_ascii2long accepts either half and tells them apart by length. This test keeps a
    // longitude from being taken as the latitude, and gives a wrong length its own message.
    if (std::strlen(word) != length) return HALF_LENGTH;
    if (dist_ascii2long(word, value) != 1) return HALF_FORMAT;
    return HALF_OK;
}

}  // namespace

const dxlevel_list_t& port_dxlevel(int port) {
    return valid_port(port) ? state.port_dxlevel_p[port] : no_levels;
}

const path_list_t& port_dx_path(int port) {
    return valid_port(port) ? state.port_dx_path_p[port] : no_paths;
}

const portname_list_t& digi_portname() {
    return state.digi_portname_p;
}

// ---- configuration ---------------------------------------------------------------

void add_digi_pos() {
    // Both halves are collected here first, so a bad longitude does not leave digi_pos with a new
    // latitude and an old longitude.
    position_t pos{};
    switch (digi_pos_half(LAT_TEXT_LEN, &pos.lat)) {
        case HALF_OK:
            break;
        case HALF_MISSING:
            say("Missing lattitude on digi_pos: at line %d\r\n", linecount);
            return;
        case HALF_LENGTH:
            say("Lattitude should be 8 characters on digi_pos: at line %d\r\n", linecount);
            return;
        case HALF_FORMAT:
            say("Can't convert lattitude on digi_pos: at line %d (wrong format?)\r\n", linecount);
            return;
    }
    switch (digi_pos_half(LON_TEXT_LEN, &pos.lon)) {
        case HALF_OK:
            break;
        case HALF_MISSING:
            say("Missing longitude on digi_pos: at line %d\r\n", linecount);
            return;
        case HALF_LENGTH:
            say("Longitude should be 9 characters on digi_pos: at line %d\r\n", linecount);
            return;
        case HALF_FORMAT:
            say("Can't convert longitude on digi_pos: at line %d (wrong format?)\r\n", linecount);
            return;
    }
    // "5230.00N 00500.00E" arrives here as lat 52 * 6000 + 30 * 100 = 315000 and lon 5 * 6000 =
    // 30000.
    set_digi_pos(pos);
}

void add_digi_pos_file() {
    const char* word = ini_token(WORD_DELIMITERS);
    if (word == nullptr) {
        say("Missing beacon filename on digi_pos_file: at line %d\r\n", linecount);
        return;
    }
    std::string name;
    try {
        name = digi_convert_file(word);
    } catch (const std::bad_alloc&) {
        say("Out of memory on digi_pos_file: at line %d\r\n", linecount);
        return;
    }
    file_ptr file(std::fopen(name.c_str(), "r"));
    if (!file) {
        say("Can't open file \"%s\" on digi_pos_file: at line %d\r\n", name.c_str(), linecount);
        return;
    }
    char line[DX_POS_LINE_MAX + 1] = "";
    // An empty or unreadable file becomes an empty line, which is below MIN_POSITION_DATA and so
    // ends in the "No position found" message.
    if (std::fgets(line, sizeof line, file.get()) == nullptr) line[0] = '\0';

    // The line is wrapped in a made-up received frame so that the frame decoder can be used as it
    // is.
    uidata_t frame{};
    frame.primitive = CTRL_UI;
    frame.pid = PID_NO_L3;
    // The decoder refuses the "!", "=", "/" and "@" formats unless the destination begins with
    // "AP".
    copy_call(frame.destination, POS_FILE_DESTINATION);
    // strlen gives at most DX_POS_LINE_MAX (253), so the cast to 16 bits loses nothing. A line end
    // that was read counts in the size.
    frame.size = static_cast<int16_t>(std::strlen(line));
    std::memcpy(frame.data, line, static_cast<size_t>(frame.size));
    position_t pos{};
    if (dist_aprs2position(&frame, &pos) != 1) {
        say("No position found in file \"%s\" on digi_pos_file: at line %d\r\n", name.c_str(),
            linecount);
        return;
    }
    set_digi_pos(pos);
}

void add_dx_times() {
    // Built aside, so a bad word late in the line leaves the old digi_dx_times in place.
    std::string times;
    for (const char* word = ini_token(LIST_DELIMITERS); word != nullptr;
         word = ini_token(LIST_DELIMITERS)) {
        std::string_view piece = word;
        // Every earlier word already has its comma here, so the sum is the exact length of the
        // final text. After "1,24," (5) the word "all" (3) gives 8, the length of "1,24,all".
        // Exactly DX_TIMES_MAX characters are still accepted.
        if (times.size() + piece.size() > DX_TIMES_MAX) {
            say("Definition of dx_times: too long at line %d (max 80 characters)\r\n", linecount);
            return;
        }
        if (piece != DX_TIMES_ALL) {
            if (!all_digits(piece)) {
                say("Illegal definition of dx_times: at line %d (wrong format?)\r\n", linecount);
                return;
            }
            if (piece.size() > DX_TIMES_DIGITS_MAX) {
                say("Number too big in dx_times: at line %d (more than 5 digits)\r\n", linecount);
                return;
            }
        }
        times.append(piece);
        times += ',';
    }
    if (!times.empty()) times.pop_back();
    // A line without any words gets here with empty text and so clears the setting.
    digi_dx_times = times;
}

void add_dx_metric() {
    const char* word = ini_token(WORD_DELIMITERS);
    // A missing word is treated as an empty one and refused by the same test.
    std::string_view unit = word ? word : "";
    if (unit != "km" && unit != "mi" && unit != "nm") {
        say("Wrong value \"%s\" in dx_metric: at line %d, expected \"km\", \"mi\" or \"nm\"\r\n",
            word ? word : "", linecount);
        return;
    }
    // Nothing is converted: class bounds already stored keep their numbers and are from now on
    // compared with distances in the new unit.
    digi_dx_metric = unit;
}

void add_dx_level() {
    char* ports = ini_token(WORD_DELIMITERS);
    if (ports == nullptr) {
        say("Missing port on dx_level: at line %d\r\n", linecount);
        return;
    }
    if (check_ports(ports, "Port", "dx_level", linecount, EXCL_ALLBUT) == 0) return;

    const char* distance = ini_token(WORD_DELIMITERS);
    if (distance == nullptr) {
        say("Missing distance on dx_level: at line %d\r\n", linecount);
        return;
    }
    std::string_view range = distance;
    std::string_view min_text = range;
    int32_t maximum = DX_LEVEL_OPEN_MAX;
    // The split is at the first dash. "500" means 500 up to the open maximum, while "-500" has an
    // empty minimum and means 0 to 500. The open maximum applies only without a dash, since an
    // empty half is read as 0. A second dash ends up in the maximum and is refused there as not
    // numeric.
    if (size_t dash = range.find('-'); dash != std::string_view::npos) {
        min_text = range.substr(0, dash);
        if (!read_number(range.substr(dash + 1), &maximum)) {
            say("Illegal maximum distance definition on dx_level: at line %d, numeric value "
                "expected\r\n",
                linecount);
            return;
        }
    }
    int32_t minimum = 0;
    if (!read_number(min_text, &minimum)) {
        say("Illegal distance definition on dx_level: at line %d, numeric value expected\r\n",
            linecount);
        return;
    }

    const char* age_text = ini_token(WORD_DELIMITERS);
    if (age_text == nullptr) {
        say("Missing age on dx_level: at line %d\r\n", linecount);
        return;
    }
    int32_t age = 0;
    if (!read_number(age_text, &age)) {
        say("Illegal age definition on dx_level: at line %d, numeric value expected\r\n",
            linecount);
        return;
    }

    // Bounds go from whole units to tenths, the scale of measured distances: "0-1000 24" becomes
    // {0, 10000, 24}. read_number's limit keeps both products within int32_t.
    dxlevel_t level{minimum * 10, maximum * 10, static_cast<int>(age)};
    switch (add_to_ports(ports, level, state.port_dxlevel_p)) {
        case PORTS_DONE:
            break;
        case PORTS_NO_MEMORY:
            say("Out of memory while handling dx_level: line at line %d\r\n", linecount);
            break;
        case PORTS_OUT_OF_RANGE:
            say("Port out of range (1-%d) on dx_level: at line %d\r\n", mac_ports(), linecount);
            break;
    }
}

int read_path(const char* keyword, path_t* route_p) {
    // Cleared first, so a path_t used before does not keep its old route when the line has nothing
    // left.
    route_p->path.clear();
    return read_job_path(ini_rest(), keyword, DX_PATH_PIECE_MAX, &route_p->path);
}

void add_dx_path() {
    char* ports = ini_token(WORD_DELIMITERS);
    if (ports == nullptr) {
        say("Missing to-port on dx_path: at line %d\r\n", linecount);
        return;
    }
    if (check_ports(ports, "To-port", "dx_path", linecount, EXCL_ALLBUT) == 0) return;

    path_t route;
    // The port word has to be taken before this call, because read_path uses up the rest of the
    // line. An empty route is valid and is stored like any other.
    if (read_path("dx_path", &route) == 0) return;
    switch (add_to_ports(ports, route, state.port_dx_path_p)) {
        case PORTS_DONE:
            break;
        case PORTS_NO_MEMORY:
            say("Out of memory while handling dx_path: line at line %d\r\n", linecount);
            break;
        case PORTS_OUT_OF_RANGE:
            say("To-port out of range (1-%d) on dx_path: at line %d\r\n", mac_ports(), linecount);
            break;
    }
}

void add_dx_portname() {
    const char* number = ini_token(LIST_DELIMITERS);
    if (number == nullptr) {
        say("Missing port number on dx_portname: line at line %d\r\n", linecount);
        return;
    }
    // strtol gives 0 for text that does not start with a number, and the lower bound below then
    // refuses it. Characters after the digits are ignored.
    long port = std::strtol(number, nullptr, 10);
    if (port < 1 || port > mac_ports() || port > MAX_PORTS) {
        say("Port out of range (1-%d) on dx_portname: at line %d\r\n", mac_ports(), linecount);
        return;
    }
    const char* rest = ini_rest();
    // Blanks that line the name up with others are not part of it.
    if (rest != nullptr) rest += std::strspn(rest, " \t");
    if (rest == nullptr || *rest == '\0') {
        say("Missing portname on dx_portname: line at line %d\r\n", linecount);
        return;
    }
    try {
        // An older name for the same port stays in the list, but get_portname stops at the first
        // match and no longer reaches it.
        state.digi_portname_p.insert(state.digi_portname_p.begin(),
                                     portname_t{static_cast<int>(port - 1), rest});
    } catch (const std::bad_alloc&) {
        say("Out of memory while handling dx_portname: line at line %d\r\n", linecount);
    }
}

// ---- run time ------------------------------------------------------------------------

int aprs2position(const uidata_t* uidata_p, position_t* pos_p) {
    // Both values must be 0 to count as unset; a station on the equator or on the zero meridian
    // alone is still a valid position.
    if (digi_pos.lat == 0 && digi_pos.lon == 0) return 0;
    return dist_aprs2position(uidata_p, pos_p) == 1 ? 1 : 0;
}

int32_t distance_and_bearing(const position_t* pos_p, int* bearing_p) {
    // digi_pos is passed first, so the bearing points from this station towards the other one.
    return dist_distance_and_bearing(&digi_pos, pos_p, bearing_p, digi_dx_metric.c_str());
}

int dx_ok(const uidata_t* uidata_p, int32_t distance) {
    if (distance == NO_DISTANCE) return 0;
    // Starting from 0 means a port without classes accepts nothing but distance 0. Only the
    // largest maximum matters, not gaps between classes: with 0-100 and 500-1000, a distance of
    // 300 passes.
    int32_t largest = 0;
    for (const dxlevel_t& level : port_dxlevel(uidata_p->port))
        largest = std::max(largest, level.distance_max);
    return distance <= largest ? 1 : 0;
}

void find_best_dx(int port, const mheard_t** dx_best_pp, const mheard_t** dx_second_pp,
                  std::time_t age, int32_t limit) {
    const mheard_t* best = nullptr;
    const mheard_t* second = nullptr;
    // Turns the absolute start time into a length, because heard times are on the timer scale and
    // cannot be compared with calendar time. A start 24 hours ago gives a window of 86400; age 0
    // gives one that no entry can exceed.
    const int64_t window = age == 0 ? INT64_MAX : calendar_time() - age;
    const digi_timer_t now = my_time();
    // The list itself, not the shared cursor: a heard-list reply walking it
    // may ask for the best DX in between.
    for (const mheard_t& entry : mheard_list()) {
        if (port != ALL_PORTS && entry.port != port) continue;
        if (static_cast<int64_t>(now - entry.heard) > window || entry.distance == NO_DISTANCE)
            continue;
        const mheard_t* candidate = &entry;
        // The first match is taken without looking at `limit`. With limit 1000 and entries 1500,
        // 800, 900 the best stays 1500 and the second ends as 900.
        if (best == nullptr) {
            best = candidate;
            continue;
        }
        if (entry.distance > limit) continue;
        // Strict comparisons let the entry met earlier win a tie. Entries 500, 900, 700 within the
        // limit run as follows: best 500; then best 900 with second 500; then second 700.
        if (entry.distance > best->distance) {
            second = best;
            best = candidate;
        } else if (second == nullptr || entry.distance > second->distance) {
            second = candidate;
        }
    }
    *dx_best_pp = best;
    *dx_second_pp = second;
}

void do_dx(const uidata_t* uidata_p, int32_t distance, int bearing) {
    if (distance == NO_DISTANCE) return;
    int port = uidata_p->port;
    std::string call(call_text(uidata_p->originator));
    std::time_t now = calendar_time();
    bool report = false;
    for (const dxlevel_t& level : port_dxlevel(port)) {
        // Both bounds belong to the class. As minimums are never negative, a distance that passes
        // is not negative either, so the / 10 and % 10 below print it correctly: 1304 as "130.4".
        if (distance < level.distance_min || distance > level.distance_max) continue;
        const mheard_t* best = nullptr;
        const mheard_t* second = nullptr;
        // The age is widened before multiplying, since a large hour count times 3600 would not fit
        // an int. A class age of 0 passes the current time, not 0, so it means a window of about
        // zero length rather than "at any time".
        find_best_dx(port, &best, &second,
                     now - static_cast<std::time_t>(level.age) * SECONDS_PER_HOUR,
                     level.distance_max);
        if (best == nullptr) {
            dsay("Best DX of %2dh at port %d: %-9s %5ld.%ld %s (only station in the list)\r\n",
                 level.age, port + 1, call.c_str(), static_cast<long>(distance / 10),
                 static_cast<long>(distance % 10), digi_dx_metric.c_str());
            report = true;
            break;
        }
        // An equal distance does not count as better; the loop then goes on to the next class,
        // which may have another range or window.
        if (best->distance < distance) {
            dsay("Best DX of %2dh at port %d: %-9s %5ld.%ld %s (now the best in class)\r\n",
                 level.age, port + 1, call.c_str(), static_cast<long>(distance / 10),
                 static_cast<long>(distance % 10), digi_dx_metric.c_str());
            report = true;
            break;
        }
        dsay("Best DX of %2dh at port %d: %-9s %5ld.%ld %s (checked %-9s %5ld.%ld %s)\r\n",
             level.age, port + 1, best->call, static_cast<long>(best->distance / 10),
             static_cast<long>(best->distance % 10), digi_dx_metric.c_str(), call.c_str(),
             static_cast<long>(distance / 10), static_cast<long>(distance % 10),
             digi_dx_metric.c_str());
    }
    // Leaving the loop at the first success and sending here gives at most one report per call,
    // even if several classes would qualify.
    if (report) transmit_dx(uidata_p, distance, bearing);
}

void transmit_dx(const uidata_t* uidata_p, int32_t distance, int bearing) {
    // This frame carries the text through the duplicate check and is not sent itself; each route
    // below gets its own frame.
    uidata_t frame = own_frame("");

    char dx_text[DX_TEXT_SIZE];
    // The distance is cut to whole units: 1304 in km gives "130km\r". The "%5.5s" below keeps the
    // first five characters, "130km", and the CR at the end of that format closes the report.
    std::snprintf(dx_text, sizeof dx_text, "%3ld%s\r", static_cast<long>(distance / 10),
                  digi_dx_metric.c_str());
    std::string call(call_text(uidata_p->originator));
    char data[MAX_DATA + 1];
    int length = std::snprintf(data, sizeof data,
                               "DX de %9.9s>%8.8s  %-10.10s   %03d dg frm%10.10s           %5.5s\r",
                               digi_digi_call, get_portname(uidata_p->port), call.c_str(), bearing,
                               digi_digi_call, dx_text);
    // snprintf returns the length the full text would need, or a negative value on error, so it is
    // clamped before serving as a copy length.
    frame.size = static_cast<int16_t>(std::clamp(length, 0, MAX_DATA));
    std::memcpy(frame.data, data, static_cast<size_t>(frame.size));

    // The check has to come before keep_old_data, or the report would be found as its own
    // duplicate. It is made once for the text, not per route, so one report can go out on several
    // ports.
    if (is_new_data(&frame) == 0) {
        dsay("DX message for this station was already send recently\r\n");
        return;
    }
    keep_old_data(&frame);

    // The smaller count keeps the index inside the route array.
    int ports = std::min(mac_ports(), MAX_PORTS);
    for (int port = 1; port <= ports; ++port) {
        for (const path_t& route : state.port_dx_path_p[port - 1]) {
            // A fresh frame per route, because the addresses come from the route while the data is
            // the same for all.
            uidata_t report = own_frame(route.path);
            report.port = static_cast<int16_t>(port - 1);
            report.size = frame.size;
            std::memcpy(report.data, frame.data, static_cast<size_t>(frame.size));
            // A 0 skips this route alone, before the frame is shown, counted or queued.
            if (uidata_kenwood_mode(&report) == 0) continue;
            dump_uidata_to(std::to_string(port).c_str(), &report);
            traffic_sent(ORIGIN_DX, &report);
            put_uidata(&report);
        }
    }
}

const char* get_portname(int port) {
    for (const portname_t& entry : state.digi_portname_p)
        if (entry.port == port) return entry.portname_p.c_str();
    // The buffer is shared by all unnamed ports, so a second call overwrites the text of the
    // first. Port 0 gives "Port1".
    std::snprintf(state.portname, sizeof state.portname, "Port%d", port + 1);
    return state.portname;
}

void dx_reset() {
    // With the position back at 0/0, aprs2position decodes nothing until a new one is configured.
    // The heard list is not touched here.
    digi_pos = {0, 0};
    digi_dx_metric = DEFAULT_DX_METRIC;
    digi_dx_times.clear();
    for (dxlevel_list_t& list : state.port_dxlevel_p) list.clear();
    for (path_list_t& list : state.port_dx_path_p) list.clear();
    state.digi_portname_p.clear();
    state.portname[0] = '\0';
}

}  // namespace korvante

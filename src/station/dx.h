// DX tracking: this station's position, the distance classes and report
// routes per port, and the "DX de" report sent when a directly heard
// station is the farthest of its class on its port within the class's
// time window.
//
//   digi_pos: 5230.00N 00500.00E
//   dx_level: 1 0-1000 24            class 0..1000.0 km, last 24 hours
//   dx_path: 1 APRS,WIDE2-2          reports on port 1 via WIDE2-2
//
//   N1ABC>APRS:!5130.00N/00400.00E>  130.4 km at 213 degrees: the farthest,
//   N0DIG>APRS,WIDE2-2:DX de     N0DIG>   Port1  N1ABC        213 dg frm     N0DIG 130km<CR>
//
// Distances are signed tenths of digi_dx_metric ("km", "mi" or "nm"),
// NO_DISTANCE (-1) meaning none. The module owns the settings below and the
// per-port lists; every list puts a new entry in front, so the line read
// last is tried first. dx_reset() brings all of it back to the defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/mac_if.h"
#include "station/distance.h"
#include "station/mheard.h"

namespace korvante {

constexpr const char* DEFAULT_DX_METRIC = "km";
constexpr size_t DX_TIMES_MAX = 80;                // characters of digi_dx_times
constexpr size_t DX_TIMES_DIGITS_MAX = 5;          // digits of one dx_times hour count
constexpr int32_t DX_LEVEL_OPEN_MAX = 32767;       // whole units, range without "-max"
constexpr int32_t DX_NUMBER_MAX = INT32_MAX / 10;  // largest whole-unit number read
constexpr size_t DX_PATH_PIECE_MAX = 9;            // characters of one route call
constexpr int DX_POS_LINE_MAX = 253;               // characters read from digi_pos_file
constexpr int SECONDS_PER_HOUR = 3600;

// The station's position; lat and lon both 0 means not set, and then no
// position of a received frame is decoded at all.
extern position_t digi_pos;
// The distance unit: "km" (default), "mi" or "nm".
extern std::string digi_dx_metric;
// The time windows the DX reply lists: hour counts and "all" joined by
// commas, e.g. "1,24,all"; empty by default.
extern std::string digi_dx_times;

// One distance class of a port, both bounds included.
struct dxlevel_s {
    int32_t distance_min;  // tenths of the unit
    int32_t distance_max;  // tenths of the unit
    int age;               // time window in hours
};
using dxlevel_t = dxlevel_s;

// One route of a port: the destination call followed by up to MAX_DIGIS
// digipeater calls, upper case, separated by commas, blanks or tabs
// ("APRS,WIDE2-2"). Empty: to digi_digi_dest without digipeaters.
struct path_s {
    std::string path;
};
using path_t = path_s;

// The rest of the configuration line as a route of `keyword` ("dx_path",
// "message_path"), upper-cased into route_p->path (empty when the line has
// nothing left); each call at most DX_PATH_PIECE_MAX characters.
//   1  read
//   0  reported ("Out of memory on %s: ..." or "Argument (%s) to long on
//      %s: ..."): drop the line
int read_path(const char* keyword, path_t* route_p);

// The name a port (from 0) goes by in reports.
struct portname_s {
    int port;
    std::string portname_p;
};
using portname_t = portname_s;

// Front first: the entry read last.
using dxlevel_list_t = std::vector<dxlevel_t>;
using path_list_t = std::vector<path_t>;
using portname_list_t = std::vector<portname_t>;

// Read-only views; `port` from 0 (a port outside 0..MAX_PORTS-1 has an
// empty list).
const dxlevel_list_t& port_dxlevel(int port);
const path_list_t& port_dx_path(int port);
const portname_list_t& digi_portname();

// ---- configuration handlers (arguments from ini_token()/ini_rest()) -------
// Every refusal is reported through say with the line number and leaves the
// setting as it was (or, for a bad port, keeps the copies made for the
// ports listed before it).

// digi_pos: <DDMM.mmN> <DDDMM.mmE>
//   "Missing lattitude on digi_pos: at line %d\r\n"
//   "Lattitude should be 8 characters on digi_pos: at line %d\r\n"
//   "Can't convert lattitude on digi_pos: at line %d (wrong format?)\r\n"
//   and the same three for the longitude ("Missing longitude ...",
//   "Longitude should be 9 characters ...", "Can't convert longitude ...").
// Success shows "Digipeater location: %s\r\n" through vsay.
void add_digi_pos();
// digi_pos_file: <file>; its first line (at most DX_POS_LINE_MAX characters,
// line end included) is decoded as the information field of a frame to
// "APRS", so every position format of dist_aprs2position is understood.
//   "Missing beacon filename on digi_pos_file: at line %d\r\n"
//   "Out of memory on digi_pos_file: at line %d\r\n"
//   "Can't open file \"%s\" on digi_pos_file: at line %d\r\n"
//   "No position found in file \"%s\" on digi_pos_file: at line %d\r\n"
// Success shows "Digipeater location: %s\r\n" through vsay.
void add_digi_pos_file();
// dx_times: <hours or "all">, ...   (separators comma, blank, tab)
//   "Definition of dx_times: too long at line %d (max 80 characters)\r\n"
//   "Illegal definition of dx_times: at line %d (wrong format?)\r\n"
//   "Number too big in dx_times: at line %d (more than 5 digits)\r\n"
void add_dx_times();
// dx_metric: km | mi | nm
//   "Wrong value \"%s\" in dx_metric: at line %d, expected \"km\", \"mi\" or \"nm\"\r\n"
void add_dx_metric();
// dx_level: <ports> <min> | <min>-<max> | -<max> <age hours>
// Whole units, stored in tenths; without "-max" the maximum is
// DX_LEVEL_OPEN_MAX; an empty bound is 0. A number above DX_NUMBER_MAX is
// refused like one that is not a number.
//   "Missing port on dx_level: at line %d\r\n" and check_ports' refusals
//   "Missing distance on dx_level: at line %d\r\n"
//   "Illegal maximum distance definition on dx_level: at line %d, numeric value expected\r\n"
//   "Illegal distance definition on dx_level: at line %d, numeric value expected\r\n"
//   "Missing age on dx_level: at line %d\r\n"
//   "Illegal age definition on dx_level: at line %d, numeric value expected\r\n"
//   "Out of memory while handling dx_level: line at line %d\r\n"
//   "Port out of range (1-%d) on dx_level: at line %d\r\n"
void add_dx_level();
// dx_path: <ports> [<destination>[,<digipeater>...]]
//   "Missing to-port on dx_path: at line %d\r\n" and check_ports' refusals
//   "Out of memory on dx_path: at line %d\r\n"
//   "Argument (%s) to long on dx_path: at line %d\r\n" (a call of 10 or more)
//   "Out of memory while handling dx_path: line at line %d\r\n"
//   "To-port out of range (1-%d) on dx_path: at line %d\r\n"
void add_dx_path();
// dx_portname: <port> <name, the rest of the line>
//   "Missing port number on dx_portname: line at line %d\r\n"
//   "Port out of range (1-%d) on dx_portname: at line %d\r\n"
//   "Missing portname on dx_portname: line at line %d\r\n"
//   "Out of memory while handling dx_portname: line at line %d\r\n"
void add_dx_portname();

// ---- run time ----------------------------------------------------------------

// The frame's position into *pos_p.
//   1  digi_pos is set and the frame carries a position (dist_aprs2position)
//   0  digi_pos not set, or no position in the frame
int aprs2position(const uidata_t* uidata_p, position_t* pos_p);

// Distance from digi_pos to *pos_p in tenths of digi_dx_metric; the bearing
// in whole degrees 0..359 into *bearing_p.
int32_t distance_and_bearing(const position_t* pos_p, int* bearing_p);

// 1 = `distance` may be entered in the heard list for the frame's receiving
// port: not NO_DISTANCE and not beyond the largest distance_max of the
// port's classes (0 for a port without classes); else 0.
int dx_ok(const uidata_t* uidata_p, int32_t distance);

// The DX decision for the station of `uidata_p` at `distance` and `bearing`
// (nothing for NO_DISTANCE). The port's classes are tried front first; in
// the first class holding `distance` whose best station, heard in the last
// `age` hours, is missing or nearer, the decision is to report, and
// transmit_dx follows. Every class tried shows one "Best DX of ..." text
// through dsay. Called while the station's own heard-list entry is out of
// the list, so it never competes with itself.
void do_dx(const uidata_t* uidata_p, int32_t distance, int bearing);

// The best and second-best stations of `port` (from 0, ALL_PORTS = any)
// heard at or after `age` (UTC seconds since 1970; 0: at any time)
// with a distance, each entry's age counted on the timer scale so that
// setting the clock moves no window: the first such entry (most recent
// first) is the best whatever its distance;
// later ones count only up to `limit` tenths. Ties keep the more recent.
// Either result is nullptr when there is none.
void find_best_dx(int port, const mheard_t** dx_best_pp, const mheard_t** dx_second_pp,
                  std::time_t age, int32_t limit);

// Build the "DX de" report of the station of `uidata_p` and send it on every
// route of every port (ports without routes get none). A report already
// sent within digi_keep_time shows "DX message for this station was
// already send recently\r\n" through dsay instead.
void transmit_dx(const uidata_t* uidata_p, int32_t distance, int bearing);

// The name of `port` (from 0) from the last dx_portname line for it, else
// "Port<n>" with n counted from 1. The text stays valid until the next call
// or the next configuration line.
const char* get_portname(int port);

// Position not set, unit "km", no times, every list empty.
void dx_reset();

}  // namespace korvante

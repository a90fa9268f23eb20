// Orbit prediction and the satellite database.
//
// Holds up to MAX_SATS satellites read from the database file (the
// "satellite_file" setting) and answers, for one selected satellite at a
// time, where it is as seen from the station and when it next rises. The
// model is a two-body Kepler orbit from the mean elements of a two-line
// element set, with the node and perigee precessing by the Earth's
// oblateness (J2), the mean motion growing by the first-derivative term,
// and Kepler's equation solved by iteration; it is not a full general
// perturbations model (no deep space, no drag beyond the mean-motion term).
// Earth rotation from Greenwich mean sidereal time; the station stands on
// an oblate Earth.
//
// Owns: the database entries, the station record `qth`, the selected entry
// `indx`, the evaluated time `daynum` and the results of Calc and the pass
// searches (predict_state()). Users select an entry and set the time before
// Calc or a search; the searches leave `daynum` where they stopped.
//
// The database file, three lines per satellite (columns from 0):
//
//   OSCAR 7 (AO-7)          AO07 432.150 145.950 B
//   1 07530U 74089B   17117.87990456 -.00000052  00000-0 -46847-4 0  9990
//   2 07530 101.6258  87.5656 0012474  60.6439 353.6072 12.53626606942326
//   |name 0..23             |des  |uplink |downlink |mode 45..46
//                           24..27 29..35  37..43
//
// Lines longer than LINE_LIMIT characters are cut there (the rest of the
// line is dropped, never read as a line of its own); line ends (CR, LF), other
// control bytes and trailing blanks never reach a field (a name keeps its
// inner blanks; a control byte in it becomes a blank). The update file (the
// "update_tle_file" setting) holds ordinary three-line element sets; the
// name line is not used.
//
// Test data (tests/data/tle/): korvante.sat, a database of five real sets
// (AO07, UO11, FO29, ISS_, NO44); amateur-2017-04.tle and
// amateur-2018-05.tle, element files as published.
//
// Times: a day number (double) counts days since 1979-12-31 00:00 UTC, so
// 1.0 is 1980-01-01 00:00 UTC. Calendar times are 64-bit seconds since
// 1970-01-01 UTC. Two-digit epoch years 80..99 are 1980..1999, 00..79 are
// 2000..2079, everywhere.
#pragma once

#include <cstdint>
#include <string>

namespace korvante {

constexpr int MAX_SATS = 24;             // database entries
constexpr int SAT_NAME_SIZE = 25;        // 24 characters and the NUL
constexpr int AMSAT_DES_SIZE = 5;        // 4 characters and the NUL
constexpr int FREQ_SIZE = 8;             // "145.850" and the NUL
constexpr int MODE_SIZE = 3;             // 2 letters and the NUL
constexpr int LINE_LIMIT = 74;           // longest line taken from the files
constexpr int TLE_LINE_LEN = 69;         // columns 0..68 of an element line
constexpr int64_t DAYNUM_OFFSET = 3651;  // days from 1970-01-01 to 1979-12-31
constexpr int64_t SECONDS_PER_DAY = 86400;

constexpr double TP = 6.283185307179586;  // 2 pi
constexpr double deg2rad = 0.0174532925199;
constexpr double R0 = 6378.16;                  // equatorial radius, km
constexpr double FF = 0.00335289186924;         // flattening
constexpr double SIDEREAL_RATE = 1.0027379093;  // revolutions per day

// Bounds of every pass search: a satellite that has not risen (or set)
// within SEARCH_HORIZON days of the start, or after SEARCH_MAX_STEPS
// steps, is reported as having no pass (result 0).
constexpr double SEARCH_HORIZON = 30.0;
constexpr int SEARCH_MAX_STEPS = 200000;

// One database entry.
struct sat_s {
    char name[SAT_NAME_SIZE];        // at most 24 characters, no trailing blanks
    char amsat_des[AMSAT_DES_SIZE];  // the key users name it by: "AO07", "ISS_"
    char uplink[FREQ_SIZE];          // MHz as text, "435.150"; "000.000" none
    char downlink[FREQ_SIZE];        // the same
    char mode[MODE_SIZE];            // operating mode, at most 2 letters
    int32_t catnum;                  // catalogue number
    int year;                        // epoch year, two digits
    double refepoch;                 // epoch day of the year with fraction
    double incl;                     // inclination, degrees
    double raan;                     // right ascension of the ascending node, degrees
    double eccn;                     // eccentricity
    double argper;                   // argument of perigee, degrees
    double meanan;                   // mean anomaly, degrees
    double meanmo;                   // mean motion, revolutions per day
    double drag;                     // first derivative of mean motion / 2, rev/day^2
    int32_t orbitnum;                // revolution number at epoch
};
using sat_t = sat_s;

// The station.
struct qth_s {
    char callsign[10];
    double stnlat;   // degrees, north positive
    double stnlong;  // degrees, WEST positive
    int stnalt;      // metres above sea level
};
using qth_t = qth_s;

// The module state other modules read (and indx/daynum, which they set).
struct predict_state_s {
    sat_t sat[MAX_SATS];
    int numsats;          // entries loaded
    int indx;             // the entry PreCalc, Calc and the searches work on
    double daynum;        // the time Calc evaluates
    std::string tlefile;  // the database path
    int object_format;    // copy of digi_sat_obj_format
    qth_t qth;
    // Results of Calc.
    double elevation;  // degrees
    double azimuth;    // degrees, 0..360 from north through east
    double ssplat;     // sub-satellite latitude, degrees, geocentric, north positive
    double ssplong;    // sub-satellite longitude, degrees, 0..360, WEST positive
    double rk;         // slant range, km
    double ak;         // height above R0, km
    double range;      // slant range squared, km^2
    // Results of the searches: day numbers, 0 = none found.
    double aostime;
    double lostime;
};
using predict_state_t = predict_state_s;

predict_state_t& predict_state();

// ---- time ---------------------------------------------------------------------

// Round half away from zero.
int64_t my_rint(double x);
// Day number -> calendar seconds: my_rint((d + 3651) * 86400).
int64_t Daynum2Time(double d);
// Calendar seconds -> day number: t / 86400 - 3651.
double Time2Daynum(int64_t t);
// The current UTC time (the one clock, core/timer.h) as a day number.
double CurrentDaynum();
// Day number of day 0 (31 December of the year before) of two-digit year
// `year`: 80 -> 0, 0 -> 7305, 79 -> 36160 (2078-12-31).
int64_t DayNumYear(int year);

// ---- database -----------------------------------------------------------------

// Fills the checksum table, converts the station position (digi_pos,
// digi_altitude, digi_digi_call), takes the database path from
// digi_sat_file and object_format from digi_sat_obj_format, reads the
// database.
//   SAT_INIT_QTH_FAILED (0)  station position not converted (does not happen)
//   SAT_INIT_NO_DATABASE (1) the database file cannot be opened
//   SAT_INIT_OK (2)          loaded
enum sat_init_t { SAT_INIT_QTH_FAILED = 0, SAT_INIT_NO_DATABASE = 1, SAT_INIT_OK = 2 };
int sat_init();
// The station record from the settings. Returns 1.
int convert_qth_data();
// Reads the database file `tlefile` into the entries: up to MAX_SATS
// groups of three lines in file order; a group whose element lines fail
// KepCheck takes no slot and is reported through say() with its name line
// and line number. 0 = the file cannot be opened (entries unchanged),
// 1 = read.
int ReadDataFiles();
// 1 when the two element lines pass every check (length, checksums, fixed
// characters and blanks, equal catalogue numbers, digits where digits
// belong, a mean motion above 0 and an eccentricity below 1), else 0.
int KepCheck(const char* line1, const char* line2);
// The same check; nullptr when the lines pass, else a short reason
// ("checksum of line 1", ...) for reports.
const char* kep_check_reason(const char* line1, const char* line2);
// The characters of `text` from `start` to `end` inclusive (stopping at the
// end of the text) with every blank and control byte (CR, LF, tab ...)
// left out, in one static
// buffer reused by the next call; nullptr when end < start.
const char* SubString(const char* text, int start, int end);
// Index of the entry whose designator is `satellite` (upper-cased in place
// first), or -1 when its length is not 4 or no entry matches. First match.
int get_sat_index(char* satellite);
// Designator of entry `index`, or nullptr when index < 0 or >= numsats.
const char* get_amsat_des_at_index(int index);

// ---- prediction ---------------------------------------------------------------

// Prepares entry indx for evaluation near day number `dn` (epoch, age,
// precession rates, orbit size, sidereal time base, station vector).
// Returns dn unchanged.
double PreCalc(double dn);
// Position of entry indx at `daynum` into the results of predict_state().
void Calc();
// 1 when the orbit can ever bring entry `x` above the station's horizon.
int AosHappens(int x);
// 1 when entry `x` has decayed by `daynum` (never with a drag term of 0).
int Decayed(int x);
// 1 when entry `x` is geostationary (|mean motion - 1.0027| < 0.0002).
int Geostationary(int x);
// 1 when entry `x` can be searched for passes: AosHappens, not
// Geostationary, not Decayed.
int sat_searchable(int x);
// Next rise of entry indx from daynum (the rise of the current pass, in
// the past, when it is up): the day number, also in aostime; 0 when it is
// not searchable or does not rise within the search bounds.
double FindAOS();
// Next set from daynum: the day number, also in lostime; 0 when none is
// found within the search bounds or it is not searchable.
double FindLOS();
// Steps through the current pass (while elevation >= 0), then FindLOS.
double FindLOS2();
// The rise of the pass after the current one: the day number, also in
// aostime; 0 when none is found.
double NextAOS();

// get_aos results.
enum get_aos_t {
    AOS_FOUND = 0,          // *nextaos_l holds the AOS, UTC seconds since 1970
    AOS_NEVER_VISIBLE = 1,  // never above the horizon, or decayed
    AOS_GEOSTATIONARY = 2,
    AOS_NOT_IN_DATABASE = 3,
    AOS_NO_PASS = 4,  // searchable, but no rise within the search bounds (said through vsay)
};
// The next AOS of designator `satellite` (upper-cased in place) from now:
// with `next` 1 the pass after the current one, else the nearest rise (the
// current pass's when it is up). *nextaos_l is written only for AOS_FOUND.
int get_aos(char* satellite, int64_t* nextaos_l, int next);
// 1 when entry indx is up half an hour (0.0207 days) before or after now,
// else 0. Moves daynum.
int long_pass();
// Doppler-corrects the frequency texts `uplink` and `downlink` (FREQ_SIZE
// buffers, changed in place) from the range rate between an earlier
// evaluation (`old_clock` seconds, `old_range` metres) and the current one
// (`dayn`, rk). Uplinks are lowered, downlinks raised when closing; texts
// beginning with '1' use the 146 MHz shift, '4' the 435 MHz shift, others
// none. A text beginning with '0' (no frequency), or whose corrected value
// is not 100.000..999.999 MHz, is left unchanged; so is everything when no
// time has passed.
void doppler(double dayn, int64_t old_clock, int64_t old_range, char* uplink, char* downlink);

// ---- database update ----------------------------------------------------------

// AutoUpdate results.
enum auto_update_t {
    UPDATE_READ = 0,       // the file was read (whether or not anything changed)
    UPDATE_NO_NAME = 1,    // empty name
    UPDATE_BAD_NAME = 2,   // a directory, a device or a pipe
    UPDATE_NO_FILE = 3,    // cannot be examined or opened
    UPDATE_NOT_SAVED = 4,  // read and the entries updated in memory, but the database
                           // file could not be written (said through say); the old
                           // file is left whole
};
// Updates the entries from element file `string`: each valid set whose
// catalogue number is in the database and whose epoch is not older than
// the stored one (compared in single precision, so a difference within its
// rounding counts as equal) replaces the entry's elements; names,
// designators, frequencies and modes stay. A group of three lines that
// does not hold a valid set slides on by one line. When anything changed
// the database is written with SaveTLE.
int AutoUpdate(const char* string);
// Writes the entries to the database file: into a new file in the same
// folder, flushed to disk, then renamed over the old one, so a failure
// never leaves a half-written database. Frequency texts shorter than 7
// characters are padded so every field keeps its columns.
//   1 written; 0 not written (said through say, the old file unchanged).
int SaveTLE();

// Everything forgotten: no entries, no station, results cleared.
void predict_reset();

}  // namespace korvante

/*
 * Loads a satellite element database, predicts when a satellite rises and sets at the station, and
 * merges newer elements into the database. Everything works on one module-wide state: sat_init
 * fills in station and entries, then a prediction sets the entry index, runs PreCalc for the date
 * and calls Calc after each change of daynum. Calc leaves elevation, range and the rest in that
 * same state, and the horizon searches move daynum until the elevation is near zero. AutoUpdate
 * replaces elements of loaded entries and has SaveTLE rewrite the file from memory. The state has
 * no lock, so calls must not overlap between threads.
 */
#include "sat/predict.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/genlib.h"
#include "core/settings.h"
#include "core/timer.h"
#include "output/output.h"
#include "station/dx.h"

namespace korvante {

namespace {

constexpr int CENTURY_PIVOT = 80;           // two-digit years below it are 20xx
constexpr double GEO_MEAN_MOTION = 1.0027;  // revolutions per day
constexpr double GEO_TOLERANCE = 0.0002;
constexpr double DECAY_MEAN_MOTION = 16.666666;  // revolutions per day at re-entry
constexpr double KEPLER_TOLERANCE = 1e-6;
constexpr int KEPLER_MAX_PASSES = 100;          // converges in a handful for any e < 1
constexpr double AOS_ELEVATION = 0.03;          // degrees: close enough to the horizon
constexpr double LONG_PASS_SPAN = 0.0207;       // days, about half an hour
constexpr double NEXT_AOS_GAP = 0.014;          // days after LOS, about 20 minutes
constexpr double SPEED_OF_LIGHT = 299792458.0;  // m/s
constexpr double BAND_2M = 146000000.0;         // Hz
constexpr double BAND_70CM = 435000000.0;       // Hz
constexpr int64_t KHZ_MIN = 100000;             // the text form holds 100.000 ..
constexpr int64_t KHZ_MAX = 999999;             // .. 999.999 MHz
constexpr int FREQ_TEXT_LEN = FREQ_SIZE - 1;    // columns of a frequency in the name line
constexpr int NAME_LEN = SAT_NAME_SIZE - 1;
constexpr int DES_LEN = AMSAT_DES_SIZE - 1;
constexpr int MODE_LEN = MODE_SIZE - 1;

// Checksum value of each character: digits their value, '-' one.
struct checksum_table {
    // Value-initialised to zero, so letters, blanks, points and plus signs add nothing to a
    // checksum.
    unsigned v[256];
    constexpr checksum_table() : v() {
        for (int c = '0'; c <= '9'; ++c) v[c] = static_cast<unsigned>(c - '0');
        v[static_cast<unsigned char>('-')] = 1;
    }
};
constexpr checksum_table val;

// Quantities PreCalc prepares for Calc.
struct prepared_s {
    double epoch, age, df, se, n0, sma, e1, e2, k2, s1, c1;
    double s9, c9, s8, c8, x9, y9, z9;
};

// The selected entry, its date and the results live in `state`; `p` holds what PreCalc derived for
// that entry and station, and is stale once either changes.
struct predict_module_s {
    predict_state_t state;
    prepared_s p;
};

predict_module_s& module() {
    // Built at the first call, so use does not depend on the initialisation order of other static
    // objects.
    static predict_module_s m;
    return m;
}

predict_state_t& st() {
    return module().state;
}
prepared_s& pre() {
    return module().p;
}

// Two-digit year -> full year, the one century rule of the station.
int full_year(int year) {
    // 79 becomes 2079 and 80 becomes 1980.
    return year < CENTURY_PIVOT ? year + 2000 : year + 1900;
}

// A line of the files: at most LINE_LIMIT characters kept (the rest of a
// longer line dropped), the line end removed. false at the end of the file.
bool read_line(FILE* file, std::string* line_p) {
    // An empty line still returns true with empty text, as does a last line without a line end;
    // false means that not one character could be read.
    line_p->clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        // Characters past the limit are still consumed, so the next call starts at the next real
        // line.
        if (line_p->size() < static_cast<size_t>(LINE_LIMIT))
            line_p->push_back(static_cast<char>(c));
    }
    // The newline was not stored above, so what this removes is the carriage return of a CR LF
    // line end.
    while (!line_p->empty() && (line_p->back() == '\r' || line_p->back() == '\n'))
        line_p->pop_back();
    return any;
}

// Decimal real at the start of `text`: sign, digits, point, exponent; stops
// at the first character that does not fit. 0 for none (or nullptr).
double read_real(const char* text) {
    if (text == nullptr) return 0.0;
    const char* s = text;
    size_t n = 0;
    if (s[n] == '+' || s[n] == '-') ++n;
    size_t digits = 0;
    while (is_ascii_digit(s[n])) ++n, ++digits;
    if (s[n] == '.') {
        ++n;
        while (is_ascii_digit(s[n])) ++n, ++digits;
    }
    // A lone sign or point is no number.
    if (digits == 0) return 0.0;
    // The exponent counts only if a digit follows: "2e+3" reads as 2000, but "2e" as 2.
    if (s[n] == 'e' || s[n] == 'E') {
        size_t e = n + 1;
        if (s[e] == '+' || s[e] == '-') ++e;
        if (is_ascii_digit(s[e])) {
            while (is_ascii_digit(s[e])) ++e;
            n = e;
        }
    }
    // strtod gets a copy of the accepted characters alone, so its wider syntax cannot come in:
    // "0x10" gives 0, not 16.
    std::string number(s, n);
    return std::strtod(number.c_str(), nullptr);
}

// Decimal integer at the start of `text` (sign and digits), 0 for none.
long read_integer(const char* text) {
    if (text == nullptr) return 0;
    size_t n = 0;
    bool negative = false;
    if (text[n] == '+' || text[n] == '-') negative = text[n++] == '-';
    long value = 0;
    // Nine digits at most, so the value stays below 1,000,000,000 and cannot overflow a long;
    // further digits are ignored.
    for (int digits = 0; is_ascii_digit(text[n]) && digits < 9; ++n, ++digits)
        value = value * 10 + (text[n] - '0');
    return negative ? -value : value;
}

// Blanks and control bytes (CR, LF, tab, NUL ...) never enter a field: a
// stray byte would go out on the air in an object.
bool is_blank_or_control(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u <= ' ' || u == 0x7F;
}

// Field copy into a fixed buffer, cut to its size.
void copy_field(char* to, size_t size, const char* from) {
    std::snprintf(to, size, "%s", from == nullptr ? "" : from);
}

// Sum modulo 10 of the columns before the check digit. The line must be filled up to there:
// kep_check_reason tests the length first, and database_text blanks the whole line.
unsigned line_sum(const char* line) {
    unsigned sum = 0;
    for (int i = 0; i < TLE_LINE_LEN - 1; ++i) sum += val.v[static_cast<unsigned char>(line[i])];
    return sum % 10;
}

// The orbital elements of a valid pair of element lines into *sat_p.
void take_elements(sat_t* sat_p, const char* line1, const char* line2) {
    // SubString returns the same buffer each time, so every field is turned into a number before
    // the next one is cut out. Columns count from 0 and both ends are included.
    sat_p->catnum = static_cast<int32_t>(read_integer(SubString(line1, 2, 6)));
    sat_p->year = static_cast<int>(read_integer(SubString(line1, 18, 19)));
    sat_p->refepoch = read_real(SubString(line1, 20, 31));
    // Column 33 is the sign, and the point at 34 has no digit before it; read_real accepts that
    // form.
    sat_p->drag = read_real(SubString(line1, 33, 42));
    sat_p->incl = read_real(SubString(line2, 8, 15));
    sat_p->raan = read_real(SubString(line2, 17, 24));
    char eccentricity[TLE_LINE_LEN + 1];
    copy_field(eccentricity, sizeof eccentricity, line2);
    // The lines leave out the point of the eccentricity. Column 25, a blank in a checked line,
    // becomes the point in a copy, so the digits 0012345 read as .0012345.
    eccentricity[25] = '.';
    sat_p->eccn = read_real(SubString(eccentricity, 25, 32));
    sat_p->argper = read_real(SubString(line2, 34, 41));
    sat_p->meanan = read_real(SubString(line2, 43, 50));
    sat_p->meanmo = read_real(SubString(line2, 52, 62));
    // Read as a real and truncated; an exponent cannot push it out of range.
    double orbitnum = read_real(SubString(line2, 63, 67));
    sat_p->orbitnum = std::fabs(orbitnum) < 1e9 ? static_cast<int32_t>(orbitnum) : 0;
}

// The fields of a name line into *sat_p.
void take_name_line(sat_t* sat_p, const std::string& line) {
    std::string name = line.substr(0, NAME_LEN);
    // Control bytes turn into blanks here instead of vanishing as in SubString, because a name may
    // have blanks inside it.
    for (char& c : name)
        if (is_blank_or_control(c)) c = ' ';
    while (!name.empty() && name.back() == ' ') name.pop_back();
    copy_field(sat_p->name, sizeof sat_p->name, name.c_str());
    // On a short name line SubString gives an empty text for the missing columns, so these fields
    // simply stay empty.
    copy_field(sat_p->amsat_des, sizeof sat_p->amsat_des, SubString(line.c_str(), 24, 27));
    copy_field(sat_p->uplink, sizeof sat_p->uplink, SubString(line.c_str(), 29, 35));
    copy_field(sat_p->downlink, sizeof sat_p->downlink, SubString(line.c_str(), 37, 43));
    copy_field(sat_p->mode, sizeof sat_p->mode, SubString(line.c_str(), 45, 46));
}

// Epoch of a two-digit year and day as the update compares them: in
// single precision, so sets within its rounding are equal.
float compare_epoch(int year, double day) {
    // Adding 100 sorts 20xx after 19xx. Year 24, day 100 gives 124 * 365.25 + 100 = 45391, where a
    // float moves in steps of 1/256 day, about 5.6 minutes.
    int yr = year < CENTURY_PIVOT ? year + 100 : year;
    return static_cast<float>(yr * 365.25 + day);
}

// Copies `text` into columns start..end of `line`, cut at end.
void put_columns(char* line, int start, int end, const char* text) {
    // Writes no terminator, so the blanks already in the line remain around the field; `end` must
    // lie inside the line.
    for (int i = 0; text[i] != '\0' && start + i <= end; ++i) line[start + i] = text[i];
}

// Call it last: the digit covers all earlier columns, and the terminator written here is what lets
// the line be used as a string.
void put_checksum(char* line) {
    line[TLE_LINE_LEN - 1] = static_cast<char>('0' + line_sum(line));
    line[TLE_LINE_LEN] = '\0';
}

// Longer text comes back whole and would push the columns after it to the right.
std::string padded(const char* text, int width) {
    std::string s = text;
    if (static_cast<int>(s.size()) < width) s.append(static_cast<size_t>(width) - s.size(), ' ');
    return s;
}

// The database file text of every loaded entry.
std::string database_text() {
    std::string text;
    char number[32];
    for (int i = 0; i < st().numsats; ++i) {
        const sat_t& s = st().sat[i];
        // The columns must agree with those take_name_line reads: designator from 24, uplink from
        // 29, downlink from 37, mode from 45.
        text += padded(s.name, NAME_LEN) + padded(s.amsat_des, DES_LEN) + " " +
                padded(s.uplink, FREQ_TEXT_LEN) + " " + padded(s.downlink, FREQ_TEXT_LEN) + " " +
                padded(s.mode, MODE_LEN) + "\n";

        char line1[TLE_LINE_LEN + 1];
        // Starting from blanks supplies the separator columns that kep_check_reason insists on
        // when the file is read again.
        std::memset(line1, ' ', TLE_LINE_LEN);
        line1[0] = '1';
        std::snprintf(number, sizeof number, "%05ld", static_cast<long>(s.catnum));
        put_columns(line1, 2, 6, number);
        line1[7] = 'U';
        std::snprintf(number, sizeof number, "%02d", s.year);
        put_columns(line1, 18, 19, number);
        std::snprintf(number, sizeof number, "%12.8f", s.refepoch);
        put_columns(line1, 20, 31, number);
        if (s.drag < 0) line1[33] = '-';
        std::snprintf(number, sizeof number, "%.9f", std::fabs(s.drag));
        // Skipping the leading 0 puts the point in column 34, where the check wants it: 0.00001234
        // prints as "0.000012340" and is stored as ".00001234".
        put_columns(line1, 34, 42, number + 1);
        // take_elements does not read these two fields, so there is no value to write back and
        // they go out as zero.
        put_columns(line1, 45, 51, "00000-0");
        put_columns(line1, 54, 60, "00000-0");
        line1[62] = '0';
        put_checksum(line1);

        char line2[TLE_LINE_LEN + 1];
        std::memset(line2, ' ', TLE_LINE_LEN);
        line2[0] = '2';
        std::snprintf(number, sizeof number, "%05ld", static_cast<long>(s.catnum));
        put_columns(line2, 2, 6, number);
        // Nine characters from column 7 put the point at 11: 51.64 prints as "  51.6400", which
        // also leaves the separator at column 7 blank.
        std::snprintf(number, sizeof number, "%9.4f", s.incl);
        put_columns(line2, 7, 15, number);
        std::snprintf(number, sizeof number, "%9.4f", s.raan);
        put_columns(line2, 16, 24, number);
        // The "0." is skipped because the format implies it: 0.0012345 leaves the digits 0012345
        // in columns 26 to 32, the rest being cut, not rounded.
        std::snprintf(number, sizeof number, "%13.12f", s.eccn);
        put_columns(line2, 26, 32, number + 2);
        std::snprintf(number, sizeof number, "%9.4f", s.argper);
        put_columns(line2, 33, 41, number);
        // The text is one character longer than the field, so its last decimal is cut: "325.02880"
        // is stored as "325.0288", with the point at 46.
        std::snprintf(number, sizeof number, "%9.5f", s.meanan);
        put_columns(line2, 43, 50, number);
        std::snprintf(number, sizeof number, "%12.9f", s.meanmo);
        put_columns(line2, 52, 62, number);
        std::snprintf(number, sizeof number, "%5ld", static_cast<long>(s.orbitnum));
        put_columns(line2, 63, 67, number);
        put_checksum(line2);

        text += std::string(line1) + "\n" + line2 + "\n";
    }
    return text;
}

// A search that stopped at its bounds, or on elements that give no finite
// position, finds nothing.
bool search_may_go_on(double start, int steps) {
    // The horizon limits the distance in days in both directions, since a search may also step
    // back. A height of zero or less ends it too, because the step sizes take the square root of
    // `ak`.
    return steps < SEARCH_MAX_STEPS && std::fabs(st().daynum - start) <= SEARCH_HORIZON &&
           std::isfinite(st().elevation) && std::isfinite(st().ak) && st().ak > 0;
}

}  // namespace

predict_state_t& predict_state() {
    return st();
}

// ---- time ---------------------------------------------------------------------

int64_t my_rint(double x) {
    // Elements that give no finite position must not make the conversion
    // undefined: NaN gives 0, values beyond the range its limit.
    constexpr double LIMIT = 9.2e18;
    if (std::isnan(x)) return 0;
    if (x >= LIMIT) return static_cast<int64_t>(LIMIT);
    if (x <= -LIMIT) return -static_cast<int64_t>(LIMIT);
    // The cast drops the fraction, so half is added away from zero first: 2.5 gives 3 and -2.5
    // gives -3.
    return static_cast<int64_t>(x < 0 ? x - 0.5 : x + 0.5);
}

int64_t Daynum2Time(double d) {
    return my_rint((d + static_cast<double>(DAYNUM_OFFSET)) * SECONDS_PER_DAY);
}

double Time2Daynum(int64_t t) {
    return static_cast<double>(t) / static_cast<double>(SECONDS_PER_DAY) -
           static_cast<double>(DAYNUM_OFFSET);
}

double CurrentDaynum() {
    return Time2Daynum(static_cast<int64_t>(calendar_time()));
}

// Day number of day 0 of a two-digit year, so that adding a day of the year (1 = 1 January) gives
// the date. Year 80 gives 0; year 24 gives y = 123 and 15705 - 1 + 1 + 366 = 16071.
int64_t DayNumYear(int year) {
    double y = year - 1;
    // y is the year before, hence the pivot less one: 79 (from year 80) stays, while 78 (from year
    // 79) becomes 178.
    if (y < CENTURY_PIVOT - 1) y += 100;
    return static_cast<int64_t>(std::floor(365.25 * (y - 80)) - std::floor(y / 100) +
                                std::floor(y / 400 + 0.75) + 366);
}

// ---- database -----------------------------------------------------------------

const char* SubString(const char* text, int start, int end) {
    // Overwritten by each call, so a result must be used or copied before the next one. Blanks are
    // dropped wherever they stand; a start beyond the text gives an empty string, while nullptr
    // comes back only for a null text or an impossible range.
    static char buffer[LINE_LIMIT + 2];
    if (end < start || text == nullptr || start < 0) return nullptr;
    size_t n = 0;
    size_t length = std::strlen(text);
    for (int i = start; i <= end && static_cast<size_t>(i) < length && n < sizeof buffer - 1; ++i) {
        char c = text[i];
        if (!is_blank_or_control(c)) buffer[n++] = c;
    }
    buffer[n] = '\0';
    return buffer;
}

// Returns the first reason found, or nullptr for a valid pair. The length tests must stay first,
// because the tests after them index columns up to 68 directly. Neither line may be null.
const char* kep_check_reason(const char* line1, const char* line2) {
    if (std::strlen(line1) < static_cast<size_t>(TLE_LINE_LEN)) return "line 1 too short";
    if (std::strlen(line2) < static_cast<size_t>(TLE_LINE_LEN)) return "line 2 too short";
    if (!is_ascii_digit(line1[68]) || !is_ascii_digit(line2[68])) return "no checksum digit";
    if (line_sum(line1) != val.v[static_cast<unsigned char>(line1[68])])
        return "checksum of line 1";
    if (line_sum(line2) != val.v[static_cast<unsigned char>(line2[68])])
        return "checksum of line 2";
    if (line1[0] != '1' || line1[7] != 'U' || line1[23] != '.' || line1[34] != '.')
        return "fields of line 1";
    for (int column : {1, 8, 17, 32, 43, 52, 61, 63})
        if (line1[column] != ' ') return "fields of line 1";
    if (line2[0] != '2') return "fields of line 2";
    for (int column : {11, 20, 37, 46, 54})
        if (line2[column] != '.') return "fields of line 2";
    for (int column : {1, 7, 16, 25, 33, 42, 51})
        if (line2[column] != ' ') return "fields of line 2";
    if (std::strncmp(line1 + 2, line2 + 2, 5) != 0) return "catalogue numbers differ";
    if (!is_ascii_digit(line1[18]) || !is_ascii_digit(line1[19])) return "epoch year";
    if (!is_ascii_digit(line2[31]) || !is_ascii_digit(line2[32])) return "eccentricity";
    // A mean motion of 0 has no orbit size; everything after it would be NaN.
    if (!(read_real(SubString(line2, 52, 62)) > 0.0)) return "mean motion";
    return nullptr;
}

int KepCheck(const char* line1, const char* line2) {
    return kep_check_reason(line1, line2) == nullptr ? 1 : 0;
}

// Reads sets strictly three lines at a time, up to MAX_SATS accepted ones. If the file cannot be
// opened it returns 0 and the entries loaded before stay as they were; a file without one valid
// set still returns 1, with numsats 0.
int ReadDataFiles() {
    FILE* file = std::fopen(st().tlefile.c_str(), "r");
    if (file == nullptr) return 0;
    int count = 0;
    int linecount = 0;
    std::string name, line1, line2;
    while (count < MAX_SATS) {
        if (!read_line(file, &name)) break;
        bool whole = read_line(file, &line1) && read_line(file, &line2);
        linecount += 3;
        if (!whole) {
            say("Satellite database %s: incomplete element set \"%s\" at its end ignored.\r\n",
                st().tlefile.c_str(), name.c_str());
            break;
        }
        // linecount already includes this set: after the third set it is 9, and 9 - 2 names the
        // set's first line, 7.
        if (const char* reason = kep_check_reason(line1.c_str(), line2.c_str())) {
            say("Satellite database %s: element set \"%s\" at line %d rejected (%s).\r\n",
                st().tlefile.c_str(), name.c_str(), linecount - 2, reason);
            continue;
        }
        sat_t& s = st().sat[count++];
        // Clears what an earlier load left in this slot.
        s = sat_t{};
        take_name_line(&s, name);
        take_elements(&s, line1.c_str(), line2.c_str());
    }
    std::fclose(file);
    st().numsats = count;
    return 1;
}

int convert_qth_data() {
    qth_t& q = st().qth;
    copy_field(q.callsign, sizeof q.callsign, digi_digi_call);
    q.stnlat = digi_pos.lat / static_cast<double>(HMIN_PER_DEGREE);
    // The prediction counts longitude positive to the west: PreCalc negates it again for the
    // station vector, and Calc gives ssplong the same way.
    q.stnlong = -(digi_pos.lon / static_cast<double>(HMIN_PER_DEGREE));
    q.stnalt = digi_altitude;
    return 1;
}

// A missing database is reported, but the station data are set by then. SAT_INIT_OK says only that
// the file was opened, not that it held a usable set.
int sat_init() {
    if (convert_qth_data() != 1) return SAT_INIT_QTH_FAILED;
    st().tlefile = digi_sat_file;
    st().object_format = digi_sat_obj_format;
    return ReadDataFiles() == 1 ? SAT_INIT_OK : SAT_INIT_NO_DATABASE;
}

// Upper-cases the caller's text in place, so it must be writable. The match is exact and of full
// length; of entries with the same designator the first wins.
int get_sat_index(char* satellite) {
    if (satellite == nullptr) return -1;
    for (char* c = satellite; *c != '\0'; ++c) *c = ascii_upper(*c);
    if (std::strlen(satellite) != static_cast<size_t>(DES_LEN)) return -1;
    for (int i = 0; i < st().numsats; ++i)
        if (std::strcmp(st().sat[i].amsat_des, satellite) == 0) return i;
    return -1;
}

const char* get_amsat_des_at_index(int index) {
    if (index < 0 || index >= st().numsats) return nullptr;
    return st().sat[index].amsat_des;
}

// ---- prediction ---------------------------------------------------------------

double PreCalc(double dn) {
    const sat_t& s = st().sat[st().indx];
    prepared_s& p = pre();
    p.epoch = static_cast<double>(DayNumYear(s.year)) + s.refepoch;
    p.age = dn - p.epoch;
    // Day 0 of the epoch year, by the same century rule as the epoch.
    double t1 = full_year(s.year) - 1900 - 1;
    // Same day as DayNumYear gives for the epoch year: for year 24, t1 is 123 and the sum is 366 +
    // 15705 - 1 + 1 = 16071.
    p.df =
        366 + std::floor(365.25 * (t1 - 80)) - std::floor(t1 / 100) + std::floor(t1 / 400 + 0.75);
    // Centuries since 1900, from which G follows as the sidereal time at Greenwich in hours at the
    // start of that day; `se` is the same in turns, less one whole turn per year.
    double T = (p.df + 29218.5) / 36525;
    double G = 6.6460656 + T * (2400.051262 + T * 2.581e-5);
    p.se = G / 24 - (t1 + 1);
    // Calc multiplies n0 by the age, so drag acts with the square of the age. n0 is fixed for the
    // date given here and is not renewed while a search moves daynum.
    p.n0 = s.meanmo + p.age * s.drag;
    // Kepler's third law with the period in minutes, result in km: 16 revolutions a day is 90
    // minutes and about 6650 km from the Earth's centre.
    p.sma = 331.25 * std::pow(1440 / p.n0, 2.0 / 3.0);
    p.e2 = 1 - s.eccn * s.eccn;
    p.e1 = std::sqrt(p.e2);
    p.k2 = 9.95 * std::pow(R0 / p.sma, 3.5) / (p.e2 * p.e2);
    p.s1 = std::sin(s.incl * deg2rad);
    p.c1 = std::cos(s.incl * deg2rad);
    const qth_t& q = st().qth;
    double phi = q.stnlat * deg2rad;
    p.s9 = std::sin(phi);
    p.c9 = std::cos(phi);
    p.s8 = std::sin(-q.stnlong * deg2rad);
    p.c8 = std::cos(q.stnlong * deg2rad);
    // Distance of the station from the Earth's centre in km; flattening takes it from R0 at the
    // equator to R0 * (1 - FF) at the poles. The altitude comes in metres.
    double r9 = R0 * (1 + (FF / 2) * (std::cos(2 * phi) - 1)) + q.stnalt / 1000.0;
    // The position needs the geocentric latitude, while s9 and c9 keep the geographic one, which
    // sets the direction of the local vertical.
    double geocentric = std::atan((1 - FF) * (1 - FF) * p.s9 / p.c9);
    p.z9 = r9 * std::sin(geocentric);
    p.x9 = r9 * std::cos(geocentric) * p.c8;
    p.y9 = r9 * std::cos(geocentric) * p.s8;
    return dn;
}

// Computes the position of entry indx at daynum, as seen from the station, from what PreCalc
// prepared. It changes neither daynum nor the elements, so a search can call it repeatedly.
void Calc() {
    predict_state_t& g = st();
    const sat_t& s = g.sat[g.indx];
    prepared_s& p = pre();
    p.age = g.daynum - p.epoch;
    double node = (s.raan - p.age * p.k2 * p.c1) * deg2rad;
    double perigee = (s.argper + p.age * p.k2 * (2.5 * p.c1 * p.c1 - 0.5)) * deg2rad;
    double s0 = std::sin(node), c0 = std::cos(node);
    double s2 = std::sin(perigee), c2 = std::cos(perigee);
    // Unit vectors in the plane of the orbit: p points to the perigee, q a quarter turn ahead in
    // the direction of motion.
    double px = c2 * c0 - s2 * s0 * p.c1, py = c2 * s0 + s2 * c0 * p.c1, pz = s2 * p.s1;
    double qx = -s2 * c0 - c2 * s0 * p.c1, qy = -s2 * s0 + c2 * c0 * p.c1, qz = c2 * p.s1;

    // Only the fraction of a revolution matters for the position; the floor below removes the
    // whole orbits.
    double revolutions = s.meanan / 360 + s.orbitnum + p.n0 * p.age;
    double M = (revolutions - std::floor(revolutions)) * TP;
    double E = M + s.eccn * (std::sin(M) + 0.5 * s.eccn * std::sin(2 * M));
    double s3 = 0, c3 = 0, r3 = 0;
    // Newton's method on Kepler's equation: m5 is the remaining error in radians and r3 the slope.
    for (int pass = 0; pass < KEPLER_MAX_PASSES; ++pass) {
        s3 = std::sin(E);
        c3 = std::cos(E);
        r3 = 1 - s.eccn * c3;
        double m5 = (E - s.eccn * s3) - M;
        E -= m5 / r3;
        // Written as a negation so that NaN also ends the loop, at once instead of after all
        // passes.
        if (!(std::fabs(m5) >= KEPLER_TOLERANCE)) break;
    }

    double x0 = p.sma * (c3 - s.eccn);
    double y0 = p.sma * p.e1 * s3;
    double r = p.sma * r3;
    double x1 = x0 * px + y0 * qx, y1 = x0 * py + y0 * qy, z1 = x0 * pz + y0 * qz;

    // Turns of the Earth since the start of the epoch year. Rotating by this angle takes the
    // position from fixed space to axes that turn with the Earth, in which the station stands
    // still.
    double turns = (g.daynum - p.df) * SIDEREAL_RATE + p.se;
    double theta = (turns - std::floor(turns)) * TP;
    double x = x1 * std::cos(theta) + y1 * std::sin(theta);
    double y = -x1 * std::sin(theta) + y1 * std::cos(theta);
    double z = z1;

    double x5 = x - p.x9, y5 = y - p.y9, z5 = z - p.z9;
    // Still the square of the distance here, and it stays so in the state; rk receives the
    // distance itself in km.
    g.range = x5 * x5 + y5 * y5 + z5 * z5;
    double up = x5 * p.c8 * p.c9 + y5 * p.s8 * p.c9 + z5 * p.s9;
    double north = -x5 * p.c8 * p.s9 - y5 * p.s8 * p.s9 + z5 * p.c9;
    double east = y5 * p.c8 - x5 * p.s8;

    g.ak = r - R0;
    g.elevation = std::atan(up / std::sqrt(g.range - up * up)) / deg2rad;
    // atan covers only -90 to 90, so the signs pick the quadrant: north -1 and east 1 give -45,
    // then 135 degrees.
    g.azimuth = std::atan(east / north) / deg2rad;
    if (north < 0) g.azimuth += 180;
    if (g.azimuth < 0) g.azimuth += 360;
    g.rk = std::sqrt(g.range);
    g.ssplat = std::atan(z / std::sqrt(r * r - z * z)) / deg2rad;
    g.ssplong = -std::atan(y / x) / deg2rad;
    if (x < 0) g.ssplong += 180;
    if (g.ssplong < 0) g.ssplong += 360;
}

// Adds the highest latitude the orbit reaches to the radius of the area seen from apogee, and
// compares with the station's latitude. An inclination of 98 counts as 82; an apogee one Earth
// radius up sees 60 degrees around.
int AosHappens(int x) {
    const sat_t& s = st().sat[x];
    double lin = s.incl >= 90 ? 180 - s.incl : s.incl;
    double a = 331.25 * std::pow(1440 / s.meanmo, 2.0 / 3.0);
    double apogee = a * (1 + s.eccn) - R0;
    return std::acos(R0 / (apogee + R0)) + lin * deg2rad > std::fabs(st().qth.stnlat * deg2rad) ? 1
                                                                                                : 0;
}

// Extrapolates the drag to the re-entry mean motion: one revolution a day short of it with drag
// 0.001 gives 1 / 0.01 = 100 days after the epoch. It compares with st().daynum, which must be set
// first; zero drag returns before the division.
int Decayed(int x) {
    const sat_t& s = st().sat[x];
    if (s.drag == 0) return 0;
    double end = static_cast<double>(DayNumYear(s.year)) + s.refepoch +
                 (DECAY_MEAN_MOTION - s.meanmo) / (10 * std::fabs(s.drag));
    return end < st().daynum ? 1 : 0;
}

int Geostationary(int x) {
    return std::fabs(st().sat[x].meanmo - GEO_MEAN_MOTION) < GEO_TOLERANCE ? 1 : 0;
}

int sat_searchable(int x) {
    return AosHappens(x) == 1 && Geostationary(x) == 0 && Decayed(x) == 0 ? 1 : 0;
}

// Searches from daynum, after PreCalc, and leaves daynum where it stopped; 0 means nothing found.
// If the satellite is already up the steps go backwards, so the result is the rise of the pass in
// progress.
double FindAOS() {
    predict_state_t& g = st();
    g.aostime = 0;
    if (sat_searchable(g.indx) == 0) return 0;
    double start = g.daynum;
    Calc();
    for (int steps = 0; g.aostime == 0 && search_may_go_on(start, steps); ++steps) {
        // At elevation -10 and height 840 km the step is 0.00035 * (10 * 0.56 + 2) = 0.00266 days,
        // nearly 4 minutes.
        if (g.elevation < -1.0) {
            // Far below: large steps forward, shorter as it nears the horizon.
            g.daynum -= 0.00035 * (g.elevation * (g.ak / 8400 + 0.46) - 2.0);
        } else if (std::fabs(g.elevation) < AOS_ELEVATION) {
            g.aostime = g.daynum;
            break;
        } else {
            // The sign of the elevation sets the direction: at +5 degrees and 900 km this goes
            // back 5 * 30 / 530000 days, about 24 seconds.
            g.daynum -= g.elevation * std::sqrt(g.ak) / 530000;
        }
        Calc();
    }
    return g.aostime;
}

// Steps forward while the satellite is up and back while it is down, so it closes in on the
// setting from either side. Start it near the end of a pass, as FindLOS2 does.
double FindLOS() {
    predict_state_t& g = st();
    g.lostime = 0;
    if (sat_searchable(g.indx) == 0) return 0;
    double start = g.daynum;
    Calc();
    for (int steps = 0; search_may_go_on(start, steps); ++steps) {
        g.daynum += g.elevation * std::sqrt(g.ak) / 502500;
        Calc();
        if (std::fabs(g.elevation) < AOS_ELEVATION) {
            g.lostime = g.daynum;
            break;
        }
    }
    return g.lostime;
}

// Strides through the pass until the satellite is below the horizon, then lets FindLOS close in on
// the crossing. At 900 km and elevation 1 a stride is 30 / 25000 days, about 1.7 minutes. Returns
// 0 if the limits are reached first.
double FindLOS2() {
    predict_state_t& g = st();
    double start = g.daynum;
    Calc();
    int steps = 0;
    do {
        if (!search_may_go_on(start, steps++)) {
            g.lostime = 0;
            return 0;
        }
        g.daynum += std::cos((g.elevation - 1) * deg2rad) * std::sqrt(g.ak) / 25000;
        Calc();
    } while (g.elevation >= 0);
    return FindLOS();
}

double NextAOS() {
    predict_state_t& g = st();
    g.aostime = 0;
    if (sat_searchable(g.indx) == 0) return 0;
    double los = FindLOS2();
    if (los == 0) return 0;
    // The gap takes the start below the horizon; right at the setting FindAOS could stop at once
    // or step back into the pass just ended.
    g.daynum = los + NEXT_AOS_GAP;
    return FindAOS();
}

// Upper-cases `satellite` and writes *nextaos_l only when it returns AOS_FOUND. With `next` 1 it
// looks beyond the present pass. The shared state is left on this satellite.
int get_aos(char* satellite, int64_t* nextaos_l, int next) {
    int x = get_sat_index(satellite);
    if (x < 0) return AOS_NOT_IN_DATABASE;
    predict_state_t& g = st();
    g.indx = x;
    // Must come before sat_searchable, since Decayed compares with daynum.
    g.daynum = PreCalc(CurrentDaynum());
    if (sat_searchable(x) == 0)
        return AosHappens(x) == 0 || Decayed(x) == 1 ? AOS_NEVER_VISIBLE : AOS_GEOSTATIONARY;
    double aos = next == 1 ? NextAOS() : FindAOS();
    if (aos == 0) {
        vsay("\r\n===========\r\nSat: no pass of %s found within %d days.\r\n", g.sat[x].amsat_des,
             static_cast<int>(SEARCH_HORIZON));
        return AOS_NO_PASS;
    }
    g.daynum = aos;
    *nextaos_l = Daynum2Time(aos);
    return AOS_FOUND;
}

// Samples the satellite selected by indx half an hour before and after now, and is 1 if it is up
// at either. PreCalc runs for both dates, and daynum is left at the later one.
int long_pass() {
    predict_state_t& g = st();
    double now = CurrentDaynum();
    g.daynum = PreCalc(now - LONG_PASS_SPAN);
    Calc();
    double before = g.elevation;
    g.daynum = PreCalc(now + LONG_PASS_SPAN);
    Calc();
    return before > 0 || g.elevation > 0 ? 1 : 0;
}

// Corrects both frequency texts in place for the range rate since old_clock. `old_range` is in
// metres, and rk must already be the range at `dayn`. Receding at 7000 m/s gives -10 kHz on 435
// MHz: the downlink is lowered by 10 and the uplink raised by 10.
void doppler(double dayn, int64_t old_clock, int64_t old_range, char* uplink, char* downlink) {
    int64_t dt = Daynum2Time(dayn) - old_clock;
    if (dt == 0) return;  // no time passed: no range rate
    double dp = st().rk * 1000 - static_cast<double>(old_range);
    double fraction = -(dp / static_cast<double>(dt)) / SPEED_OF_LIGHT;
    if (!std::isfinite(fraction)) return;
    int64_t doppler146 = my_rint(fraction * BAND_2M / 1000);
    int64_t doppler435 = my_rint(fraction * BAND_70CM / 1000);
    auto correct = [&](char* text, int sign) {
        int64_t khz = my_rint(read_real(text) * 1000);
        // The first digit picks the band, 1 for 2 m and 4 for 70 cm; other frequencies get no
        // shift.
        if (text[0] == '1') khz += sign * doppler146;
        if (text[0] == '4') khz += sign * doppler435;
        // Exactly six digits are needed to split the text below: 435070 becomes "435.070". An
        // empty text reads as 0 and is left alone here.
        if (text[0] == '0' || khz < KHZ_MIN || khz > KHZ_MAX) return;
        char digits[16];
        std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(khz));
        std::snprintf(text, FREQ_SIZE, "%.3s.%.3s", digits, digits + 3);
    };
    correct(uplink, -1);
    correct(downlink, +1);
}

// ---- database update ----------------------------------------------------------

int SaveTLE() {
    const std::string& path = st().tlefile;
    const int error_number = replace_file(path, database_text(), nullptr);
    if (error_number != 0) {
        say("Unable to write satellite database %s: %s\r\n", path.c_str(),
            std::strerror(error_number));
        return 0;
    }
    return 1;
}

// Renews only entries already loaded, matched by catalogue number; name, frequencies and mode stay
// as they are. UPDATE_READ means the file was read, even if nothing in it was newer.
int AutoUpdate(const char* string) {
    if (string == nullptr || string[0] == '\0') return UPDATE_NO_NAME;
    // Opened without waiting, then examined: a pipe put there cannot hold
    // the station up, not even one that appears after a first look.
    struct stat status {};
    if (stat(string, &status) != 0) return UPDATE_NO_FILE;
    if (!S_ISREG(status.st_mode)) return UPDATE_BAD_NAME;
    int fd = open(string, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return UPDATE_NO_FILE;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return UPDATE_BAD_NAME;
    }
    // On success the stream owns the descriptor and fclose closes both; on failure it must still
    // be closed here.
    FILE* file = fdopen(fd, "r");
    if (file == nullptr) {
        close(fd);
        return UPDATE_NO_FILE;
    }

    bool updated = false;
    std::string name, line1, line2;
    bool whole = read_line(file, &name) && read_line(file, &line1) && read_line(file, &line2);
    while (whole) {
        if (KepCheck(line1.c_str(), line2.c_str()) == 1) {
            long catnum = read_integer(SubString(line1.c_str(), 2, 6));
            for (int i = 0; i < st().numsats; ++i) {
                sat_t& s = st().sat[i];
                if (s.catnum != catnum) continue;
                int year = static_cast<int>(read_integer(SubString(line1.c_str(), 18, 19)));
                double day = read_real(SubString(line1.c_str(), 20, 31));
                // An equal epoch also replaces, so a corrected set for the same moment is taken.
                if (compare_epoch(year, day) >= compare_epoch(s.year, s.refepoch)) {
                    updated = true;
                    take_elements(&s, line1.c_str(), line2.c_str());
                }
                break;
            }
            whole = read_line(file, &name) && read_line(file, &line1) && read_line(file, &line2);
        } else {
            // Out of step: slide on by one line.
            if (line1.rfind("1 ", 0) == 0 && line2.rfind("2 ", 0) == 0)
                vsay("\r\n===========\r\nSat: element set \"%s\" in %s rejected (%s).\r\n",
                     name.c_str(), string, kep_check_reason(line1.c_str(), line2.c_str()));
            name = line1;
            line1 = line2;
            whole = read_line(file, &line2);
        }
    }
    std::fclose(file);
    // Written once, after all sets. If that fails, the entries in memory keep the new elements.
    if (updated && SaveTLE() == 0) return UPDATE_NOT_SAVED;
    return UPDATE_READ;
}

// Forgets station, file name and entries as well, so sat_init has to run again before a
// prediction.
void predict_reset() {
    module().state = predict_state_t{};
    module().p = prepared_s{};
}

}  // namespace korvante

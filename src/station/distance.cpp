/*
 * Extracts positions from the information fields of frames, computes distance and bearing between
 * two positions, and formats a position as text. Positions are signed counts of hundredths of an
 * arc minute, north and east positive. dist_aprs2position picks a decoder by the first character;
 * plain, NMEA and Mic-E forms are all brought to the same degree-and-minute text and end in
 * dist_ascii2long, while compressed and grid forms are computed directly. Decoders return 0 on
 * failure, and the latitude may have been stored by then, so the result counts only after a 1.
 * Nothing is kept between calls.
 */
#include "station/distance.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace korvante {
namespace {

constexpr double PI = 3.141592653589793;
// 180 degrees of 60 minutes of 100 hundredths: 180 * 60 * 100 = 1080000.
constexpr double HMIN_PER_HALF_CIRCLE = 1080000.0;  // 180 degrees

// One arc minute is one nautical mile; distances are in tenths of the unit.
constexpr double KM_PER_HMIN_TENTHS = 0.1852;
// One position unit is 0.01 nautical mile, about 0.0115 statute miles, which makes 0.115 tenths of
// a mile.
constexpr double MI_PER_HMIN_TENTHS = 0.115078;
constexpr double NM_PER_HMIN_TENTHS = 0.1;
constexpr double MIN_SIN_SPAN = 1e-7;       // below: bearing from the pole rule
constexpr double SAME_PLACE_TENTHS = 0.01;  // below: the two positions coincide

constexpr int BASE91 = 91;
constexpr unsigned char BASE91_FIRST = '!';
constexpr unsigned char BASE91_LAST = '{';
// The largest four-digit value, 91^4 - 1 = 68574960, spans about 180.02 degrees at this step,
// slightly more than the globe has, so the decoder needs its range test.
constexpr double COMPRESSED_LAT_STEP = 380926.0;  // base-91 units per degree
constexpr double COMPRESSED_LON_STEP = 190463.0;

constexpr int MICE_CALL_LEN = 6;
// M, N and O are absent, so a destination containing one of them is not taken as Mic-E.
constexpr std::string_view MICE_CALL_CHARS = "0123456789ABCDEFGHIJKLPQRSTUVWXYZ";
constexpr int MICE_OFFSET = 28;  // data bytes carry value + 28

// Maidenhead: one field is 20 x 10 degrees, one square 2 x 1, one subsquare
// 5 x 2.5 minutes; positions give the subsquare's centre.
constexpr int32_t GRID_FIELD_LON = 120000;
constexpr int32_t GRID_SQUARE_LON = 12000;
constexpr int32_t GRID_SUBSQUARE_LON = 500;
constexpr int32_t GRID_FIELD_LAT = 60000;
constexpr int32_t GRID_SQUARE_LAT = 6000;
constexpr int32_t GRID_SUBSQUARE_LAT = 250;
// Taking off half a subsquare less than the full 180 degrees moves the result from the subsquare's
// western edge to its centre; the latitude origin does the same from the southern edge.
constexpr int32_t GRID_LON_ORIGIN = MAX_LON - GRID_SUBSQUARE_LON / 2;  // 1079750
constexpr int32_t GRID_LAT_ORIGIN = MAX_LAT - GRID_SUBSQUARE_LAT / 2;  // 539875
constexpr int GRID_LEN = 8;

// Offsets in the information field.
constexpr int NO_TS_LAT = 1;  // !DDMM.mmN/DDDMM.mmE>
constexpr int NO_TS_LON = 10;
// Type, latitude, symbol table, longitude and symbol: 1 + 8 + 1 + 9 + 1 = 20. The timestamped form
// is 7 longer.
constexpr int NO_TS_MIN = 20;
constexpr int NO_TS_CLAT = 2;  // !/YYYYXXXX$csT
constexpr int NO_TS_CLON = 6;
constexpr int NO_TS_CMIN = 14;
constexpr int TS_LAT = 8;  // @DDHHMMzDDMM.mmN/DDDMM.mmE>
constexpr int TS_LON = 17;
constexpr int TS_MIN = 27;
constexpr int TS_CLAT = 9;  // @DDHHMMz/YYYYXXXX$csT
constexpr int TS_CLON = 13;
constexpr int TS_CMIN = 21;

constexpr int NMEA_LAT_DIGITS = LAT_TEXT_LEN - 1;
constexpr int NMEA_LON_DIGITS = LON_TEXT_LEN - 1;
constexpr int NMEA_CHECKSUM_LEN = 3;  // "*XX"

// Only the value's field is listed, since nmea_half expects the hemisphere letter in the field
// right after it.
struct nmea_sentence_s {
    std::string_view name;
    int lat_field;  // counted from 0 after the name
    int lon_field;
};
constexpr nmea_sentence_s NMEA_SENTENCES[] = {
    {"GPGGA", 1, 3},
    {"GPRMC", 2, 4},
    {"GPGLL", 0, 2},
};

// The information field as text: `size` bytes clamped to 0..MAX_DATA,
// cut at the first NUL, in a NUL-terminated copy.
struct info_text_s {
    char text[MAX_DATA + 1];
    int len;
};

// The size field is signed and comes with the frame, so it is forced into the buffer's range
// before it serves as a length.
int clamped_size(const uidata_t* uidata_p) {
    int size = uidata_p->size;
    if (size < 0) return 0;
    if (size > MAX_DATA) return MAX_DATA;
    return size;
}

void read_info(const uidata_t* uidata_p, info_text_s* info_p) {
    const int size = clamped_size(uidata_p);
    // The search is limited to the clamped size, so stale bytes behind the frame's end cannot
    // count. A NUL inside the data shortens the text.
    const void* nul = std::memchr(uidata_p->data, '\0', static_cast<size_t>(size));
    info_p->len = nul ? static_cast<int>(static_cast<const char*>(nul) - uidata_p->data) : size;
    std::memcpy(info_p->text, uidata_p->data, static_cast<size_t>(info_p->len));
    info_p->text[info_p->len] = '\0';
}

std::string_view destination(const uidata_t* uidata_p) {
    // Bounded, so a call that fills the whole field without a NUL is still read correctly.
    return {uidata_p->destination, strnlen(uidata_p->destination, CALL_SIZE)};
}

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

// `len` characters from `src` into a NUL-terminated `out`.
void copy_piece(const char* src, int len, char* out) {
    std::memcpy(out, src, static_cast<size_t>(len));
    out[len] = '\0';
}

// Uncompressed halves at the given offsets of a text long enough for both.
int decode_uncompressed(const char* text, int lat_at, int lon_at, position_t* pos_p) {
    char lat[LAT_TEXT_SIZE];
    char lon[LON_TEXT_SIZE];
    // The pieces are cut to their exact length because dist_ascii2long tells latitude from
    // longitude by length alone.
    copy_piece(text + lat_at, LAT_TEXT_LEN, lat);
    copy_piece(text + lon_at, LON_TEXT_LEN, lon);
    return dist_ascii2long(lat, &pos_p->lat) && dist_ascii2long(lon, &pos_p->lon);
}

int decode_compressed(const char* text, int lat_at, int lon_at, position_t* pos_p) {
    char lat[COMPRESSED_LEN + 1];
    char lon[COMPRESSED_LEN + 1];
    copy_piece(text + lat_at, COMPRESSED_LEN, lat);
    copy_piece(text + lon_at, COMPRESSED_LEN, lon);
    return dist_compressed2long(lat, &pos_p->lat, LAT) &&
           dist_compressed2long(lon, &pos_p->lon, LON);
}

// "*XX" after the sentence must be the XOR of the bytes between "$" and
// "*" in upper-case hex; a sentence without "*" is not checked.
bool nmea_checksum_ok(std::string_view text) {
    // The text starts with "$", so a star is at index 1 or later and the loop covers just the
    // bytes between the two marks.
    const size_t star = text.find('*');
    if (star == std::string_view::npos) return true;
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(text[i]);
    char expected[NMEA_CHECKSUM_LEN + 1];
    std::snprintf(expected, sizeof expected, "*%02X", sum);
    // Only three characters are compared, so a CR or other text behind the checksum does no harm,
    // while a checksum cut short fails.
    return text.substr(star, NMEA_CHECKSUM_LEN) == expected;
}

// Field `index` (from 0 after the name) of the sentence part before "*",
// or false when the sentence has too few commas.
bool nmea_field(std::string_view sentence, int index, std::string_view* field_p) {
    // Each round moves to the next comma. In "$GPGLL,4916.45,N" index 0 stays at the first comma
    // and yields "4916.45", index 1 yields "N". An empty field is still a success with an empty
    // view.
    size_t start = sentence.find(',');
    for (int i = 0; i < index && start != std::string_view::npos; ++i)
        start = sentence.find(',', start + 1);
    if (start == std::string_view::npos) return false;
    const std::string_view rest = sentence.substr(start + 1);
    *field_p = rest.substr(0, rest.find(','));
    return true;
}

// The field's first `digits` characters, blank-padded, then the first
// character of the following field (a blank when it is empty).
bool nmea_half(std::string_view sentence, int index, int digits, char* out) {
    std::string_view value;
    std::string_view hemisphere;
    if (!nmea_field(sentence, index, &value) || !nmea_field(sentence, index + 1, &hemisphere))
        return false;
    // Surplus decimals are cut, not rounded: "4807.038" with "N" becomes "4807.03N". A missing
    // hundredth turns into a blank, which dist_ascii2long reads as 5, but a blank hemisphere is
    // refused there.
    for (int i = 0; i < digits; ++i)
        out[i] = static_cast<size_t>(i) < value.size() ? value[static_cast<size_t>(i)] : ' ';
    out[digits] = hemisphere.empty() ? ' ' : hemisphere.front();
    out[digits + 1] = '\0';
    return true;
}

int decode_nmea(std::string_view text, position_t* pos_p) {
    if (!nmea_checksum_ok(text)) return 0;
    const std::string_view sentence = text.substr(0, text.find('*'));
    // Without a comma the count becomes huge and substr takes everything up to the end; such a
    // sentence then fails at the name or at its first field.
    const std::string_view name = sentence.substr(1, sentence.find(',') - 1);
    for (const nmea_sentence_s& kind : NMEA_SENTENCES) {
        if (name != kind.name) continue;
        char lat[LAT_TEXT_SIZE];
        char lon[LON_TEXT_SIZE];
        return nmea_half(sentence, kind.lat_field, NMEA_LAT_DIGITS, lat) &&
               nmea_half(sentence, kind.lon_field, NMEA_LON_DIGITS, lon) &&
               dist_ascii2long(lat, &pos_p->lat) && dist_ascii2long(lon, &pos_p->lon);
    }
    return 0;
}

// ! = / @ are decoded only for frames whose destination says APRS software.
bool aprs_destination(const uidata_t* uidata_p) {
    return destination(uidata_p).starts_with("AP");
}

int decode_mice(const uidata_t* uidata_p, position_t* pos_p) {
    // Going through text lets dist_ascii2long apply its limits, so digits that spell a latitude
    // beyond 90 degrees are refused here too.
    char lat[LAT_TEXT_SIZE];
    char lon[LON_TEXT_SIZE];
    return dist_mice2position(uidata_p, lat, lon) && dist_ascii2long(lat, &pos_p->lat) &&
           dist_ascii2long(lon, &pos_p->lon);
}

}  // namespace

int dist_aprs2position(const uidata_t* uidata_p, position_t* pos_p) {
    info_text_s info;
    read_info(uidata_p, &info);
    const char* text = info.text;
    const int len = info.len;
    if (len < MIN_POSITION_DATA) return 0;

    switch (text[0]) {
        case 0x1C:
        case 0x1D:
        case '\'':
        case '`':
            return decode_mice(uidata_p, pos_p);
        case '!':
        case '=':
            // A second "!" is not a digit, so without this test such a field would be tried as a
            // compressed position.
            if (!aprs_destination(uidata_p) || text[1] == '!') return 0;
            // A plain latitude starts with a digit, whereas the compressed form has its symbol
            // table character here. The minimum length is tested before any piece is copied.
            if (is_digit(text[1]))
                return len >= NO_TS_MIN && decode_uncompressed(text, NO_TS_LAT, NO_TS_LON, pos_p);
            return len >= NO_TS_CMIN && decode_compressed(text, NO_TS_CLAT, NO_TS_CLON, pos_p);
        case '/':
        case '@':
            if (!aprs_destination(uidata_p)) return 0;
            if (is_digit(text[TS_LAT]))
                return len >= TS_MIN && decode_uncompressed(text, TS_LAT, TS_LON, pos_p);
            return len >= TS_CMIN && decode_compressed(text, TS_CLAT, TS_CLON, pos_p);
        case '$':
            return decode_nmea(std::string_view(text, static_cast<size_t>(len)), pos_p);
        case '[':
            return dist_grid2pos(text, pos_p);
        default:
            return 0;
    }
}

int dist_ascii2long(const char* src, int32_t* pos) {
    // Bounded by the size of the longer form: anything longer counts as LON_TEXT_SIZE characters,
    // matches neither length and is refused.
    const size_t len = strnlen(src, LON_TEXT_SIZE);
    int degree_digits;
    int32_t limit;
    char positive;
    char negative;
    if (len == static_cast<size_t>(LAT_TEXT_LEN)) {
        degree_digits = 2;
        limit = MAX_LAT;
        positive = 'N';
        negative = 'S';
    } else if (len == static_cast<size_t>(LON_TEXT_LEN)) {
        degree_digits = 3;
        limit = MAX_LON;
        positive = 'E';
        negative = 'W';
    } else {
        return 0;
    }
    // Degree digits, two minute digits, ".", two hundredths, hemisphere.
    const int dot = degree_digits + 2;
    const char hemisphere = src[dot + 3];
    if (src[dot] != '.' || (hemisphere != positive && hemisphere != negative)) return 0;
    int32_t degrees = 0;
    int32_t minutes = 0;  // MMmm as one number
    for (int i = 0; i < dot + 3; ++i) {
        // Skipping the dot lets minutes and hundredths run together: "4807.03N" gives 48 degrees
        // and 703.
        if (i == dot) continue;
        const char ch = src[i];
        int digit;
        if (is_digit(ch))
            digit = ch - '0';
        else if (ch == ' ')
            digit = 5;  // ambiguity: the blank stands for any digit
        else
            return 0;
        if (i < degree_digits)
            degrees = degrees * 10 + digit;
        else
            minutes = minutes * 10 + digit;
    }
    // For "4807.03N" this is 48 * 6000 + 703 = 288703. The limit itself passes: "9000.00N" is
    // 540000, while "9000.01N" is refused.
    const int32_t value = degrees * HMIN_PER_DEGREE + minutes;
    if (value > limit) return 0;
    *pos = hemisphere == negative ? -value : value;
    return 1;
}

int dist_compressed2long(const char* src, int32_t* pos, latlon_t latlon) {
    if (strnlen(src, COMPRESSED_LEN + 1) != static_cast<size_t>(COMPRESSED_LEN)) return 0;
    int32_t v = 0;
    for (int i = 0; i < COMPRESSED_LEN; ++i) {
        const auto ch = static_cast<unsigned char>(src[i]);
        if (ch < BASE91_FIRST || ch > BASE91_LAST) return 0;
        // The most significant digit comes first, and four digits stay far below the 32-bit limit.
        // "5L!!" has the digits 20, 43, 0, 0, so v is 20 * 753571 + 43 * 8281 = 15427503; as a
        // latitude that is 90 - 40.5 = 49.5 degrees.
        v = v * BASE91 + (ch - BASE91_FIRST);
    }
    double degrees;
    if (latlon == LAT) {
        // Latitude counts down from the north pole, longitude up from 180 degrees west.
        degrees = 90.0 - v / COMPRESSED_LAT_STEP;
        if (degrees < -90.0 || degrees > 90.0) return 0;
    } else {
        degrees = -180.0 + v / COMPRESSED_LON_STEP;
        if (degrees < -180.0 || degrees > 180.0) return 0;
    }
    *pos = static_cast<int32_t>(degrees * HMIN_PER_DEGREE + 0.5);
    return 1;
}

char dist_mice_dest2digit(char ch) {
    if (is_digit(ch)) return ch;
    if (ch >= 'A' && ch <= 'J') return static_cast<char>('0' + (ch - 'A'));
    if (ch >= 'P' && ch <= 'Y') return static_cast<char>('0' + (ch - 'P'));
    // K, L and Z end here as blanks, the ambiguous digits that dist_ascii2long later reads as 5.
    return ' ';
}

int dist_mice2position(const uidata_t* uidata_p, char* lat_p, char* lon_p) {
    // A destination such as "URRT29" carries the six latitude digits and
    // three flags: character 4 north, 5 the 100-degree longitude offset,
    // 6 west.
    const std::string_view dest = destination(uidata_p);
    char call[MICE_CALL_LEN + 1] = {};
    // Runs one past the six digits so that the length can be judged below; a shorter destination
    // is filled with NULs, which the character test refuses.
    for (int i = 0; i <= MICE_CALL_LEN; ++i)
        call[i] = static_cast<size_t>(i) < dest.size() ? dest[static_cast<size_t>(i)] : '\0';
    for (int i = 0; i < MICE_CALL_LEN; ++i) {
        if (MICE_CALL_CHARS.find(call[i]) == std::string_view::npos) return 0;
        // The last three characters carry flags, and A to K are not valid among them.
        if (i >= 3 && call[i] >= 'A' && call[i] <= 'K') return 0;
    }
    // A seventh character is accepted only if it cannot belong to the call, such as the "-" before
    // an SSID.
    if (call[MICE_CALL_LEN] != '\0' &&
        MICE_CALL_CHARS.find(call[MICE_CALL_LEN]) != std::string_view::npos)
        return 0;
    // Within the accepted characters, P and above mean the flag is set; digits and L mean it is
    // not.
    const bool north = call[3] >= 'P';
    const bool offset = call[4] >= 'P';
    const bool west = call[5] >= 'P';

    // From the fifth digit on, the index moves by one to leave room for the dot: "URRT29" becomes
    // "5224.29N".
    for (int i = 0; i < MICE_CALL_LEN; ++i)
        lat_p[i < 4 ? i : i + 1] = dist_mice_dest2digit(call[i]);
    lat_p[4] = '.';
    lat_p[7] = north ? 'N' : 'S';
    lat_p[LAT_TEXT_LEN] = '\0';

    // Both output texts matter only when 1 is returned: the latitude is already written at this
    // point.
    if (clamped_size(uidata_p) < 4) return 0;
    // Unsigned, so that bytes from 0x80 up do not turn negative before the offset is taken off.
    const auto* data = reinterpret_cast<const unsigned char*>(uidata_p->data);
    int d = data[1] - MICE_OFFSET;
    int m = data[2] - MICE_OFFSET;
    const int h = data[3] - MICE_OFFSET;
    if (d < 10 || d > 99 || m < 10 || m > 69 || h < 0 || h > 99) return 0;
    char hundreds = offset ? '1' : '0';
    // With the offset, 90..99 stand for 0..9 degrees, 80..89 for 100..109 and 10..79 for 110..179.
    // A byte of 112 gives 84 and thus 104 degrees.
    if (offset) {
        if (d >= 90) {
            hundreds = '0';
            d -= 90;
        } else if (d >= 80) {
            d -= 80;
        }
    }
    // Minutes 0 to 9 arrive as 60 to 69, which keeps the data byte out of the control characters.
    if (m > 59) m -= 60;
    std::snprintf(lon_p, LON_TEXT_SIZE, "%c%02d%02d.%02d%c", hundreds, d, m, h, west ? 'W' : 'E');
    return 1;
}

int dist_grid2pos(const char* maid, position_t* pos_p) {
    // Makes sure that all eight characters exist before they are indexed; text after the "]" is
    // ignored.
    if (strnlen(maid, GRID_LEN) < static_cast<size_t>(GRID_LEN)) return 0;
    const auto in = [](char ch, char first, char last) { return ch >= first && ch <= last; };
    // Fields run from A to R (18 x 20 degrees of longitude, 18 x 10 of
    // latitude); an S field would lie beyond 180 or 90 degrees.
    if (maid[0] != '[' || !in(maid[1], 'A', 'R') || !in(maid[2], 'A', 'R') ||
        !in(maid[3], '0', '9') || !in(maid[4], '0', '9') || !in(maid[5], 'A', 'X') ||
        !in(maid[6], 'A', 'X') || maid[7] != ']')
        return 0;
    // For "[JO62QN]" the longitude is 9 * 120000 + 6 * 12000 + 16 * 500 - 1079750 = 80250, or 13
    // degrees 22.5 minutes east. The latitude works out likewise to 315375, or 52 degrees 33.75
    // minutes north.
    pos_p->lon = (maid[1] - 'A') * GRID_FIELD_LON + (maid[3] - '0') * GRID_SQUARE_LON +
                 (maid[5] - 'A') * GRID_SUBSQUARE_LON - GRID_LON_ORIGIN;
    pos_p->lat = (maid[2] - 'A') * GRID_FIELD_LAT + (maid[4] - '0') * GRID_SQUARE_LAT +
                 (maid[6] - 'A') * GRID_SUBSQUARE_LAT - GRID_LAT_ORIGIN;
    return 1;
}

int32_t dist_distance_and_bearing(const position_t* mypos_p, const position_t* otherpos_p,
                                  int* bearing_p, const char* metric) {
    const auto radians = [](int32_t value) { return value / HMIN_PER_HALF_CIRCLE * PI; };
    const double a = radians(mypos_p->lat);
    const double b = radians(otherpos_p->lat);
    const double l = radians(otherpos_p->lon) - radians(mypos_p->lon);

    // Spherical law of cosines. Rounding can push the result slightly past 1 for nearly equal
    // positions, where acos would return NaN, hence the clamp.
    double cos_d = std::sin(a) * std::sin(b) + std::cos(a) * std::cos(b) * std::cos(l);
    cos_d = std::fmin(1.0, std::fmax(-1.0, cos_d));
    const double d = std::acos(cos_d);

    // Kilometres serve for a null or unknown metric as well. One degree of latitude is 6000 units,
    // 6000 * 0.1852 = 1111.2, returned as 1111 tenths.
    double factor = KM_PER_HMIN_TENTHS;
    if (metric && std::strcmp(metric, "mi") == 0)
        factor = MI_PER_HMIN_TENTHS;
    else if (metric && std::strcmp(metric, "nm") == 0)
        factor = NM_PER_HMIN_TENTHS;
    const double distance = d * HMIN_PER_HALF_CIRCLE / PI * factor;

    // The divisor of the bearing formula; it vanishes at the poles, for equal positions and for
    // opposite ones, which the branches below catch.
    const double tmp = std::cos(a) * std::sin(d);
    double cos_c;
    if (tmp > MIN_SIN_SPAN)
        cos_c = (std::sin(b) - std::sin(a) * cos_d) / tmp;
    else if (distance < SAME_PLACE_TENTHS)
        cos_c = 1.0;
    else
        cos_c = a > 0 ? -1.0 : 1.0;  // standing at a pole: south or north
    cos_c = std::fmin(1.0, std::fmax(-1.0, cos_c));

    int bearing = static_cast<int>(std::acos(cos_c) * 180.0 / PI);
    // acos covers only 0 to 180 degrees, so a target to the west is mirrored. The sine, not the
    // plain difference, decides: from 179 E to 179 W the difference is -358 degrees, its sine is
    // positive, and the bearing stays easterly.
    if (std::sin(l) < 0) bearing = 360 - bearing;
    // A course just west of north truncates to 0 and is mirrored to 360, which must read as 0.
    if (bearing == 360) bearing = 0;
    if (bearing_p) *bearing_p = bearing;
    return static_cast<int32_t>(distance);
}

char* dist_pos2ascii(position_t pos, char* posstring) {
    // Widened to 64 bits so that even the smallest 32-bit value has a magnitude.
    const int64_t lat = std::llabs(pos.lat);
    const int64_t lon = std::llabs(pos.lon);
    // Reverses dist_ascii2long: 288703 gives 48 degrees, 703 / 100 = 7 minutes and 3 hundredths,
    // "4807.03N". Zero prints as N and E. The caller's buffer must hold POS_TEXT_SIZE characters.
    std::snprintf(posstring, POS_TEXT_SIZE, "%02d%02d.%02d%c %03d%02d.%02d%c",
                  static_cast<int>(lat / HMIN_PER_DEGREE),
                  static_cast<int>(lat % HMIN_PER_DEGREE / 100), static_cast<int>(lat % 100),
                  pos.lat < 0 ? 'S' : 'N', static_cast<int>(lon / HMIN_PER_DEGREE),
                  static_cast<int>(lon % HMIN_PER_DEGREE / 100), static_cast<int>(lon % 100),
                  pos.lon < 0 ? 'W' : 'E');
    return posstring;
}

}  // namespace korvante

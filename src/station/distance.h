// Position decoding and distance arithmetic.
//
// Turns the position a received APRS frame carries into one integer form,
// measures the great-circle distance and bearing between two positions and
// prints a position as text. Every function works on its arguments only:
// the module keeps no state and needs no reset.
//
// Positions are signed counts of hundredths of an arc minute (1/6000
// degree), north and east positive:
//     N0CALL>APZ001:!5230.50N/00455.00E>   lat 315050, lon 29500
//
// Formats understood in the information field (first byte):
//   0x1C 0x1D ' `   Mic-E (latitude in the destination call)
//   ! =             position without time stamp, uncompressed or compressed
//   / @             position with time stamp, uncompressed or compressed
//   $               NMEA sentence GPGGA, GPRMC or GPGLL
//   [               Maidenhead locator, e.g. "[JO22OI]"
//
// Reading the information field: only the first `size` bytes of `data` are
// ever looked at (`size` below 0 counts as 0, above MAX_DATA as MAX_DATA),
// and the field is read as text: it ends at `size` or at the first NUL
// byte, whichever comes first. Every length rule below counts that text.
// The destination is read up to its NUL or its CALL_SIZE bytes.
#pragma once

#include <cstdint>

#include "core/mac_if.h"

namespace korvante {

struct position_s {
    int32_t lat;  // -540000 .. 540000, north positive
    int32_t lon;  // -1080000 .. 1080000, east positive
};
using position_t = position_s;

// Selects which half a compressed value is.
enum latlon_t { LAT = 0, LON = 1 };

constexpr int32_t HMIN_PER_DEGREE = 6000;           // hundredths of a minute
constexpr int32_t MAX_LAT = 90 * HMIN_PER_DEGREE;   // 540000
constexpr int32_t MAX_LON = 180 * HMIN_PER_DEGREE;  // 1080000
constexpr int MIN_POSITION_DATA = 9;                // shortest field with a position
constexpr int LAT_TEXT_LEN = 8;                     // "DDMM.mmH"
constexpr int LON_TEXT_LEN = 9;                     // "DDDMM.mmH"
constexpr int LAT_TEXT_SIZE = LAT_TEXT_LEN + 1;     // with the NUL
constexpr int LON_TEXT_SIZE = LON_TEXT_LEN + 1;
constexpr int COMPRESSED_LEN = 4;  // one base-91 value
// dist_pos2ascii's text "DDMM.mmH DDDMM.mmH" is 18 characters for every
// position in range; the buffer also holds the text of any pair of int32
// values (up to six degree digits each) without cutting it.
constexpr int POS_TEXT_SIZE = 32;

// The frame's position, in any of the formats above, into *pos_p.
//   ! =  second byte a digit: "!DDMM.mmN/DDDMM.mmE>" (20 bytes at least),
//        else compressed "!/YYYYXXXX$csT" (14 at least)
//   / @  byte 8 a digit: "@DDHHMMzDDMM.mmN/DDDMM.mmE>" (27 at least), else
//        compressed "@DDHHMMz/YYYYXXXX$csT" (21 at least)
//   $    "*XX" after the sentence, when present, must be the XOR of the
//        bytes between "$" and "*" in upper-case hex; GPGGA takes fields 1
//        and 3 after the name, GPRMC 2 and 4, GPGLL 0 and 2, each cut to 7
//        (latitude) or 8 (longitude) characters, blank-padded, with the
//        first character of the next field as hemisphere
//   1  the frame carries a position in a known format; *pos_p filled
//   0  no position: fewer than MIN_POSITION_DATA bytes, an unknown first
//      byte, a destination not beginning with "AP" for ! = / @, a second
//      byte "!" after ! or =, a field too short for its format, a bad
//      checksum or an unknown NMEA sentence, or a half that does not decode
//      (*pos_p may then hold a half-written value)
int dist_aprs2position(const uidata_t* uidata_p, position_t* pos_p);

// One uncompressed half into *pos: a latitude of exactly LAT_TEXT_LEN
// characters "DDMM.mmN" / "DDMM.mmS" or a longitude of exactly LON_TEXT_LEN
// characters "DDDMM.mmE" / "DDDMM.mmW" (NUL-terminated). Digit places may
// hold blanks (position ambiguity), each read as the digit 5.
//   1  decoded: degrees * 6000 + minutes * 100 + hundredths, negative for
//      S and W
//   0  any other length or layout, or a value beyond 90 degrees of
//      latitude or 180 degrees of longitude (*pos unchanged)
int dist_ascii2long(const char* src, int32_t* pos);

// One compressed half: exactly COMPRESSED_LEN characters (NUL-terminated),
// each from "!" to "{", as base-91 digits; LAT gives 90 - v / 380926
// degrees, LON gives -180 + v / 190463 degrees; *pos = degrees * 6000 + 0.5,
// truncated toward zero.
//   1  decoded
//   0  wrong length, a character out of range, or degrees beyond +-90
//      (LAT) or +-180 (LON) (*pos unchanged)
int dist_compressed2long(const char* src, int32_t* pos, latlon_t latlon);

// One Mic-E destination character as a latitude digit: "0" to "9" stay,
// "A" to "J" and "P" to "Y" give "0" to "9", anything else a blank.
char dist_mice_dest2digit(char ch);

// The uncompressed latitude text (LAT_TEXT_SIZE bytes at lat_p, e.g.
// "5224.29N") and longitude text (LON_TEXT_SIZE bytes at lon_p, e.g.
// "01654.01E") of a Mic-E frame, from its destination and data bytes 1 to 3.
//   1  both texts written
//   0  the destination is not a six-character Mic-E call (characters 4 to 6
//      "A" to "K" included), fewer than 4 data bytes, or a degree, minute or
//      hundredths byte out of range (the texts may be half written)
int dist_mice2position(const uidata_t* uidata_p, char* lat_p, char* lon_p);

// A bracketed Maidenhead locator "[JO22OI]" (NUL-terminated text, at least
// 8 characters, more may follow) into the centre of its subsquare.
//   1  decoded (JO22OI: lat 314125, lon 31250)
//   0  not "[", two field letters "A" to "R", two digits, two subsquare
//      letters "A" to "X", "]" (*pos_p unchanged); letters are upper case
int dist_grid2pos(const char* maid, position_t* pos_p);

// Great-circle distance from *mypos_p to *otherpos_p in tenths of the unit
// named by `metric` ("km", "mi" or "nm"; any other text or nullptr counts as
// "km"), truncated toward zero; never negative. The initial bearing in
// whole degrees, 0 to 359 (0 for equal positions), goes to *bearing_p
// unless bearing_p is nullptr.
int32_t dist_distance_and_bearing(const position_t* mypos_p, const position_t* otherpos_p,
                                  int* bearing_p, const char* metric);

// The position as "%02d%02d.%02d%c %03d%02d.%02d%c" text, e.g.
// "5230.50N 00455.00E" (N for 0 latitude, E for 0 longitude), into
// posstring (POS_TEXT_SIZE bytes). Returns posstring.
char* dist_pos2ascii(position_t pos, char* posstring);

}  // namespace korvante

/*
 * Checks the position code in three ways: tables of hand-picked inputs with exact expected
 * results, sweeps over many values for range and round-trip properties, and a file of real packets
 * compared with the answers of other parsers. Positions are int32_t hundredths of a minute, south
 * and west negative, so a degree is 6000. For the real packets, `read_sample` loads the rows,
 * `decode` runs the decoder, `classify` derives the expected outcome from the row, and `meets`
 * compares the two. The packet tolerances are therefore only as good as the rules `classify`
 * restates, and the two have to change together.
 */
#include "station/distance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace korvante {
namespace {

using test::heard;
using test::KorvanteTest;

// Fixture for the tests that build their frames from monitor lines with `heard`; the tests that
// make records or call a half directly use plain TEST.
class DistanceTest : public KorvanteTest {};

// A record straight from bytes, for fields no monitor line can carry.
uidata_t record(const char* destination, std::string_view data, int size) {
    // Zeroing the whole record matters: strncpy below copies at most CALL_SIZE - 1 bytes, so the
    // last destination byte stays NUL however long the call is.
    uidata_t frame{};
    std::strncpy(frame.destination, destination, CALL_SIZE - 1);
    // The copy is clipped to the field, but `size` is stored as the caller gave it. That lets a
    // row pair 20 bytes of data with a size of -5, 0 or 30000 and see what the decoder does with
    // the mismatch.
    std::memcpy(frame.data, data.data(), std::min(data.size(), sizeof frame.data));
    frame.size = static_cast<int16_t>(size);
    return frame;
}

// ---- frames -----------------------------------------------------------------

TEST_F(DistanceTest, PositionsOfFramesInEveryFormat) {
    struct row {
        const char* legend;
        const char* frame;
        int ok;
        // Expected values in hundredths of a minute: 52 30.50 N is 52 * 6000 + 3050 = 315050. Rows
        // with `ok` 0 carry zeros as filler, which are not compared.
        int32_t lat;
        int32_t lon;
    };
    // Some results show a rule beyond the legend. In the Mic-E row the destination URRT29 reads
    // 5224.29, so 314429, and the bytes `,`, `R` and 0x1d less 28 give 16 degrees 54.01 minutes,
    // so 101401. NMEA minutes are cut to two decimals, not rounded: 5844.1957 W counts as 5844.19,
    // so -352419. A missing second decimal acts like an ambiguity blank and reads as 5: 4916.4
    // becomes 4916.45, so 295645.
    const row rows[] = {
        {"uncompressed", "N0CALL>APZ001:!5230.50N/00455.00E>", 1, 315050, 29500},
        {"uncompressed, messaging", "N0CALL>APZ001:=5230.50N/00455.00E>", 1, 315050, 29500},
        {"uncompressed, south-west", "N0CALL>APRS:!6028.51S/02505.68W#PHG7220", 1, -362851,
         -150568},
        {"destination not AP...", "N0CALL>BEACON:!5230.50N/00455.00E>", 0, 0, 0},
        {"AP not at the start", "N0CALL>BAPRS:!5230.50N/00455.00E>", 0, 0, 0},
        {"one ambiguity blank reads as 5", "N0CALL>APRS:!4903.5 N/07201.75W-", 1, 294355, -432175},
        {"four ambiguity blanks", "N0CALL>APRS:!60  .  S/025  .  W#", 1, -365555, -155555},
        {"!! is no position", "N0CALL>APRS:!!5230.50N/00455.00E>", 0, 0, 0},
        {"19 bytes: no symbol code", "N0CALL>APRS:!5230.50N/00455.00E", 0, 0, 0},
        {"bad hemisphere", "N0CALL>APRS:!5230.50X/00455.00E>", 0, 0, 0},
        {"latitude beyond 90 degrees", "N0CALL>APRS:!9339.00S/03756.40E&", 0, 0, 0},
        {"longitude beyond 180 degrees", "N0CALL>APRS:!5230.50N/18100.00E&", 0, 0, 0},
        {"time stamp zulu", "N0CALL>APMI04:@191803z4808.26N/01620.81E-Igate", 1, 288826, 98081},
        {"time stamp hms", "N0CALL>APOT02:/102033h4133.03NX09029.49Wv204/000", 1, 249303, -542949},
        {"time stamp, destination not AP", "N0CALL>ID:@191803z4808.26N/01620.81E-", 0, 0, 0},
        {"time stamp, 26 bytes", "N0CALL>APRS:@191803z4808.26N/01620.81E", 0, 0, 0},
        {"compressed", "N0CALL>APRS:=/5L!!<*e7>7P[", 1, 297000, -436499},
        {"compressed, 13 bytes", "N0CALL>APRS:=/5L!!<*e7>7P", 0, 0, 0},
        {"compressed, byte beyond {", "N0CALL>APRS:=/5L!|<*e7>7P[", 0, 0, 0},
        {"compressed, destination not AP", "N0CALL>WIDE:=/5L!!<*e7>7P[", 0, 0, 0},
        {"compressed, time stamp", "N0CALL>APRS:/100030h/5L!!<*e7k sT", 1, 297000, -436499},
        {"compressed, time stamp, 20 bytes", "N0CALL>APRS:@261000z/5L!!<*e7k s", 0, 0, 0},
        {"Mic-E", "SP3VN>URRT29:`,R<0x1d>l\"R[/`\"4k}", 1, 314429, 101401},
        {"Mic-E, old type byte", "OH2JCQ-9>VP1U88:'5'9\"^Rj/]\"4-}", 1, 361588, 151129},
        {"Mic-E, destination with SSID", "SP3VN>URRT29-2:`,R<0x1d>l\"R[/`\"4k}", 1, 314429, 101401},
        {"Mic-E, Z reads as an ambiguity blank", "N0CALL>T8RTWZ:`32Ol\"W>/`\"4<}", 1, 290475,
         -740251},
        {"Mic-E, L L read as two blanks", "N0CALL>U1PRLL-1:`*\\Fl\"Bk/]\"?l}", 1, 306255, 84442},
        {"Mic-E, five-character destination", "N0CALL>TTRW5:`aFo\"]|k/]\"4m}", 0, 0, 0},
        {"Mic-E, M is no Mic-E character", "N0CALL>M1PRSS-1:`*\\Fl\"Bk/]\"?l}", 0, 0, 0},
        {"Mic-E, A to K after the third character", "N0CALL>URRA29:`,R<0x1d>l\"R[/`\"4k}", 0, 0, 0},
        {"Mic-E, 8 bytes", "N0CALL>URRT29:`,R<0x1d>l\"R[", 0, 0, 0},
        {"NMEA GPRMC",
         "N0CALL>GPSMV:$GPRMC,184649,A,3832.7107,S,05844.1957,W,0.000,0.0,130909,4.5,W*62", 1,
         -231271, -352419},
        {"NMEA GPGGA",
         "N0CALL>APRS:$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,47.0,M,,*4F", 1, 288703,
         69100},
        {"NMEA GPGLL", "N0CALL>APRS:$GPGLL,4916.45,N,12311.12,W,225444,A*31", 1, 295645, -739112},
        {"NMEA without checksum", "N0CALL>APRS:$GPGLL,4916.45,N,12311.12,W,225444,A", 1, 295645,
         -739112},
        {"NMEA, CR LF after the checksum",
         "N0CALL>APRS:$GPGLL,4916.45,N,12311.12,W,225444,A*31<0x0d><0x0a>", 1, 295645, -739112},
        {"NMEA, wrong checksum", "N0CALL>APRS:$GPGLL,4916.45,N,12311.12,W,225444,A*32", 0, 0, 0},
        {"NMEA, lower-case checksum",
         "N0CALL>GPSMV:$GPRMC,212052,A,4609.1157,N,12258.8145,W,0.168,13.4,130909,17.9,E*6b", 0, 0,
         0},
        {"NMEA, same with upper-case checksum",
         "N0CALL>GPSMV:$GPRMC,212052,A,4609.1157,N,12258.8145,W,0.168,13.4,130909,17.9,E*6B", 1,
         276911, -737881},
        {"NMEA, checksum cut short", "N0CALL>APRS:$GPGLL,4916.45,N,12311.12,W,225444,A*3", 0, 0, 0},
        {"NMEA, short field padded with a blank",
         "N0CALL>APRS:$GPGLL,4916.4,N,12311.12,W,225444,A*04", 1, 295645, -739112},
        {"NMEA, other sentence", "N0CALL>APRS:$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48", 0, 0, 0},
        {"NMEA, too few commas", "N0CALL>APRS:$GPGLL,4916.45,N,12311.12*0A", 0, 0, 0},
        {"NMEA, no fix", "N0CALL>APRS:$GPRMC,123519,V,,,,,,,230394,,*33", 0, 0, 0},
        {"NMEA, letter in the latitude",
         "N0CALL>GPSLK:$GPRMC,145526,A,9049.0D78,N,18406.2617,W,180,27.9,121207,4.9,W*20", 0, 0, 0},
        {"bare locator, 8 bytes", "N0CALL>APRS:[JO22OI]", 0, 0, 0},
        {"locator and CR", "N0CALL>APRS:[JO22OI]<0x0d>", 1, 314125, 31250},
        {"locator and comment", "N0CALL>BEACON:[JO22OI] Delft", 1, 314125, 31250},
        {"locator in lower case", "N0CALL>APRS:[jo22oi]<0x0d>", 0, 0, 0},
        {"locator field S", "N0CALL>APRS:[SO22OI]<0x0d>", 0, 0, 0},
        {"object", "N0CALL>APRS:;LEADER   *092345z4903.50N/07201.75W>088/036", 0, 0, 0},
        {"item", "N0CALL>APRS:)TEST!4903.50N/07201.75W>", 0, 0, 0},
        {"status", "N0CALL>APRS:>5230.50N/00455.00E> status", 0, 0, 0},
    };
    for (const row& r : rows) {
        const uidata_t frame = heard(r.frame);
        position_t pos{};
        EXPECT_EQ(dist_aprs2position(&frame, &pos), r.ok) << r.legend;
        // A refused frame has no position to compare, so only the return value is tested here; the
        // tests of the halves check that outputs stay untouched.
        if (r.ok != 1) continue;
        EXPECT_EQ(pos.lat, r.lat) << r.legend;
        EXPECT_EQ(pos.lon, r.lon) << r.legend;
    }
}

// Only `size` bytes count, the field reads as text up to a NUL, and no
// size a record may hold makes the decoder read outside `data`.
TEST(DistanceFrames, ReadsOnlyTheInformationField) {
    // Exactly 20 bytes: type byte, 8 of latitude, symbol table, 9 of longitude, symbol code. A
    // size of 19 therefore loses just the symbol code, and the row must fail although that byte is
    // still present in `data`.
    const std::string position = "!5230.50N/00455.00E>";
    struct row {
        const char* legend;
        const char* destination;
        // A std::string, since some rows hold NUL bytes that a plain C string would end at.
        std::string data;
        int size;
        int ok;
    };
    // The literal with the inner NUL is written in two pieces because `\0` directly followed by
    // digits would be read as one longer octal escape. Rows with a NUL also pass an explicit
    // length, without which the std::string would stop at the NUL. The locator row has a size of 9
    // but only 8 bytes of text, so it fails like the bare 8-byte locator above.
    const row rows[] = {
        {"whole position", "APRS", position, 20, 1},
        {"one byte short: the rest lies beyond size", "APRS", position, 19, 0},
        {"size 0", "APRS", position, 0, 0},
        {"negative size", "APRS", position, -5, 0},
        {"size beyond the field", "APRS", position, 30000, 1},
        {"NUL inside the position", "APRS",
         std::string("!5230.50N/0\0"
                     "0455.00E>",
                     20),
         20, 0},
        {"NUL after the position", "APRS", position + std::string("\0x", 2), 22, 1},
        {"locator ending in NUL: 8 text bytes", "APRS", std::string("[JO22OI]\0", 9), 9, 0},
        {"Mic-E with 3 bytes", "URRT29", "`,R", 3, 0},
    };
    for (const row& r : rows) {
        const uidata_t frame = record(r.destination, r.data, r.size);
        position_t pos{};
        EXPECT_EQ(dist_aprs2position(&frame, &pos), r.ok) << r.legend;
        if (r.ok == 1) {
            // One value serves all accepted rows, as each of them starts with the same position
            // text.
            EXPECT_EQ(pos.lat, 315050) << r.legend;
        }
    }

    // Every byte of the field and of the destination in use, none a NUL.
    uidata_t full = test::broken_record();
    // Fills all CALL_SIZE bytes and overwrites the terminator, so code that treats the destination
    // as a C string would run on into the next field.
    std::memcpy(full.destination, "APRSAPRSAP", CALL_SIZE);
    position_t pos{};
    EXPECT_EQ(dist_aprs2position(&full, &pos), 0);
    // Only the first 8 bytes change and no NUL is added, so the text runs on past the closing
    // bracket and meets the 9-byte minimum.
    std::memcpy(full.data, "[JO22OI]", 8);
    EXPECT_EQ(dist_aprs2position(&full, &pos), 1) << "locator, then x to the end";
    EXPECT_EQ(pos.lat, 314125);
    // Turns the locator into a Mic-E field. Its longitude bytes J, O and 2 less 28 give 46, 51 and
    // 22, all within range, and URRT29 is a good destination, so the seventh character alone
    // causes the refusal. Compare URRT29-2 above, where a `-` follows and the frame decodes.
    full.data[0] = '`';
    std::memcpy(full.destination, "URRT29URRT", CALL_SIZE);
    EXPECT_EQ(dist_aprs2position(&full, &pos), 0) << "seventh destination character in the set";
}

// ---- the halves ---------------------------------------------------------------

TEST(DistanceHalves, Uncompressed) {
    struct row {
        const char* src;
        int ok;
        int32_t value;
    };
    // A blank reads as 5 in whichever digit it stands: `49  .  N` is taken as 4955.55, so 294000 +
    // 5555 = 299555. The limits themselves pass and one hundredth beyond them fails. Length and
    // hemisphere must fit each other, so an 8-character text ending in E and a 9-character one
    // ending in N are both refused, as is a lower-case hemisphere.
    const row rows[] = {
        {"4903.50N", 1, 294350},
        {"4903.50S", 1, -294350},
        {"07201.75W", 1, -432175},
        {"07201.75E", 1, 432175},
        {"0000.00N", 1, 0},
        {"0000.00S", 1, 0},
        {"9000.00S", 1, -540000},
        {"18000.00W", 1, -1080000},
        {"4903.5 N", 1, 294355},
        {"49  .  N", 1, 299555},
        {"    .  S", 1, -335555},
        {"0720 .  W", 1, -432555},
        {"9000.01N", 0, 0},
        {"18000.01E", 0, 0},
        {"9900.00N", 0, 0},
        {"4903.50E", 0, 0},
        {"07201.75N", 0, 0},
        {"4903,50N", 0, 0},
        {"490350N", 0, 0},
        {"4903.50NN", 0, 0},
        {"4903.5xN", 0, 0},
        {"-903.50N", 0, 0},
        {"", 0, 0},
        {"072011.75W", 0, 0},
        {"4903.50n", 0, 0},
    };
    for (const row& r : rows) {
        // 12345 is a marker that no row expects as a result. Finding it again after a refusal
        // proves that the function left the caller's value alone.
        int32_t value = 12345;
        EXPECT_EQ(dist_ascii2long(r.src, &value), r.ok) << '"' << r.src << '"';
        EXPECT_EQ(value, r.ok ? r.value : 12345) << '"' << r.src << '"';
    }
}

TEST(DistanceHalves, Compressed) {
    struct row {
        const char* src;
        latlon_t latlon;
        int ok;
        int32_t value;
    };
    // Four base-91 digits, each the character less 33, count down from 90 degrees for LAT and up
    // from -180 for LON. `{{!!` is 90, 90, 0, 0, or 68566680, which divided by 380926 is exactly
    // 180 degrees: latitude -90, then -540000 + 0.5 cut to -539999. Raising the last digit by one
    // passes the pole and is refused. The 0x80 row covers a byte that is negative where char is
    // signed.
    const row rows[] = {
        {"5L!!", LAT, 1, 297000},   // 49.5 degrees
        {"<*e7", LON, 1, -436499},  // -72.75 degrees: -436500 + 0.5, toward zero
        {"!!!!", LAT, 1, 540000},  {"{{!!", LAT, 1, -539999}, {"!!!!", LON, 1, -1079999},
        {"{{!!", LON, 1, 1080000}, {"{{!\"", LAT, 0, 0},      {"{{{{", LON, 0, 0},
        {"5L!", LAT, 0, 0},        {"5L!!!", LAT, 0, 0},      {"5L! ", LAT, 0, 0},
        {"5L!|", LAT, 0, 0},       {"\x80L!!", LAT, 0, 0},
    };
    for (const row& r : rows) {
        int32_t value = 12345;
        EXPECT_EQ(dist_compressed2long(r.src, &value, r.latlon), r.ok) << r.src;
        EXPECT_EQ(value, r.ok ? r.value : 12345) << r.src;
    }
}

TEST(DistanceHalves, MicEDestinationDigits) {
    // Position by position, `to` holds the answer for the character in `from`. 0-9, A-J and P-Y
    // each map to 0-9. The ambiguity characters K, L and Z give a blank, but so do M, N, O and
    // characters outside the set, so a blank does not tell the caller whether the character was
    // legal. That has to be checked separately, as the M1PRSS row above requires.
    const std::string_view from = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZa -\x80";
    const std::string_view to = "01234567890123456789     0123456789     ";
    // Stops the test if the two strings differ in length, before the loop could index past the end
    // of `to`.
    ASSERT_EQ(from.size(), to.size());
    for (size_t i = 0; i < from.size(); ++i)
        EXPECT_EQ(dist_mice_dest2digit(from[i]), to[i]) << "character " << from[i];
}

TEST_F(DistanceTest, MicETexts) {
    // Degree byte d + 28, minute byte m + 28, hundredths byte h + 28. The
    // fifth destination character P or later adds 100 degrees, the sixth
    // says west.
    struct row {
        const char* legend;
        const char* frame;
        int ok;
        // The texts keep ambiguity blanks as blanks; reading them as 5 is the later job of
        // `dist_ascii2long`. Refused rows hold null.
        const char* lat;
        const char* lon;
    };
    // In the first row `g`, `:` and `(` are 103, 58 and 40, so less 28 they give 75 degrees, 30
    // minutes and 12 hundredths. With the offset, `{` is 95 + 100 = 195, from which 190 is taken
    // to give 5, and `q` is 85 + 100 = 185, from which 80 is taken to give 105. The fourth
    // destination character decides the hemisphere: T means north, while 4 and L mean south.
    const row rows[] = {
        {"75 degrees", "N0CALL>URRT29:`g:(>/]", 1, "5224.29N", "07530.12E"},
        {"minutes 0 to 9 as 60 to 69", "N0CALL>URRT29:`g](>/]", 1, "5224.29N", "07505.12E"},
        {"hundredths 0", "N0CALL>URRT29:`g:<0x1c>>/]", 1, "5224.29N", "07530.00E"},
        {"offset: d 90 to 99 gives 0 to 9", "N0CALL>URRTR9:`{:(>/]", 1, "5224.29N", "00530.12E"},
        {"offset: d 80 to 89 gives 100 to 109", "N0CALL>URRTR9:`q:(>/]", 1, "5224.29N",
         "10530.12E"},
        {"offset: d 10 to 79 gives 110 to 179", "N0CALL>URRTRY:`N:(>/]", 1, "5224.29N",
         "15030.12W"},
        {"south", "N0CALL>URR429:`g:(>/]", 1, "5224.29S", "07530.12E"},
        {"L K Z as blanks", "N0CALL>KZ0LL2:`g:(>/]", 1, "  0 . 2S", "07530.12E"},
        {"degree byte below 10", "N0CALL>URRT29:`%:(>/]", 0, nullptr, nullptr},
        {"minute byte 70", "N0CALL>URRT29:`gb(>/]", 0, nullptr, nullptr},
        {"minute byte 9", "N0CALL>URRT29:`g%(>/]", 0, nullptr, nullptr},
        {"hundredths byte 100", "N0CALL>URRT29:`g:<0x80>>/]", 0, nullptr, nullptr},
        {"K in the sixth character", "N0CALL>URRT2K:`g:(>/]", 0, nullptr, nullptr},
    };
    for (const row& r : rows) {
        const uidata_t frame = heard(r.frame);
        char lat[LAT_TEXT_SIZE] = {};
        char lon[LON_TEXT_SIZE] = {};
        EXPECT_EQ(dist_mice2position(&frame, lat, lon), r.ok) << r.legend;
        // Skips refused rows, whose expected texts are null.
        if (r.ok != 1) continue;
        EXPECT_STREQ(lat, r.lat) << r.legend;
        EXPECT_STREQ(lon, r.lon) << r.legend;
    }
}

TEST(DistanceHalves, Locators) {
    struct row {
        const char* maid;
        int ok;
        int32_t lat;
        int32_t lon;
    };
    // The result is the centre of the small square. For JO22OI the longitude is 9 * 20 + 2 * 2 -
    // 180 = 4 degrees, plus 14 * 5 + 2.5 minutes, so 24000 + 7250 = 31250. The latitude is 14 * 10
    // + 2 - 90 = 52 degrees, plus 8 * 2.5 + 1.25 minutes, so 314125. Fields run from A to R and
    // subsquares from A to X, which is why S and Y are refused.
    const row rows[] = {
        {"[JO22OI]", 1, 314125, 31250},
        {"[JO22OI] more", 1, 314125, 31250},
        {"[AA00AA]", 1, -539875, -1079750},
        {"[RR99XX]", 1, 539875, 1079750},
        {"[JO22OI", 0, 0, 0},
        {"JO22OI]x", 0, 0, 0},
        {"[SA00AA]", 0, 0, 0},
        {"[AS00AA]", 0, 0, 0},
        {"[JO22OY]", 0, 0, 0},
        {"[JOA2OI]", 0, 0, 0},
        {"[JO22oi]", 0, 0, 0},
        {"[JO22OI)", 0, 0, 0},
    };
    for (const row& r : rows) {
        // Both members start as markers, so a locator that fails late, such as one with a bad last
        // letter, must not leave a half-written position.
        position_t pos{12345, 12345};
        EXPECT_EQ(dist_grid2pos(r.maid, &pos), r.ok) << r.maid;
        EXPECT_EQ(pos.lat, r.ok ? r.lat : 12345) << r.maid;
        EXPECT_EQ(pos.lon, r.ok ? r.lon : 12345) << r.maid;
    }
}

// ---- distance and bearing -------------------------------------------------------

TEST(DistanceArithmetic, DistanceAndBearing) {
    const position_t home{315000, 30000};  // 52 30.00 N, 5 00.00 E
    struct row {
        const char* legend;
        position_t from;
        position_t to;
        const char* metric;
        // Tenths of the chosen unit, cut off and not rounded: 69.6797 miles is expected as 696.
        int32_t distance;
        // Whole degrees, cut off before a westward course is mirrored. Along the parallel the
        // eastward course is about 89.6, cut to 89, and the westward one is expected as 360 - 89 =
        // 271, although the true course is about 270.4.
        int bearing;
        // Rows that leave this out keep -1 and compare the bearing exactly.
        int bearing_low = -1;  // when set, the bearing may be this far down
    };
    // Near due south the bearing's arc cosine loses precision and the
    // truncation to whole degrees may give 179.
    const row rows[] = {
        {"south-west, mirrored", home, {309000, 24000}, "km", 1304, 213},
        {"west along the parallel", home, {315000, 24000}, "km", 676, 271},
        {"east along the parallel", home, {315000, 36000}, "km", 676, 89},
        {"same place", home, home, "km", 0, 0},
        {"same place in miles", home, home, "mi", 0, 0},
        // 6055 hundredths of a minute: 60.55 nm, 112.1386 km, 69.6797 mi.
        {"north in nm", {0, 0}, {6055, 0}, "nm", 605, 0},
        {"north in km", {0, 0}, {6055, 0}, "km", 1121, 0},
        {"north in miles", {0, 0}, {6055, 0}, "mi", 696, 0},
        {"unknown unit counts as km", {0, 0}, {6055, 0}, "furlong", 1121, 0},
        {"no unit counts as km", {0, 0}, {6055, 0}, nullptr, 1121, 0},
        {"due south", {0, 0}, {-6055, 0}, "nm", 605, 180, 179},
        {"due south far away", {300000, 0}, {-300005, 0}, "nm", 60000, 180, 179},
        {"due east", {0, 0}, {0, 6055}, "nm", 605, 90},
        {"due west", {0, 0}, {0, -6055}, "nm", 605, 270},
        {"from the north pole", {MAX_LAT, 0}, {5, 0}, "nm", 53999, 180},
        {"from the south pole", {-MAX_LAT, 0}, {5, 0}, "nm", 54000, 0},
        {"antipode", {0, 0}, {0, MAX_LON}, "km", 200016, 0},
        {"east across the date line", {0, 1074000}, {0, -1073995}, "nm", 1200, 90},
    };
    for (const row& r : rows) {
        // -1 is no valid bearing, so a call that forgets to store one fails, even in rows that
        // expect 0.
        int bearing = -1;
        EXPECT_EQ(dist_distance_and_bearing(&r.from, &r.to, &bearing, r.metric), r.distance)
            << r.legend;
        if (r.bearing_low < 0) {
            EXPECT_EQ(bearing, r.bearing) << r.legend;
        } else {
            // The window is one degree wide at most: due south may come out as 179 or 180, nothing
            // else.
            EXPECT_GE(bearing, r.bearing_low) << r.legend;
            EXPECT_LE(bearing, r.bearing) << r.legend;
        }
    }
    const position_t there{309000, 24000};
    // The bearing pointer may be null when only the distance is wanted; the distance must equal
    // that of the first row.
    EXPECT_EQ(dist_distance_and_bearing(&home, &there, nullptr, "km"), 1304) << "no bearing";
}

// Any pair of values, in range or not, gives a distance within half the
// circumference and a bearing within 0..359.
TEST(DistanceArithmetic, StaysInRangeForAnyValues) {
    // Mixes the limits of the type, the limits of a position and the values around zero. INT32_MAX
    // and INT32_MIN together have a difference that int32_t cannot hold, so the range checks below
    // also exercise the arithmetic on such extremes.
    const int32_t values[] = {INT32_MIN, -MAX_LON, -MAX_LAT, -1,      0,
                              1,         299999,   MAX_LAT,  MAX_LON, INT32_MAX};
    for (int32_t a : values)
        for (int32_t b : values)
            for (int32_t c : values) {
                // `a` serves both as the first latitude and as the second longitude. Three loops
                // over ten values give 1000 pairs, where four independent ones would give 10000.
                const position_t from{a, b};
                const position_t to{c, a};
                int bearing = -1;
                const int32_t d = dist_distance_and_bearing(&from, &to, &bearing, "km");
                EXPECT_GE(d, 0);
                // Half the circumference: 180 degrees of 60 nautical miles, times 1.852, is
                // 20001.6 km, or 200016 in tenths.
                EXPECT_LE(d, 200016);
                EXPECT_GE(bearing, 0);
                EXPECT_LT(bearing, 360);
            }
}

// ---- text ------------------------------------------------------------------------

TEST(DistanceText, PositionAsText) {
    struct row {
        position_t pos;
        const char* text;
    };
    // Zero prints as N and E. The text has no range check: INT32_MIN has the magnitude 2147483648,
    // which is 357913 degrees and 5648 hundredths, and prints as `35791356.48S`. That magnitude
    // does not fit int32_t, so the sign cannot simply be flipped in that type. These rows need 25
    // characters and a NUL, so POS_TEXT_SIZE must allow for more than the usual 18.
    const row rows[] = {
        {{-1500, 0}, "0015.00S 00000.00E"},
        {{315050, 29500}, "5230.50N 00455.00E"},
        {{0, -1}, "0000.00N 00000.01W"},
        {{-MAX_LAT, -MAX_LON}, "9000.00S 18000.00W"},
        {{MAX_LAT, MAX_LON}, "9000.00N 18000.00E"},
        {{INT32_MIN, INT32_MIN}, "35791356.48S 35791356.48W"},
        {{INT32_MAX, INT32_MAX}, "35791356.47N 35791356.47E"},
    };
    for (const row& r : rows) {
        char text[POS_TEXT_SIZE];
        // The function returns the buffer it was given, so a call can stand directly where a
        // string is expected.
        EXPECT_EQ(dist_pos2ascii(r.pos, text), text);
        EXPECT_STREQ(text, r.text);
    }
}

// Text and halves agree: every printed position reads back to itself.
TEST(DistanceText, RoundTrip) {
    // Neither step shares a factor with 6000, so degrees, minutes and hundredths all vary from one
    // pass to the next instead of repeating the same minutes.
    for (int32_t lat = -MAX_LAT; lat <= MAX_LAT; lat += 4999)
        for (int32_t lon = -MAX_LON; lon <= MAX_LON; lon += 99991) {
            char text[POS_TEXT_SIZE];
            dist_pos2ascii({lat, lon}, text);
            // 8 characters of latitude, a blank and 9 of longitude. The fixed offsets 8 and 9
            // below rely on this length, hence ASSERT.
            ASSERT_EQ(std::strlen(text), 18U) << text;
            // Replaces the blank with a NUL, which cuts the buffer into two C strings: the
            // latitude at 0 and the longitude at 9.
            text[8] = '\0';
            int32_t lat_back = 0;
            int32_t lon_back = 0;
            ASSERT_EQ(dist_ascii2long(text, &lat_back), 1) << text;
            ASSERT_EQ(dist_ascii2long(text + 9, &lon_back), 1) << text + 9;
            EXPECT_EQ(lat_back, lat);
            EXPECT_EQ(lon_back, lon);
        }
}

// ---- real packets ------------------------------------------------------------------
//
// tests/data/positions-sample.tsv: real APRS packets with the positions
// that peer parsers give (one row per packet and peer, hundredths of a
// minute in lat_hmin/lon_hmin). Every row is put in a class computed from
// the packet alone; each class says what the station must give, so a
// disagreement is either explained by the station's own rules or fails.

enum class row_class {
    PLAIN,           // decoded, within 1 hundredth of the peer
    COMPRESSED,      // decoded; +0.5 then truncation toward zero
    AMBIGUOUS,       // decoded; blanks read as 5, peers as 0 or the box centre
    NOT_AP,          // ! = / @ with a destination not beginning with "AP"
    OBJECT,          // ;
    ITEM,            // )
    THIRD_PARTY,     // }
    OTHER_TYPE,      // first byte of no position format
    NMEA_OTHER,      // $ sentence other than GPGGA, GPRMC, GPGLL
    TOO_SHORT,       // field shorter than its format needs
    MICE_DEST,       // Mic-E destination not a six-character Mic-E call
    PEER_OUT_RANGE,  // the peer's position lies beyond 90 or 180 degrees
    PEER_OUTLIER,    // the peer disagrees with every other peer and the station
};

// Label and explanation of one class, used in failure messages and in the table printed at the
// end.
struct class_info_s {
    row_class cls;
    const char* name;
    const char* reason;
};
// The order here is the order of the printed table. A new `row_class` needs an entry as well, or
// its rows go missing from the table.
const class_info_s CLASSES[] = {
    {row_class::PLAIN, "plain", "decoded; agrees within 1 hundredth of a minute"},
    {row_class::COMPRESSED, "compressed",
     "decoded; degrees*6000 + 0.5 truncated toward zero lifts negative halves by up to 1.5"},
    {row_class::AMBIGUOUS, "ambiguous",
     "decoded; ambiguity blanks read as 5, peers read 0 or the box centre (and some widen "
     "the Mic-E longitude too): within the box"},
    {row_class::NOT_AP, "not-AP",
     "no position: ! = / @ need a destination beginning with AP (peers do not); with APRS as "
     "destination the row meets its class"},
    {row_class::OBJECT, "object", "no position: objects are not decoded"},
    {row_class::ITEM, "item", "no position: items are not decoded"},
    {row_class::THIRD_PARTY, "third-party", "no position: third-party frames are not decoded"},
    {row_class::OTHER_TYPE, "other-type",
     "no position: the field does not start with a position format (peers find a ! further "
     "on)"},
    {row_class::NMEA_OTHER, "nmea-other",
     "no position: NMEA sentence other than GPGGA/GPRMC/GPGLL"},
    {row_class::TOO_SHORT, "too-short",
     "no position: shorter than the format needs (9 bytes; 20/27 uncompressed, 14/21 "
     "compressed: peers take a position without symbol or course bytes)"},
    {row_class::MICE_DEST, "mice-dest",
     "no position: Mic-E destination not six characters of 0-9 A-L P-Z (A-K not after the "
     "third)"},
    {row_class::PEER_OUT_RANGE, "peer-out-of-range",
     "no position: the peer gives a latitude beyond 90 or a longitude beyond 180 degrees"},
    {row_class::PEER_OUTLIER, "peer-outlier",
     "decoded; this peer disagrees with every other peer, the station agrees with another"},
};

const class_info_s& info_of(row_class cls) {
    for (const class_info_s& info : CLASSES)
        if (info.cls == cls) return info;
    // Reached only for a class without an entry, which would then be reported under the name of
    // the first one, "plain".
    return CLASSES[0];
}

// One peer's answer for one packet. Rows of the same packet share `id`, and `lat` and `lon` stay
// doubles because a peer's value may carry a fraction of a hundredth.
struct sample_row_s {
    std::string id;
    std::string packet;
    std::string source;
    std::string agree;  // "k/n": k of n other peers agree with this one
    std::string destination;
    std::string info;  // information field, escapes resolved
    double lat;
    double lon;
};

// Turns each `<0xHH>` into the one byte it names and copies the rest unchanged, so `,R<0x1d>l`
// becomes four bytes. The two characters must be hexadecimal, since std::stoi throws when it finds
// no number.
std::string unescape(std::string_view text) {
    std::string bytes;
    for (size_t i = 0; i < text.size();) {
        // The length test has to come before `text[i + 5]`, which string_view does not check. An
        // escape cut off at the end of the text is copied as ordinary characters.
        if (text.substr(i, 3) == "<0x" && i + 6 <= text.size() && text[i + 5] == '>') {
            bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 3, 2)), nullptr, 16));
            i += 6;
        } else {
            bytes += text[i++];
        }
    }
    return bytes;
}

// Keeps empty fields, so column numbers stay fixed: n tabs give n + 1 fields, and a line without a
// tab gives one. The piece after the last tab is added after the loop.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

std::vector<sample_row_s> read_sample() {
    std::ifstream file(std::string(KORVANTE_SOURCE_DIR) + "/tests/data/positions-sample.tsv");
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns a vector. With the file missing, the result is empty and the caller's row count
    // stops the test.
    EXPECT_TRUE(file.good()) << "tests/data/positions-sample.tsv missing";
    std::vector<sample_row_s> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#' || line.starts_with("id\t")) continue;
        const std::vector<std::string> f = split_tabs(line);
        // The columns are read by index up to `f[8]`, so a shorter line is reported and skipped
        // before any of them is touched.
        if (f.size() < 9) {
            ADD_FAILURE() << "short line: " << line;
            continue;
        }
        sample_row_s row;
        row.id = f[0];
        row.packet = f[2];
        row.lat = std::atof(f[5].c_str());
        row.lon = std::atof(f[6].c_str());
        row.source = f[7];
        row.agree = f[8];
        // The first colon ends the header; later ones belong to the information field.
        const size_t colon = row.packet.find(':');
        const std::string header = row.packet.substr(0, colon);
        // The destination lies between `>` and the first comma, so a header `N0CALL>APRS,WIDE1-1`
        // gives `APRS`. An SSID stays attached and is removed in `classify`.
        const std::string to = header.substr(header.find('>') + 1);
        row.destination = to.substr(0, to.find(','));
        row.info = unescape(std::string_view(row.packet).substr(colon + 1));
        rows.push_back(row);
    }
    return rows;
}

// Compares directly, which is defined for negative char values too, unlike std::isdigit.
bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

// Blanks in the place of digits of an uncompressed or Mic-E position.
int ambiguity_blanks(const std::string& info, std::string_view dest, char first) {
    // Reads six destination characters without a bounds check. `classify` calls this only after
    // its test of the destination length, and `meets` only for rows already classed as ambiguous.
    if (first == '`' || first == '\'' || first == 0x1C || first == 0x1D) {
        int blanks = 0;
        for (size_t i = 0; i < 6; ++i)
            if (dist_mice_dest2digit(dest[i]) == ' ') ++blanks;
        return blanks;
    }
    // The position follows the type byte, or the type byte and a seven-byte time stamp.
    const size_t lat_at = (first == '!' || first == '=') ? 1 : 8;
    const auto count = [&](size_t at, size_t len) {
        return static_cast<int>(std::count(info.begin() + static_cast<long>(at),
                                           info.begin() + static_cast<long>(at + len), ' '));
    };
    // The longitude starts 9 bytes after the latitude: 8 bytes of text and the symbol table. The
    // larger count decides, as it gives the wider box. `classify` has checked the field length
    // before, so both ranges lie inside `info`.
    return std::max(count(lat_at, LAT_TEXT_LEN), count(lat_at + 9, LON_TEXT_LEN));
}

// The order of the tests decides the class when several would fit: type byte, destination, length,
// Mic-E destination, the peer's range, then the kind of decoded position. `destination` is passed
// apart from the row so that a not-AP row can be classed again as if sent to APRS.
row_class classify(const sample_row_s& row, const std::string& destination) {
    const std::string_view text(row.info.c_str());  // as far as the first NUL
    const std::string_view dest = std::string_view(destination).substr(0, destination.find('-'));
    const char first = text.empty() ? '\0' : text[0];
    const bool mice = first == '`' || first == '\'' || first == 0x1C || first == 0x1D;
    switch (first) {
        case ';':
            return row_class::OBJECT;
        case ')':
            return row_class::ITEM;
        case '}':
            return row_class::THIRD_PARTY;
        case '$': {
            const std::string_view name = text.substr(1, 5);
            if (name != "GPGGA" && name != "GPRMC" && name != "GPGLL") return row_class::NMEA_OTHER;
            break;
        }
        case '!':
        case '=':
        case '/':
        case '@':
        case '[':
            break;
        default:
            // Also takes an empty field, whose first byte was set to NUL above.
            if (!mice) return row_class::OTHER_TYPE;
    }
    const bool timestamped = first == '/' || first == '@';
    const bool untimed = first == '!' || first == '=';
    // Comes before the length test, so a short field with another destination counts as not-AP
    // here and shows up as too short only when tried again with APRS.
    if ((timestamped || untimed) && !destination.starts_with("AP")) return row_class::NOT_AP;

    // A digit where the latitude should start marks the uncompressed form; anything else there is
    // taken as compressed.
    const bool uncompressed = (untimed && text.size() > 1 && is_digit(text[1])) ||
                              (timestamped && text.size() > 8 && is_digit(text[8]));
    // This minimum stays in force for Mic-E, NMEA and locators. The other lengths are the type
    // byte plus 19 or 13 bytes of position, and 7 more with a time stamp: 20 and 14, or 27 and 21.
    size_t needed = MIN_POSITION_DATA;
    if (untimed) needed = uncompressed ? 20 : 14;
    if (timestamped) needed = uncompressed ? 27 : 21;
    if (text.size() < needed) return row_class::TOO_SHORT;

    if (mice) {
        constexpr std::string_view mice_chars = "0123456789ABCDEFGHIJKLPQRSTUVWXYZ";
        // The length is settled first, and `ok` in the loop condition then keeps `dest[i]` from
        // being read for a destination of any other length.
        bool ok = dest.size() == 6;
        for (size_t i = 0; ok && i < 6; ++i)
            ok = mice_chars.find(dest[i]) != std::string_view::npos &&
                 !(i >= 3 && dest[i] >= 'A' && dest[i] <= 'K');
        if (!ok) return row_class::MICE_DEST;
    }
    if (std::fabs(row.lat) > MAX_LAT || std::fabs(row.lon) > MAX_LON)
        return row_class::PEER_OUT_RANGE;
    // Must follow the Mic-E destination test, because the count indexes six characters of `dest`.
    if ((uncompressed || mice) && ambiguity_blanks(row.info, dest, first) > 0)
        return row_class::AMBIGUOUS;
    if ((untimed || timestamped) && !uncompressed) return row_class::COMPRESSED;
    return row_class::PLAIN;
}

// Does the station's answer meet the class? `why` tells what was wrong.
bool meets(row_class cls, const sample_row_s& row, const std::string& destination, int ok,
           const position_t& pos, std::string* why) {
    // Station minus peer, so a station value lifted toward zero from a negative one gives a
    // positive difference.
    const double dlat = pos.lat - row.lat;
    const double dlon = pos.lon - row.lon;
    char text[160];
    // Filled in whether or not the row passes; the caller prints it only on failure.
    std::snprintf(text, sizeof text, "gave %d: %d %d, peer %.2f %.2f", ok, pos.lat, pos.lon,
                  row.lat, row.lon);
    *why = text;
    switch (cls) {
        case row_class::PLAIN:
        case row_class::PEER_OUTLIER:
            return ok == 1 && std::fabs(dlat) <= 1.0 && std::fabs(dlon) <= 1.0;
        case row_class::COMPRESSED:
            // The range is lopsided because of the truncation. For a peer value of -100.40 the
            // station computes -100.40 + 0.5 = -99.90 and cuts it to -99, a difference of +1.4.
            return ok == 1 && dlat >= -1.0 && dlat <= 1.6 && dlon >= -1.0 && dlon <= 1.6;
        case row_class::AMBIGUOUS: {
            // n blanks leave n digits open, so the box is 10 to the power n hundredths: one blank
            // allows a difference below 10, two allow one below 100.
            const double box = std::pow(10.0, ambiguity_blanks(row.info, destination, row.info[0]));
            return ok == 1 && std::fabs(dlat) < box && std::fabs(dlon) < box;
        }
        default:
            return ok == 0;
    }
}

// Clears the position before decoding, so `meets` has defined values to subtract and print even
// when the packet is refused. The size is capped at MAX_DATA, which also keeps a long field from
// overflowing the 16-bit size.
int decode(const sample_row_s& row, const std::string& destination, position_t* pos_p) {
    const uidata_t frame = record(destination.c_str(), row.info,
                                  static_cast<int>(std::min<size_t>(row.info.size(), MAX_DATA)));
    *pos_p = {};
    return dist_aprs2position(&frame, pos_p);
}

TEST(DistanceRealPackets, AgreeWithPeersWhereTheRulesAgree) {
    const std::vector<sample_row_s> rows = read_sample();
    // An exact count, so a truncated or missing sample cannot pass with fewer checks. It has to be
    // updated whenever the sample changes.
    ASSERT_EQ(rows.size(), 5979U);

    // Rows of one packet, to tell a lone peer's error from the station's.
    std::map<std::string, std::vector<const sample_row_s*>> by_packet;
    // The pointers refer to elements of `rows`, which is const and stays alive to the end of the
    // test.
    for (const sample_row_s& row : rows) by_packet[row.id].push_back(&row);

    std::map<row_class, int> counts;
    // The inner map serves as a set of packet ids, so its size counts packets where `counts`
    // counts rows.
    std::map<row_class, std::map<std::string, bool>> packets;
    int not_ap_met_with_ap = 0;
    for (const sample_row_s& row : rows) {
        position_t pos;
        const int ok = decode(row, row.destination, &pos);
        row_class cls = classify(row, row.destination);
        std::string why;
        bool good = meets(cls, row, row.destination, ok, pos, &why);
        // `0/n` means that none of the n other peers agrees with this one. `0/0` is left out: with
        // no other peer there is nobody to settle the question, and the row simply fails.
        if (!good && (cls == row_class::PLAIN || cls == row_class::COMPRESSED) &&
            row.agree.starts_with("0/") && row.agree != "0/0") {
            // A lone peer: the station must meet the class with another peer.
            for (const sample_row_s* other : by_packet[row.id]) {
                std::string other_why;
                // The packet is the same for all these rows, so the station's one answer can be
                // held against each peer's position. A single match is enough, and later passes do
                // not take `good` back.
                if (other != &row && meets(cls, *other, other->destination, ok, pos, &other_why)) {
                    cls = row_class::PEER_OUTLIER;
                    good = true;
                }
            }
        }
        EXPECT_TRUE(good) << info_of(cls).name << " row " << row.id << " (" << row.source
                          << "): " << why << "\n  " << row.packet;
        // A refusal alone would say little about these rows, so the same field is decoded again
        // with a destination that is accepted. This shows that the destination was the reason and
        // that the position itself is read correctly.
        if (cls == row_class::NOT_AP) {
            const std::string ap = "APRS";
            position_t ap_pos;
            const int ap_ok = decode(row, ap, &ap_pos);
            const row_class ap_cls = classify(row, ap);
            std::string ap_why;
            const bool ap_good =
                ap_cls != row_class::NOT_AP && meets(ap_cls, row, ap, ap_ok, ap_pos, &ap_why);
            EXPECT_TRUE(ap_good) << "row " << row.id << " with destination APRS, "
                                 << info_of(ap_cls).name << ": " << ap_why << "\n  " << row.packet;
            // The second class may also be one that expects a refusal, such as too-short. Only
            // rows that really gave a position are counted.
            if (ap_good && ap_ok == 1) ++not_ap_met_with_ap;
        }
        // Counted last, so a row moved to `PEER_OUTLIER` appears there and not in its first class.
        ++counts[cls];
        packets[cls][row.id] = true;
    }

    // Every class the sample holds is seen, and most rows decode.
    EXPECT_GT(counts[row_class::PLAIN], 4000);
    EXPECT_GT(counts[row_class::COMPRESSED], 100);
    EXPECT_GT(counts[row_class::AMBIGUOUS], 10);
    // These lower bounds catch a `classify` that moves rows into classes expecting a refusal,
    // where a decoder that refuses too much would go unnoticed.
    EXPECT_GT(not_ap_met_with_ap, 300);

    // Printed whether the test passes or fails, and without effect on the result. A class with no
    // rows shows as 0, because indexing the maps creates an empty entry.
    std::printf("%-18s %5s %7s  %s\n", "class", "rows", "packets", "reason");
    for (const class_info_s& info : CLASSES)
        std::printf("%-18s %5d %7zu  %s\n", info.name, counts[info.cls], packets[info.cls].size(),
                    info.reason);
    std::printf("not-AP rows decoded and agreeing with destination APRS: %d\n", not_ap_met_with_ap);
}

}  // namespace
}  // namespace korvante

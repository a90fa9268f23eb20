// Orbit prediction and the satellite database: time base, element checks,
// the database reader, positions and rises against SGP4 references, the
// bounded searches, Doppler, the update and the database writer.
#include "sat/predict.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/timer.h"
#include "output/output.h"
#include "station/dx.h"
#include "support/test_support.h"

namespace korvante {
namespace {

namespace fs = std::filesystem;

const std::string DATA = std::string(KORVANTE_SOURCE_DIR) + "/tests/data/tle/";

// AO-7, as published in April 2017.
const std::string AO7_1 = "1 07530U 74089B   17117.87990456 -.00000052  00000-0 -46847-4 0  9990";
const std::string AO7_2 = "2 07530 101.6258  87.5656 0012474  60.6439 353.6072 12.53626606942326";

// 2017-04-28 00:00:00 UTC, a few hours after the epochs of korvante.sat.
constexpr std::time_t T0 = 1493337600;

int checksum_of(const std::string& line) {
    int sum = 0;
    for (size_t i = 0; i < 68; ++i) {
        char c = line[i];
        if (c >= '0' && c <= '9') sum += c - '0';
        if (c == '-') sum += 1;
    }
    return sum % 10;
}

// `line` with `text` written from column `col` and its checksum made right.
std::string edited(std::string line, size_t col, const std::string& text) {
    line.replace(col, text.size(), text);
    line[68] = static_cast<char>('0' + checksum_of(line));
    return line;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A database group: name line of the station's layout, then the two lines.
std::string group(const std::string& name, const std::string& des, const std::string& line1,
                  const std::string& line2, const std::string& up = "145.950",
                  const std::string& down = "435.850", const std::string& mode = "B") {
    char head[128];
    std::snprintf(head, sizeof head, "%-24s%-4s %-7s %-7s %s", name.c_str(), des.c_str(),
                  up.c_str(), down.c_str(), mode.c_str());
    return std::string(head) + "\n" + line1 + "\n" + line2 + "\n";
}

class PredictTest : public test::KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        predict_reset();
        folder_ = fs::temp_directory_path() /
                  ("predict-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        database_ = (folder_ / "korvante.sat").string();
        fs::copy_file(DATA + "korvante.sat", database_);
        station(52.0, 5.0, 10);
        digi_sat_file = database_;
        set_fake_time(T0);
    }
    void TearDown() override {
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(folder_);
        predict_reset();
        KorvanteTest::TearDown();
    }
    void station(double lat, double lon, int alt) {
        digi_pos.lat = static_cast<int32_t>(std::lround(lat * HMIN_PER_DEGREE));
        digi_pos.lon = static_cast<int32_t>(std::lround(lon * HMIN_PER_DEGREE));
        digi_altitude = static_cast<int16_t>(alt);
    }
    // Loads `text` as the database; returns sat_init's result.
    int load(const std::string& text) {
        write_file(database_, text);
        return sat_init();
    }
    int load_default() { return sat_init(); }
    // Position of `des` at calendar time t.
    const predict_state_t& position(const char* des, std::time_t t) {
        char name[8];
        std::snprintf(name, sizeof name, "%s", des);
        predict_state_t& st = predict_state();
        st.indx = get_sat_index(name);
        EXPECT_GE(st.indx, 0) << des;
        st.daynum = PreCalc(Time2Daynum(t));
        Calc();
        return st;
    }
    std::string file(const char* name) { return (folder_ / name).string(); }

    fs::path folder_;
    std::string database_;
};

// ---- time base ----------------------------------------------------------------

TEST_F(PredictTest, TimeBaseFixedPoints) {
    EXPECT_EQ(Daynum2Time(0), 315446400);
    EXPECT_DOUBLE_EQ(Time2Daynum(315532800), 1.0);
    struct {
        double x;
        int64_t rounded;
    } const rints[] = {{2.5, 3},    {-2.5, -3}, {2.49, 2},
                       {-2.49, -2}, {0.0, 0},   {1e10 + 0.5, 10000000001}};
    for (const auto& row : rints) EXPECT_EQ(my_rint(row.x), row.rounded) << row.x;
    EXPECT_EQ(my_rint(std::nan("")), 0);  // elements without a finite position
    EXPECT_GT(my_rint(1e300), 0);
    EXPECT_LT(my_rint(-1e300), 0);
    struct {
        int year;
        int64_t day0;
    } const years[] = {{80, 0}, {0, 7305}, {79, 36160}, {99, 6940}};
    for (const auto& row : years) EXPECT_EQ(DayNumYear(row.year), row.day0) << row.year;
}

// Every two-digit year: day 0 is 31 December of the year before on the
// calendar, 80..99 in the 1900s, 00..79 in the 2000s, 2038 and 2079 too.
TEST_F(PredictTest, DayNumYearMatchesTheCalendarEveryYear) {
    for (int year = 0; year < 100; ++year) {
        int full = year < 80 ? 2000 + year : 1900 + year;
        std::tm tm{};
        tm.tm_year = full - 1900;
        tm.tm_mon = 0;
        tm.tm_mday = 0;  // the day before 1 January
        int64_t expected = static_cast<int64_t>(timegm(&tm));
        EXPECT_EQ(Daynum2Time(static_cast<double>(DayNumYear(year))), expected) << year;
    }
}

// An epoch after 2038-01-19 and one in 2079 convert without overflow and
// back; an epoch across the 1999/2000 change is one day after its day.
TEST_F(PredictTest, EpochArithmeticAcrossCenturyAnd2038) {
    struct {
        int year;
        double day;
        int64_t unix_time;
    } const rows[] = {
        {99, 365.5, 946641600},    // 1999-12-31 12:00
        {0, 1.5, 946728000},       // 2000-01-01 12:00
        {38, 20.0, 2147558400},    // 2038-01-19 00:00 (day 20 of the year)
        {38, 19.5, 2147515200},    // 2038-01-19 12:00, past 2^31 - 1 after 03:14
        {79, 1.0, 3439756800},     // 2079-01-01 00:00
        {79, 365.75, 3471271200},  // 2079-12-31 18:00
    };
    for (const auto& row : rows) {
        double d = static_cast<double>(DayNumYear(row.year)) + row.day;
        EXPECT_EQ(Daynum2Time(d), row.unix_time) << row.year << " " << row.day;
        EXPECT_NEAR(Time2Daynum(row.unix_time), d, 1e-9);
    }
    set_fake_time(static_cast<std::time_t>(3439756800));
    EXPECT_NEAR(CurrentDaynum(), static_cast<double>(DayNumYear(79)) + 1.0, 1e-9);
}

// ---- element checks -----------------------------------------------------------

TEST_F(PredictTest, KepCheckAcceptsOnlyWholeSets) {
    std::string bad_sum = AO7_1;
    bad_sum[68] = static_cast<char>(bad_sum[68] == '9' ? '0' : bad_sum[68] + 1);
    struct {
        const char* legend;
        std::string line1, line2;
        bool valid;
    } const rows[] = {
        {"real set", AO7_1, AO7_2, true},
        {"trailing blanks after the lines", AO7_1 + "  ", AO7_2 + " ", true},
        {"classification S", edited(AO7_1, 7, "S"), AO7_2, false},
        {"checksum digit off by one", bad_sum, AO7_2, false},
        {"catalogue numbers differ", AO7_1, edited(AO7_2, 2, "07531"), false},
        {"line 1 number", edited(AO7_1, 0, "3"), AO7_2, false},
        {"line 2 number", AO7_1, edited(AO7_2, 0, "3"), false},
        {"no point in the epoch", edited(AO7_1, 23, "0"), AO7_2, false},
        {"no blank before the epoch", edited(AO7_1, 17, "0"), AO7_2, false},
        {"no point in the inclination", AO7_1, edited(AO7_2, 11, "0"), false},
        {"no blank before the eccentricity", AO7_1, edited(AO7_2, 25, "1"), false},
        {"letter in the epoch year", edited(AO7_1, 18, "A"), AO7_2, false},
        {"letter in the eccentricity", AO7_1, edited(AO7_2, 31, "A"), false},
        {"letter as the checksum", AO7_1.substr(0, 68) + "X", AO7_2, false},
        {"line 1 short", AO7_1.substr(0, 68), AO7_2, false},
        {"line 2 empty", AO7_1, "", false},
        {"mean motion zero", AO7_1, edited(AO7_2, 52, "00.00000000"), false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KepCheck(row.line1.c_str(), row.line2.c_str()), row.valid ? 1 : 0) << row.legend;
        EXPECT_EQ(kep_check_reason(row.line1.c_str(), row.line2.c_str()) == nullptr, row.valid)
            << row.legend;
    }
}

TEST_F(PredictTest, SubStringCutsAndDropsBlanks) {
    EXPECT_STREQ(SubString("1 07530U 74089B", 2, 6), "07530");
    EXPECT_STREQ(SubString("ab c d", 0, 5), "abcd");
    EXPECT_STREQ(SubString("abc", 1, 40), "bc");
    EXPECT_STREQ(SubString("abc", 10, 12), "");
    EXPECT_STREQ(SubString("B\r\n", 0, 2), "B");
    EXPECT_EQ(SubString("abc", 2, 1), nullptr);
}

// ---- the database -------------------------------------------------------------

TEST_F(PredictTest, DatabaseLoadsEveryField) {
    ASSERT_EQ(load_default(), SAT_INIT_OK);
    const predict_state_t& st = predict_state();
    ASSERT_EQ(st.numsats, 5);
    const sat_t& s = st.sat[0];
    EXPECT_STREQ(s.name, "AO-7");
    EXPECT_STREQ(s.amsat_des, "AO07");
    EXPECT_STREQ(s.uplink, "432.150");
    EXPECT_STREQ(s.downlink, "145.950");
    EXPECT_STREQ(s.mode, "B");
    EXPECT_EQ(s.catnum, 7530);
    EXPECT_EQ(s.year, 17);
    EXPECT_DOUBLE_EQ(s.refepoch, 117.87990456);
    EXPECT_DOUBLE_EQ(s.drag, -0.00000052);
    EXPECT_DOUBLE_EQ(s.incl, 101.6258);
    EXPECT_DOUBLE_EQ(s.raan, 87.5656);
    EXPECT_DOUBLE_EQ(s.eccn, 0.0012474);
    EXPECT_DOUBLE_EQ(s.argper, 60.6439);
    EXPECT_DOUBLE_EQ(s.meanan, 353.6072);
    EXPECT_DOUBLE_EQ(s.meanmo, 12.53626606);
    EXPECT_EQ(s.orbitnum, 94232);
    EXPECT_STREQ(st.sat[2].mode, "JA");
    EXPECT_EQ(st.sat[2].orbitnum, 2183);  // "%5lu" leaves a blank inside the field
    EXPECT_STREQ(st.sat[3].name, "ISS");
    EXPECT_STREQ(st.qth.callsign, digi_digi_call);
    EXPECT_DOUBLE_EQ(st.qth.stnlat, 52.0);
    EXPECT_DOUBLE_EQ(st.qth.stnlong, -5.0);
    EXPECT_EQ(st.qth.stnalt, 10);
    EXPECT_EQ(console(), "");
}

// CR LF line ends, a one-letter mode at the end of the line, a stray CR
// and a control byte inside the name line, trailing blanks, a blank name
// line and an overlong name line: no field holds a line end or a stray
// byte, and the groups stay in step.
TEST_F(PredictTest, LineEndsAndBlanksNeverReachAField) {
    std::string overlong =
        group("OVERLONG NAME LINE", "LONG", AO7_1, AO7_2, "145.950", "435.850", "FM");
    overlong = overlong.substr(0, overlong.find('\n')) + std::string(300, 'x');
    std::string first = "AO-7 \r \t" + std::string(16, ' ') + "AO07 432.150 145.950 B\x01";
    std::string text = first + "\r\n" + AO7_1 + "\r\n" + AO7_2 + "\r\n" + "\r\n" + AO7_1 + "\r\n" +
                       AO7_2 + "\r\n" + overlong + "\n" + AO7_1 + "\n" + AO7_2;
    ASSERT_EQ(load(text), SAT_INIT_OK);
    const predict_state_t& st = predict_state();
    ASSERT_EQ(st.numsats, 3);
    EXPECT_STREQ(st.sat[0].mode, "B");
    EXPECT_STREQ(st.sat[0].name, "AO-7");
    EXPECT_STREQ(st.sat[0].downlink, "145.950");
    EXPECT_STREQ(st.sat[1].name, "");
    EXPECT_STREQ(st.sat[1].amsat_des, "");
    EXPECT_STREQ(st.sat[2].amsat_des, "LONG");
    EXPECT_STREQ(st.sat[2].mode, "FM");
    EXPECT_EQ(st.sat[2].orbitnum, 94232);  // last line without a line end still counts
}

TEST_F(PredictTest, DatabaseLimitsAndRejections) {
    std::string thirty;
    for (int i = 0; i < 30; ++i)
        thirty += group("SAT " + std::to_string(i), "S" + std::to_string(100 + i), AO7_1, AO7_2);
    ASSERT_EQ(load(thirty), SAT_INIT_OK);
    EXPECT_EQ(predict_state().numsats, MAX_SATS);
    EXPECT_STREQ(predict_state().sat[23].amsat_des, "S123");

    std::string corrupt = AO7_2;
    corrupt[40] = '7';  // checksum no longer right
    ASSERT_EQ(load(group("FIRST", "FRST", AO7_1, AO7_2) + group("BROKEN", "BRKN", AO7_1, corrupt) +
                   group("LAST", "LAST", AO7_1, AO7_2)),
              SAT_INIT_OK);
    EXPECT_EQ(predict_state().numsats, 2);
    EXPECT_STREQ(predict_state().sat[0].amsat_des, "FRST");
    EXPECT_STREQ(predict_state().sat[1].amsat_des, "LAST");
    std::string said = console();
    EXPECT_NE(said.find("BROKEN"), std::string::npos) << said;
    EXPECT_NE(said.find("line 4"), std::string::npos) << said;
    EXPECT_NE(said.find("checksum of line 2"), std::string::npos) << said;

    digi_sat_file = file("missing.sat");
    EXPECT_EQ(sat_init(), SAT_INIT_NO_DATABASE);
}

TEST_F(PredictTest, SatelliteLookup) {
    ASSERT_EQ(load_default(), SAT_INIT_OK);
    struct {
        const char* asked;
        int index;
        const char* after;
    } const rows[] = {
        {"ao07", 0, "AO07"},    {"ISS_", 3, "ISS_"},  {"No44", 4, "NO44"}, {"AO7", -1, "AO7"},
        {"AO07X", -1, "AO07X"}, {"XX99", -1, "XX99"}, {"", -1, ""},
    };
    for (const auto& row : rows) {
        char asked[16];
        std::snprintf(asked, sizeof asked, "%s", row.asked);
        EXPECT_EQ(get_sat_index(asked), row.index) << row.asked;
        EXPECT_STREQ(asked, row.after);
    }
    EXPECT_STREQ(get_amsat_des_at_index(4), "NO44");
    EXPECT_EQ(get_amsat_des_at_index(5), nullptr);
    EXPECT_EQ(get_amsat_des_at_index(-1), nullptr);
}

// ---- visibility ---------------------------------------------------------------

TEST_F(PredictTest, VisibilityTests) {
    // NO-44 (apogee about 800 km) with its inclination set to 10 degrees,
    // a geostationary copy and one just outside the tolerance.
    const std::string no44_1 =
        "1 26931U 01043C   17117.69653303  .00000008  00000-0  34847-4 0  9999";
    const std::string no44_2 =
        "2 26931  67.0516 221.4674 0007891 272.9385  87.0813 14.30457240813127";
    std::string text =
        group("LOW INCL", "LOWI", no44_1, edited(no44_2, 8, " 10.0000")) +
        group("GEO", "GEO1", edited(AO7_1, 33, " .00000000"), edited(AO7_2, 52, " 1.00273000")) +
        group("NEAR GEO", "GEO2", edited(AO7_1, 33, " .00000000"),
              edited(AO7_2, 52, " 1.00300000"));
    station(80.0, 5.0, 0);
    ASSERT_EQ(load(text), SAT_INIT_OK);
    EXPECT_EQ(AosHappens(0), 0);
    station(30.0, 5.0, 0);
    convert_qth_data();
    EXPECT_EQ(AosHappens(0), 1);
    EXPECT_EQ(Geostationary(1), 1);
    EXPECT_EQ(Geostationary(2), 0);
    EXPECT_EQ(Geostationary(0), 0);
    predict_state().daynum = CurrentDaynum() + 10000;
    EXPECT_EQ(Decayed(1), 0);  // no drag term: never decayed
}

// The April 2017 ISS set carries a large negative drag term: by its own
// figures it re-enters about 71 days after its epoch.
TEST_F(PredictTest, DecayedAfterTheDragRunsOut) {
    ASSERT_EQ(load_default(), SAT_INIT_OK);
    predict_state_t& st = predict_state();
    double epoch = static_cast<double>(DayNumYear(17)) + 117.89041289;
    st.daynum = epoch + 70;
    EXPECT_EQ(Decayed(3), 0);
    st.daynum = epoch + 72;
    EXPECT_EQ(Decayed(3), 1);
    EXPECT_EQ(sat_searchable(3), 0);
    set_fake_time(static_cast<std::time_t>(Daynum2Time(epoch + 100)));
    char iss[] = "ISS_";
    int64_t aos = 12345;
    EXPECT_EQ(get_aos(iss, &aos, 0), AOS_NEVER_VISIBLE);
    EXPECT_EQ(aos, 12345);
}

// ---- positions and rises ------------------------------------------------------

// Sub-satellite point, look angles and range from the station at 52N 5E
// against SGP4 (python3-sgp4) on the same sets: the model stays within a
// few kilometres of it this close to the epochs.
TEST_F(PredictTest, PositionsAgreeWithSgp4NearEpoch) {
    ASSERT_EQ(load_default(), SAT_INIT_OK);
    struct {
        const char* des;
        std::time_t t;
        double lat, lon_east, height, el, az, range;
    } const rows[] = {
        {"AO07", T0, -54.378, 34.828, 1465.9, -50.47, 162.08, 11603.8},
        {"AO07", T0 + 12034, 34.607, 9.548, 1445.8, 24.79, 167.49, 2597.2},
        {"FO29", T0, -40.223, -35.565, 1162.9, -45.28, 210.24, 10568.0},
        {"FO29", T0 + 12034, 1.041, -78.238, 973.8, -38.03, 265.46, 9296.1},
        {"ISS_", T0, -16.269, 58.933, 410.4, -39.30, 128.39, 8685.2},
        {"ISS_", T0 + 12034, 29.341, 47.756, 400.2, -14.27, 108.64, 4368.2},
        {"NO44", T0, 50.920, 153.078, 789.6, -32.19, 20.27, 8148.6},
        {"NO44", T0 + 12034, 53.129, 99.494, 789.4, -19.69, 48.33, 6096.4},
    };
    for (const auto& row : rows) {
        const predict_state_t& st = position(row.des, row.t);
        double lon = -st.ssplong;
        if (lon < -180) lon += 360;
        SCOPED_TRACE(std::string(row.des) + " at " + std::to_string(row.t));
        EXPECT_NEAR(st.ssplat, row.lat, 0.2);
        EXPECT_NEAR(lon, row.lon_east, 0.2);
        EXPECT_GE(st.ssplong, 0.0);
        EXPECT_LT(st.ssplong, 360.0);
        EXPECT_NEAR(st.ak, row.height, 10.0);
        EXPECT_NEAR(st.elevation, row.el, 0.3);
        EXPECT_NEAR(st.azimuth, row.az, 0.3);
        EXPECT_NEAR(st.rk, row.range, 15.0);
        EXPECT_NEAR(st.range, st.rk * st.rk, 1e-6 * st.range);
    }
}

// Next rises from 2017-04-28 00:00 UTC against the rises SGP4 gives.
TEST_F(PredictTest, NextAosAgreesWithSgp4) {
    ASSERT_EQ(load_default(), SAT_INIT_OK);
    struct {
        const char* des;
        int64_t sgp4_rise;
    } const rows[] = {
        {"AO07", 1493341940}, {"FO29", 1493341858}, {"ISS_", 1493360805}, {"NO44", 1493342047}};
    for (const auto& row : rows) {
        char des[8];
        std::snprintf(des, sizeof des, "%s", row.des);
        int64_t aos = 0;
        ASSERT_EQ(get_aos(des, &aos, 0), AOS_FOUND) << row.des;
        EXPECT_NEAR(static_cast<double>(aos), static_cast<double>(row.sgp4_rise), 20.0) << row.des;
        // At the time found the satellite is on the horizon.
        EXPECT_LT(std::fabs(position(row.des, static_cast<std::time_t>(aos)).elevation), 0.05)
            << row.des;
    }
}

// While a satellite is up the nearest rise is the current pass's (in the
// past) and the next one lies after its set; the following pass comes at
// least 20 minutes later. Below the horizon both give the same rise.
TEST_F(PredictTest, NearestAndFollowingPass) {
    ASSERT_EQ(load_default(), SAT_INIT_OK);
    char des[] = "AO07";
    int64_t rise = 0;
    ASSERT_EQ(get_aos(des, &rise, 0), AOS_FOUND);
    int64_t same = 0;
    ASSERT_EQ(get_aos(des, &same, 1), AOS_FOUND);
    EXPECT_NEAR(static_cast<double>(same), static_cast<double>(rise), 5.0);

    set_fake_time(static_cast<std::time_t>(rise + 300));  // five minutes into the pass
    ASSERT_GT(position("AO07", rise + 300).elevation, 0.0);
    int64_t current = 0, following = 0;
    ASSERT_EQ(get_aos(des, &current, 0), AOS_FOUND);
    EXPECT_NEAR(static_cast<double>(current), static_cast<double>(rise), 10.0);
    ASSERT_EQ(get_aos(des, &following, 1), AOS_FOUND);
    EXPECT_GT(following, rise + 300 + 20 * 60);
    EXPECT_NEAR(static_cast<double>(following), 1493348673.0, 20.0);  // SGP4's next rise
}

TEST_F(PredictTest, GetAosResults) {
    const std::string no44_1 =
        "1 26931U 01043C   17117.69653303  .00000008  00000-0  34847-4 0  9999";
    const std::string no44_2 =
        "2 26931  67.0516 221.4674 0007891 272.9385  87.0813 14.30457240813127";
    std::string text =
        group("LOW INCL", "LOWI", no44_1, edited(no44_2, 8, " 10.0000")) +
        group("GEO", "GEO1", edited(AO7_1, 33, " .00000000"), edited(AO7_2, 52, " 1.00273000"));
    station(80.0, 5.0, 0);
    ASSERT_EQ(load(text), SAT_INIT_OK);
    struct {
        const char* des;
        int result;
    } const rows[] = {
        {"lowi", AOS_NEVER_VISIBLE}, {"GEO1", AOS_GEOSTATIONARY}, {"AO07", AOS_NOT_IN_DATABASE}};
    for (const auto& row : rows) {
        char des[8];
        std::snprintf(des, sizeof des, "%s", row.des);
        int64_t aos = 777;
        EXPECT_EQ(get_aos(des, &aos, 0), row.result) << row.des;
        EXPECT_EQ(get_aos(des, &aos, 1), row.result) << row.des;
        EXPECT_EQ(aos, 777) << row.des;
    }
}

// A slowly drifting near-geostationary orbit on the far side of the Earth
// passes every visibility test but does not rise for months: every search
// stops at its bounds and reports nothing.
TEST_F(PredictTest, SearchesAreBounded) {
    std::string line1 = edited(AO7_1, 33, " .00000000");
    std::string line2 =
        edited(edited(edited(edited(AO7_2, 8, "  0.0500"), 26, "0001000"), 43, "210.0000"), 52,
               " 1.00350000");
    ASSERT_EQ(load(group("DRIFTER", "DRFT", line1, line2)), SAT_INIT_OK);
    ASSERT_EQ(sat_searchable(0), 1);
    ASSERT_LT(position("DRFT", T0).elevation, -40.0);
    set_verbose();
    char des[] = "DRFT";
    int64_t aos = 99;
    EXPECT_EQ(get_aos(des, &aos, 0), AOS_NO_PASS);
    EXPECT_EQ(get_aos(des, &aos, 1), AOS_NO_PASS);
    EXPECT_EQ(aos, 99);
    EXPECT_NE(console().find("no pass of DRFT found within 30 days"), std::string::npos);

    predict_state_t& st = predict_state();
    st.indx = 0;
    for (auto search : {FindAOS, FindLOS, FindLOS2, NextAOS}) {
        st.daynum = PreCalc(CurrentDaynum());
        EXPECT_EQ(search(), 0.0);
        EXPECT_LE(std::fabs(st.daynum - CurrentDaynum()), SEARCH_HORIZON + 1.0);
    }
    EXPECT_EQ(long_pass(), 0);
}

TEST_F(PredictTest, LongPass) {
    std::string line1 = edited(AO7_1, 33, " .00000000");
    std::string high =
        edited(edited(edited(edited(AO7_2, 8, "  0.0500"), 26, "0001000"), 43, " 30.0000"), 52,
               " 1.00350000");
    ASSERT_EQ(load(group("HIGH", "HIGH", line1, high) + read_file(DATA + "korvante.sat")),
              SAT_INIT_OK);
    predict_state().indx = 0;  // a high orbit stays up for hours
    EXPECT_EQ(long_pass(), 1);
    predict_state().indx = 4;  // the ISS, far away for an hour around T0
    EXPECT_EQ(long_pass(), 0);
}

// ---- Doppler ------------------------------------------------------------------

TEST_F(PredictTest, DopplerCorrection) {
    const int64_t old_clock = 1493337600;
    const double dayn = Time2Daynum(old_clock + 1);  // one second later
    struct {
        const char* legend;
        double rate_m_s;  // positive: opening
        const char *up, *down, *up_after, *down_after;
    } const rows[] = {
        {"closing 1 km/s", -1000, "145.950", "435.795", "145.950", "435.796"},
        {"closing 7 km/s", -7000, "435.150", "145.950", "435.140", "145.953"},
        {"opening 7 km/s", 7000, "145.950", "435.150", "145.953", "435.140"},
        {"no frequency", -7000, "000.000", "0", "000.000", "0"},
        {"other band", -7000, "1268.00", "29.5000", "1268.00", "29.5000"},
        {"out of the text form", -7000, "100.001", "435.795", "100.001", "435.805"},
    };
    for (const auto& row : rows) {
        predict_state().rk = 2000.0;
        int64_t old_range = static_cast<int64_t>(2000.0 * 1000 - row.rate_m_s);
        char up[FREQ_SIZE], down[FREQ_SIZE];
        std::snprintf(up, sizeof up, "%s", row.up);
        std::snprintf(down, sizeof down, "%s", row.down);
        doppler(dayn, old_clock, old_range, up, down);
        EXPECT_STREQ(up, row.up_after) << row.legend;
        EXPECT_STREQ(down, row.down_after) << row.legend;
    }
    // No time between the two evaluations: nothing to divide by, no change.
    char up[FREQ_SIZE] = "435.150", down[FREQ_SIZE] = "145.950";
    doppler(Time2Daynum(old_clock), old_clock, 1000, up, down);
    EXPECT_STREQ(up, "435.150");
    EXPECT_STREQ(down, "145.950");
}

// ---- the update and the writer ------------------------------------------------

TEST_F(PredictTest, AutoUpdateNameChecks) {
    ASSERT_EQ(load_default(), SAT_INIT_OK);
    std::string fifo = file("pipe.tle");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct {
        const char* legend;
        std::string name;
        int result;
    } const rows[] = {
        {"empty", "", UPDATE_NO_NAME},
        {"directory", folder_.string(), UPDATE_BAD_NAME},
        {"device", "/dev/null", UPDATE_BAD_NAME},
        {"pipe", fifo, UPDATE_BAD_NAME},
        {"missing", file("missing.tle"), UPDATE_NO_FILE},
    };
    std::string before = read_file(database_);
    for (const auto& row : rows) EXPECT_EQ(AutoUpdate(row.name.c_str()), row.result) << row.legend;
    EXPECT_EQ(AutoUpdate(nullptr), UPDATE_NO_NAME);
    EXPECT_EQ(read_file(database_), before);
    EXPECT_DOUBLE_EQ(predict_state().sat[0].refepoch, 117.87990456);
}

// The May 2018 element file updates all five entries in memory and in the
// file; names, designators, frequencies and modes stay. Reading the file
// back gives the same elements to the written precision.
TEST_F(PredictTest, UpdateFromNewerFileAndReadBack) {
    ASSERT_EQ(load_default(), SAT_INIT_OK);
    const predict_state_t& st = predict_state();
    std::vector<sat_t> before(st.sat, st.sat + st.numsats);
    ASSERT_EQ(AutoUpdate((DATA + "amateur-2018-05.tle").c_str()), UPDATE_READ);
    EXPECT_EQ(console(), "");
    const sat_t& ao7 = st.sat[0];
    EXPECT_EQ(ao7.year, 18);
    EXPECT_DOUBLE_EQ(ao7.refepoch, 126.90857181);
    EXPECT_DOUBLE_EQ(ao7.drag, -0.00000043);
    EXPECT_DOUBLE_EQ(ao7.incl, 101.6842);
    EXPECT_DOUBLE_EQ(ao7.eccn, 0.0012518);
    EXPECT_EQ(ao7.orbitnum, 98942);
    EXPECT_DOUBLE_EQ(st.sat[3].refepoch, 127.24689882);  // ISS
    for (int i = 0; i < st.numsats; ++i) {
        EXPECT_STREQ(st.sat[i].name, before[i].name);
        EXPECT_STREQ(st.sat[i].amsat_des, before[i].amsat_des);
        EXPECT_STREQ(st.sat[i].uplink, before[i].uplink);
        EXPECT_STREQ(st.sat[i].downlink, before[i].downlink);
        EXPECT_STREQ(st.sat[i].mode, before[i].mode);
        EXPECT_EQ(st.sat[i].year, 18);
    }

    std::vector<sat_t> updated(st.sat, st.sat + st.numsats);
    predict_reset();
    ASSERT_EQ(sat_init(), SAT_INIT_OK);
    EXPECT_EQ(console(), "");  // every written set passes the checks
    ASSERT_EQ(st.numsats, static_cast<int>(updated.size()));
    for (int i = 0; i < st.numsats; ++i) {
        const sat_t &a = updated[i], &b = st.sat[i];
        SCOPED_TRACE(a.amsat_des);
        EXPECT_STREQ(a.name, b.name);
        EXPECT_STREQ(a.amsat_des, b.amsat_des);
        EXPECT_STREQ(a.uplink, b.uplink);
        EXPECT_STREQ(a.downlink, b.downlink);
        EXPECT_STREQ(a.mode, b.mode);
        EXPECT_EQ(a.catnum, b.catnum);
        EXPECT_EQ(a.year, b.year);
        EXPECT_NEAR(a.refepoch, b.refepoch, 0.5e-8);
        EXPECT_NEAR(a.incl, b.incl, 0.5e-4);
        EXPECT_NEAR(a.raan, b.raan, 0.5e-4);
        EXPECT_NEAR(a.eccn, b.eccn, 0.5e-7);
        EXPECT_NEAR(a.argper, b.argper, 0.5e-4);
        EXPECT_NEAR(a.meanan, b.meanan, 0.5e-4);
        EXPECT_NEAR(a.meanmo, b.meanmo, 0.5e-8);
        EXPECT_NEAR(a.drag, b.drag, 0.5e-8);
        EXPECT_EQ(a.orbitnum, b.orbitnum);
    }
    // No temporary file is left beside the database.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder_))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

// Older sets are ignored; when nothing changes the file is not rewritten.
TEST_F(PredictTest, OlderSetsIgnoredAndFileKept) {
    ASSERT_EQ(AutoUpdate((DATA + "amateur-2018-05.tle").c_str()),
              UPDATE_READ);  // nothing loaded yet
    ASSERT_EQ(load_default(), SAT_INIT_OK);
    ASSERT_EQ(AutoUpdate((DATA + "amateur-2018-05.tle").c_str()), UPDATE_READ);
    std::string newer = read_file(database_);
    struct stat before {};
    ASSERT_EQ(stat(database_.c_str(), &before), 0);
    ASSERT_EQ(AutoUpdate((DATA + "amateur-2017-04.tle").c_str()), UPDATE_READ);
    EXPECT_EQ(predict_state().sat[0].year, 18);
    EXPECT_EQ(read_file(database_), newer);
    struct stat after {};
    ASSERT_EQ(stat(database_.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

// Epochs are compared in single precision: 86 s older rounds to the same
// value and counts as equal (replaces), 15 minutes older is older.
TEST_F(PredictTest, EpochComparison) {
    struct {
        const char* legend;
        const char* day;
        bool replaces;
    } const rows[] = {
        {"same epoch", "117.87990456", true},
        {"newer", "117.88990456", true},
        {"86 s older, equal in single precision", "117.87890456", true},
        {"15 minutes older", "117.86990456", false},
        {"a year older", "", false},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(load(group("AO-7", "AO07", AO7_1, AO7_2)), SAT_INIT_OK);
        std::string line1 =
            std::string(row.day).empty() ? edited(AO7_1, 18, "16") : edited(AO7_1, 20, row.day);
        std::string line2 = edited(AO7_2, 8, "101.9999");
        write_file(file("update.tle"), "AO-7\n" + line1 + "\n" + line2 + "\n");
        ASSERT_EQ(AutoUpdate(file("update.tle").c_str()), UPDATE_READ) << row.legend;
        EXPECT_EQ(predict_state().sat[0].incl == 101.9999, row.replaces) << row.legend;
    }
}

// Two-digit years keep one century rule in the update too: a set of 2055
// is newer than one of 2049.
TEST_F(PredictTest, EpochComparisonAcrossCenturyRule) {
    ASSERT_EQ(load(group("AO-7", "AO07", edited(AO7_1, 18, "49"), AO7_2)), SAT_INIT_OK);
    write_file(file("update.tle"),
               "AO-7\n" + edited(AO7_1, 18, "55") + "\n" + edited(AO7_2, 8, "101.9999") + "\n");
    ASSERT_EQ(AutoUpdate(file("update.tle").c_str()), UPDATE_READ);
    EXPECT_EQ(predict_state().sat[0].year, 55);
}

// Without name lines every second set is taken: after a taken set the
// next three lines are out of step and the reader slides by one line. A
// broken set in between is passed by, and a catalogue number 0 matches no
// empty slot.
TEST_F(PredictTest, UpdateSlidesOnOutOfStepGroups) {
    std::string text;
    const char* cats[] = {"11111", "22222", "33333", "44444"};
    for (const char* cat : cats)
        text += group(std::string("SAT ") + cat, std::string("S") + cat[0] + cat[1] + cat[2],
                      edited(AO7_1, 2, cat), edited(AO7_2, 2, cat));
    ASSERT_EQ(load(text), SAT_INIT_OK);
    std::string update;
    for (const char* cat : cats)
        update += edited(edited(AO7_1, 2, cat), 20, "118.00000000") + "\n" +
                  edited(edited(AO7_2, 2, cat), 8, "100.0000") + "\n";
    write_file(file("bare.tle"), update);
    ASSERT_EQ(AutoUpdate(file("bare.tle").c_str()), UPDATE_READ);
    const predict_state_t& st = predict_state();
    EXPECT_EQ(st.sat[0].incl, 101.6258);
    EXPECT_EQ(st.sat[1].incl, 100.0);
    EXPECT_EQ(st.sat[2].incl, 101.6258);
    EXPECT_EQ(st.sat[3].incl, 100.0);

    std::string broken = edited(AO7_2, 2, "33333");
    broken[30] = broken[30] == '1' ? '2' : '1';  // checksum wrong
    write_file(file("broken.tle"),
               "SAT 1\n" + edited(edited(AO7_1, 2, "33333"), 20, "119.00000000") + "\n" + broken +
                   "\nSAT 3\n" + edited(edited(AO7_1, 2, "33333"), 20, "119.00000000") + "\n" +
                   edited(edited(AO7_2, 2, "33333"), 8, " 99.0000") + "\n" + "NUL\n" +
                   edited(AO7_1, 2, "00000") + "\n" + edited(AO7_2, 2, "00000") + "\n");
    set_verbose();
    console();
    ASSERT_EQ(AutoUpdate(file("broken.tle").c_str()), UPDATE_READ);
    EXPECT_EQ(st.sat[2].incl, 99.0);
    EXPECT_EQ(st.numsats, 4);
    EXPECT_EQ(st.sat[4].incl, 0.0);  // the set numbered 0 went nowhere
    EXPECT_NE(console().find("checksum of line 2"), std::string::npos);
}

TEST_F(PredictTest, SaveTleLayout) {
    std::string pos_drag = edited(AO7_1, 33, " .00012345");
    ASSERT_EQ(load(group("AO-7", "AO07", AO7_1, AO7_2, "145.9", "29.4", "B") +
                   group("POSITIVE", "POS1", pos_drag, AO7_2, "435.150", "145.950", "JA")),
              SAT_INIT_OK);
    predict_state().sat[1].refepoch = 5.25;  // a day below 100
    ASSERT_EQ(SaveTLE(), 1);
    std::vector<std::string> lines;
    std::istringstream in(read_file(database_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    // Short frequency texts are padded, so the downlink and mode keep their columns.
    EXPECT_EQ(lines[0], "AO-7                    AO07 145.9   29.4    B ");
    EXPECT_EQ(lines[1].substr(0, 68), "1 07530U" + std::string(10, ' ') +
                                          "17117.87990456 -.00000052  00000-0  00000-0 0" +
                                          std::string(5, ' '));
    EXPECT_EQ(lines[2], "2 07530 101.6258  87.5656 0012474  60.6439 353.6072 12.53626606942326");
    EXPECT_EQ(lines[4].substr(18, 25), "17  5.25000000  .00012345");
    for (int i : {1, 2, 4, 5}) EXPECT_EQ(lines[i].size(), 69u) << i;
    EXPECT_EQ(KepCheck(lines[1].c_str(), lines[2].c_str()), 1);
    EXPECT_EQ(KepCheck(lines[4].c_str(), lines[5].c_str()), 1);
    predict_reset();
    ASSERT_EQ(sat_init(), SAT_INIT_OK);
    EXPECT_STREQ(predict_state().sat[0].uplink, "145.9");
    EXPECT_STREQ(predict_state().sat[0].downlink, "29.4");
    EXPECT_STREQ(predict_state().sat[0].mode, "B");
    EXPECT_DOUBLE_EQ(predict_state().sat[1].drag, 0.00012345);
    EXPECT_DOUBLE_EQ(predict_state().sat[1].refepoch, 5.25);
}

// A database that cannot be written (a full disk: the file size limit;
// a folder without write permission) keeps the old file whole and the
// update in memory, is reported and leaves no temporary file behind.
TEST_F(PredictTest, UnwritableDatabaseKeepsOldFileAndUpdate) {
    ASSERT_EQ(load_default(), SAT_INIT_OK);
    std::string old = read_file(database_);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = AutoUpdate((DATA + "amateur-2018-05.tle").c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(result, UPDATE_NOT_SAVED);
    EXPECT_EQ(read_file(database_), old);
    EXPECT_EQ(predict_state().sat[0].year, 18);
    std::string said = console();
    EXPECT_NE(said.find("Unable to write satellite database " + database_), std::string::npos)
        << said;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder_))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);

    if (geteuid() != 0) {  // permissions do not stop root
        ASSERT_EQ(load_default(), SAT_INIT_OK);
        fs::permissions(folder_,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        EXPECT_EQ(AutoUpdate((DATA + "amateur-2018-05.tle").c_str()), UPDATE_NOT_SAVED);
        EXPECT_EQ(read_file(database_), old);
        EXPECT_EQ(predict_state().sat[0].year, 18);
    }
}

}  // namespace
}  // namespace korvante

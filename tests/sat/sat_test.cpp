// Satellite objects, the satellite answers and the tracking schedule, at
// fixed UTC instants on the fake clock, over objects.sat: ten element sets
// of May 2018 as published (AO07, FO29, SO50, AO73, AO91, NO44, NO15, ISS_,
// AO27 with an epoch day below 100, and HST_, whose 28.5 degree orbit never
// rises above a horizon at 55 N). The station stands in Novosibirsk, far
// from the Greenwich meridian, so a longitude with the wrong sign puts a
// satellite thousands of kilometres away.
#include "sat/sat.h"

#include <gmock/gmock.h>
#include <regex.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/read_ini.h"
#include "core/genlib.h"
#include "core/settings.h"
#include "core/timer.h"
#include "message/message.h"
#include "message/reply.h"
#include "output/output.h"
#include "platform/tnc.h"
#include "sat/predict.h"
#include "station/distance.h"
#include "support/test_support.h"

namespace korvante {
namespace {

using test::heard;
using test::KorvanteTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

using Lines = std::vector<std::string>;

// The whole text matches the ECMAScript regular expression.
// POSIX extended regular expressions, with "\\d" for a digit and "\\S" for
// anything but a blank. The groups of the first match of `pattern` in
// `text` (the whole match first); none when it does not match.
std::vector<std::string> search(const std::string& text, const std::string& pattern) {
    std::string posix;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
            posix += "[0-9]";
            ++i;
        } else if (pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 'S') {
            posix += "[^ ]";
            ++i;
        } else {
            posix += pattern[i];
            if (pattern[i] == '\\' && i + 1 < pattern.size()) posix += pattern[++i];
        }
    }
    regex_t re;
    if (regcomp(&re, posix.c_str(), REG_EXTENDED) != 0) {
        ADD_FAILURE() << "bad pattern " << pattern;
        return {};
    }
    std::vector<regmatch_t> m(re.re_nsub + 1);
    std::vector<std::string> groups;
    if (regexec(&re, text.c_str(), m.size(), m.data(), 0) == 0)
        for (const regmatch_t& g : m)
            groups.push_back(g.rm_so < 0 ? "" : text.substr(g.rm_so, g.rm_eo - g.rm_so));
    regfree(&re);
    return groups;
}

// The whole text matches `pattern`.
bool fits(const std::string& text, const std::string& pattern) {
    return !search(text, "^(" + pattern + ")$").empty();
}

constexpr std::time_t MAY_7_NOON = 1525694400;  // 2018-05-07 12:00:00 UTC, a day after the epochs
constexpr long MINUTE = 60;
constexpr const char* STATION = "digi_pos: 5501.80N 08255.20E";
constexpr const char* OWNER = "N0OWN";
constexpr const char* ASKER = "N1ABC";

// The parts of an object: name field, time stamp, position, symbol,
// course, speed, then the comment.
const char* const OBJECT_HEAD =
    R"(;[A-Z0-9_]{4} .{4}\*\d{6}z\d{4}\.\d\d[NS]\\\d{5}\.\d\d[EW]S\d{3}/(539|999))";
const char* const AOS_COMMENT = R"( AOS@\d\d-\d\d \d\d:\d\d (UTC|LOC))";
const char* const UP_COMMENT = R"( U\d{3}\.\d{3} \dD\d{3}\.\d{3} \d E\d\d A\d{3} M.{0,2})";

class SatTest : public KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("korvante_sat_") + info->name() + "_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        set_fake_time(MAY_7_NOON);
        ini("digi_owner: N0OWN");
        ini(STATION);
        ini("message_path: 1");
        ini("message_path: 2");
        // A copy: the update writes the database anew.
        database_ = (dir_ / "objects.sat").string();
        std::filesystem::copy_file(std::string(KORVANTE_SOURCE_DIR) + "/tests/data/tle/objects.sat",
                                   database_);
        load(database_);
        set_display_activity();
        set_verbose();
        console();
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        KorvanteTest::TearDown();
    }

    // Tracking on with the database `path`, loaded as at start-up.
    void load(const std::string& path) {
        digi_sat_file = path;
        digi_sat_active = 1;
        ASSERT_EQ(sat_init(), SAT_INIT_OK);
        init_message();
        init_satobject_list();
    }

    std::string file(const std::string& name, const std::string& content) {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // The replies queued since the last call as "Reply n: text" (n from the
    // timer), objects as "Object in n s on port p: text". The queue is
    // emptied.
    static Lines queued() {
        std::vector<const message_t*> entries;
        for (const message_t* entry = msg_list_p(); entry; entry = entry->next.get())
            entries.insert(entries.begin(), entry);
        Lines lines;
        for (const message_t* entry : entries) {
            const long delay = static_cast<long>(entry->timer) - my_time();
            std::string text = entry->message;
            EXPECT_EQ(text.back(), '\r') << text;
            text.pop_back();
            if (text[0] == ';') {
                EXPECT_EQ(entry->id, MESSAGE_NO_ID) << text;
                EXPECT_EQ(entry->count, 1) << text;
                lines.push_back("Object in " + std::to_string(delay) + " s on port " +
                                std::to_string(entry->port + 1) + ": " + text);
                continue;
            }
            text.erase(0, MESSAGE_HEADER);
            if (entry->id != MESSAGE_NO_ID) text.erase(text.rfind('{'));
            lines.push_back("Reply " + std::to_string(delay / REPLY_SPACING) + ": " + text);
        }
        init_message();
        return lines;
    }

    // `question` asked by `from` on `port` (from 0): the replies.
    static Lines ask(const std::string& question, const std::string& from = ASKER, int port = 0) {
        uidata_t frame = heard(from + ">APRS,WIDE2-1*::N0DIG    :" + question, port);
        send_autoreply(question.c_str(), &frame);
        return queued();
    }

    // One pass of the schedule at `when`: what it queued.
    static Lines pass_at(std::time_t when) {
        set_fake_time(when);
        do_satellite();
        return queued();
    }

    // The object text for `des` now, and the result.
    static std::string object_of(const char* des, int* result = nullptr, int uselocal = 0,
                                 const char* metric = "km") {
        char name[SAT_DES_SIZE];
        std::snprintf(name, sizeof name, "%s", des);
        char object[SAT_OBJECT_SIZE] = {};
        int longpass = -1;
        const int got = get_sat_object(name, uselocal, object, metric, &longpass);
        if (result) *result = got;
        return object;
    }

    // The AOS of a reply "DES  AOS@dd-mm HH:MM UTC" as calendar time in 2018.
    static std::time_t aos_of(const std::string& reply) {
        const auto m = search(reply, R"(AOS@(\d\d)-(\d\d) (\d\d):(\d\d) UTC)");
        EXPECT_FALSE(m.empty()) << reply;
        if (m.empty()) return 0;
        std::tm tm{};
        tm.tm_year = 2018 - 1900;
        tm.tm_mon = std::stoi(m[2]) - 1;
        tm.tm_mday = std::stoi(m[1]);
        tm.tm_hour = std::stoi(m[3]);
        tm.tm_min = std::stoi(m[4]);
        return timegm(&tm);
    }

    // The position of an object text.
    static position_t position_of(const std::string& object) {
        const auto m =
            search(object, R"(z(\d\d)(\d\d)\.(\d\d)([NS])\\(\d{3})(\d\d)\.(\d\d)([EW])S)");
        EXPECT_FALSE(m.empty()) << object;
        position_t p{};
        if (m.empty()) return p;
        p.lat = (std::stoi(m[1]) * 60 + std::stoi(m[2])) * 100 + std::stoi(m[3]);
        p.lon = (std::stoi(m[5]) * 60 + std::stoi(m[6])) * 100 + std::stoi(m[7]);
        if (m[4] == "S") p.lat = -p.lat;
        if (m[8] == "W") p.lon = -p.lon;
        return p;
    }

    static int course_of(const std::string& object) {
        const auto m = search(object, R"(S(\d{3})/\d{3})");
        EXPECT_FALSE(m.empty()) << object;
        return m.empty() ? -1 : std::stoi(m[1]);
    }

    // Kilometres from the station to the point under the satellite.
    static double km_from_station(const position_t& p) {
        return dist_distance_and_bearing(&digi_pos, &p, nullptr, "km") / 10.0;
    }

    // The elevation of `des` at `when`, in degrees.
    static double elevation_at(const char* des, std::time_t when) {
        predict_state_t& p = predict_state();
        char name[SAT_DES_SIZE];
        std::snprintf(name, sizeof name, "%s", des);
        p.indx = get_sat_index(name);
        p.daynum = PreCalc(Time2Daynum(when));
        Calc();
        return p.elevation;
    }

    // The first second from `from` on at which `des` counts as up (not
    // below -0.03 degrees), within `span` seconds; 0 when none.
    static std::time_t first_up(const char* des, std::time_t from, long span) {
        for (long s = 0; s <= span; s += 10) {
            if (elevation_at(des, from + s) < -0.03) continue;
            for (long back = 10; back > 0; --back)
                if (s >= back && elevation_at(des, from + s - back) >= -0.03)
                    return from + s - back;
            return from + s;
        }
        return 0;
    }

    static const satobject_t* entry_for(const char* des, int port, int track) {
        return in_satobject_list(des, port, track);
    }

    static long due_in(digi_timer_t timer) { return static_cast<long>(timer) - my_time(); }

    std::filesystem::path dir_;
    std::string database_;
};

// ---- the example ------------------------------------------------------------------

TEST_F(SatTest, ShippedExampleLoadsItsDatabase) {
    const std::string example = std::string(KORVANTE_SOURCE_DIR) + "/examples/satellites.ini";
    set_config_folder(example.c_str());
    ASSERT_EQ(read_ini(example.c_str()), 1);
    EXPECT_THAT(console(), Not(HasSubstr("at line")));
    ASSERT_EQ(digi_sat_active, 1);
    ASSERT_EQ(sat_init(), SAT_INIT_OK);
    EXPECT_EQ(predict_state().numsats, 8);
    init_message();
    EXPECT_THAT(ask("sats"), ElementsAre("Reply 1: AO07 FO29   SO50 AO73   AO91 NO44   NO15 ISS_"));
}

// ---- objects --------------------------------------------------------------------

TEST_F(SatTest, ObjectBelowTheHorizonAnnouncesTheNextRise) {
    int result = -1;
    const std::string object = object_of("iss_", &result);
    ASSERT_EQ(result, SAT_BELOW_HORIZON) << object;
    EXPECT_PRED2(fits, object, std::string(OBJECT_HEAD) + AOS_COMMENT);
    EXPECT_THAT(object, StartsWith(";ISS_    E*071200z"));
    EXPECT_LE(object.size(), static_cast<size_t>(SAT_OBJECT_MAX));
    // The station is in the north: the ISS never goes beyond 51.7 degrees.
    const position_t here = position_of(object);
    EXPECT_LE(std::abs(here.lat), 517 * 600);
    // The AOS lies ahead; a minute before it the object still names it.
    const std::time_t aos = aos_of(object);
    EXPECT_GT(aos, MAY_7_NOON);
    set_fake_time(aos - MINUTE);
    const std::string before = object_of("ISS_", &result);
    ASSERT_EQ(result, SAT_BELOW_HORIZON) << before;
    EXPECT_EQ(aos_of(before), aos);
}

TEST_F(SatTest, ObjectWhileUpCarriesFrequenciesElevationAzimuthAndMode) {
    const std::time_t up = first_up("ISS_", MAY_7_NOON, 24 * 3600);
    ASSERT_NE(up, 0);
    // The minute of the AOS that the object below the horizon announced.
    set_fake_time(up - 2 * MINUTE);
    const std::time_t announced = aos_of(object_of("ISS_"));
    EXPECT_LE(std::abs(announced - up), 2 * MINUTE);

    set_fake_time(up + 4 * MINUTE);  // well inside a pass of some 10 minutes
    int result = -1;
    const std::string object = object_of("ISS_", &result);
    ASSERT_EQ(result, SAT_IN_RANGE) << object;
    EXPECT_PRED2(fits, object, std::string(OBJECT_HEAD) + UP_COMMENT);
    EXPECT_THAT(object, HasSubstr(" MPK"));
    EXPECT_LE(object.size(), static_cast<size_t>(SAT_OBJECT_MAX));
    // The elevation digits: the first after the uplink, the second after
    // the downlink, both again after "E".
    auto m = search(object, R"( U\S+ (\d)D\S+ (\d) E(\d\d) )");
    ASSERT_FALSE(m.empty()) << object;
    EXPECT_EQ(m[1] + m[2], m[3]);
    // A satellite that is up stands over a point within its horizon radius.
    EXPECT_LT(km_from_station(position_of(object)), 2400.0) << object;
    // 145.825 MHz moves by at most 4 kHz (7.7 km/s at most along the line).
    m = search(object, R"( U(\d{3}\.\d{3}) \dD(\d{3}\.\d{3}) )");
    ASSERT_FALSE(m.empty()) << object;
    EXPECT_NEAR(std::stod(m[1]), 145.825, 0.0045);
    EXPECT_NEAR(std::stod(m[2]), 145.825, 0.0045);
    // Uplink lowered and downlink raised by the same shift.
    EXPECT_NEAR(std::stod(m[1]) + std::stod(m[2]), 2 * 145.825, 0.0011);
}

TEST_F(SatTest, JustBelowTheHorizonCountsAsUp) {
    // Around a rise, find a second at which the satellite is less than 0.03
    // degrees below the horizon: the object already shows it up, at 00.
    const std::time_t up = first_up("AO07", MAY_7_NOON, 24 * 3600);
    ASSERT_NE(up, 0);
    bool seen = false;
    for (std::time_t t = up - 30; t <= up + 30 && !seen; ++t) {
        const double elevation = elevation_at("AO07", t);
        if (elevation >= 0 || elevation < -0.03) continue;
        seen = true;
        set_fake_time(t);
        int result = -1;
        const std::string object = object_of("AO07", &result);
        EXPECT_EQ(result, SAT_IN_RANGE) << object;
        EXPECT_THAT(object, HasSubstr(" E00 A")) << object;
    }
    EXPECT_TRUE(seen);
}

TEST_F(SatTest, CourseFollowsTheGroundTrack) {
    // The bearing from where the satellite was a second ago: compare it
    // with the track over a whole minute.
    for (std::time_t t = MAY_7_NOON; t < MAY_7_NOON + 90 * MINUTE; t += 10 * MINUTE) {
        set_fake_time(t);
        const std::string now = object_of("ISS_");
        set_fake_time(t + MINUTE);
        const std::string later = object_of("ISS_");
        int bearing = 0;
        const position_t a = position_of(now);
        const position_t b = position_of(later);
        dist_distance_and_bearing(&a, &b, &bearing, "km");
        int difference = std::abs(course_of(now) - bearing) % 360;
        difference = std::min(difference, 360 - difference);
        EXPECT_LE(difference, 10) << now << "\n" << later;
    }
}

TEST_F(SatTest, NameFieldEndsInTheEpochTagOfTheFormat) {
    // AO07: epoch 18126.908 = 6 May 2018; AO27: 18 47.175 = 16 February.
    struct {
        int format;
        const char* des;
        const char* name_field;
    } const cases[] = {
        {0, "AO07", ";AO07    E*"}, {1, "AO07", ";AO07 126E*"}, {2, "AO07", ";AO07 0605*"},
        {3, "AO07", ";AO07 0506*"}, {4, "AO07", ";AO07    E*"}, {-1, "AO07", ";AO07    E*"},
        {1, "AO27", ";AO27 047E*"}, {2, "AO27", ";AO27 1602*"}, {3, "AO27", ";AO27 0216*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + c.des);
        ini("sat_obj_format: " + std::to_string(c.format));
        load(database_);
        EXPECT_THAT(object_of(c.des), StartsWith(c.name_field));
    }
}

TEST_F(SatTest, SpeedFieldAndTimeOfTheAos) {
    int result = -1;
    EXPECT_THAT(object_of("ISS_", &result, 0, "km"), HasSubstr("/539 AOS@"));
    EXPECT_THAT(object_of("ISS_", &result, 0, "mi"), HasSubstr("/999 AOS@"));
    EXPECT_THAT(object_of("ISS_", &result, 0, "nm"), HasSubstr("/999 AOS@"));
    const std::string utc = object_of("ISS_", &result, 0);
    ASSERT_EQ(result, SAT_BELOW_HORIZON);
    // Nine hours east of UTC: the local AOS is nine hours later, "LOC".
    setenv("TZ", "UTC-9", 1);
    tzset();
    const std::string local = object_of("ISS_", &result, 1);
    const std::string still_utc = object_of("ISS_", &result, 0);
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(still_utc, utc);
    const auto m = search(local, R"(AOS@(\d\d-\d\d \d\d:\d\d) LOC$)");
    ASSERT_FALSE(m.empty()) << local;
    std::tm tm{};
    const std::time_t shifted = aos_of(utc) + 9 * 3600;
    gmtime_r(&shifted, &tm);
    char expected[32];
    std::strftime(expected, sizeof expected, "%d-%m %H:%M", &tm);
    EXPECT_EQ(m[1], expected);
    // The time stamp stays UTC.
    EXPECT_THAT(local, StartsWith(";ISS_    E*071200z"));
}

TEST_F(SatTest, SatellitesWithoutPassesBuildNoObject) {
    // A geostationary set (the mean motion of a real set made 1.0027,
    // checksums mended) beside a real one.
    const std::string geo =
        "GEO                     GEO_ 000.000 000.000 \n"
        "1 07530U 74089B   18126.90857181 -.00000043  00000-0  11708-4 0  9999\n"
        "2 07530 101.6842  94.8539 0012518  56.0919 329.7963  1.00270000989425\n";
    std::ifstream in(database_);
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    load(file("geo.sat", geo + rest));
    ASSERT_EQ(predict_state().numsats, 11) << "the geostationary set must load";
    struct {
        const char* des;
        int result;
    } const cases[] = {
        {"GEO_", SAT_GEOSTATIONARY},  {"HST_", SAT_NEVER_VISIBLE},    {"XX99", SAT_NOT_IN_DATABASE},
        {"AO0", SAT_NOT_IN_DATABASE}, {"AO077", SAT_NOT_IN_DATABASE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.des);
        char name[8];
        std::snprintf(name, sizeof name, "%s", c.des);
        char object[SAT_OBJECT_SIZE] = "untouched";
        int longpass = 7;
        EXPECT_EQ(get_sat_object(name, 0, object, "km", &longpass), c.result);
        EXPECT_STREQ(object, "untouched");
        EXPECT_EQ(longpass, 7);
    }
}

TEST_F(SatTest, NoStrayByteOfTheDatabaseReachesTheAir) {
    // A Latin-1 degree sign in the designator and in a frequency left as it
    // is, control bytes in the uplink and the mode, CR LF line ends: what a
    // damaged or hand-edited database holds.
    const std::string line1 =
        "1 07530U 74089B   18126.90857181 -.00000043  00000-0  11708-4 0  9999";
    const std::string line2 =
        "2 07530 101.6842  94.8539 0012518  56.0919 329.7963 12.53632314989425";
    const std::string damaged =
        "DAMAGED                 ZZ1\xb0 14\x01.850 0\xb0"
        "36.79 F\t\r\n" +
        line1 + "\r\n" + line2 + "\r\n" + "CLEAN                   AO07 432.150 145.950 B\r\n" +
        line1 + "\r\n" + line2 + "\r\n";
    load(file("damaged.sat", damaged));
    ASSERT_EQ(predict_state().numsats, 2);
    EXPECT_THAT(ask("sats"), ElementsAre("Reply 1: ZZ1 AO07"));
    // The same orbit: both up at once.
    const std::time_t up = first_up("AO07", MAY_7_NOON, 24 * 3600);
    ASSERT_NE(up, 0);
    set_fake_time(up + 2 * MINUTE);
    int result = -1;
    const std::string object = object_of("ZZ1\xb0", &result);
    ASSERT_EQ(result, SAT_IN_RANGE) << object;
    for (char c : object) EXPECT_TRUE(c >= ' ' && c <= '~') << object;
    EXPECT_THAT(object, StartsWith(";ZZ1     E*"));
    EXPECT_THAT(object, HasSubstr(" U14.850 "));
    EXPECT_THAT(object, HasSubstr("D036.79 "));
    EXPECT_THAT(object, testing::EndsWith(" MF"));
    const std::string clean = object_of("AO07", &result);
    // The same orbit gives the same time, place and course.
    const auto track = [](const std::string& o) {
        return o.substr(o.find('*'), o.find(" U") - o.find('*'));
    };
    EXPECT_EQ(track(clean), track(object));
    EXPECT_THAT(clean, testing::EndsWith(" MB"));
}

// ---- answers --------------------------------------------------------------------

TEST_F(SatTest, SatQuestionAnswersAndSendsOneObjectOnTheAskingPort) {
    const Lines replies = ask("sat iss", ASKER, 1);
    ASSERT_THAT(replies, SizeIs(1));
    EXPECT_PRED2(fits, replies[0], R"(Reply 1: ISS_ AOS@\d\d-05 \d\d:\d\d UTC)");
    EXPECT_THAT(console(), HasSubstr("Displaying ISS_. This satellite is not in range.\r\n"));
    const satobject_t* entry = entry_for("ISS_", 1, NOTRACK);
    ASSERT_NE(entry, nullptr);

    // The next pass sends it, through the queue, 10 s later, and forgets it.
    const Lines objects = pass_at(MAY_7_NOON + 1);
    ASSERT_THAT(objects, SizeIs(1));
    EXPECT_THAT(objects[0], StartsWith("Object in 10 s on port 2: ;ISS_    E*071200z"));
    EXPECT_PRED2(fits, objects[0],
                 std::string("Object in 10 s on port 2: ") + OBJECT_HEAD + AOS_COMMENT);
    // The reply is the name field and the object's AOS comment.
    EXPECT_EQ(replies[0].substr(std::strlen("Reply 1: ISS_ ")),
              objects[0].substr(objects[0].find("AOS@")));
    EXPECT_EQ(satobject_list_p(), nullptr);
    EXPECT_THAT(pass_at(MAY_7_NOON + 2), SizeIs(0));
}

TEST_F(SatTest, ObjectGoesOutOnTheMessagePathsOfItsPort) {
    uidata_t frame = heard("N1ABC>APRS::N0DIG    :sat ao07");
    send_autoreply("sat ao07", &frame);
    do_satellite();
    tnc_memory_sent().clear();
    set_fake_time(MAY_7_NOON + 9);
    do_messages();
    EXPECT_THAT(tnc_memory_sent(), SizeIs(0));
    set_fake_time(MAY_7_NOON + 10);
    do_messages();
    ASSERT_THAT(tnc_memory_sent(), SizeIs(2));  // the reply and the object, port 1
    bool object_seen = false;
    for (const frame_t& frame : tnc_memory_sent()) {
        uidata_t decoded{};
        ASSERT_EQ(frame2uidata(&frame, &decoded), 1);
        EXPECT_EQ(frame.port, 0);
        const std::string line = test::monitor(decoded);
        if (line.find(":;AO07") != std::string::npos) {
            object_seen = true;
            EXPECT_PRED2(fits, line,
                         std::string("N0DIG>APKORV:") + OBJECT_HEAD + AOS_COMMENT + "<0x0D>");
        }
    }
    EXPECT_TRUE(object_seen);
    tnc_memory_sent().clear();
}

TEST_F(SatTest, TrkQuestionNumbersRepliesAndSchedulesEachSatellite) {
    const Lines replies = ask("trk ao07, fo29,xx99");
    ASSERT_THAT(replies, SizeIs(3));
    EXPECT_PRED2(fits, replies[0], R"(Reply 1: AO07 (AOS@\d\d-05 \d\d:\d\d UTC|is     in range!))");
    EXPECT_PRED2(fits, replies[1], R"(Reply 2: FO29 (AOS@\d\d-05 \d\d:\d\d UTC|is     in range!))");
    EXPECT_EQ(replies[2], "Reply 3: Invalid sat! ex:sat ao40");
    EXPECT_THAT(console(), HasSubstr("Requested satellite not in database.\r\n"));
    const satobject_t* ao07 = entry_for("AO07", 0, TRACK);
    const satobject_t* fo29 = entry_for("FO29", 0, TRACK);
    ASSERT_NE(ao07, nullptr);
    ASSERT_NE(fo29, nullptr);
    EXPECT_EQ(due_in(ao07->timer), 10);
    EXPECT_EQ(due_in(fo29->timer), 20);
    EXPECT_EQ(due_in(ao07->track_stop_time), 105 * MINUTE);
    EXPECT_EQ(satobject_list_p(), fo29);  // newest first
    EXPECT_EQ(fo29->next.get(), ao07);
    EXPECT_EQ(ao07->next, nullptr);
}

TEST_F(SatTest, DesignatorsAreCutAndPaddedToFourCharacters) {
    struct {
        const char* question;
        const char* reply;  // regex
        const char* note;
    } const cases[] = {
        {"sat iss", R"(Reply 1: ISS_ (AOS@.*|is     in range!))", "Displaying ISS_."},
        {"sat iss_", R"(Reply 1: ISS_ (AOS@.*|is     in range!))", "Displaying ISS_."},
        {"sat ao07xyz", R"(Reply 1: AO07 (AOS@.*|is     in range!))", "Displaying AO07."},
        {"sat x", "Reply 1: Invalid sat! ex:sat ao40", "Requested satellite not in database.\r\n"},
        {"sat hst", "Reply 1: Invalid sat! ex:sat ao40",
         "No passes can occur for the specified satellite for our position.\r\n"},
        {"sat ,", "Reply 1: Invalid sat! ex:sat ao40", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        const Lines replies = ask(c.question);
        ASSERT_THAT(replies, SizeIs(1));
        EXPECT_PRED2(fits, replies[0], c.reply);
        EXPECT_THAT(console(), HasSubstr(c.note));
        init_satobject_list();
    }
    // "X" is looked up as "X___": add it to the database and it is found.
    const std::string x =
        "X                       X___ 145.850 436.795 FM\n"
        "1 07530U 74089B   18126.90857181 -.00000043  00000-0  11708-4 0  9999\n"
        "2 07530 101.6842  94.8539 0012518  56.0919 329.7963 12.53632314989425\n";
    load(file("x.sat", x));
    const Lines x_replies = ask("sat x");
    ASSERT_THAT(x_replies, SizeIs(1));
    EXPECT_PRED2(fits, x_replies[0], R"(Reply 1: X___ (AOS@.*|is     in range!))");
}

TEST_F(SatTest, SatelliteUpIsAnsweredInRange) {
    const std::time_t up = first_up("ISS_", MAY_7_NOON, 24 * 3600);
    ASSERT_NE(up, 0);
    set_fake_time(up + 3 * MINUTE);
    EXPECT_THAT(ask("trk iss"), ElementsAre("Reply 1: ISS_ is     in range!"));
    EXPECT_THAT(console(), HasSubstr("Displaying ISS_. This satellite is in range.\r\n"));
    // Already up: its AOS (of this pass, in the past) makes the first pass send it.
    const Lines objects = pass_at(up + 3 * MINUTE);
    ASSERT_THAT(objects, SizeIs(1));
    EXPECT_PRED2(fits, objects[0],
                 std::string("Object in 10 s on port 1: ") + OBJECT_HEAD + UP_COMMENT);
    EXPECT_THAT(console(), HasSubstr("ISS_ is now in range.\r\n"));
    // Up on a short pass: the next object a minute later; the next AOS is
    // the following pass, after this one has set.
    const satobject_t* entry = entry_for("ISS_", 0, TRACK);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(due_in(entry->timer), MINUTE);
    EXPECT_EQ(entry->interval, 1);
    EXPECT_EQ(is_elapsed(&entry->nextaos), 0);
}

TEST_F(SatTest, ListGivesEightDesignatorsPerReply) {
    const Lines expected = {"Reply 1: AO07 FO29   SO50 AO73   AO91 NO44   NO15 ISS_",
                            "Reply 2: AO27 HST_"};
    EXPECT_EQ(ask("sats"), expected);
    EXPECT_EQ(ask("sat list"), expected);
    // "trk list" asks for a satellite named LIST.
    EXPECT_THAT(ask("trk list"), ElementsAre("Reply 1: Invalid sat! ex:sat ao40"));
    // Exactly eight: one reply.
    std::ifstream in(database_);
    std::string eight;
    std::string line;
    for (int i = 0; i < 3 * 8 && std::getline(in, line); ++i) eight += line + "\n";
    load(file("eight.sat", eight));
    EXPECT_THAT(ask("sats"), ElementsAre("Reply 1: AO07 FO29   SO50 AO73   AO91 NO44   NO15 ISS_"));
    load(file("empty.sat", ""));
    EXPECT_THAT(ask("sats"), ElementsAre("Reply 1: Found no    satellites"));
}

TEST_F(SatTest, WithoutTrackingEveryQuestionIsNotActive) {
    digi_sat_active = 0;
    for (const char* question : {"sat ao07", "trk ao07,fo29", "sats", "sat list"}) {
        SCOPED_TRACE(question);
        EXPECT_THAT(ask(question), ElementsAre("Reply 1: Sattracker  not active"));
        EXPECT_THAT(console(), HasSubstr("Sattracker not active, missing info in .ini file\r\n"));
    }
    EXPECT_THAT(ask("utle", OWNER), ElementsAre("Reply 1: Sattracker  not active"));
    EXPECT_EQ(satobject_list_p(), nullptr);
}

TEST_F(SatTest, UpdateAnswersByTheResultOfTheUpdate) {
    // The 2017 sets are older than the database's: read, nothing changes.
    const std::string older =
        std::string(KORVANTE_SOURCE_DIR) + "/tests/data/tle/amateur-2017-04.tle";
    ASSERT_TRUE(std::filesystem::is_regular_file(older));
    std::filesystem::create_directories(dir_ / "folder");
    struct {
        const char* legend;
        std::string tle_file;
        const char* reply;
        const char* note;
    } const cases[] = {
        {"no file set", "", "Reply 1: Sattracker  not active",
         "Sattracker not active, missing TLE file specification in .ini file\r\n"},
        {"missing", (dir_ / "missing.tle").string(), "Reply 1: Can't open  TLE file",
         "Unable to open input TLE file ("},
        {"a folder", (dir_ / "folder").string(), "Reply 1: Invalid name of TLE file",
         "Invalid input file name ("},
        {"read", older, "Reply 1: Upd complete TLE read",
         "Successful update of satellite database from TLE file.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        digi_tle_file = c.tle_file;
        EXPECT_THAT(ask("utle", OWNER), ElementsAre(c.reply));
        const std::string said = console();
        EXPECT_THAT(said, HasSubstr("Updating Satellite database...\r\n"));
        EXPECT_THAT(said, HasSubstr(c.note));
    }
    // Not an owner: ignored.
    EXPECT_THAT(ask("utle", ASKER), ElementsAre("Reply 1: upd request is ignored"));
}

TEST_F(SatTest, UpdateKeptInMemoryWhenTheDatabaseCannotBeWritten) {
    // The database's folder is gone: the newer sets are taken, the file is
    // not written, and the answer says so instead of blaming the TLE file.
    const std::filesystem::path folder = dir_ / "gone";
    std::filesystem::create_directories(folder);
    const std::string database = (folder / "objects.sat").string();
    std::filesystem::copy_file(database_, database);
    load(database);
    std::filesystem::remove_all(folder);
    console();
    digi_tle_file = std::string(KORVANTE_SOURCE_DIR) + "/tests/data/tle/amateur-2018-05.tle";
    EXPECT_THAT(ask("utle", OWNER), ElementsAre("Reply 1: Upd in memory, can't write db"));
    const std::string said = console();
    EXPECT_THAT(said, HasSubstr("Unable to write satellite database "));
    EXPECT_THAT(said, HasSubstr("Satellite database updated in memory only.\r\n"));
}

// ---- the schedule ---------------------------------------------------------------

TEST_F(SatTest, TrackedObjectFollowsTheIntervalsAndTheRise) {
    // Asked half an hour before a rise of the ISS; every second is a pass
    // of the loop, up to just after the rise that follows.
    ini("track_duration: 546");
    char des[] = "ISS_";
    int64_t aos = 0;
    ASSERT_EQ(get_aos(des, &aos, 0), AOS_FOUND);
    const std::time_t start = aos - 30 * MINUTE;
    set_fake_time(start);
    ASSERT_EQ(get_aos(des, &aos, 0), AOS_FOUND);
    ASSERT_THAT(ask("trk iss"), ElementsAre(HasSubstr(" AOS@")));
    set_fake_time(aos);
    int64_t following = 0;
    ASSERT_EQ(get_aos(des, &following, 1), AOS_FOUND);
    ASSERT_GT(following, aos + 60 * MINUTE);

    struct sent_s {
        long at;    // seconds after the question
        bool up;    // frequencies instead of the AOS comment
        bool rise;  // "is now in range"
    };
    std::vector<sent_s> sent;
    for (std::time_t t = start; t <= following + 2 * MINUTE; ++t) {
        const Lines objects = pass_at(t);
        const bool rise = console().find("ISS_ is now in range.\r\n") != std::string::npos;
        ASSERT_LE(objects.size(), 1u);
        if (objects.empty()) {
            ASSERT_FALSE(rise) << t - start;
            continue;
        }
        sent.push_back({t - start, objects[0].find(" AOS@") == std::string::npos, rise});
    }
    // Below the horizon: 10 s after the question, then every 15 minutes.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0].at, 10);
    EXPECT_EQ(sent[1].at, 10 + 15 * MINUTE);
    EXPECT_FALSE(sent[0].up || sent[1].up || sent[0].rise || sent[1].rise);
    // At the rise, then every minute while up on this short pass.
    EXPECT_EQ(sent[2].at, aos - start);
    EXPECT_TRUE(sent[2].rise);
    size_t i = 3;
    for (; i < sent.size() && sent[i].up; ++i) {
        EXPECT_EQ(sent[i].at - sent[i - 1].at, MINUTE) << i;
        EXPECT_FALSE(sent[i].rise);
    }
    EXPECT_GE(i - 3, 3u) << "minutes up";
    EXPECT_LE(i - 3, 12u) << "minutes up";
    // Set: the first object below the horizon a minute after the last one up,
    // then every 15 minutes until the following rise, which is sent at once.
    ASSERT_LT(i + 1, sent.size());
    EXPECT_EQ(sent[i].at - sent[i - 1].at, MINUTE);
    for (++i; i < sent.size() && !sent[i].rise; ++i) {
        EXPECT_FALSE(sent[i].up) << i;
        EXPECT_EQ(sent[i].at - sent[i - 1].at, 15 * MINUTE) << i;
    }
    ASSERT_LT(i, sent.size());
    EXPECT_EQ(sent[i].at, following - start);
    EXPECT_LE(sent[i].at - sent[i - 1].at, 15 * MINUTE);
}

// Setting the wall clock: a rise the step jumped over is not announced, and
// one it left ahead is not waited for; the next rise from the clock as it
// now reads is looked for instead.
TEST_F(SatTest, WallClockStepsLookForTheRiseAnew) {
    ini("track_duration: 546");
    char des[] = "ISS_";
    int64_t aos = 0;
    ASSERT_EQ(get_aos(des, &aos, 0), AOS_FOUND);
    const std::time_t asked = aos - 30 * MINUTE;
    // A moment a day or so later with the satellite below the horizon.
    std::time_t later = asked + 24 * 60 * MINUTE;
    int64_t later_aos = 0;
    for (;; later += 10 * MINUTE) {
        set_fake_time(later);
        ASSERT_EQ(get_aos(des, &later_aos, 0), AOS_FOUND);
        if (later_aos > later + MINUTE) break;
    }
    set_fake_time(asked);
    ASSERT_THAT(ask("trk iss"), ElementsAre(HasSubstr(" AOS@")));
    const satobject_t* entry = entry_for("ISS_", 0, TRACK);
    ASSERT_NE(entry, nullptr);
    console();

    step_fake_wall_time(later - asked);  // forward over the rise
    do_satellite();
    EXPECT_THAT(console(), Not(HasSubstr("is now in range")));
    EXPECT_EQ(timer_left(&entry->nextaos), later_aos - later);

    step_fake_wall_time(asked - later);  // and back: that rise is a day ahead
    do_satellite();
    EXPECT_THAT(console(), Not(HasSubstr("is now in range")));
    EXPECT_EQ(timer_left(&entry->nextaos), aos - asked);
}

TEST_F(SatTest, RiseStillARoundingBelowTheHorizonGetsTheInRangeInterval) {
    // The rise is found to a few hundredths of a degree and kept in whole
    // seconds, so at some rises the satellite is still just below at that
    // second: the object there shows the AOS, but the pass that begins must
    // still be followed every minute, not after 15.
    std::time_t rise = 0;
    std::time_t from = MAY_7_NOON;
    for (int n = 0; n < 60 && rise == 0; ++n) {
        set_fake_time(from);
        char des[] = "ISS_";
        int64_t aos = 0;
        ASSERT_EQ(get_aos(des, &aos, n == 0 ? 0 : 1), AOS_FOUND);
        from = aos;
        // The rise as the schedule will see it, asked ten minutes before.
        set_fake_time(aos - 10 * MINUTE);
        ASSERT_EQ(get_aos(des, &aos, 0), AOS_FOUND);
        set_fake_time(aos);
        int result = -1;
        object_of("ISS_", &result);
        if (result == SAT_BELOW_HORIZON) rise = aos;
    }
    ASSERT_NE(rise, 0) << "no such rise in 60 passes";
    set_fake_time(rise - 10 * MINUTE);
    ask("trk iss");
    ASSERT_THAT(pass_at(rise - 10 * MINUTE + 10), SizeIs(1));
    console();
    const Lines at_rise = pass_at(rise);
    ASSERT_THAT(at_rise, SizeIs(1));
    EXPECT_THAT(at_rise[0], HasSubstr(" AOS@"));
    EXPECT_THAT(console(), HasSubstr("ISS_ is now in range.\r\n"));
    const satobject_t* entry = entry_for("ISS_", 0, TRACK);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(due_in(entry->timer), MINUTE);
    const Lines next = pass_at(rise + MINUTE);
    ASSERT_THAT(next, SizeIs(1));
    EXPECT_THAT(next[0], Not(HasSubstr(" AOS@")));
}

TEST_F(SatTest, TrackedSatelliteThatDecaysIsDropped) {
    // The ISS set with a drag term forty times its own and a lower orbit
    // (checksums mended): it decays some 27 days after its epoch. The
    // station's longitude is chosen so that one rise comes before the decay
    // and the next one after it, both within the track time. At that second
    // rise nothing is sent and the entry goes, instead of the elapsed rise
    // firing on every pass.
    const std::string path =
        file("decaying.sat",
             "DECAYING                DEC_ 145.825 145.825 PK\n"
             "1 25544U 98067A   18127.24689882  .00100000  00000-0  43776-4 0  9998\n"
             "2 25544  51.6430 222.8005 0003344  51.5857 349.3042 16.40000000112151\n");
    load(path);
    const sat_t& entry = predict_state().sat[0];
    const double decay_day = static_cast<double>(DayNumYear(entry.year)) + entry.refepoch +
                             (16.666666 - entry.meanmo) / (10 * std::fabs(entry.drag));
    const auto decay = static_cast<std::time_t>(Daynum2Time(decay_day));
    std::time_t before = 0;  // the last rise before the decay
    for (int lon = -1800000; lon < 1800000 && before == 0; lon += 60000) {
        digi_pos.lon = lon;
        load(path);
        char des[] = "DEC_";
        set_fake_time(decay - 8 * 3600);
        int64_t rise = 0;
        if (get_aos(des, &rise, 0) != AOS_FOUND) continue;
        std::time_t last = 0;
        while (rise < decay) {
            last = rise;
            set_fake_time(rise);
            if (get_aos(des, &rise, 1) != AOS_FOUND) break;
        }
        // The rise after the decay, as seen at the last one before it.
        if (last != 0 && rise > decay && rise - last < 8 * 3600) before = last;
    }
    ASSERT_NE(before, 0) << "no longitude with rises on both sides of the decay";
    ini("track_duration: 546");
    const std::time_t start = before - 10 * MINUTE;
    set_fake_time(start);
    ASSERT_THAT(ask("trk dec"), ElementsAre(HasSubstr("DEC_ AOS@")));
    console();
    int rises = 0;
    int dropped = 0;
    std::time_t gone = 0;
    for (std::time_t t = start; t < start + 9 * 3600 && gone == 0; ++t) {
        const Lines objects = pass_at(t);
        const std::string said = console();
        if (said.find("DEC_ is now in range.\r\n") != std::string::npos) ++rises;
        if (said.find("DEC_ can no longer be predicted. Tracking stopped.\r\n") !=
            std::string::npos) {
            ++dropped;
            EXPECT_THAT(objects, SizeIs(0));
            EXPECT_GT(t, decay);
        }
        if (satobject_list_p() == nullptr) gone = t;
    }
    EXPECT_EQ(rises, 2);  // the one before the decay, and the one after
    EXPECT_EQ(dropped, 1);
    ASSERT_NE(gone, 0);
    EXPECT_GT(gone, decay);
    EXPECT_THAT(console(), Not(HasSubstr("Maximum track time")));
}

TEST_F(SatTest, TrackTimeEndsWithOneLastObject) {
    ini("track_duration: 3");
    ask("trk ao07");
    EXPECT_THAT(pass_at(MAY_7_NOON + 10), SizeIs(1));
    EXPECT_THAT(pass_at(MAY_7_NOON + 3 * MINUTE - 1), SizeIs(0));
    console();
    const Lines last = pass_at(MAY_7_NOON + 3 * MINUTE);
    ASSERT_THAT(last, SizeIs(1));
    EXPECT_THAT(last[0], HasSubstr(": ;AO07"));
    EXPECT_THAT(console(), HasSubstr("Maximum track time reached for AO07. Tracking stopped.\r\n"));
    EXPECT_EQ(satobject_list_p(), nullptr);
    EXPECT_THAT(pass_at(MAY_7_NOON + 20 * MINUTE), SizeIs(0));
}

TEST_F(SatTest, RepeatedQuestionExtendsTheTrackAndBringsTheObjectForward) {
    ini("track_duration: 5");
    ask("trk ao07");
    pass_at(MAY_7_NOON + 10);
    const satobject_t* entry = entry_for("AO07", 0, TRACK);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(due_in(entry->timer), 15 * MINUTE);
    set_fake_time(MAY_7_NOON + 4 * MINUTE);
    EXPECT_THAT(ask("trk fo29 ao07"), SizeIs(2));
    EXPECT_EQ(entry_for("AO07", 0, TRACK), entry);  // the same entry
    EXPECT_EQ(due_in(entry->timer), 20);            // reply 2
    EXPECT_EQ(entry->interval, 20);
    EXPECT_EQ(due_in(entry->track_stop_time), 5 * MINUTE);
    // The same satellite asked once, or on another port, is another entry.
    ask("sat ao07");
    ask("trk ao07", ASKER, 1);
    EXPECT_NE(entry_for("AO07", 0, NOTRACK), nullptr);
    EXPECT_NE(entry_for("AO07", 1, TRACK), nullptr);
    int entries = 0;
    for (const satobject_t* e = satobject_list_p(); e; e = e->next.get()) ++entries;
    EXPECT_EQ(entries, 4);
    remove_satobject("AO07", 1, TRACK);
    EXPECT_EQ(entry_for("AO07", 1, TRACK), nullptr);
    EXPECT_EQ(entry_for("AO07", 0, TRACK), entry);
}

TEST_F(SatTest, LongSettingsAreCappedToWhatATimerHolds) {
    digi_track_duration = 1000;
    digi_out_of_range_interval = 600;
    ask("trk ao07");
    const satobject_t* entry = entry_for("AO07", 0, TRACK);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(due_in(entry->track_stop_time), SAT_MINUTES_MAX * MINUTE);
    pass_at(MAY_7_NOON + 10);
    if (due_in(entry->timer) != MINUTE) {  // unless it is up
        EXPECT_EQ(due_in(entry->timer), SAT_MINUTES_MAX * MINUTE);
    }
}

TEST_F(SatTest, NextDueIsTheEarliestTimerOfTheSchedule) {
    digi_timer_t due = 12345;
    EXPECT_EQ(sat_next_due(&due), 0);
    EXPECT_EQ(due, 12345u);
    ask("trk ao07");
    ASSERT_EQ(sat_next_due(&due), 1);
    const satobject_t* entry = entry_for("AO07", 0, TRACK);
    EXPECT_EQ(due, std::min(entry->timer, timer_due(entry->nextaos)));
    pass_at(MAY_7_NOON + 10);
    ASSERT_EQ(sat_next_due(&due), 1);
    EXPECT_EQ(due, std::min({entry->timer, timer_due(entry->nextaos), entry->track_stop_time}));
    // A one-time object is due at once.
    ask("sat fo29");
    ASSERT_EQ(sat_next_due(&due), 1);
    EXPECT_EQ(due, my_time());
}

}  // namespace
}  // namespace korvante

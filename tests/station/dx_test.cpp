// DX tracking: the configuration lines, the decision with its "Best DX"
// texts, the best-station search and the "DX de" report on its routes.
#include "station/dx.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "config/read_ini.h"
#include "core/settings.h"
#include "core/timer.h"
#include "output/output.h"
#include "platform/tnc.h"
#include "station/mheard.h"
#include "support/test_support.h"

namespace korvante {
namespace {

using test::heard;
using test::KorvanteTest;
using ::testing::HasSubstr;

// Station at 52 30.00 N 5 00.00 E. From there, in km:
//   !5130.00N/00400.00E>  130.4 at 213      !5230.00N/00400.00E>  67.6 at 271
//   !5030.00N/00500.00E>  222.2 at 180
const char* const STATION_POS = "digi_pos: 5230.00N 00500.00E";
const char* const FAR = "!5130.00N/00400.00E>";
const char* const NEAR = "!5230.00N/00400.00E>";
const char* const FARTHER = "!5030.00N/00500.00E>";

// The report of N1ABC at 130.4 km, 213 degrees, heard on port 1.
const char* const N1ABC_REPORT =
    "DX de     N0DIG>   Port1  N1ABC        213 dg frm     N0DIG           130km<0x0D>";

// Table tests call SetUp and TearDown themselves for each row, on top of the calls gtest makes
// around the test body, so both have to stand being run several times on one object.
class DxTest : public KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        console_text_.clear();
        // The tests compare the "Best DX" texts on the console, so their display is switched on
        // again for every setup.
        set_display_dx();
    }
    // Reads lines that must be accepted, numbered from 1. The check on console() also uses up the
    // pending text, so what a test compares later comes from after this call. With verbose output
    // on, an accepted digi_pos: line prints its position and would fail here, so set_verbose() has
    // to come after read().
    void read(const std::vector<std::string>& lines) {
        int line = 1;
        for (const std::string& text : lines) ini(text, line++);
        EXPECT_EQ(console(), "") << "configuration refused";
    }
    // Runs a received frame through do_mheard, which enters the station and leads on to the DX
    // decision. The port counts from 0 here, while configuration lines and texts count from 1:
    // port 0 shows up as "port 1".
    static void hear(const std::string& frame, int port = 0) {
        uidata_t received = heard(frame, port);
        do_mheard(&received);
    }
    // Frames sent since the last call as "port:monitor form".
    static std::vector<std::string> sent() {
        std::vector<std::string> lines;
        for (const frame_t& frame : tnc_memory_sent()) {
            uidata_t decoded{};
            // Decoding the raw frame again checks that what was queued is a readable frame, and
            // gives the same monitor form for every comparison.
            EXPECT_EQ(frame2uidata_quiet(&frame, &decoded), 1);
            lines.push_back(std::to_string(frame.port + 1) + ":" + test::monitor(decoded));
        }
        // Emptying the queue is what makes each call return new frames only; without it the counts
        // per step in the tests would add up.
        tnc_memory_sent().clear();
        return lines;
    }
    // Gives the classes of a port in list order as "min-max/age". Distances are stored in tenths
    // of a unit and the age in hours, so "dx_level: 1 100-500 24" reads back as "1000-5000/24".
    static std::string levels(int port) {
        std::string text;
        for (const dxlevel_t& level : port_dxlevel(port)) {
            if (!text.empty()) text += ' ';
            text += std::to_string(level.distance_min) + "-" + std::to_string(level.distance_max) +
                    "/" + std::to_string(level.age);
        }
        return text;
    }
    // The brackets keep a route with an empty path, "[]", apart from a port without routes, "".
    static std::string paths(int port) {
        std::string text;
        for (const path_t& route : port_dx_path(port)) text += "[" + route.path + "]";
        return text;
    }
    // Binary mode keeps the line ends exactly as the test gives them. The stream is a temporary
    // that closes at the end of its statement, so the file is complete before the path is handed
    // to the code that reads it.
    std::string write_file(const std::string& name, const std::string& content) {
        std::string path = ::testing::TempDir() + name;
        std::ofstream(path, std::ios::binary) << content;
        files_.push_back(path);
        return path;
    }
    void TearDown() override {
        // The list keeps its paths from row to row, so a later TearDown may try a file that is
        // already gone; the result of std::remove is ignored for that reason.
        for (const std::string& path : files_) std::remove(path.c_str());
        KorvanteTest::TearDown();
    }
    std::vector<std::string> files_;
};

// ---- configuration ------------------------------------------------------------------

TEST_F(DxTest, Refusals) {
    // A refused line has to do two things: print its message with the right line number, and leave
    // all settings as they were before it.
    struct row {
        const char* line;
        const char* expected;
    };
    // Some rows fix which check comes first. A coordinate of the wrong length is reported as such
    // before its format is looked at. In a distance range, a fault after the first dash is blamed
    // on the maximum, so "0-100-200" fails there, while "x-100" and a number too large to hold
    // fail as the distance itself. For dx_portname: a port that is no number counts as out of
    // range, unlike on dx_level:.
    const row rows[] = {
        {"digi_pos:", "Missing lattitude on digi_pos: at line 7\r\n"},
        {"digi_pos: 5230.0N 00500.00E",
         "Lattitude should be 8 characters on digi_pos: at line 7\r\n"},
        {"digi_pos: 5230.00X 00500.00E",
         "Can't convert lattitude on digi_pos: at line 7 (wrong format?)\r\n"},
        {"digi_pos: 5230.00N", "Missing longitude on digi_pos: at line 7\r\n"},
        {"digi_pos: 5230.00N 0500.00E",
         "Longitude should be 9 characters on digi_pos: at line 7\r\n"},
        {"digi_pos: 5230.00N 00500,00E",
         "Can't convert longitude on digi_pos: at line 7 (wrong format?)\r\n"},
        {"digi_pos_file:", "Missing beacon filename on digi_pos_file: at line 7\r\n"},
        {"dx_times: 1,ALL", "Illegal definition of dx_times: at line 7 (wrong format?)\r\n"},
        {"dx_times: 1h", "Illegal definition of dx_times: at line 7 (wrong format?)\r\n"},
        {"dx_times: 123456", "Number too big in dx_times: at line 7 (more than 5 digits)\r\n"},
        {"dx_metric: KM",
         "Wrong value \"KM\" in dx_metric: at line 7, expected \"km\", \"mi\" or \"nm\"\r\n"},
        {"dx_metric:",
         "Wrong value \"\" in dx_metric: at line 7, expected \"km\", \"mi\" or \"nm\"\r\n"},
        {"dx_level:", "Missing port on dx_level: at line 7\r\n"},
        {"dx_level: one 0-100 24", "Port (one) has illegal format on dx_level: at line 7\r\n"},
        {"dx_level: allbut 0-100 24",
         "Port (allbut) has illegal format on dx_level: at line 7\r\n"},
        {"dx_level: 1", "Missing distance on dx_level: at line 7\r\n"},
        {"dx_level: 1 0-1OO 24",
         "Illegal maximum distance definition on dx_level: at line 7, numeric value expected\r\n"},
        {"dx_level: 1 0-100-200 24",
         "Illegal maximum distance definition on dx_level: at line 7, numeric value expected\r\n"},
        {"dx_level: 1 x-100 24",
         "Illegal distance definition on dx_level: at line 7, numeric value expected\r\n"},
        {"dx_level: 1 99999999999 24",
         "Illegal distance definition on dx_level: at line 7, numeric value expected\r\n"},
        {"dx_level: 1 0-100", "Missing age on dx_level: at line 7\r\n"},
        {"dx_level: 1 0-100 24h",
         "Illegal age definition on dx_level: at line 7, numeric value expected\r\n"},
        {"dx_level: 9 0-100 24", "Port out of range (1-8) on dx_level: at line 7\r\n"},
        {"dx_path:", "Missing to-port on dx_path: at line 7\r\n"},
        {"dx_path: x APRS", "To-port (x) has illegal format on dx_path: at line 7\r\n"},
        {"dx_path: 1 APRS,WIDE2-2,TOOLONGCALL",
         "Argument (TOOLONGCALL) to long on dx_path: at line 7\r\n"},
        {"dx_path: 9 APRS", "To-port out of range (1-8) on dx_path: at line 7\r\n"},
        {"dx_portname:", "Missing port number on dx_portname: line at line 7\r\n"},
        {"dx_portname: 9 North", "Port out of range (1-8) on dx_portname: at line 7\r\n"},
        {"dx_portname: x North", "Port out of range (1-8) on dx_portname: at line 7\r\n"},
        {"dx_portname: 1", "Missing portname on dx_portname: line at line 7\r\n"},
        {"dx_portname: 1  \t ", "Missing portname on dx_portname: line at line 7\r\n"},
    };
    for (const row& r : rows) {
        SetUp();
        // A valid line comes first so that a refused dx_times: has something to spoil: the value
        // must still be "6" afterwards. Its line number 6 also differs from the 7 expected in each
        // message.
        ini("dx_times: 6", 6);
        ini(r.line, 7);
        EXPECT_EQ(console(), r.expected) << r.line;
        // The same settings are checked for every row, whichever keyword it uses, so a refused
        // line that changes another setting is noticed too.
        EXPECT_EQ(digi_pos.lat, 0) << r.line;
        EXPECT_EQ(digi_pos.lon, 0) << r.line;
        EXPECT_EQ(digi_dx_times, "6") << r.line;
        EXPECT_EQ(digi_dx_metric, "km") << r.line;
        EXPECT_EQ(levels(0), "") << r.line;
        EXPECT_EQ(paths(0), "") << r.line;
        EXPECT_STREQ(get_portname(0), "Port1") << r.line;
        TearDown();
    }
}

TEST_F(DxTest, StationPosition) {
    set_verbose();
    ini("digi_pos: 5230.50N 00455.00E");
    EXPECT_EQ(console(), "Digipeater location: 5230.50N 00455.00E\r\n");
    // Positions are held in hundredths of a minute: 52 degrees are 52 * 6000 = 312000, plus 3050
    // for 30.50 minutes, gives 315050. For the longitude, 4 * 6000 + 5500 = 29500.
    EXPECT_EQ(digi_pos.lat, 315050);
    EXPECT_EQ(digi_pos.lon, 29500);
    ini("digi_pos: 3345.12S 07030.00W");
    // South and west are negative, and the sign covers degrees and minutes together. The second
    // digi_pos: line replaces the position of the first.
    EXPECT_EQ(digi_pos.lat, -(33 * 6000 + 4512));
    EXPECT_EQ(digi_pos.lon, -(70 * 6000 + 3000));
}

TEST_F(DxTest, StationPositionFromFile) {
    // A latitude of 0 in a row also means that no position is expected, which selects the error
    // message below. A row with a real position on the equator would therefore need another
    // marker.
    struct row {
        const char* legend;
        const char* content;
        int32_t lat;
        int32_t lon;
    };
    // The locator gives the middle of its small square: JO22OI becomes 52 degrees 21.25 minutes
    // north, 312000 + 2125 = 314125, and 5 degrees 12.50 minutes east, 30000 + 1250 = 31250. The
    // compressed row gives a western longitude, hence the negative value.
    const row rows[] = {
        {"uncompressed", "!5230.50N/00455.00E>PHG2360\r\nsecond line\r\n", 315050, 29500},
        {"with time stamp", "@092345z5230.50N/00455.00E>\n", 315050, 29500},
        {"compressed", "=/5L!!<*e7>7P[\n", 297000, -436499},
        // The line end makes the bare locator long enough to be read.
        {"locator", "[JO22OI]\n", 314125, 31250},
        {"locator without line end", "[JO22OI]", 0, 0},
        {"no position", ">just a status\n", 0, 0},
        {"empty file", "", 0, 0},
    };
    for (const row& r : rows) {
        SetUp();
        // Every row writes the same file name. Opening the stream truncates the file, so nothing
        // of a longer earlier content is left behind, which matters most for the empty file.
        std::string path = write_file("korvante-pos.txt", r.content);
        ini("digi_pos_file: " + path, 3);
        std::string expected = r.lat == 0 ? "No position found in file \"" + path +
                                                "\" on digi_pos_file: at line 3\r\n"
                                          : "";
        EXPECT_EQ(console(), expected) << r.legend;
        EXPECT_EQ(digi_pos.lat, r.lat) << r.legend;
        EXPECT_EQ(digi_pos.lon, r.lon) << r.legend;
        TearDown();
    }
    // The last row ended with TearDown, so a fresh setup is needed before another line is read. A
    // file that can't be opened has its own message, different from the one for a file without a
    // position.
    SetUp();
    std::string missing = ::testing::TempDir() + "korvante-no-such-file.txt";
    ini("digi_pos_file: " + missing, 4);
    EXPECT_EQ(console(), "Can't open file \"" + missing + "\" on digi_pos_file: at line 4\r\n");
}

TEST_F(DxTest, TimesAndMetric) {
    struct row {
        const char* line;
        const char* times;
    };
    // Commas, blanks and tabs all separate words, in any number, and the stored text joins the
    // words with single commas. The words stay text, so leading zeros survive. There is no setup
    // between the rows: the last one shows that an empty line clears the "00001,99999" stored
    // before it.
    const row rows[] = {
        {"dx_times: 1, 24 all", "1,24,all"},
        {"dx_times: 1,,24\tall,", "1,24,all"},
        {"dx_times: 00001,99999", "00001,99999"},
        {"dx_times:", ""},
    };
    for (const row& r : rows) {
        ini(r.line);
        EXPECT_EQ(console(), "") << r.line;
        EXPECT_EQ(digi_dx_times, r.times) << r.line;
    }

    // 80 characters at most, counted with the commas between the words.
    std::string forty(79, '1');
    // Turns every second character into a comma, which leaves 40 ones and 39 commas, 79 characters
    // in all and just inside the limit.
    for (size_t i = 1; i < forty.size(); i += 2) forty[i] = ',';  // 40 words "1"
    ini("dx_times: " + forty);
    EXPECT_EQ(console(), "");
    EXPECT_EQ(digi_dx_times, forty);
    // One more word brings the text to 79 + 2 = 81 characters, over the limit of 80. The whole
    // line is refused instead of being cut, so the earlier definition stays in force.
    ini("dx_times: " + forty + ",1", 2);
    EXPECT_EQ(console(), "Definition of dx_times: too long at line 2 (max 80 characters)\r\n");
    EXPECT_EQ(digi_dx_times, forty);

    // "km" is the value after setup, so it comes last: that way each of the three lines has to
    // make a real change.
    for (const char* unit : {"mi", "nm", "km"}) {
        ini(std::string("dx_metric: ") + unit);
        EXPECT_EQ(console(), "");
        EXPECT_EQ(digi_dx_metric, unit);
    }
}

TEST_F(DxTest, LevelsPathsAndPortNames) {
    struct row {
        const char* legend;
        std::vector<std::string> lines;
        int port;
        const char* levels;
        const char* paths;
    };
    // A missing minimum becomes 0 and a missing maximum 327670, that is 32767.0 units. A dash with
    // nothing behind it is different: "50-" stores a maximum of 0. New classes and routes go to
    // the front of the port's list, so the line read last comes first. A path is upper-cased but
    // keeps its separators as typed; it is split into calls only when a report is sent.
    const row rows[] = {
        {"range", {"dx_level: 1 100-500 24"}, 0, "1000-5000/24", ""},
        {"maximum only", {"dx_level: 1 -300 24"}, 0, "0-3000/24", ""},
        {"minimum only", {"dx_level: 1 50 24"}, 0, "500-327670/24", ""},
        {"empty maximum", {"dx_level: 1 50- 2"}, 0, "500-0/2", ""},
        {"line read last first",
         {"dx_level: 1 0-100 24", "dx_level: 1 100-500 1"},
         0,
         "1000-5000/1 0-1000/24",
         ""},
        {"every listed port", {"dx_level: 1,3 0-100 24"}, 2, "0-1000/24", ""},
        {"all ports", {"dx_level: all 0-100 24"}, 7, "0-1000/24", ""},
        {"ports before a bad one keep theirs", {"dx_level: 2,9,1 0-100 24"}, 1, "0-1000/24", ""},
        {"path upper-cased", {"dx_path: 1 aprs,wide2-2"}, 0, "", "[APRS,WIDE2-2]"},
        {"path of blanks and tabs",
         {"dx_path: 2 APRS WIDE1-1\tWIDE2-1"},
         1,
         "",
         "[APRS WIDE1-1\tWIDE2-1]"},
        {"no path", {"dx_path: 2"}, 1, "", "[]"},
        {"routes read last first",
         {"dx_path: 3 APRS", "dx_path: 3 CQ,RELAY"},
         2,
         "",
         "[CQ,RELAY][APRS]"},
    };
    for (const row& r : rows) {
        SetUp();
        int line = 1;
        for (const std::string& text : r.lines) ini(text, line++);
        std::string text = console();
        // The row with the port list 2,9,1 has to print an out-of-range message, so that text is
        // let through; anything else on the console fails. That row then checks port 2, which
        // stands before the bad number.
        EXPECT_TRUE(text.empty() || text.find("out of range") != std::string::npos)
            << r.legend << ": " << text;
        EXPECT_EQ(levels(r.port), r.levels) << r.legend;
        EXPECT_EQ(paths(r.port), r.paths) << r.legend;
        TearDown();
    }

    SetUp();
    // Separators before a name are skipped but a blank after it is kept, as "Valley " shows. For
    // port 2 the later line wins, and the shorter "Ridge" must leave nothing of "North hill"
    // behind. Ports without a name fall back to "Port" and their number counted from 1.
    read({"dx_portname: 2 North hill", "dx_portname: 3,  Valley ", "dx_portname: 2 Ridge"});
    EXPECT_STREQ(get_portname(0), "Port1");
    EXPECT_STREQ(get_portname(1), "Ridge");
    EXPECT_STREQ(get_portname(2), "Valley ");
    EXPECT_STREQ(get_portname(7), "Port8");
}

// This test goes through read_ini with a complete file instead of single lines, because the switch
// depends on two settings together: a satellite file and a station position.
TEST_F(DxTest, ReaderSwitchesSatelliteTrackingOnWithAPosition) {
    struct row {
        const char* legend;
        const char* lines;
        int16_t active;
    };
    // One coordinate other than 0 is enough for a position, as the row with only a longitude
    // shows; 0, 0 counts as none.
    const row rows[] = {
        {"position and satellite file", "digi_pos: 5230.00N 00500.00E\nsatellite_file: sat.dat\n",
         1},
        {"longitude only", "digi_pos: 0000.00N 00500.00E\nsatellite_file: sat.dat\n", 1},
        {"no satellite file", "digi_pos: 5230.00N 00500.00E\n", 0},
        {"no position", "satellite_file: sat.dat\n", 0},
        {"position 0, 0", "digi_pos: 0000.00N 00000.00E\nsatellite_file: sat.dat\n", 0},
    };
    for (const row& r : rows) {
        SetUp();
        // The opening lines are the same in every row, so only r.lines can change the outcome.
        std::string path = write_file(
            "korvante-dx.ini",
            std::string("version: 2\ndigi_call: N0DIG\ndigi_dest: APKORV\ndigi_owner: N0CALL\n") +
                r.lines);
        // The reader reports success for every row: a configuration that leaves tracking off is
        // still a valid one.
        EXPECT_EQ(read_ini(path.c_str()), 1) << r.legend;
        EXPECT_EQ(digi_sat_active, r.active) << r.legend;
        TearDown();
    }
}

// ---- run time ------------------------------------------------------------------------

TEST_F(DxTest, PositionsAreDecodedOnlyWithAStationPosition) {
    // The same frame is tried before and after digi_pos: is read, so the different results can
    // only come from the station position.
    uidata_t frame = heard(std::string("N1ABC>APRS:") + FAR);
    position_t pos{};
    EXPECT_EQ(aprs2position(&frame, &pos), 0);
    read({STATION_POS});
    EXPECT_EQ(aprs2position(&frame, &pos), 1);
    EXPECT_EQ(pos.lat, 51 * 6000 + 3000);
    int bearing = -1;
    // The distance comes back in tenths of the unit set by dx_metric:, so 1304 means 130.4 km. The
    // bearing starts at -1 to show that the call really fills it in.
    EXPECT_EQ(distance_and_bearing(&pos, &bearing), 1304);
    EXPECT_EQ(bearing, 213);
    // The decoded position does not depend on the unit, so it can be used again after the change:
    // 130.4 km / 1.852 = 70.4 nm, returned as 704.
    read({"dx_metric: nm"});
    EXPECT_EQ(distance_and_bearing(&pos, &bearing), 704);
}

TEST_F(DxTest, DistanceRecordedWithinTheLargestClassOfThePort) {
    // Port 1 gets two classes with a gap from 100 to 200 between them, port 2 a single small one,
    // and the other ports none.
    read({"dx_level: 1 0-100 24", "dx_level: 1 200-250 24", "dx_level: 2 0-10 24"});
    struct row {
        int port;
        int32_t distance;
        int ok;
    };
    // Only the largest maximum of the port counts, not the single classes: 1500 lies in the gap of
    // port 1 and is still accepted. The maximum itself is included, so 2500 passes and 2501 does
    // not. A port without classes accepts nothing but 0, and NO_DISTANCE is refused even where
    // classes exist.
    const row rows[] = {{0, NO_DISTANCE, 0}, {0, 0, 1},   {0, 1500, 1}, {0, 2500, 1}, {0, 2501, 0},
                        {1, 100, 1},         {1, 101, 0}, {2, 0, 1},    {2, 1, 0},    {7, 0, 1}};
    for (const row& r : rows) {
        uidata_t frame = heard("N1ABC>APRS:>x", r.port);
        EXPECT_EQ(dx_ok(&frame, r.distance), r.ok) << r.port + 1 << " " << r.distance;
    }
}

TEST_F(DxTest, BestAndSecondBest) {
    // 50 00.00 N: every ten minutes north is 10.0 nm more.
    struct station {
        const char* call;
        int minutes_north;  // 0: no position
        int port;           // from 0
        int hours_ago;
    };
    // The limit is in tenths of a unit like the distances: 250 is 25.0 nm, which lies between a
    // station 20 minutes north and one 50 minutes north.
    struct row {
        const char* legend;
        std::vector<station> heard;  // oldest first
        int port;
        int age_hours;
        int32_t limit;
        const char* best;  // "" = none
        const char* second;
    };
    // The front entry, the station heard last, is taken whatever its distance, and the limit
    // applies to the entries behind it. So C at 50.0 nm wins although the limit is 25.0, while in
    // the next row A at the same distance but heard earlier is passed over. An older station needs
    // a greater distance to take a place, which is why a tie stays with the more recent one.
    const row rows[] = {
        {"empty list", {}, 0, 24, 1000, "", ""},
        {"farthest and next",
         {{"A", 10, 0, 3}, {"B", 30, 0, 2}, {"C", 20, 0, 1}},
         0,
         24,
         1000,
         "B",
         "C"},
        {"the most recent is best even beyond the limit",
         {{"A", 10, 0, 3}, {"B", 20, 0, 2}, {"C", 50, 0, 1}},
         0,
         24,
         250,
         "C",
         "B"},
        {"older ones beyond the limit are skipped",
         {{"A", 50, 0, 3}, {"B", 20, 0, 2}, {"C", 10, 0, 1}},
         0,
         24,
         250,
         "B",
         "C"},
        {"ties keep the more recent", {{"A", 20, 0, 2}, {"B", 20, 0, 1}}, 0, 24, 1000, "B", "A"},
        {"tie for second keeps the more recent",
         {{"A", 10, 0, 3}, {"B", 10, 0, 2}, {"C", 30, 0, 1}},
         0,
         24,
         1000,
         "C",
         "B"},
        {"without distance skipped", {{"A", 10, 0, 2}, {"B", 0, 0, 1}}, 0, 24, 1000, "A", ""},
        {"outside the window skipped", {{"A", 50, 0, 5}, {"B", 10, 0, 1}}, 0, 4, 1000, "B", ""},
        {"other port skipped", {{"A", 50, 1, 2}, {"B", 10, 0, 1}}, 0, 24, 1000, "B", ""},
        {"every port", {{"A", 50, 1, 2}, {"B", 10, 0, 1}}, ALL_PORTS, 24, 1000, "A", "B"},
    };
    for (const row& r : rows) {
        SetUp();
        digi_heard_size = 0;
        // Nautical miles make the minutes in the table equal to the distances. The wide class on
        // all ports is needed as well: without it the heard list would record no distance and the
        // search would find nothing.
        read({"digi_pos: 5000.00N 00500.00E", "dx_metric: nm", "dx_level: all 0-1000 24"});
        std::time_t now = calendar_time();
        for (const station& s : r.heard) {
            // The clock is set back for each station because an entry takes its time from the
            // moment it is heard. The rows list the oldest first so that the list order, most
            // recent in front, agrees with those times.
            set_fake_time(now - s.hours_ago * SECONDS_PER_HOUR);
            char data[32];
            // The text starts with the colon that ends the frame header, since it is appended
            // directly to the call and destination. For 0 minutes it is not used and a status text
            // goes out instead.
            std::snprintf(data, sizeof data, ":!50%02d.00N/00500.00E>", s.minutes_north);
            hear(std::string(s.call) + ">APRS" + (s.minutes_north ? data : ":>x"), s.port);
        }
        set_fake_time(now);
        const mheard_t* best = nullptr;
        const mheard_t* second = nullptr;
        // The age is passed as the earliest time that still counts, not as a number of hours. With
        // 4 hours, a station heard 5 hours ago falls outside. Both pointers start as null and stay
        // so where no station qualifies.
        find_best_dx(r.port, &best, &second, now - r.age_hours * SECONDS_PER_HOUR, r.limit);
        EXPECT_STREQ(best ? best->call : "", r.best) << r.legend;
        EXPECT_STREQ(second ? second->call : "", r.second) << r.legend;
        TearDown();
    }
}

TEST_F(DxTest, ReportsTheFarthestOfTheClass) {
    read({STATION_POS, "dx_level: 1 0-1000 24", "dx_path: 1 APRS"});
    struct step {
        const char* frame;
        const char* text;
        bool report;
    };
    // The steps share one heard list and build on each other, so their order matters. N1ABC opens
    // the list at 130.4 km, N2ABC with 67.6 km does not beat it, and N3ABC-12 with 222.2 km does.
    // N5ABC sends the same position as N3ABC-12, so it is the digipeater in its path, not its
    // distance, that keeps it out.
    const step steps[] = {
        {"N1ABC>APRS:!5130.00N/00400.00E>",
         "Best DX of 24h at port 1: N1ABC       130.4 km (only station in the list)\r\n", true},
        {"N2ABC>APRS:!5230.00N/00400.00E>",
         "Best DX of 24h at port 1: N1ABC       130.4 km (checked N2ABC        67.6 km)\r\n",
         false},
        {"N3ABC-12>APRS:!5030.00N/00500.00E>",
         "Best DX of 24h at port 1: N3ABC-12    222.2 km (now the best in class)\r\n", true},
        // Heard again without position: its entry keeps 222.2 km and competes
        // with the others only; the report is the one just sent.
        {"N3ABC-12>APRS:>status",
         "Best DX of 24h at port 1: N3ABC-12    222.2 km (now the best in class)\r\n"
         "DX message for this station was already send recently\r\n",
         false},
        // No distance known: no text at all.
        {"N4ABC>APRS:>no position", "", false},
        // A frame through a digipeater is not looked at.
        {"N5ABC>APRS,RELAY*:!5030.00N/00500.00E>", "", false},
    };
    for (const step& s : steps) {
        hear(s.frame);
        EXPECT_EQ(console(), s.text) << s.frame;
        EXPECT_EQ(sent().size(), s.report ? 1u : 0u) << s.frame;
    }
}

TEST_F(DxTest, ClassesAreTriedFromTheLineReadLast) {
    // Both ends of a class belong to it, so a distance on a shared border fits two classes and
    // their order decides. The age in the expected text, 24h or 1h, tells which of them was used.
    struct row {
        const char* legend;
        std::vector<std::string> lines;
        const char* text;
    };
    // Exactly 100.0 units lies in both classes.
    const row rows[] = {
        {"upper class read last",
         {"dx_level: 1 0-100 1", "dx_level: 1 100-500 24"},
         "Best DX of 24h at port 1: N1ABC       100.0 km (only station in the list)\r\n"},
        {"lower class read last",
         {"dx_level: 1 100-500 24", "dx_level: 1 0-100 1"},
         "Best DX of  1h at port 1: N1ABC       100.0 km (only station in the list)\r\n"},
        {"no class holds it", {"dx_level: 1 0-99 1", "dx_level: 1 101-500 24"}, ""},
        {"other port's class", {"dx_level: 2 0-500 1"}, ""},
    };
    for (const row& r : rows) {
        SetUp();
        read(r.lines);
        uidata_t frame = heard("N1ABC>APRS:>x");
        // The decision is called directly, so distance and bearing come from the arguments: 1000
        // is 100.0 km. The frame carries no position and was never entered in the heard list,
        // which is why the text calls it the only station.
        do_dx(&frame, 1000, 90);
        EXPECT_EQ(console(), r.text) << r.legend;
        TearDown();
    }
    uidata_t frame = heard("N1ABC>APRS:>x");
    do_dx(&frame, NO_DISTANCE, 0);
    EXPECT_EQ(console(), "");
}

TEST_F(DxTest, CheckedClassGoesOnToTheNextClass) {
    // The 24 h class is tried first; the 1 h class no longer sees N1ABC.
    read({STATION_POS, "dx_level: 1 0-300 1", "dx_level: 1 0-300 24", "dx_path: 1 APRS"});
    // N1ABC is the best of the 24 h class at once, so one report goes out. Its console text is
    // dropped below, because only what follows the second frame matters.
    hear(std::string("N1ABC>APRS:") + FAR);
    EXPECT_EQ(sent().size(), 1u);
    console();
    advance_fake_time(2 * SECONDS_PER_HOUR);
    // Two hours later N1ABC still leads the 24 h class, so N2ABC is only "checked" there and the
    // next class gets its turn. In the 1 h class N1ABC is too old, which leaves N2ABC alone and
    // makes it worth a report.
    hear(std::string("N2ABC>APRS:") + NEAR);
    EXPECT_EQ(console(),
              "Best DX of 24h at port 1: N1ABC       130.4 km (checked N2ABC        67.6 km)\r\n"
              "Best DX of  1h at port 1: N2ABC        67.6 km (only station in the list)\r\n");
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(DxTest, MilesClass) {
    read({STATION_POS, "dx_metric: mi", "dx_level: 1 100-500 24", "dx_path: 1 APRS"});
    // This position is due north of the station by 2 degrees 36.77 minutes, or 156.77 nm, which is
    // 180.4 miles. The list keeps it as 1804, and the report drops the tenth and gives the bearing
    // as 000.
    hear("N1ABC>APRS:!5506.77N/00500.00E>");
    EXPECT_EQ(find_mheard("N1ABC", 0)->distance, 1804);
    EXPECT_EQ(console(),
              "Best DX of 24h at port 1: N1ABC       180.4 mi (only station in the list)\r\n");
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "1:N0DIG>APRS:DX de     N0DIG>   Port1  N1ABC        000 dg "
                          "frm     N0DIG           180mi<0x0D>"}));
}

TEST_F(DxTest, ReportOnEveryRouteOfEveryPort) {
    // The port on dx_path: is where the report is sent, not where the station was heard: the frame
    // arrives on port 1 and goes out on ports 1, 2, 4 and 5.
    read({STATION_POS, "dx_level: 1 0-1000 24", "dx_path: 1 APRS,WIDE2-2", "dx_path: 2",
          "dx_path: 4 CQ", "dx_path: 4 APRS RELAY WIDE2-1",
          "dx_path: 5 APRS,D1,D2,D3,D4,D5,D6,D7,D8,D9"});
    set_verbose();
    hear(std::string("N1ABC>APRS:") + FAR);
    std::string report = N1ABC_REPORT;
    // Reports go out by rising port and, within a port, from the route read last, so on port 4 the
    // APRS route precedes CQ. An empty path falls back to the destination from digi_dest:. On port
    // 5 the route is cut after the destination and eight digipeaters, the most AX.25 allows, so D9
    // is missing.
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "1:N0DIG>APRS,WIDE2-2:" + report, "2:N0DIG>APKORV:" + report,
                          "4:N0DIG>APRS,RELAY,WIDE2-1:" + report, "4:N0DIG>CQ:" + report,
                          "5:N0DIG>APRS,D1,D2,D3,D4,D5,D6,D7,D8:" + report}));
    EXPECT_THAT(console(), HasSubstr("to:2 N0DIG > APKORV UI"));
}

TEST_F(DxTest, ReportLayout) {
    read({"dx_path: 1 APRS", "dx_portname: 1 Hilltop-North"});
    struct row {
        const char* legend;
        const char* call;
        int32_t distance;
        int bearing;
        const char* metric;
        const char* data;
    };
    // Each field keeps its width so that the columns line up. The port name is cut to 8
    // characters, the bearing has three digits, and the distance loses its tenth without rounding:
    // 123 gives "12km" and 9 gives "0nm". Number and unit share five places, so 12345 becomes
    // "1234k" with the last letter lost.
    const row rows[] = {
        {"four digits cut", "N1ABC", 12345, 7, "km",
         "DX de     N0DIG>Hilltop-  N1ABC        007 dg frm     N0DIG           1234k<0x0D>"},
        {"two digits", "N1ABC-15", 123, 359, "km",
         "DX de     N0DIG>Hilltop-  N1ABC-15     359 dg frm     N0DIG            12km<0x0D>"},
        {"under one unit", "W1AW", 9, 0, "nm",
         "DX de     N0DIG>Hilltop-  W1AW         000 dg frm     N0DIG             0nm<0x0D>"},
    };
    for (const row& r : rows) {
        digi_dx_metric = r.metric;
        uidata_t frame = heard(std::string(r.call) + ">APRS:>x");
        // Calling transmit_dx directly leaves out the decision, so no station position or class is
        // needed and the distances can be chosen freely.
        transmit_dx(&frame, r.distance, r.bearing);
        EXPECT_EQ(sent(), (std::vector<std::string>{std::string("1:N0DIG>APRS:") + r.data}))
            << r.legend;
    }
}

TEST_F(DxTest, SameReportNotRepeatedWithinKeepTime) {
    read({STATION_POS, "dx_level: 1 0-1000 24", "dx_path: 1 APRS"});
    digi_keep_time = 300;
    std::string frame = std::string("N1ABC>APRS:") + FAR;
    hear(frame);
    EXPECT_EQ(sent(), (std::vector<std::string>{std::string("1:N0DIG>APRS:") + N1ABC_REPORT}));
    console();

    // One second before the keep time ends, the decision still prints its result but the identical
    // report is held back.
    advance_fake_time(299);
    hear(frame);
    EXPECT_EQ(console(),
              "Best DX of 24h at port 1: N1ABC       130.4 km (only station in the list)\r\n"
              "DX message for this station was already send recently\r\n");
    EXPECT_EQ(sent(), std::vector<std::string>{});

    // The time counts from the report that was really sent. If the one held back at 299 s started
    // it anew, only 2 s would have passed here and nothing would go out.
    advance_fake_time(2);  // 301 s after the report
    hear(frame);
    EXPECT_EQ(sent(), (std::vector<std::string>{std::string("1:N0DIG>APRS:") + N1ABC_REPORT}));
}

// Class and route are both set up, so the missing station position alone has to stop the report:
// without it the frame yields no distance, and the decision has nothing to print.
TEST_F(DxTest, NoStationPositionNoReport) {
    read({"dx_level: 1 0-1000 24", "dx_path: 1 APRS"});
    hear(std::string("N1ABC>APRS:") + FAR);
    EXPECT_EQ(console(), "");
    EXPECT_EQ(sent(), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvante

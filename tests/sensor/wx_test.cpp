// Weather variables: their definitions and refusals, the sampling rings
// and their windows, the date and time layouts and the template expansion,
// on the simulated parallel ports with the fake clock.
#include "sensor/wx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "beacon/send.h"
#include "core/ini_line.h"
#include "core/mac_if.h"
#include "core/timer.h"
#include "platform/parport.h"
#include "platform/tnc.h"
#include "support/test_support.h"

namespace korvante {
namespace {

constexpr std::time_t START = 1797760800;  // 2026-12-20 10:00:00 UTC, the fixture's
// Room for the longest beacon text plus its closing zero, so expand() cuts at SEND_WX_TEXT
// characters by default.
constexpr size_t BEACON_BUFFER = SEND_WX_TEXT + 1;

class WxTest : public test::KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        // The three port names that a definition may use are simulated, so no accepted source in
        // these tests fails for want of a device.
        for (const char* line : {"lpt_device: 1 sim", "lpt_device: 2 sim", "lpt_device: 3 sim"})
            ini(line);
        EXPECT_EQ(console(), "");
    }
    void TearDown() override {
        // The zone is set for the whole process. Left on another zone, it would shift local
        // midnight and local times for the tests that follow.
        setenv("TZ", "UTC", 1);
        tzset();
        KorvanteTest::TearDown();
    }
    // A definition that must be accepted quietly.
    void define(const std::string& line) {
        ini("wx_var: " + line);
        EXPECT_EQ(console(), "") << line;
    }
    // The size counts the closing zero and must be at least 1, since the result is read back as a
    // C string. Each use also checks that the returned length is that of the text written.
    static std::string expand(const std::string& format, size_t size = BEACON_BUFFER) {
        std::vector<char> line(size);
        size_t length = wx_format(line.data(), format.c_str(), size);
        std::string text(line.data());
        EXPECT_EQ(length, text.size()) << format;
        return text;
    }
    static void use_zone(const char* zone) {
        setenv("TZ", zone, 1);
        // Makes the C library take up the changed TZ before the next conversion to local time.
        tzset();
    }
};

// ---- definitions -------------------------------------------------------------

TEST_F(WxTest, RefusedDefinitionsAreReportedAndDropped) {
    // Fields are checked from left to right and the first bad one is reported. A kind of fewer
    // than three letters, "ma", is invalid, while a full one that matches nothing, "foo", is
    // unknown. Blanks after a comma are part of the field, so " lpt1" and " 1" are refused too.
    struct refusal {
        const char* line;
        const char* report;
    };
    const refusal cases[] = {
        {"wx_var:", "Variable name in wx_var: at line 7\r\n"},
        {"wx_var: ab,val,lpt1",
         "Error in variable in wx_var: at line 7, only 1 character expected\r\n"},
        {"wx_var: 5,val,lpt1", "Error in variable in wx_var: at line 7, numbers not allowed\r\n"},
        {"wx_var: t", "Missing variable kind in wx_var: at line 7\r\n"},
        {"wx_var: t,ma,lpt1", "Invalid variable kind in wx_var: at line 7\r\n"},
        {"wx_var: t,foo,lpt1", "Unknown variable kind \"foo\" in wx_var: at line 7\r\n"},
        // The blank after the comma belongs to the kind field.
        {"wx_var: t, max60,lpt1", "Unknown variable kind \" max60\" in wx_var: at line 7\r\n"},
        {"wx_var: t,MAXx,lpt1",
         "Invalid time in variable kind in wx_var: at line 7, shall be a number\r\n"},
        {"wx_var: t,max-5,lpt1",
         "Invalid time in variable kind in wx_var: at line 7, shall be a number\r\n"},
        {"wx_var: t,max32768,lpt1",
         "Invalid time in variable kind in wx_var: at line 7, shall be a number\r\n"},
        {"wx_var: t,max99999999999999999999,lpt1",
         "Invalid time in variable kind in wx_var: at line 7, shall be a number\r\n"},
        {"wx_var: t,max60", "Missing source port name in wx_var: at line 7\r\n"},
        {"wx_var: t,max60,lpt4",
         "Sourcename error in wx_var: at line 7, should be \"lpt(1..3[_8])\"\r\n"},
        {"wx_var: t,val,off",
         "Sourcename error in wx_var: at line 7, should be \"lpt(1..3[_8])\"\r\n"},
        {"wx_var: t,val, lpt1",
         "Sourcename error in wx_var: at line 7, should be \"lpt(1..3[_8])\"\r\n"},
        {"wx_var: t,val,lpt2_8/8",
         "Address error in wx_var: at line 7, only 0..7 accepted, e.g. \"lpt2_8/4\"\r\n"},
        {"wx_var: t,val,lpt2_8/",
         "Address error in wx_var: at line 7, only 0..7 accepted, e.g. \"lpt2_8/4\"\r\n"},
        {"wx_var: t,val,lpt2_8/12",
         "Address error in wx_var: at line 7, only 0..7 accepted, e.g. \"lpt2_8/4\"\r\n"},
        {"wx_var: t,val,lpt1,1e3",
         "Equation parameter error in wx_var: at line 7, only numbers accepted\r\n"},
        {"wx_var: t,val,lpt1,0, 1",
         "Equation parameter error in wx_var: at line 7, only numbers accepted\r\n"},
        {"wx_var: t,hms",
         "Missing zone information in wx_var: at line 7, (\"zulu\" or \"local\")\r\n"},
        {"wx_var: t,hms,utc",
         "Invalid zone information in wx_var: at line 7, (\"zulu\" or \"local\")\r\n"},
    };
    for (const refusal& c : cases) {
        // The 7 is the line number the reports must quote, which shows that it is passed through
        // and not fixed.
        ini(c.line, 7);
        EXPECT_EQ(console(), c.report) << c.line;
        // A line that fails in its last field must not leave a half-filled variable in the list.
        EXPECT_TRUE(wx_vars().empty()) << c.line;
    }
}

TEST_F(WxTest, AcceptedDefinitions) {
    // Factors left out default to a = 0, b = 1 and c = 0, which leaves the reading unchanged;
    // "v,val,lpt1,2" sets a alone. The period is in minutes, and 0 is what "sum" without a number
    // gets. For date and time kinds the source holds the zone, and characters after the kind, as
    // in "hmsx", are ignored.
    struct definition {
        const char* line;
        char letter;
        wx_kind_t kind;
        int period;
        const char* source;
        int address;
        double a, b, c;
    };
    const definition cases[] = {
        {"T,MAX60,LPT2_8/4,1,-2.5,.5", 'T', MAX, 60, "lpt2_8", 4, 1, -2.5, 0.5},
        {"r,sum,lpt1_8", 'r', SUM, 0, "lpt1_8", 0, 0, 1, 0},
        {"a,avg005,lpt3/7", 'a', AVG, 5, "lpt3", 7, 0, 1, 0},
        {"m,min0,lpt1", 'm', MIN, 0, "lpt1", 0, 0, 1, 0},
        {"v,val,lpt1,2", 'v', VAL, 0, "lpt1", 0, 2, 1, 0},
        {"t max60,lpt1", 't', MAX, 60, "lpt1", 0, 0, 1, 0},
        {"%,val,lpt1", '%', VAL, 0, "lpt1", 0, 0, 1, 0},
        {"z,dhm,ZULU", 'z', DHM, 0, "zulu", 0, 0, 1, 0},
        {"z,hmsx,local", 'z', HMS, 0, "local", 0, 0, 1, 0},
        {"z,ymd,zulu", 'z', YMD, 0, "zulu", 0, 0, 1, 0},
        {"z,ydm,zulu", 'z', YDM, 0, "zulu", 0, 0, 1, 0},
        {"z,dmy,zulu", 'z', DMY, 0, "zulu", 0, 0, 1, 0},
        {"z,mdy,zulu", 'z', MDY, 0, "zulu", 0, 0, 1, 0},
        // mdhm is tried on four characters before mdh on three.
        {"z,mdhm,zulu", 'z', MDHM, 0, "zulu", 0, 0, 1, 0},
        {"z,mdhm5,zulu", 'z', MDHM, 0, "zulu", 0, 0, 1, 0},
        {"z,mdh,local", 'z', MDH, 0, "local", 0, 0, 1, 0},
        {"z,mdhx,local", 'z', MDH, 0, "local", 0, 0, 1, 0},
    };
    for (const definition& c : cases) {
        define(c.line);
        ASSERT_FALSE(wx_vars().empty()) << c.line;
        // A new definition goes to the front of the list, so front() is the line just read
        // although the earlier ones are still there.
        const wx_var_t& var = wx_vars().front();
        EXPECT_EQ(var.variable, c.letter) << c.line;
        EXPECT_EQ(var.kind, c.kind) << c.line;
        EXPECT_EQ(var.period, c.period) << c.line;
        EXPECT_STREQ(var.source, c.source) << c.line;
        EXPECT_EQ(var.address, c.address) << c.line;
        EXPECT_DOUBLE_EQ(var.a, c.a) << c.line;
        EXPECT_DOUBLE_EQ(var.b, c.b) << c.line;
        EXPECT_DOUBLE_EQ(var.c, c.c) << c.line;
        EXPECT_EQ(var.cell, 0) << c.line;
    }
}

TEST_F(WxTest, LetterDefinedTwiceTakesTheLaterLine) {
    lpt_sim_set_source(1, 1, 11);
    lpt_sim_set_source(1, 2, 22);
    define("h,val,lpt1_8/1");
    define("h,val,lpt1_8/2");
    // Both definitions of "h" are in force as lines, but the lookup meets the later one first and
    // gives 22 from address 2.
    EXPECT_EQ(expand("%h"), "22");
}

// ---- sampling and windows ----------------------------------------------------

TEST_F(WxTest, SamplesAtMostEveryTenSecondsAndWakesTheLoopOnlyForStatistics) {
    // A marker value: a call that returns 0 must leave it as it is.
    digi_timer_t due = 12345;
    define("v,val,lpt1_8/0");
    define("z,hms,zulu");
    EXPECT_EQ(wx_next_due(&due), 0) << "live and time variables take no samples";
    EXPECT_EQ(due, 12345U);
    // Reading the trace also empties it, so the readings made while defining do not count as
    // readings of the next update.
    lpt_sim_trace(1);  // the readings of the definitions
    update_wx_var();
    EXPECT_EQ(lpt_sim_trace(1), "");

    define("g,max10,lpt1_8/0");
    // The definition of a statistic reads its port at once; that reading is dropped from the trace
    // before the timed part begins.
    lpt_sim_trace(1);
    advance_fake_time(WX_SAMPLE_SECONDS);
    ASSERT_EQ(wx_next_due(&due), 1);
    EXPECT_EQ(due, my_time()) << "due now";
    update_wx_var();
    EXPECT_NE(lpt_sim_trace(1), "") << "sampled";
    ASSERT_EQ(wx_next_due(&due), 1);
    // Sampling moves the due time 10 seconds on from now, so the main loop can sleep until then.
    EXPECT_EQ(due, my_time() + WX_SAMPLE_SECONDS);
    advance_fake_time(WX_SAMPLE_SECONDS - 1);
    update_wx_var();
    EXPECT_EQ(lpt_sim_trace(1), "") << "9 s later: not again";
    // One more second completes the 10, which pins the limit: not at 9 seconds, but at 10.
    advance_fake_time(1);
    update_wx_var();
    EXPECT_NE(lpt_sim_trace(1), "") << "10 s later";
}

// One statistic fed readings at given seconds after START, asked at others.
TEST_F(WxTest, StatisticsOverTheirWindows) {
    // Lies outside the 0 to 255 of a port reading, so it cannot be taken for one.
    constexpr int ASK = -1;
    struct step {
        long at;      // seconds after START
        int reading;  // sampled value, or ASK
        long expected;
    };
    // A window is divided into 100 cells, so 60 minutes give cells of 36 s and 10 minutes cells of
    // 6 s. A cell still counts when it is exactly as old as the window and is gone one second
    // later: the 50 taken at 0 s holds at 600 s and is out at 601 s.
    struct window_case {
        const char* legend;
        const char* definition;
        int initial;  // the reading when defined (a sum's base)
        std::vector<step> steps;
    };
    // A sum adds the steps of an 8-bit counter: from 250 to 4 is 10, and on to 6 makes 12. Within
    // a cell an average moves halfway to the new reading: 10, then 15, then 22.5, printed as 22.
    // With the window empty, sum and average give 0, while minimum and maximum give the current
    // cell's value.
    const window_case cases[] = {
        {"max60: readings in one 36-s cell",
         "g,max60,lpt1_8/0",
         0,
         {{0, 10, 0}, {10, 30, 0}, {20, 20, 0}, {20, ASK, 30}}},
        {"max10: the high cell leaves the window",
         "g,max10,lpt1_8/0",
         0,
         {{0, 50, 0}, {10, 20, 0}, {20, 30, 0}, {600, ASK, 50}, {601, ASK, 30}}},
        {"min10: window fills, slides, empties",
         "m,min10,lpt1_8/0",
         0,
         {{0, 50, 0},
          {10, 20, 0},
          {20, 30, 0},
          {20, ASK, 20},
          {609, ASK, 20},
          {611, ASK, 30},
          {900, ASK, 30}}},  // no cell left: the current cell's value
        {"sum60: counter steps over its wrap 250 -> 4",
         "r,sum60,lpt1_8/0",
         250,
         {{0, 4, 0}, {0, ASK, 10}, {10, 6, 0}, {10, ASK, 12}}},
        {"sum1: empties to 0", "r,sum1,lpt1_8/0", 0, {{0, 5, 0}, {60, ASK, 5}, {61, ASK, 0}}},
        {"avg1: two cells of 10 and 20",
         "a,avg1,lpt1_8/0",
         0,
         {{0, 10, 0}, {10, 20, 0}, {10, ASK, 15}, {61, ASK, 20}, {200, ASK, 0}}},
        {"avg60: a cell halves toward each reading",
         "a,avg60,lpt1_8/0",
         0,
         {{0, 10, 0}, {10, 20, 0}, {20, 30, 0}, {20, ASK, 22}}},
        {"scaled at expansion: sum of rain tips * 0.5",
         "r,sum60,lpt1_8/0,0,0.5",
         0,
         {{0, 7, 0}, {0, ASK, 3}}},
    };
    for (const window_case& c : cases) {
        wx_reset();
        set_fake_time(START);
        // Set before the definition, because defining the variable reads the port and a sum counts
        // from that first reading.
        lpt_sim_set_source(1, 0, static_cast<uint8_t>(c.initial));
        define(c.definition);
        const char letter = c.definition[0];
        for (const step& s : c.steps) {
            set_fake_time(START + s.at);
            // Asking takes no sample, so the window slides by the clock alone between the last
            // reading and the question.
            if (s.reading == ASK) {
                EXPECT_EQ(expand(std::string("%") + letter), std::to_string(s.expected))
                    << c.legend << " at " << s.at;
            } else {
                lpt_sim_set_source(1, 0, static_cast<uint8_t>(s.reading));
                update_wx_var();
            }
        }
    }
}

TEST_F(WxTest, RingFillsWrapsAndEmpties) {
    // sum10: 6-s cells, so every sample opens one; the 10-minute window
    // holds the 61 samples from 600 s ago to now, the ring 100.
    define("r,sum10,lpt1_8/0");
    int counter = 0;
    // Takes samples 10 seconds apart, with the counter rising by a fixed number of pulses before
    // each one. The cast keeps the low 8 bits, as a real counter on the port would.
    auto tick = [&](int samples, int pulses) {
        for (int i = 0; i < samples; ++i) {
            counter += pulses;
            lpt_sim_set_source(1, 0, static_cast<uint8_t>(counter));
            update_wx_var();
            advance_fake_time(WX_SAMPLE_SECONDS);
        }
        // Takes back the last advance, so the question is asked at the time of the last sample.
        // The caller must advance again before the next tick(), or two samples would fall on the
        // same second.
        advance_fake_time(-WX_SAMPLE_SECONDS);  // ask at the last sample
    };
    tick(30, 1);
    EXPECT_EQ(expand("%r"), "30") << "filling";
    advance_fake_time(WX_SAMPLE_SECONDS);
    tick(31, 1);
    // 30 + 31 samples make 61, the oldest of them exactly 600 seconds old and still inside the
    // window.
    EXPECT_EQ(expand("%r"), "61") << "full window";
    advance_fake_time(WX_SAMPLE_SECONDS);
    tick(139, 3);  // the ring wraps, the 8-bit counter too, many times
    // 30 + 31 + 139 = 200 samples have opened a cell each, starting from cell 0. With 100 cells
    // the index has gone round twice and is back at 0.
    EXPECT_EQ(wx_vars().front().cell, 200 % WX_CELLS);
    EXPECT_EQ(expand("%r"), "183") << "61 samples of 3 pulses";
    advance_fake_time(WX_SAMPLE_SECONDS);
    tick(30, 0);
    // 30 samples without pulses have pushed out 30 of the 61, and the other 31 still carry 3
    // pulses each: 31 * 3 = 93.
    EXPECT_EQ(expand("%r"), "93") << "31 samples of 3 left";
    advance_fake_time(WX_SAMPLE_SECONDS);
    tick(31, 0);
    EXPECT_EQ(expand("%r"), "0") << "empty again";
}

TEST_F(WxTest, DayStatisticsStartAtLocalMidnight) {
    // Samples every 10 s from ten minutes before local midnight, one pulse
    // each: just before midnight the day holds 60; five minutes after it,
    // the 31 samples from midnight on (midnight's own included), not the
    // ones of the cell opened before it.
    struct zone_case {
        const char* zone;
        std::time_t ten_to_midnight;  // UTC
    };
    const zone_case cases[] = {
        {"UTC", 1797810600},    // 2026-12-20 23:50:00 UTC
        {"CET-1", 1797807000},  // 2026-12-20 22:50:00 UTC = 23:50 local
    };
    for (const zone_case& c : cases) {
        wx_reset();
        use_zone(c.zone);
        set_fake_time(c.ten_to_midnight);
        lpt_sim_set_source(1, 0, 0);
        define("r,sum,lpt1_8/0");
        define("g,max,lpt1_8/1");
        // Sample k is taken 10 * k seconds after the start, so k = 60 falls exactly on midnight
        // and k = 90 five minutes later. Samples 60 to 90 are the 31 that belong to the new day.
        for (int k = 0; k <= 90; ++k) {
            set_fake_time(c.ten_to_midnight + k * WX_SAMPLE_SECONDS);
            // The counter starts at 1 against the 0 read at definition, so the first sample
            // already counts one pulse, and k = 59 gives 60.
            lpt_sim_set_source(1, 0, static_cast<uint8_t>(k + 1));
            // High before midnight and low from midnight on: had a cell of the old day stayed in,
            // the maximum would still be 200.
            lpt_sim_set_source(1, 1, static_cast<uint8_t>(k < 60 ? 200 : 7));
            update_wx_var();
            if (k == 59) {
                EXPECT_EQ(expand("%r %g"), "60 200") << c.zone << " before midnight";
            }
        }
        EXPECT_EQ(expand("%r %g"), "31 7") << c.zone << " after midnight";
    }
}

// Setting the wall clock: a window of minutes keeps counting its samples'
// ages on the monotonic clock; a day's statistic begins at the midnight the
// clock now shows. Samples every 10 s; the wall clock steps at 60 s.
TEST_F(WxTest, WallClockStepsKeepTheWindows) {
    // The asked times must ascend and be multiples of 10 s up to 610, because the loop compares
    // them with its own sample times and takes them in turn.
    struct step_case {
        const char* legend;
        const char* definition;
        long step;
        long asked[3];  // seconds after the start
        long expected[3];
    };
    // The maximum sees 50 at the first sample and 10 afterwards, so it drops when the first sample
    // is 610 s old, whatever the wall clock did. Forward 14 hours, 10:01:00 becomes 00:01:00 and
    // midnight falls on the first sample, so the sum goes on to 10. In the last case the clock
    // jumps to 23:59:30, midnight falls on 90 s, and at 100 s two samples count.
    const step_case cases[] = {
        {"max10, back to 1970", "g,max10,lpt1_8/0", -START, {60, 600, 610}, {50, 50, 10}},
        {"max10, forward five hours", "g,max10,lpt1_8/0", 5 * 3600, {60, 600, 610}, {50, 50, 10}},
        {"max10, NTP correction back", "g,max10,lpt1_8/0", -3, {60, 600, 610}, {50, 50, 10}},
        // The readings are pulse counts: one pulse a sample from the second
        // sample on. Forward past midnight, the samples of the last minute
        // came after it; forward to 23:59:30, the day begins 30 s later.
        {"sum of the day, forward past midnight",
         "r,sum,lpt1_8/0",
         14 * 3600,
         {50, 60, 100},
         {5, 6, 10}},
        {"sum of the day, forward to half a minute before midnight",
         "r,sum,lpt1_8/0",
         13 * 3600 + 58 * 60 + 30,
         {50, 60, 100},
         {5, 6, 2}},
    };
    for (const step_case& c : cases) {
        wx_reset();
        set_fake_time(START);
        lpt_sim_set_source(1, 0, 0);
        define(c.definition);
        const bool pulses = c.definition[0] == 'r';
        size_t next_ask = 0;
        for (long t = 0; t <= 610; t += WX_SAMPLE_SECONDS) {
            // The step comes before the sample of the same moment, so the sample at 60 s already
            // sees the new wall clock.
            if (t == 60) step_fake_wall_time(c.step);
            const long sample = t / WX_SAMPLE_SECONDS;
            // For a sum the reading is the sample number itself, which makes one pulse a sample
            // with none at the first.
            const long reading = pulses ? sample : (t == 0 ? 50 : 10);
            lpt_sim_set_source(1, 0, static_cast<uint8_t>(reading));
            update_wx_var();
            if (next_ask < 3 && c.asked[next_ask] == t) {
                EXPECT_EQ(expand(std::string("%") + c.definition[0]),
                          std::to_string(c.expected[next_ask]))
                    << c.legend << " at " << t;
                ++next_ask;
            }
            advance_fake_time(WX_SAMPLE_SECONDS);
        }
    }
}

// ---- date and time -------------------------------------------------------------

TEST_F(WxTest, DateAndTimeKindsAtFixedInstants) {
    // The expected values are plain numbers, so leading zeros are gone: 01 01 27 as day, month and
    // year is 10127, and midnight as hms is 0.
    struct instant_case {
        const char* legend;
        const char* zone;
        std::time_t at;
        const char* kind_zone;  // "zulu" or "local"
        long dhm, hms, ymd, ydm, dmy, mdy, mdh, mdhm;
    };
    const instant_case cases[] = {
        {"2002-03-24 09:05:07", "UTC", 1016960707, "zulu", 240905, 90507, 20324, 22403, 240302,
         32402, 32409, 3240905},
        {"leap day 2028-02-29 12:34:56", "UTC", 1835440496, "zulu", 291234, 123456, 280229, 282902,
         290228, 22928, 22912, 2291234},
        {"last second of 2026", "UTC", 1798761599, "zulu", 312359, 235959, 261231, 263112, 311226,
         123126, 123123, 12312359},
        {"first second of 2027", "UTC", 1798761600, "zulu", 10000, 0, 270101, 270101, 10127, 10127,
         10100, 1010000},
        {"2026-12-31 23:30 UTC in zulu", "CET-1", 1798759800, "zulu", 312330, 233000, 261231,
         263112, 311226, 123126, 123123, 12312330},
        {"2026-12-31 23:30 UTC is 2027 locally", "CET-1", 1798759800, "local", 10030, 3000, 270101,
         270101, 10127, 10127, 10100, 1010030},
        {"leap day evening in EST, UTC already March", "EST5", 1835440496 + 12 * 3600, "local",
         291934, 193456, 280229, 282902, 290228, 22928, 22919, 2291934},
    };
    for (const instant_case& c : cases) {
        wx_reset();
        // The zone is set before the variables are defined and expanded, since "local" follows the
        // zone of the process. "EST5" lies five hours west: 00:34:56 UTC on 1 March is 19:34:56 on
        // 29 February there.
        use_zone(c.zone);
        set_fake_time(c.at);
        const char* kinds[] = {"dhm", "hms", "ymd", "ydm", "dmy", "mdy", "mdh", "mdhm"};
        // One letter for each kind, in the order of the kinds array and of the expected numbers in
        // the table.
        const char letters[] = "abcdefgh";
        for (int i = 0; i < 8; ++i)
            define(std::string(1, letters[i]) + "," + kinds[i] + "," + c.kind_zone);
        const std::string expected = std::to_string(c.dhm) + " " + std::to_string(c.hms) + " " +
                                     std::to_string(c.ymd) + " " + std::to_string(c.ydm) + " " +
                                     std::to_string(c.dmy) + " " + std::to_string(c.mdy) + " " +
                                     std::to_string(c.mdh) + " " + std::to_string(c.mdhm);
        EXPECT_EQ(expand("%a %b %c %d %e %f %g %h"), expected) << c.legend;
    }
}

TEST_F(WxTest, TimeFieldsGetLeadingZerosFromTheirWidth) {
    set_fake_time(1016960707);  // 2002-03-24 09:05:07 UTC
    define("s,hms,zulu");
    define("y,ymd,zulu");
    // In "%06sz" the "s" is the variable's letter and ends the placeholder; the "z" after it is
    // plain text. 90507 padded to six places gives 090507.
    EXPECT_EQ(expand("%06sz %06y"), "090507z 020324");
    EXPECT_EQ(wx_vars().front().value, 20324) << "the last number, kept";
}

// ---- template expansion ----------------------------------------------------------

TEST_F(WxTest, TemplateExpansion) {
    // These variables are of kind "val" and keep no samples: their ports are read when the text is
    // expanded.
    lpt_sim_set_source(2, 1, 35);
    lpt_sim_set_source(1, 2, 100);
    lpt_sim_set_source(1, 3, 0);
    lpt_sim_set_source(1, 4, 5);
    lpt_sim_set_source(1, 5, 9);
    lpt_sim_set_source(1, 7, 255);
    // The factors work as a*x*x + b*x + c: 35 - 40 = -5 for t, and 0.5 * 9 * 9 = 40.5 for q. The
    // factors of x and X push the result far past 32 bits, where it stops at the largest or
    // smallest 32-bit number.
    define("t,val,lpt2_8/1,0,1,-40");
    define("h,val,lpt1_8/2");
    define("b,val,lpt1_8/3,0,1,101325");
    define("n,val,lpt1_8/4,0,-1");
    define("q,val,lpt1_8/5,0.5,0,0");
    define("m,val,lpt1_8/5,0,-0.5");
    define("x,val,lpt1_8/7,99999999999,0,0");
    define("X,val,lpt1_8/7,-99999999999,0,0");
    // Unlike in printf, the width is a fixed size: a longer number loses its leading characters,
    // so 101325 in 5 places is 01325 and 100 in 2 places is 00. The sign goes the same way, and -5
    // in one place is 5. The precision fills with zeros first and the width cuts afterwards:
    // "%3.5h" makes 00100 and then 100.
    struct template_case {
        const char* legend;
        std::string format;
        std::string expected;
    };
    const template_case cases[] = {
        {"no placeholder", "!5230.00N/00500.00E_ plain text", "!5230.00N/00500.00E_ plain text"},
        {"empty", "", ""},
        {"the example", "t%03th%02h", "t-05h00"},
        {"escaped % at the start", "\\%t", "%t"},
        {"escaped backslash", "a\\\\b", "a\\b"},
        {"escaped letter", "\\a\\", "a"},
        {"backslash at the end", "end\\", "end"},
        {"stray % at the end", "50%", "50%"},
        {"% and layout at the end", "x%05.", "x%05."},
        {"width cuts to the last digits", "%5b", "01325"},
        {"no width", "%b", "101325"},
        {"left-justified", "%-5h|", "100  |"},
        {"zero-filled", "%05h", "00100"},
        {"precision", "%.5h", "00100"},
        {"width and precision", "%8.5h", "   00100"},
        {"precision wider than the width", "%3.5h", "100"},
        {"width 0", "%0h", "100"},
        {"dash only", "%-h", "100"},
        {"sign fits", "%3n", " -5"},
        {"sign cut off", "%1n", "5"},
        {"truncated toward zero", "%q %m", "40 -4"},
        {"beyond 32 bits", "%x %X", "2147483647 -2147483648"},
        {"layout not printf's: the rest is left out", "%5.2.3h", "  100"},
        {"stray dashes", "%5-h", "  100"},
        {"huge width", "%99999999999999999999h", std::string(SEND_WX_TEXT, ' ')},
        {"huge width, left", "%-99999999999999999999h", "100" + std::string(SEND_WX_TEXT - 3, ' ')},
        {"huge precision", "%.99999999999999999999h", std::string(SEND_WX_TEXT, '0')},
        {"huge precision, cut", "%4.99999999999999999999h", "0100"},
        {"text cut at the buffer", std::string(400, 'w'), std::string(SEND_WX_TEXT, 'w')},
    };
    for (const template_case& c : cases) {
        EXPECT_EQ(expand(c.format), c.expected) << c.legend;
        // None of these layouts may draw a warning, not even the odd ones, since the letters they
        // use are defined.
        EXPECT_EQ(console(), "") << c.legend;
    }
}

TEST_F(WxTest, UndefinedLetterIsZeroWithAWarningEveryTime) {
    const std::string warning =
        "WARNING: variable \"u\" used in wx: but not defined with wx_var:. Assuming zero.\r\n";
    // The second round shows that the warning is not suppressed after its first appearance.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(expand("u%03u"), "u000");
        EXPECT_EQ(console(), warning) << round;
    }
    // "%%" is no escape for a percent sign here: the second % is taken as the letter of a
    // variable, which is not defined and so gives 0. A literal one is written with a backslash.
    EXPECT_EQ(expand("%%"), "0");
    EXPECT_EQ(console(),
              "WARNING: variable \"%\" used in wx: but not defined with wx_var:. Assuming "
              "zero.\r\n");
}

TEST_F(WxTest, OutputStaysInsideItsBuffer) {
    lpt_sim_set_source(1, 2, 100);
    define("h,val,lpt1_8/2");
    struct buffer_case {
        const char* format;
        size_t size;
        const char* expected;  // nullptr: the buffer untouched
    };
    // With size 0 nothing is written, not even the closing zero. Otherwise the text is cut at size
    // - 1 characters: "%05h" makes 00100, of which 2 fit into 3 bytes. In "ab%-9999h" the number
    // comes before its padding and survives in 6 bytes, while "%99999999h" pads first and leaves 7
    // blanks.
    const buffer_case cases[] = {
        {"abcdefghij", 0, nullptr},
        {"abcdefghij", 1, ""},
        {"abcdefghij", 5, "abcd"},
        {"%05h", 3, "00"},
        {"ab%-9999h", 6, "ab100"},
        {"\\", 4, ""},
        {"a%", 2, "a"},
        {"%99999999h", 8, "       "},
    };
    constexpr size_t GUARD = 8;
    for (const buffer_case& c : cases) {
        // The marks beyond the given size reveal a write past the end while the memory still
        // belongs to the vector.
        std::vector<char> buffer(c.size + GUARD, '#');
        size_t length = wx_format(buffer.data(), c.format, c.size);
        if (c.expected) {
            EXPECT_STREQ(buffer.data(), c.expected) << c.format << " in " << c.size;
            // The length is that of the text as cut, without the closing zero, and not the length
            // the full text would have had.
            EXPECT_EQ(length, std::strlen(c.expected)) << c.format;
        } else {
            EXPECT_EQ(length, 0U) << c.format;
            EXPECT_EQ(buffer[0], '#') << c.format;
        }
        for (size_t i = c.size; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], '#') << c.format << " in " << c.size << ": byte " << i;
    }
}

// ---- behind the weather beacons ----------------------------------------------------

TEST_F(WxTest, WeatherBeaconsAreExpanded) {
    lpt_sim_set_source(2, 1, 35);
    define("t,val,lpt2_8/1,0,1,-40");
    struct file_closer {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    // The template is read from the stream behind ini_fd, so the test supplies a temporary file.
    // The pointer closes it on each way out, a failed ASSERT included.
    std::unique_ptr<FILE, file_closer> rest(std::tmpfile());
    std::fputs("_t%03t \\%\n", rest.get());
    // Back to the start, because reading would otherwise begin behind the text just written.
    std::rewind(rest.get());
    ini_fd = rest.get();
    ini("wx: 0 1 APRS", 1);
    // Reset as soon as the line has been read, so the global does not keep pointing at a file that
    // is closed when the test ends.
    ini_fd = nullptr;
    EXPECT_EQ(console(), "");
    // Empties the memory port, so that the count below covers the frames of this send_all() alone.
    tnc_memory_sent().clear();
    send_all(WX);
    ASSERT_EQ(tnc_memory_sent().size(), 1U);
    uidata_t frame{};
    ASSERT_EQ(frame2uidata_quiet(&tnc_memory_sent().front(), &frame), 1);
    // The template passes through the same expansion as in the tests above: 35 - 40 gives -05 in
    // three places, the escaped % stays a percent sign, and the frame ends with a CR.
    EXPECT_EQ(test::monitor(frame), "N0DIG>APRS:_t-05 %<0x0D>");
}

}  // namespace
}  // namespace korvante

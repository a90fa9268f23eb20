// Every timed job of the station while the wall clock is set: back to 1970,
// forward by hours, and by an NTP-sized correction either way. Interval jobs
// must act at their intervals counted on the monotonic clock (none all at
// once after the step, none stalled); fixed-minute jobs at their wall
// minute; and the loop's wait must point at each job's next act.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/wait.h"
#include "beacon/send.h"
#include "config/read_ini.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "core/timer.h"
#include "digi/keep.h"
#include "driver/traffic.h"
#include "message/message.h"
#include "output/output.h"
#include "platform/tnc.h"
#include "sensor/telemetr.h"
#include "sensor/wx.h"
#include "station/dx.h"
#include "station/mheard.h"
#include "status/page.h"
#include "support/test_support.h"

namespace korvante::test {
namespace {

constexpr long MINUTE = 60;
constexpr long HOUR = 3600;
constexpr std::time_t START = 1797760800;   // 2026-12-20 10:00:00 UTC, the fixture's start
constexpr long STEP_AT = 5;                 // seconds after the job was set up
constexpr long FIXED_SECOND = 15 * MINUTE;  // of the hour: "@15" jobs

struct clock_step {
    const char* legend;
    long seconds;  // the wall clock moves by this at STEP_AT
};
const clock_step STEPS[] = {
    {"no step", 0},
    {"back to 1970-01-01 00:20", -START + 20 * MINUTE},
    {"forward five hours", 5 * HOUR},
    {"NTP correction forward", 3},
    {"NTP correction back", -3},
};

std::filesystem::path folder;

struct file_closer {
    void operator()(FILE* file) const { std::fclose(file); }
};

// `line`, whose handler reads the next line of the file: `following`.
void define(const std::string& line, const std::string& following) {
    std::unique_ptr<FILE, file_closer> rest(std::tmpfile());
    std::fputs((following + "\n").c_str(), rest.get());
    std::rewind(rest.get());
    ini_fd = rest.get();
    linecount = 1;
    process_ini_line(line.c_str());
    ini_fd = nullptr;
}

void configure(const char* line) {
    linecount = 1;
    process_ini_line(line);
}

std::string file(const std::string& name, const std::string& content) {
    const std::string path = (folder / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

int frames_sent() {
    const int count = static_cast<int>(tnc_memory_sent().size());
    tnc_memory_sent().clear();
    return count;
}

const char* const DIRECT = "N1AAA>APRS,WIDE2-2:!5230.50N/00455.00E>";

// Set up at second 0 of the test, then asked once a second: how often the
// job acted in that second.
struct job_row {
    const char* legend;
    void (*setup)();
    int (*pass)();
    next_due_t next_due;   // the job's next-due function for the loop, if any
    bool fixed_minute;     // acts at FIXED_SECOND of each wall hour
    std::vector<long> at;  // else: the seconds it acts at (monotonic, from setup)
    long until;            // seconds watched
};

int wx_samples_seen = 0;
digi_timer_t wx_last_due = 0;
bool dx_gone = false;

const job_row JOBS[] = {
    {"beacon every 10 minutes",
     [] { define("beacon: 10 1", file("b.txt", "b\n")); },
     [] {
         do_send();
         return frames_sent();
     },
     send_next_due,
     false,
     {15, 15 + 10 * MINUTE, 15 + 20 * MINUTE},
     25 * MINUTE},
    {"beacon at minute 15",
     [] { define("beacon: @15 1", file("b.txt", "b\n")); },
     [] {
         do_send();
         return frames_sent();
     },
     send_next_due,
     true,
     {},
     2 * HOUR + 10 * MINUTE},
    {"telemetry every 10 minutes",
     [] { configure("telemetry: 10 1 off"); },
     [] {
         do_telemetry();
         return frames_sent();
     },
     telemetry_next_due,
     false,
     {15, 15 + 10 * MINUTE, 15 + 20 * MINUTE},
     25 * MINUTE},
    {"telemetry at minute 15",
     [] { configure("telemetry: @15 1 off"); },
     [] {
         do_telemetry();
         return frames_sent();
     },
     telemetry_next_due,
     true,
     {},
     2 * HOUR + 10 * MINUTE},
    {"message retries",
     [] {
         configure("message_path: 1");
         uidata_t request = heard("N1ABC>APRS::N0DIG    :x");
         send_message(ACK, 1, "x", &request);
     },
     [] {
         do_messages();
         return frames_sent();
     },
     message_next_due,
     false,
     {10, 20, 40, 80, 160, 320, 640, 1280},
     1300},
    {"duplicate keep time",
     [] {
         uidata_t frame = heard(DIRECT);
         keep_old_data(&frame);
     },
     [] {
         uidata_t frame = heard(DIRECT);
         if (is_new_data(&frame) != 1) return 0;
         keep_old_data(&frame);  // remembered again from now on
         return 1;
     },
     nullptr,
     false,
     {DEFAULT_KEEP_TIME, 2 * DEFAULT_KEEP_TIME, 3 * DEFAULT_KEEP_TIME},
     3 * DEFAULT_KEEP_TIME + 10},
    {"weather sampling",
     [] {
         configure("lpt_device: 1 sim");
         configure("wx_var: g,max10,lpt1_8/0");
         wx_samples_seen = 0;
         wx_last_due = 0;
     },
     [] {
         update_wx_var();
         digi_timer_t due = 0;
         wx_next_due(&due);
         const int sampled = due != wx_last_due ? 1 : 0;
         wx_last_due = due;
         return sampled;
     },
     wx_next_due,
     false,
     {0, 10, 20, 30, 40, 50, 60},
     65},
    {"activity log reopened every minute",
     [] { digi_logfile = (folder / "activity.log").string(); },
     [] {
         say("tick\r\n");
         // Opened anew by name only when its minute is up.
         return std::filesystem::remove(digi_logfile) ? 1 : 0;
     },
     nullptr,
     false,
     {0, MINUTE, 2 * MINUTE},
     2 * MINUTE + 30},
    {"DX window of one hour",
     [] {
         for (const char* line :
              {"digi_pos: 5000.00N 00500.00E", "dx_metric: km", "dx_level: all 0-1000 1"})
             configure(line);
         digi_heard_size = 0;
         uidata_t frame = heard("N1ABC>APRS:!5010.00N/00500.00E>");
         do_mheard(&frame);
         dx_gone = false;
     },
     [] {
         const mheard_t* best = nullptr;
         const mheard_t* second = nullptr;
         find_best_dx(ALL_PORTS, &best, &second, calendar_time() - HOUR, 1000);
         if (best != nullptr || dx_gone) return 0;
         dx_gone = true;
         return 1;
     },
     nullptr,
     false,
     {HOUR + 1},
     HOUR + 60},
};

class ClockStepTest : public KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        folder = std::filesystem::temp_directory_path() /
                 ("korvante_clock_step_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        KorvanteTest::TearDown();
        std::filesystem::remove_all(folder);
    }
    // A fresh station and clock for one row.
    void fresh() {
        TearDown();
        clear_fake_time();
        SetUp();
        ASSERT_EQ(calendar_time(), START);
    }
};

// The wall clock `t` seconds after setup, stepped by `step` at STEP_AT.
std::time_t wall_at(long t, long step) {
    return START + t + (t >= STEP_AT ? step : 0);
}

std::vector<long> expected_times(const job_row& job, long step) {
    if (!job.fixed_minute) return job.at;
    std::vector<long> times;
    for (long t = 0; t <= job.until; ++t)
        if (wall_at(t, step) % HOUR == FIXED_SECOND && t >= STEP_AT) times.push_back(t);
    return times;
}

TEST_F(ClockStepTest, EveryJobKeepsItsTimesWhenTheWallClockIsSet) {
    for (const clock_step& step : STEPS) {
        for (const job_row& job : JOBS) {
            fresh();
            const std::string legend = std::string(job.legend) + ", " + step.legend;
            job.setup();
            EXPECT_EQ(console(), "") << legend;
            const std::vector<long> expected = expected_times(job, step.seconds);
            std::vector<long> seen;
            long wrong_wait = -1;  // the first second the next-due time was not the next act
            for (long t = 0; t <= job.until; ++t) {
                if (t > 0) advance_fake_time(1);
                if (t == STEP_AT) step_fake_wall_time(step.seconds);
                for (int acts = job.pass(); acts > 0; --acts) seen.push_back(t);
                digi_timer_t due = 0;
                if (t < STEP_AT || job.next_due == nullptr || job.next_due(&due) == 0) continue;
                // What the loop sleeps towards after the step: the job's next act.
                const long left = static_cast<long>(timer_due(due) - my_time());
                long next = -1;
                for (long e : expected)
                    if (e > t) {
                        next = e;
                        break;
                    }
                if (next >= 0 && t + left != next && wrong_wait < 0) wrong_wait = t;
            }
            EXPECT_EQ(seen, expected) << legend;
            EXPECT_EQ(wrong_wait, -1) << legend;
            console();
        }
    }
}

// The heard list's ages, the uptime and the loop's idle wait after a step.
TEST_F(ClockStepTest, AgesUptimeAndTheWaitCountOnTheMonotonicClock) {
    for (const clock_step& step : STEPS) {
        fresh();
        uidata_t frame = heard("N1ABC>APRS:>here");
        do_mheard(&frame);
        advance_fake_time(90);
        step_fake_wall_time(step.seconds);
        const std::string json = status_json();
        EXPECT_NE(json.find("\"age_seconds\":90"), std::string::npos) << step.legend;
        EXPECT_NE(json.find("\"uptime_seconds\":90"), std::string::npos) << step.legend;
        EXPECT_EQ(traffic_uptime(), 90) << step.legend;

        define("beacon: 10 1", file("b.txt", "b\n"));
        digi_timer_t due = 0;
        ASSERT_EQ(send_next_due(&due), 1);
        const digi_timer_t dues[] = {timer_due(due)};
        EXPECT_EQ(wait_ms(dues, my_time(), MS_PER_SECOND, -1),
                  14 * MS_PER_SECOND + MS_PER_SECOND + WAIT_MARGIN_MS)
            << step.legend;
    }
}

}  // namespace
}  // namespace korvante::test

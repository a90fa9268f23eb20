// Telemetry: reading the job, its schedules on the fake clock, the reports
// read from the simulated parallel ports, the definition file and the
// answers to "tlm" questions in engineering units. Frames sent are read
// back from the memory ports as "port:monitor line" (CR shows as <0x0D>).
#include "sensor/telemetr.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/read_ini.h"
#include "core/settings.h"
#include "core/timer.h"
#include "message/message.h"
#include "output/output.h"
#include "platform/parport.h"
#include "platform/tnc.h"
#include "support/test_support.h"

namespace korvante::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

using Lines = std::vector<std::string>;

constexpr long MINUTE = 60;
constexpr long HOUR = 3600;

// Appended after the lines under test in the placeholder test's ini file. Its digi_call and
// digi_dest supply the values that replace DIGI_CALL and DIGI_DEST in a path.
constexpr char MANDATORY[] =
    "digi_owner: N0OWN\n"
    "digi_call: N0DIG\n"
    "digi_dest: APKORV\n"
    "version: 2\n";

class TelemetryTest : public KorvanteTest {
   protected:
    // Port 1 is simulated, but port 2 names a device that does not exist, so a reading of lpt2
    // fails until a test defines port 2 again. The bad device draws no message when it is defined;
    // the failure shows up at the first reading.
    void SetUp() override {
        KorvanteTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the process id go into the directory name, so tests run in parallel
        // processes do not overwrite or remove one another's definition files.
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("korvante_tlm_") + info->name() + "_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        // Kept once, so that the times given to pass_at() count from the start of the test and not
        // from the pass before.
        start_ = calendar_time();  // 10:00:00 UTC
        ini("lpt_device: 1 sim");
        ini("lpt_device: 2 /nonexistent/parport1");
        EXPECT_EQ(console(), "");
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        KorvanteTest::TearDown();
    }

    std::string file(const std::string& name, const std::string& content) {
        std::string path = (dir_ / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to code that reads the file. Binary mode keeps CR LF in a
        // test's content as written.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Every frame sent since the last call, as "port:monitor".
    static Lines sent() {
        Lines lines;
        for (const frame_t& frame : tnc_memory_sent()) {
            uidata_t decoded{};
            EXPECT_EQ(frame2uidata(&frame, &decoded), 1);
            // Frames carry the port counted from 0, while configuration lines count from 1. The
            // added 1 makes the expected strings match the ports named in the "telemetry:" line.
            lines.push_back(std::to_string(frame.port + 1) + ":" + monitor(decoded));
        }
        // Emptying the memory port here is what limits the next call to newer frames; without it a
        // pass that sends nothing would still show the earlier reports.
        tnc_memory_sent().clear();
        return lines;
    }

    // Move the clock to `seconds` after the test's start and run one pass.
    Lines pass_at(long seconds) {
        set_fake_time(start_ + seconds);
        do_telemetry();
        return sent();
    }

    // The answer to channel `source`, bit `bitnr`.
    static std::string answer(int source, int bitnr = 0) {
        // Zeroed first, so a call that writes nothing yields an empty string and not leftover
        // stack bytes.
        char message[TELEMETRY_RESPONSE_SIZE] = {};
        telemetry_response(source, bitnr, message);
        return message;
    }

    // A definition file of `content` named by tele_info.
    void definitions(const std::string& content) {
        // The same tlm.txt is overwritten on each call, so a test that loops over several contents
        // also shows that an answer uses the current text and not that of an earlier case.
        ini("tele_info: " + file("tlm.txt", content));
        EXPECT_EQ(console(), "");
    }

    std::filesystem::path dir_;
    std::time_t start_ = 0;
};

// ---- reading ----------------------------------------------------------------------

TEST_F(TelemetryTest, RefusedLinesAreReportedAndLeaveTheEarlierJob) {
    struct {
        const char* legend;
        const char* line;
        const char* console;
    } const cases[] = {
        {"nothing", "telemetry:", "Interval missing in telemetry: at line 1\r\n"},
        {"negative", "telemetry: -1 1 lpt1",
         "Error in interval in telemetry: at line 1, number >= 0 expected\r\n"},
        {"negative minute", "telemetry: @-5 1 lpt1",
         "Error in interval in telemetry: at line 1, number >= 0 expected\r\n"},
        {"too long for the timer", "telemetry: 547 1 lpt1",
         "Interval too large in telemetry: at line 1, at most 546 minutes\r\n"},
        {"no port", "telemetry: 10", "Missing to-port on telemetry: at line 1\r\n"},
        {"allbut", "telemetry: 10 allbut lpt1",
         "To-port (allbut) has illegal format on telemetry: at line 1\r\n"},
        {"port 9", "telemetry: 10 1,9 lpt1",
         "To-port out of range (1-8) on telemetry: at line 1\r\n"},
        {"no sources", "telemetry: 10 1", "Missing source port(s) on telemetry: at line 1\r\n"},
        {"only commas", "telemetry: 10 1 ,,", "Missing source port(s) on telemetry: at line 1\r\n"},
        {"seventh source", "telemetry: 10 1 off,off,off,off,off,off,off",
         "Too many sources in telemetry: at line 1, only 6 sources allowed\r\n"},
        {"lpt4", "telemetry: 10 1 lpt1,lpt4",
         "Sourcename error in telemetry: at line 1, should be \"lpt(1..3[_8])\" or \"off\"\r\n"},
        {"lpt1_16", "telemetry: 10 1 lpt1_16",
         "Sourcename error in telemetry: at line 1, should be \"lpt(1..3[_8])\" or \"off\"\r\n"},
        {"address 9", "telemetry: 10 1 lpt2_8/9",
         "Address error in telemetry: at line 1, only 0..7 accepted, e.g. \"lpt2_8/4\"\r\n"},
        {"address 12", "telemetry: 10 1 lpt2_8/12",
         "Address error in telemetry: at line 1, only 0..7 accepted, e.g. \"lpt2_8/4\"\r\n"},
        {"empty address", "telemetry: 10 1 lpt1/",
         "Address error in telemetry: at line 1, only 0..7 accepted, e.g. \"lpt2_8/4\"\r\n"},
        {"long path call", "telemetry: 10 1 lpt1 APRS,wide2-2abcd",
         "Argument (WIDE2-2ABCD) to long on telemetry: at line 1\r\n"},
        {"no file name", "tele_info:", "Beacon filename missing in tele_info: at line 1\r\n"},
    };
    // A good job goes in before the bad lines. Its interval 5 and port 3 occur in none of the
    // refused lines, so a half-applied line would show up in the checks after it.
    ini("telemetry: 5 3 off");
    ASSERT_NE(digi_telemetry_p(), nullptr);
    for (const auto& c : cases) {
        ini(c.line);
        EXPECT_EQ(console(), c.console) << c.legend;
        ASSERT_NE(digi_telemetry_p(), nullptr) << c.legend;
        EXPECT_EQ(digi_telemetry_p()->interval, 5) << c.legend;
        EXPECT_STREQ(digi_telemetry_p()->output, "3") << c.legend;
    }
    // The last case, a "tele_info:" without a name, must leave the pointer null, since no earlier
    // line named a definition file.
    EXPECT_EQ(digi_tele_info_p(), nullptr);
}

TEST_F(TelemetryTest, SourcesTakeTheirPlaceAsAddressUnlessOneIsGiven) {
    // Without a "/n" the address is the source's position counted from 0: lpt2 is second and gets
    // 1, "off" is fourth and gets 3. A given address wins, so Lpt2_8/4 gets 4 although it stands
    // at position 2. Names are stored in lower case and without the address.
    ini("telemetry: 10 all LPT1,lpt2,Lpt2_8/4,off,lpt3_8/7");
    EXPECT_EQ(console(), "");
    const telemetry_t* job = digi_telemetry_p();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(telemetry_sources(), 5);
    struct {
        const char* name;
        int address;
    } const expected[] = {{"lpt1", 0}, {"lpt2", 1}, {"lpt2_8", 4}, {"off", 3}, {"lpt3_8", 7}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(job->source[i], expected[i].name) << i;
        EXPECT_EQ(job->address[i], expected[i].address) << i;
    }
    // "all" is stored written out as the list of the eight ports, in the same form as a list given
    // in the line.
    EXPECT_STREQ(job->output, "1,2,3,4,5,6,7,8");
    EXPECT_EQ(job->path, "");
    // A later line replaces the job.
    ini("telemetry: @30 2 off apTLM  wide2-2");
    // The count falls from 5 to 1, so no source of the longer earlier line is left behind the new
    // one.
    EXPECT_EQ(telemetry_sources(), 1);
    EXPECT_EQ(digi_telemetry_p()->absolute, 1);
    // Read through ini() alone, the path is put in upper case but keeps its two inner blanks.
    // Blanks turn into commas when read_ini() finishes the file, as the next test shows.
    EXPECT_EQ(digi_telemetry_p()->path, "APTLM  WIDE2-2");
}

TEST_F(TelemetryTest, PlaceholdersInThePathAreReplacedAfterReading) {
    // The telemetry line stands before the mandatory lines, so call and destination are still
    // unknown when it is read. The placeholders can be filled in only once the whole file has been
    // read.
    const std::string ini_file =
        file("test.ini", std::string("telemetry: 10 1 off DIGI_DEST,DIGI_CALL wide2-2\n") +
                             "tele_info: defs.txt\n" + MANDATORY);
    ASSERT_EQ(read_ini(ini_file.c_str()), 1);
    EXPECT_EQ(digi_telemetry_p()->path, "APKORV,N0DIG,WIDE2-2");
    EXPECT_THAT(std::string(digi_tele_info_p()), ::testing::EndsWith("defs.txt"));
    // Drops whatever reading the file printed, which is not what this test is about.
    console();
    // The first element of the finished path becomes the destination of the frame, and the rest
    // follow as digipeaters. A source "off" reports as 999.
    EXPECT_THAT(pass_at(15), ElementsAre("1:N0DIG>APKORV,N0DIG,WIDE2-2:T#000,999 From: off<0x0D>"));
}

// ---- schedules and reports -------------------------------------------------------

TEST_F(TelemetryTest, RelativeReportsGoFirstAfter15SecondsThenEveryInterval) {
    lpt_sim_set_source(1, 0, 0xB0);
    lpt_sim_set_source(1, 1, 0x40);
    // The error line of the simulated port adds 8 to a reading of "lpt1": 0xB0 is 176 and is
    // reported as 184, 0x40 is 64 and is reported as 072.
    lpt_sim_set_error(1, 1);
    ini("telemetry: 10 1,2 lpt1/0,lpt1/1");
    EXPECT_EQ(console(), "");
    digi_timer_t due = 0;
    ASSERT_EQ(telemetry_next_due(&due), 1);
    // The due time is on the scale of my_time(), not of the calendar clock that start_ is taken
    // from.
    EXPECT_EQ(due, my_time() + 15);
    const Lines first = {
        "1:N0DIG>APKORV:T#000,184,072 From: lpt1,lpt1<0x0D>",
        "2:N0DIG>APKORV:T#000,184,072 From: lpt1,lpt1<0x0D>",
    };
    // The passes must stay in ascending order, because a pass that sends also moves the schedule
    // on. The first report goes at 15 s and the next at 15 + 600 = 615 s, with nothing at 614 s.
    // One report uses one number, so both ports carry the same T# value.
    struct {
        long at;
        Lines frames;
    } const passes[] = {
        {14, {}},
        {15, first},
        {16, {}},
        {15 + 10 * MINUTE - 1, {}},
        {15 + 10 * MINUTE,
         {"1:N0DIG>APKORV:T#001,184,072 From: lpt1,lpt1<0x0D>",
          "2:N0DIG>APKORV:T#001,184,072 From: lpt1,lpt1<0x0D>"}},
    };
    for (const auto& p : passes) EXPECT_THAT(pass_at(p.at), ElementsAreArray(p.frames)) << p.at;
}

TEST_F(TelemetryTest, FixedMinuteReportsGoAtThatMinuteOfEveryHour) {
    // Minute 15 of this hour is already past, so the first report is due at 11:15:00.
    set_fake_time(start_ + 20 * MINUTE + 30);  // 10:20:30 UTC
    ini("telemetry: @15 1 off");
    // The pass at 11:14:59 would also send a report left pending since 15 seconds after the
    // definition; the 0 there shows that a fixed-minute job has no such first report. The pass at
    // 11:16:00 shows that the minute is served once. The last row jumps a whole hour ahead and
    // still gets one report.
    struct {
        long at;
        size_t frames;
    } const passes[] = {
        {20 * MINUTE + 31, 0},       {HOUR + 15 * MINUTE - 1, 0}, {HOUR + 15 * MINUTE, 1},
        {HOUR + 16 * MINUTE, 0},     {2 * HOUR + 14 * MINUTE, 0}, {2 * HOUR + 15 * MINUTE, 1},
        {3 * HOUR + 15 * MINUTE, 1},
    };
    for (const auto& p : passes) EXPECT_EQ(pass_at(p.at).size(), p.frames) << p.at;
}

TEST_F(TelemetryTest, IntervalZeroNeverReportsButAnswers) {
    lpt_sim_set_source(1, 0, 0x50);
    // Even an empty definition file is needed here, because without a tele_info the answer is a
    // refusal and not a value.
    definitions("");
    ini("telemetry: 0 1 lpt1");
    digi_timer_t due = 0;
    // A return of 0 means nothing is scheduled, so this job gives no time to wake up for.
    EXPECT_EQ(telemetry_next_due(&due), 0);
    for (long at : {15L, 16L, HOUR, 10 * HOUR}) EXPECT_THAT(pass_at(at), ElementsAre()) << at;
    EXPECT_EQ(answer(1), "A1 80 units");
}

TEST_F(TelemetryTest, ReportNumbersWrapAfter999) {
    ini("telemetry: 1 1 off,off");
    std::vector<std::string> numbers;
    for (long n = 0; n < 1002; ++n) {
        Lines frames = pass_at(15 + n * MINUTE);
        ASSERT_EQ(frames.size(), 1u) << n;
        // The prefix "1:N0DIG>APKORV:" is 15 characters long, so the five from index 15 on are the
        // report number, such as "T#998". Pass 1000 is the first to start again at 000.
        if (n == 0 || n >= 998) numbers.push_back(frames[0].substr(15, 5));
    }
    EXPECT_THAT(numbers, ElementsAre("T#000", "T#998", "T#999", "T#000", "T#001"));
}

TEST_F(TelemetryTest, ReportCarriesAnalogValuesTheDigitalBitsAndTheSources) {
    lpt_sim_set_source(1, 0, 0xB0);
    lpt_sim_set_error(1, 1);
    lpt_sim_set_source(1, 1, 45);
    lpt_sim_set_source(1, 5, 0x81);
    // The first source reads address 0 of "lpt1", where the error line counts: 176 + 8 = 184. The
    // second reads "lpt1_8" at address 1, where it does not: 45 stays 045. The sixth source is
    // written as eight bits, high bit first, so 0x81 gives 10000001.
    ini("telemetry: 10 3 lpt1,lpt1_8,off,off,off,lpt1_8/5 APTLM,WIDE1-1,WIDE2-2");
    EXPECT_THAT(pass_at(15), ElementsAre("3:N0DIG>APTLM,WIDE1-1,WIDE2-2:T#000,184,045,999,999,999,"
                                         "10000001 From: lpt1,lpt1_8,off,off,off,lpt1_8<0x0D>"));
    // A sixth source "off" is a digital byte of ones.
    ini("telemetry: 10 3 off,off,off,off,off,off");
    // The new job was read with the clock at 15 s, so its own first report is due at 30 s. Its
    // numbering starts again at 000, and without a path the frame goes to digi_dest.
    EXPECT_THAT(pass_at(30), ElementsAre("3:N0DIG>APKORV:T#000,999,999,999,999,999,11111111 From: "
                                         "off,off,off,off,off,off<0x0D>"));
}

TEST_F(TelemetryTest, UnreadableChannelCancelsThatReportOnly) {
    // lpt2 is the absent device from SetUp. It stands second and so has address 1, hence "lpt2/1"
    // in the message. One channel that cannot be read holds back the whole report, the good "off"
    // included.
    ini("telemetry: 10 1 off,lpt2");
    EXPECT_THAT(pass_at(15), ElementsAre());
    EXPECT_EQ(console(), "Cannot read \"lpt2/1\" to read telemetry data for transmission\r\n");
    // Tried again at the next time; the number was not used.
    ini("lpt_device: 2 sim");
    // The repaired port brings no early retry: halfway through the interval nothing is sent.
    EXPECT_THAT(pass_at(15 + 5 * MINUTE), ElementsAre());
    EXPECT_THAT(pass_at(15 + 10 * MINUTE),
                ElementsAre("1:N0DIG>APKORV:T#000,999,000 From: off,lpt2<0x0D>"));
}

// ---- answers ----------------------------------------------------------------------

TEST_F(TelemetryTest, AnswersWithoutAUsableDefinitionFile) {
    ini("telemetry: 10 1 off");
    set_verbose();
    EXPECT_EQ(answer(1), "No Telemetry info, no   beacon file specified");
    ini("tele_info: " + (dir_ / "missing.txt").string());
    EXPECT_EQ(answer(1), "No Telemetry info, can't open beacon file");
    // The exact match also shows that the earlier answer without a tele_info and the reading of
    // that line printed nothing.
    EXPECT_EQ(console(), "Can't open file \"" + (dir_ / "missing.txt").string() + "\"\r\n");
    // A directory as the file name must end in the same answer as a missing file.
    ini("tele_info: " + dir_.string());
    EXPECT_EQ(answer(1), "No Telemetry info, can't open beacon file");
}

TEST_F(TelemetryTest, AnalogAnswersUseNamesUnitsAndEquations) {
    lpt_sim_set_source(1, 0, 100);
    lpt_sim_set_source(1, 1, 200);
    lpt_sim_set_source(1, 2, 7);
    lpt_sim_set_source(1, 3, 12);
    // Four sources on the simulated port take addresses 0 to 3, fed with 100, 200, 7 and 12 above;
    // the fifth is the absent port.
    ini("telemetry: 10 1 lpt1_8,lpt1_8,lpt1_8,lpt1_8,lpt2");
    // EQNS holds three numbers a,b,c for each channel, applied as a*x*x + b*x + c. Channel 1:
    // 0.5*100 - 20 = 30. Channel 2 uses the second three: 0.01*200*200 + 1 = 401. A field that is
    // empty or no number falls back alone: "x,2,0" takes 0 for a and still gives 200. Names are
    // cut to 7 characters, "Temperature" to "Tempera".
    struct {
        const char* legend;
        const char* file;
        int source;
        const char* answer;
    } const cases[] = {
        {"no lists: raw value", "", 1, "A1 100 units"},
        {"linear with offset", ":N0DIG    :EQNS.0,0.5,-20\n", 1, "A1 30 units"},
        {"quadratic, second channel", ":N0DIG    :EQNS.0,1,0,0.01,0,1\n", 2, "A2 401 units"},
        {"%g keeps six digits", ":N0DIG    :EQNS.0,0,0,0,0,0,0,0.333333333,0\n", 3,
         "A3 2.33333 units"},
        {"names and units, empty fields keep their places",
         ":N0DIG    :PARM.Battery,,Temperature\n:N0DIG    :UNIT.Volt,,deg.C\n", 3,
         "Tempera 7 deg.C"},
        {"an empty field takes the default", ":N0DIG    :PARM.Battery,,Temp\n", 2, "A2 200 units"},
        {"a field that is no number takes the default", ":N0DIG    :EQNS.x,2,0\n", 1,
         "A1 200 units"},
        {"the last line of a kind counts", ":N0DIG    :UNIT.Volt\n:N0DIG    :UNIT.Amp\n", 1,
         "A1 100 Amp"},
        {"another addressee is ignored", ":N1ABC    :EQNS.0,2,0\n", 1, "A1 100 units"},
        {"a line of 17 is ignored", ":N0DIG    :UNIT.V\n", 1, "A1 100 units"},
        {"an unknown kind is ignored", ":N0DIG    :UNITS.V\n", 1, "A1 100 units"},
        {"CR LF line ends", ":N0DIG    :UNIT.,,,mA\r\n", 4, "A4 12 mA"},
        {"an absent port", "", 5, "Reading src \"lpt2\" failed"},
    };
    for (const auto& c : cases) {
        definitions(c.file);
        EXPECT_EQ(answer(c.source), c.answer) << c.legend;
    }
}

TEST_F(TelemetryTest, AnswersAreReportedAsActivity) {
    lpt_sim_set_source(1, 0, 100);
    lpt_sim_set_source(1, 5, 0xA5);
    ini("telemetry: 10 1 lpt1_8,off,off,off,off,lpt1_8/5");
    definitions(":N0DIG    :EQNS.0,0.5,-20\n");
    set_display_activity();
    // The activity line shows the raw reading 100, before the equation turns it into 30.
    EXPECT_EQ(answer(1), "A1 30 units");
    EXPECT_EQ(console(),
              "Telemetry value: 100 read from source \"lpt1_8\"\r\n"
              "Telemetry response: A1 30 units\r\n");
    // For the digital channel the raw byte is shown in hexadecimal, and the answer lists it from
    // the high bit down: 0xa5 is 10100101.
    EXPECT_EQ(answer(6, 0), "B1-B8 value 10100101");
    EXPECT_EQ(console(),
              "Telemetry value: 0xa5 read from source \"lpt1_8\"\r\n"
              "Telemetry response: B1-B8 value 10100101\r\n");
}

TEST_F(TelemetryTest, DigitalAnswersFollowTheBitSenses) {
    ini("telemetry: 10 1 off,off,off,off,off,lpt1_8/2");
    // The five analog channels take the first five fields, so B1 starts at the sixth: B1 is Door,
    // B2 Alarm, B3 is empty and B4 is Heater. The UNIT fields of the bits are labels for the
    // active state.
    const std::string named =
        ":N0DIG    :PARM.a,b,c,d,e,Door,Alarm,,Heater\n"
        ":N0DIG    :UNIT.v,v,v,v,v,open,sounding,,\n";
    // A bit is active when it equals its sense. With raw 0x00 and BITS.01111111, B1 is low with
    // sense 0 and so active, and the others are not: 10000000. BITS.00 gives the first two bits
    // sense 0 and leaves the rest at 1: 11000000. Bit 0 asks for the whole byte, as does 9.
    struct {
        const char* legend;
        uint8_t raw;
        std::string file;
        int bitnr;
        const char* answer;
    } const cases[] = {
        {"no lists, bit high", 0x80, "", 1, "B1 is on"},
        {"no lists, bit low", 0x00, "", 1, "B1 not on"},
        {"sense 0, bit low: active", 0x00, ":N0DIG    :BITS.01111111,Title\n", 1, "B1 is on"},
        {"sense 0, whole byte starts with 1", 0x00, ":N0DIG    :BITS.01111111,Title\n", 0,
         "B1-B8 value 10000000"},
        {"no lists, whole byte", 0x81, "", 0, "B1-B8 value 10000001"},
        {"short BITS: the rest senses 1", 0x00, ":N0DIG    :BITS.00\n", 0, "B1-B8 value 11000000"},
        {"B8 is bit 0", 0x01, "", 8, "B8 is on"},
        {"names and labels cut to 5", 0x40, named, 2, "Alarm is sound"},
        {"name without label", 0x00, named, 4, "Heate not on"},
        {"empty fields: defaults", 0xFF, named, 3, "B3 is on"},
        {"an out-of-range bit is the whole byte", 0x81, "", 9, "B1-B8 value 10000001"},
    };
    for (const auto& c : cases) {
        lpt_sim_set_source(1, 2, c.raw);
        definitions(c.file);
        EXPECT_EQ(answer(6, c.bitnr), c.answer) << c.legend;
    }
}

// ---- through the reply dispatcher ------------------------------------------------

TEST_F(TelemetryTest, TlmQuestionsAreAnsweredThroughTheDispatcher) {
    const std::string query_file = file("answers.txt", "?\nFile: %q\n");
    digi_message_file = query_file;
    // Called after the file name is set, so that the questions come from this test's answers file.
    init_message();
    lpt_sim_set_source(1, 0, 100);
    lpt_sim_set_source(1, 1, 0x00);
    // Two channels are active here, A1 at address 0 and A2 at address 1. This limit decides which
    // questions below are "not active".
    ini("telemetry: 0 1 lpt1_8,lpt1_8/1");
    definitions(":N0DIG    :PARM.Volt\n:N0DIG    :UNIT.VDC\n:N0DIG    :EQNS.0,0.1,0\n");
    console();
    const auto type = [this](const std::string& line) {
        internal_message(line.c_str());
        Lines lines;
        const std::string text = console();
        // Splits the console text at CR LF and keeps the lines that begin with "Reply ". Text
        // after the last CR LF is dropped.
        for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            if (text.compare(start, 6, "Reply ") == 0)
                lines.push_back(text.substr(start, end - start));
        return lines;
    };
    // A name within the range of the protocol but beyond the two sources, such as a3 or b1, is
    // "not active"; a plain "b" counts as bit 0. A name outside it, such as a6 or b9, is no
    // telemetry question and gets the file's "?" answer, which lists the questions.
    struct {
        const char* question;
        Lines replies;
    } const cases[] = {
        {"tlm a1", {"Reply 1: Volt 10 VDC"}},
        {"tlm a2", {"Reply 1: A2 0 units"}},
        {"tlm a3", {"Reply 1: Telemetry   source A3   not active"}},
        {"tlm b1", {"Reply 1: Telemetry   source B1   not active"}},
        {"tlm b", {"Reply 1: Telemetry   source B0   not active"}},
        {"tlm a6", {"Reply 1: File: tlm <src>"}},
        {"tlm b9", {"Reply 1: File: tlm <src>"}},
        {"tlm a", {"Reply 1: File: tlm <src>"}},
        {"tlm <src>", {"Reply 1: File: tlm <src>"}},
    };
    for (const auto& c : cases)
        EXPECT_THAT(type(c.question), ElementsAreArray(c.replies)) << c.question;
    // With six channels the digital questions reach the bits.
    ini("telemetry: 0 1 off,off,off,off,off,lpt1_8/1");
    EXPECT_THAT(type("tlm b1"), ElementsAre("Reply 1: B1 not on"));
    EXPECT_THAT(type("tlm b"), ElementsAre("Reply 1: B1-B8 value 00000000"));
    // The definition file from before still applies to the new job: "off" reads 999, and 999 * 0.1
    // gives 99.9.
    EXPECT_THAT(type("tlm a1"), ElementsAre("Reply 1: Volt 99.9 VDC"));
}

}  // namespace
}  // namespace korvante::test

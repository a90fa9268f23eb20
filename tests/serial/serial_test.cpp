// Sentence beacons: reading the jobs with every refusal, assembling
// sentences with the checksum rule and the watch lists, the passes of the
// loop on a pseudo-terminal, and the rounds on the fake clock. Frames sent
// are read back from the memory ports as "port:monitor line" (CR shows as
// <0x0D>).
#include "serial/serial.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "config/read_ini.h"
#include "core/ini_line.h"
#include "core/mac_if.h"
#include "core/settings.h"
#include "core/timer.h"
#include "digi/keep.h"
#include "output/output.h"
#include "platform/ibmcom.h"
#include "platform/tnc.h"
#include "serial/pty_pair.h"
#include "support/test_support.h"

namespace korvante::test {
namespace {

// 78 dashes and CR LF make 80 characters; the round test compares the end of the console text with
// it.
const std::string SEPARATOR = std::string(78, '-') + "\r\n";
// Intervals on a serial: line are minutes, while pass_at() and the timers count seconds.
constexpr long MINUTE = 60;

// Real sentences of GPS receivers.
const std::string RMC = "$GPRMC,143307.50,A,5546.82314,N,02334.71118,E,31.351,221.51,091209,,,A*5C";
const std::string GGA = "$GPGGA,125106,3854.5087,N,07726.4523,W,8,10,2.0,268.8,M,-33.9,M,,*7F";
const std::string GSV = "$GPGSV,3,3,10,24,06,166,35,28,09,271,36*7D";
const std::string GLL = "$GPGLL,5546.82649,N,02334.71625,E,143307.00,A,A*69";
// The same body as GLL with the last checksum digit one lower, so only the checksum rule can tell
// the two apart.
const std::string GLL_BAD = "$GPGLL,5546.82649,N,02334.71625,E,143307.00,A,A*68";

// Lets a unique_ptr own a C stream. unique_ptr doesn't call its deleter for a null pointer, so
// fclose() never gets one from here.
struct file_closer {
    void operator()(FILE* file) const { std::fclose(file); }
};

using Frames = std::vector<std::string>;

class SerialTest : public KorvanteTest {
   protected:
    // The com_device: line must be read before any serial: line: it makes com1 the slave side of
    // gps_, which the jobs of the tests then open. start_ is the zero that pass_at() counts from.
    void SetUp() override {
        KorvanteTest::SetUp();
        ASSERT_TRUE(gps_.ok());
        ini("com_device: 1 " + gps_.path());
        start_ = calendar_time();
    }
    // Jobs and ports go while gps_ is still open, because the members of a fixture are destroyed
    // only after TearDown().
    void TearDown() override {
        serial_reset();
        KorvanteTest::TearDown();
    }

    // Feed `line` as line 1 with `following` as the rest of the file; what
    // the handler left unread.
    std::string define(const std::string& line, const std::string& following) {
        // The handler reads the types line itself from ini_fd, so the rest of the file has to be a
        // real stream. Whatever it doesn't consume is still there to be returned: after
        // "$GPRMC\nnext: line\n" an accepted job leaves "next: line\n", a refused one leaves both
        // lines.
        std::unique_ptr<FILE, file_closer> rest(std::tmpfile());
        std::fputs(following.c_str(), rest.get());
        // C requires a repositioning call between writing a stream and reading it; this one also
        // goes back to the first byte.
        std::rewind(rest.get());
        ini_fd = rest.get();
        ini(line, 1);
        // The stream is closed when this function returns, so the global must not keep pointing at
        // it.
        ini_fd = nullptr;
        std::string left;
        // An int, not a char, so that EOF stays distinct from a byte of 0xFF.
        for (int c = std::getc(rest.get()); c != EOF; c = std::getc(rest.get()))
            left += static_cast<char>(c);
        return left;
    }

    // A job accepted without a word; the newest job.
    digi_serial_t& job(const std::string& line, const std::string& types) {
        // The added newline turns empty `types` into an empty line, which is accepted and watches
        // everything; without it the handler would report an early end-of-file. EXPECT is used
        // because gtest's ASSERT macros work only in functions that return void.
        EXPECT_EQ(define(line, types + "\n"), "") << line;
        EXPECT_EQ(console(), "") << line;
        return serial_jobs().front();
    }

    // The device prints `bytes`; returns once the port has seen them (or
    // after `wait_ms`).
    void print(const std::string& bytes, int wait_ms = 1000) {
        // A failing ASSERT leaves only this helper, not the test that called it. Empty `bytes`
        // write nothing and succeed, so print("", 50) is a plain wait of up to 50 ms.
        ASSERT_TRUE(gps_.print(bytes));
        std::vector<pollfd> fds;
        serial_poll_fds(fds);
        poll(fds.data(), fds.size(), wait_ms);
        // Hands the poll results back to the ports. No sentence is taken here: the caller still
        // has to run do_serial().
        serial_polled(fds);
    }

    // The kept sentences of the job, its list order, as "type=sentence".
    static std::vector<std::string> kept(const digi_serial_t& job) {
        // An entry is listed even while it holds nothing: "$GPRMC=" is a watched type with no
        // sentence yet, and "=" is the catch-all entry of an empty types line, also without one.
        std::vector<std::string> all;
        for (const digi_serialtext_t& entry : job.serialtext_p)
            all.push_back(std::string(entry.type) + "=" + entry.sentence);
        return all;
    }

    // Every frame sent since the last call, as "port:monitor".
    Frames sent() {
        Frames lines;
        for (const frame_t& frame : tnc_memory_sent()) {
            uidata_t decoded{};
            EXPECT_EQ(frame2uidata(&frame, &decoded), 1);
            // Ports are counted from 0 in the frame and from 1 in the expectations, so port 0
            // reads "1:".
            lines.push_back(std::to_string(frame.port + 1) + ":" + monitor(decoded));
        }
        // Emptied so that the next call returns later frames only; the tests that compare whole
        // rounds depend on it.
        tnc_memory_sent().clear();
        return lines;
    }

    // Move the clock to `seconds` after the test's start and run one pass.
    Frames pass_at(long seconds) {
        // The time is absolute, not a step from the previous call, so a test passes rising values.
        // The result also holds frames of earlier do_serial() calls that nobody has collected yet.
        set_fake_time(start_ + seconds);
        do_serial();
        return sent();
    }

    static size_t job_count() {
        return static_cast<size_t>(std::distance(serial_jobs().begin(), serial_jobs().end()));
    }

    // The device behind com1. Its slave descriptor stays open in the test, so the terminal
    // settings can still be read after the station has closed its own.
    pty_pair gps_;
    std::time_t start_ = 0;
};

// ---- reading ----------------------------------------------------------------------

TEST_F(SerialTest, RefusedDefinitionsSayWhyAndKeepNothing) {
    // The cases follow the fields of the line from left to right. The interval limit comes from
    // seconds in a signed 16-bit number: 546 * 60 = 32760 fits, 547 * 60 = 32820 is above 32767.
    // N0CALL-115 has 10 characters, too many for one path element.
    struct {
        const char* legend;
        const char* line;
        const char* console;
    } const cases[] = {
        {"interval 0", "serial: 0 1 com1 4800",
         "Error in interval in serial: at line 1, number > 0 expected\r\n"},
        {"negative interval", "serial: -5 1 com1 4800",
         "Error in interval in serial: at line 1, number > 0 expected\r\n"},
        {"no number", "serial: ten 1 com1 4800",
         "Error in interval in serial: at line 1, number > 0 expected\r\n"},
        {"nothing at all",
         "serial:", "Error in interval in serial: at line 1, number > 0 expected\r\n"},
        {"interval beyond 16 bits of seconds", "serial: 547 1 com1 4800",
         "Interval too large in serial: at line 1, at most 546 minutes\r\n"},
        {"no to-port", "serial: 10", "Missing to-port on serial: at line 1\r\n"},
        {"allbut", "serial: 10 allbut com1 4800",
         "To-port (allbut) has illegal format on serial: at line 1\r\n"},
        {"to-port out of range", "serial: 10 1,9 com1 4800",
         "To-port out of range (1-8) on serial: at line 1\r\n"},
        {"no COM port", "serial: 10 1", "Missing COM port on serial: at line 1\r\n"},
        {"not a COM port", "serial: 10 1 tty1 4800",
         "Expected COM port setting on serial: at line 1\r\n"},
        {"COM port of two digits", "serial: 10 1 com10 4800",
         "Expected COM port setting on serial: at line 1\r\n"},
        {"com0", "serial: 10 1 com0 4800",
         "Wrong COM port number on serial: at line 1, expected 1..9\r\n"},
        {"comx", "serial: 10 1 COMX 4800",
         "Wrong COM port number on serial: at line 1, expected 1..9\r\n"},
        {"no baud rate", "serial: 10 1 com1", "Missing baudrate on serial: at line 1\r\n"},
        {"odd baud rate", "serial: 10 1 com1 19200",
         "Wrong baudrate on serial: at line 1, only 1200, 2400, 4800 or 9600 baud\r\n"},
        {"baud rate with letters", "serial: 10 1 com1 4800x",
         "Wrong baudrate on serial: at line 1, only 1200, 2400, 4800 or 9600 baud\r\n"},
        {"path element of 10", "serial: 10 1 com1 4800 APRS,WIDE2-1,N0CALL-115",
         "Argument (N0CALL-115) to long on serial: at line 1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        // A refusal comes before the types line is read, so both following lines must still be in
        // the stream.
        EXPECT_EQ(define(c.line, "$GPRMC\nnext: line\n"), "$GPRMC\nnext: line\n");
        EXPECT_EQ(console(), c.console);
        // There is no serial_reset() between the cases, so a job left behind by one of them would
        // also show up in the next.
        EXPECT_TRUE(serial_jobs().empty());
        EXPECT_EQ(serial_is_up(1), 0) << "the port is not opened for a refused job";
    }
    // The types line missing altogether.
    EXPECT_EQ(define("serial: 10 1 com1 4800", ""), "");
    // End-of-file is not the same as an empty line: "" gives this refusal, while "\n" gives a job
    // that watches everything.
    EXPECT_EQ(console(), "Early end-of-file on serial: at line 1\r\n");
    EXPECT_TRUE(serial_jobs().empty());
}

TEST_F(SerialTest, AcceptedJobHoldsItsSettingsAndOpensItsPort) {
    digi_serial_t& j = job("serial:\t30 3,1 COM1 4800 apRS wide2-1", "$GPRMC\t$GPGGA  $GPGLL");
    EXPECT_EQ(j.interval, 30);
    // The ports keep the order in which they were written; a round later sends on 3 before 1.
    EXPECT_STREQ(j.output, "3,1");
    EXPECT_EQ(j.comnr, 1);
    EXPECT_EQ(j.baudrate, 4800);
    // The path is put in upper case but keeps its blank here. Commas appear only when placeholders
    // are swapped.
    EXPECT_EQ(j.path, "APRS WIDE2-1");
    EXPECT_EQ(kept(j), (std::vector<std::string>{"$GPGLL=", "$GPGGA=", "$GPRMC="}))
        << "the last type listed first";
    // The job that reads com1 holds 1 here; SecondJobOnTheSamePortIsInert shows -1 for a job
    // without a port.
    EXPECT_EQ(j.fd, 1);
    EXPECT_EQ(serial_is_up(1), 1);
    // The first round waits for this fixed delay, not for a whole interval. It is compared with
    // my_time(), the clock of the rounds, and not with the calendar time in start_.
    EXPECT_EQ(j.timer, my_time() + SERIAL_FIRST_DELAY);
    EXPECT_EQ(linecount, 2) << "the types line is counted";

    // This fixture gives com2 no com_device: line, so the message names the default device
    // /dev/ttyS1.
    define("serial: 1 all com2 9600", "\n");
    EXPECT_EQ(console(),
              "Serial port com2 (/dev/ttyS1): cannot open (No such file or directory), retrying "
              "every 5 s\r\n")
        << "an absent device is no refusal";
    digi_serial_t& all = serial_jobs().front();
    EXPECT_STREQ(all.output, "1,2,3,4,5,6,7,8");
    EXPECT_EQ(all.path, "");
    EXPECT_EQ(kept(all), (std::vector<std::string>{"="})) << "an empty line watches everything";
    EXPECT_EQ(&serial_jobs().front(), &all) << "the newest job first";
    console();
}

TEST_F(SerialTest, TypesLineRefusesOnlyTheLongTypeAndLeavesNothingOfItself) {
    // Types of 6 characters such as $GPGGA are accepted; $GPGGAX has 7 and is dropped alone, while
    // the types on both sides of it stay.
    std::string types = "$GPRMC $GPGGAX $GPGGA";
    types += std::string(300, ' ') + "$GPGLL";  // beyond what a types line keeps
    // The overlong line is consumed up to its newline. Otherwise its tail with $GPGLL would be
    // taken for the next line of the configuration.
    EXPECT_EQ(define("serial: 10 1 com1 4800", types + "\nnext: line\n"), "next: line\n");
    EXPECT_EQ(console(), "Illegal type in serial: at line 1\r\n");
    ASSERT_EQ(job_count(), 1u);
    EXPECT_EQ(kept(serial_jobs().front()), (std::vector<std::string>{"$GPGGA=", "$GPRMC="}));
}

TEST_F(SerialTest, PlaceholdersInPathsAreSwappedAfterReading) {
    job("serial: 10 1 com1 4800 DIGI_DEST DIGI_CALL WIDE2-1", "$GPRMC");
    ini("com_device: 2 /nonexistent/gps");
    define("serial: 10 1 com2 4800 APRS WIDE2-1", "$GPGGA\n");
    console();
    // Swapping is a separate step after reading. It rewrites a path that has placeholders with
    // commas, so "DIGI_DEST DIGI_CALL WIDE2-1" becomes "APKORV,N0DIG,WIDE2-1".
    swap_digicall_digidest_serial();
    auto jobs = serial_jobs().begin();
    EXPECT_EQ(jobs->path, "APRS WIDE2-1") << "no placeholder: kept as written";
    EXPECT_EQ(std::next(jobs)->path, "APKORV,N0DIG,WIDE2-1");
}

// ---- assembling sentences -------------------------------------------------------------

TEST_F(SerialTest, SentencesAreCheckedAndKeptByType) {
    // The checksum is the XOR of the characters between $ and *. For "GPGLL,1" the letters give 50
    // hex, the comma makes it 7C and the 1 makes it 4D. In the dot cases the two dots cancel out,
    // leaving 7C; the raw bytes 01 and C4 would give B9. The NUL case passes its length, 9,
    // because a string built from a plain literal would end before the NUL.
    struct {
        const char* legend;
        std::string types;
        std::string bytes;  // what the device prints
        std::vector<std::string> kept;
    } const cases[] = {
        {"right checksum", "$GPGLL", GLL + "\r\n", {"$GPGLL=" + GLL}},
        {"wrong checksum", "$GPGLL", GLL_BAD + "\r\n", {"$GPGLL="}},
        {"lower-case checksum", "$GPGLL", "$GPGLL,1*4d\r\n", {"$GPGLL="}},
        {"upper-case checksum", "$GPGLL", "$GPGLL,1*4D\r\n", {"$GPGLL=$GPGLL,1*4D"}},
        {"no star: no check", "$GPGLL", "$GPGLL,5546,N*\r\n", {"$GPGLL=$GPGLL,5546,N*"}},
        {"shorter than 5: no check", "", "$*00\r", {"=$*00"}},
        {"a bad one keeps the good one before it",
         "$GPGLL",
         GLL + "\r" + GLL_BAD + "\r",
         {"$GPGLL=" + GLL}},
        {"watched types only",
         "$GPRMC $GPGGA",
         GSV + "\r\n" + RMC + "\r\n" + GGA + "\r\n",
         {"$GPGGA=" + GGA, "$GPRMC=" + RMC}},
        {"case counts", "$GPRMC", "$gprmc,1\r", {"$GPRMC="}},
        {"every matching entry gets it", "$GP $GPRMC", RMC + "\r", {"$GPRMC=" + RMC, "$GP=" + RMC}},
        {"the latest of a type", "$GPRMC", RMC + "\r$GPRMC,2\r", {"$GPRMC=$GPRMC,2"}},
        {"LF is no line end", "", "$GP\nGLL\r", {"=$GPGLL"}},
        {"NUL ends a sentence", "", std::string("$GPGLL,1\0", 9), {"=$GPGLL,1"}},
        {"empty types: only the latest of any kind", "", GGA + "\r" + GSV + "\r", {"=" + GSV}},
        {"an empty sentence empties it", "", GGA + "\r\r", {"="}},
        {"control and 8-bit characters are dots, checked as dots",
         "",
         "$GP\x01GLL,\xC4*7C\r",
         {"=$GP.GLL,.*7C"}},
        {"the same with the checksum of the raw bytes", "", "$GP\x01GLL,\xC4*B9\r", {"="}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        // Frees com1 for the next case. With the old job still there, the new one would be inert
        // and its note on the console would fail job().
        serial_reset();
        digi_serial_t& j = job("serial: 10 1 com1 4800", c.types);
        // Bytes go straight into the assembler, past the port, so no polling or pass limit plays a
        // part.
        for (char byte : c.bytes) serial_take(&j, byte);
        EXPECT_EQ(kept(j), c.kept);
        // Also holds after CR LF: the LF is dropped and doesn't begin a new sentence.
        EXPECT_EQ(j.active_len, 0u) << "nothing left over";
    }
}

TEST_F(SerialTest, OverlongSentenceKeepsItsFirst255Characters) {
    digi_serial_t& j = job("serial: 10 1 com1 4800", "");
    // 407 characters without a star, so no checksum is checked and the cut alone decides what is
    // kept.
    const std::string text = "$GPTXT," + std::string(400, 'a');
    for (char byte : text) serial_take(&j, byte);
    EXPECT_EQ(j.active_len, static_cast<size_t>(SERIAL_SENTENCE));
    serial_take(&j, '\r');
    EXPECT_EQ(kept(j), (std::vector<std::string>{"=" + text.substr(0, SERIAL_SENTENCE)}));
}

// ---- the passes of the loop ----------------------------------------------------------

TEST_F(SerialTest, OneSentenceAPassAndAPartialOneWaits) {
    digi_serial_t& j = job("serial: 10 1 com1 4800", "$GPRMC $GPGGA");
    print(RMC + "\r\n" + GGA + "\r\n$GPRMC,14");
    // Both sentences are already waiting, yet one pass stops at the first CR; the second sentence
    // needs a pass of its own.
    do_serial();
    EXPECT_EQ(kept(j), (std::vector<std::string>{"$GPGGA=", "$GPRMC=" + RMC}));
    EXPECT_EQ(serial_data_waiting(), 1) << "the loop must pass again before it sleeps";
    do_serial();
    EXPECT_EQ(kept(j), (std::vector<std::string>{"$GPGGA=" + GGA, "$GPRMC=" + RMC}));
    do_serial();
    EXPECT_EQ(std::string(j.active_in, j.active_len), "$GPRMC,14");
    EXPECT_EQ(serial_data_waiting(), 0);
    // Joins the waiting "$GPRMC,14" to "$GPRMC,143307.50", which has no star and is therefore kept
    // unchecked.
    print("3307.50\r");
    do_serial();
    EXPECT_EQ(kept(j), (std::vector<std::string>{"$GPGGA=" + GGA, "$GPRMC=$GPRMC,143307.50"}));
}

TEST_F(SerialTest, EndlessGarbageTakesABoundedBiteEachPass) {
    digi_serial_t& j = job("serial: 10 1 com1 4800", "");
    std::string garbage;
    // Bytes 0x80 to 0xFF only, so neither CR nor NUL ever ends the sentence.
    for (int i = 0; i < 4000; ++i) garbage += static_cast<char>(0x80 | (i & 0x7F));
    print(garbage);
    int passes = 0;
    // The cap of 100 makes the test fail rather than hang if the port never runs dry.
    while (serial_data_waiting() && passes < 100) {
        do_serial();
        ++passes;
        EXPECT_LE(j.active_len, static_cast<size_t>(SERIAL_SENTENCE));
        if (!serial_data_waiting()) print("", 50);  // the kernel may still be handing bytes over
    }
    // No pass may take more than SERIAL_BYTES_PER_PASS bytes, so 4000 bytes need at least this
    // many passes.
    EXPECT_GE(passes, static_cast<int>(garbage.size()) / SERIAL_BYTES_PER_PASS);
    EXPECT_EQ(j.active_len, static_cast<size_t>(SERIAL_SENTENCE));
    // The first CR ends the garbage, which is kept for a moment as a sentence of dots; GGA
    // replaces it in the second pass.
    print("\r" + GGA + "\r");
    do_serial();
    do_serial();
    EXPECT_EQ(kept(j), (std::vector<std::string>{"=" + GGA}))
        << "the line after the garbage is read as ever";
}

TEST_F(SerialTest, UnpluggedReceiverLosesOnlyTheHalfSentence) {
    auto* gps = new pty_pair;  // replaced below, freed by the unique_ptr
    std::unique_ptr<pty_pair> owner(gps);
    ASSERT_TRUE(gps->ok());
    // The process number keeps test runs going on at the same time from using the same link.
    const std::string link =
        (std::filesystem::temp_directory_path() / ("korvante_serial_" + std::to_string(getpid())))
            .string();
    // create_symlink() throws when the name exists, so a link left by an aborted run has to go
    // first.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(gps->path(), link);
    ini("com_device: 4 " + link);
    digi_serial_t& j = job("serial: 1 2 com4 4800", "$GPRMC");
    // The fixture's print() writes to gps_, so the write and the polling are spelled out here for
    // the second device.
    ASSERT_TRUE(gps->print(RMC + "\r$GPRMC,1433"));
    std::vector<pollfd> fds;
    serial_poll_fds(fds);
    poll(fds.data(), fds.size(), 1000);
    serial_polled(fds);
    do_serial();
    do_serial();
    EXPECT_EQ(std::string(j.active_in, j.active_len), "$GPRMC,1433");
    gps->unplug();
    // The hang-up may take several passes to be noticed; the loop allows 20 waits of up to 100 ms.
    for (int i = 0; i < 20 && serial_is_up(4); ++i) {
        fds.clear();
        serial_poll_fds(fds);
        poll(fds.data(), fds.size(), 100);
        serial_polled(fds);
        do_serial();
    }
    ASSERT_EQ(serial_is_up(4), 0);
    // If the half stayed, "$GPRMC,1433" and the tail "3307.50,A" printed below would join to
    // "$GPRMC,14333307.50,A". Having no star it would be accepted and replace the good RMC.
    EXPECT_EQ(j.active_len, 0u);
    EXPECT_NE(console().find("device lost"), std::string::npos);

    // The round goes on while it is away; nothing is sent twice when it comes back.
    EXPECT_EQ(pass_at(SERIAL_FIRST_DELAY), (Frames{"2:N0DIG>APKORV:" + RMC + "<0x0D>"}));
    console();
    // The new pair is made before the old one is destroyed, so the two have different paths and
    // the link really has to be re-pointed. From here on `gps` is dangling; use `owner`.
    owner = std::make_unique<pty_pair>();
    std::filesystem::remove(link);
    std::filesystem::create_symlink(owner->path(), link);
    ASSERT_TRUE(owner->print("3307.50,A\r"));
    // 30 s is past the retry time but within the one-minute interval, so this pass reopens the
    // device and sends nothing.
    EXPECT_EQ(pass_at(SERIAL_FIRST_DELAY + 30), Frames{});
    EXPECT_EQ(console(), "Serial port com4 (" + link + "): device restored\r\n");
    for (int i = 0; i < 3; ++i) {
        fds.clear();
        serial_poll_fds(fds);
        poll(fds.data(), fds.size(), 50);
        serial_polled(fds);
        do_serial();
    }
    EXPECT_EQ(kept(j), (std::vector<std::string>{"$GPRMC=" + RMC}))
        << "the tail of the old sentence is no sentence of the new device";
    // One minute after the first round: neither the loss nor the return of the device has moved
    // the schedule.
    EXPECT_EQ(pass_at(SERIAL_FIRST_DELAY + MINUTE), (Frames{"2:N0DIG>APKORV:" + RMC + "<0x0D>"}));
    std::filesystem::remove(link);
}

// ---- transmission ---------------------------------------------------------------------

TEST_F(SerialTest, KeptSentencesGoOutEveryIntervalOnThePath) {
    // Needed for the checks below, which expect the round to show its sentences on the console and
    // to end with the separator.
    set_verbose();
    digi_serial_t& j = job("serial: 2 3,1 com1 4800 APRS,WIDE2-1", "$GPRMC $GPGGA $GPGLL");
    print(RMC + "\r\n" + GGA + "\r\n");
    do_serial();
    do_serial();
    console();
    EXPECT_EQ(pass_at(SERIAL_FIRST_DELAY - 1), Frames{});
    // Sentences go in list order, the last type written first, and each goes to its ports in the
    // order written, 3 then 1. $GPGLL would lead but has nothing to send.
    const Frames round = {
        "3:N0DIG>APRS,WIDE2-1:" + GGA + "<0x0D>", "1:N0DIG>APRS,WIDE2-1:" + GGA + "<0x0D>",
        "3:N0DIG>APRS,WIDE2-1:" + RMC + "<0x0D>", "1:N0DIG>APRS,WIDE2-1:" + RMC + "<0x0D>"};
    EXPECT_EQ(pass_at(SERIAL_FIRST_DELAY), round) << "the type with nothing yet is skipped";
    const std::string said = console();
    EXPECT_NE(said.find("$GPGGA"), std::string::npos) << said;
    EXPECT_EQ(said.substr(said.size() - SEPARATOR.size()), SEPARATOR);
    EXPECT_EQ(pass_at(SERIAL_FIRST_DELAY + 1), Frames{});
    EXPECT_EQ(pass_at(SERIAL_FIRST_DELAY + 2 * MINUTE - 1), Frames{});
    EXPECT_EQ(pass_at(SERIAL_FIRST_DELAY + 2 * MINUTE), round) << "sent again until replaced";
    // The next round is set one interval after this one, 120 s for "serial: 2".
    EXPECT_EQ(j.timer, my_time() + 2 * MINUTE);
}

// Rounds count on the monotonic clock: setting the wall clock back to 1970,
// forward by hours or by a few seconds sends no round early and holds none.
TEST_F(SerialTest, WallClockStepsLeaveTheRoundsAlone) {
    job("serial: 2 1 com1 4800 APRS", "$GPGGA");
    print(GGA + "\r\n");
    do_serial();
    EXPECT_EQ(pass_at(SERIAL_FIRST_DELAY).size(), 1u);
    // Each turn starts at the moment of a round and ends at the next: 119 s bring nothing, one
    // more second brings one frame. A step that leaked into the timer would therefore show up in
    // its own turn.
    for (long step : {-1797760800L, 5 * 3600L, 3L, -3L}) {
        step_fake_wall_time(step);
        do_serial();
        EXPECT_EQ(sent(), Frames{}) << "not at once after a step of " << step << " s";
        advance_fake_time(2 * MINUTE - 1);
        do_serial();
        EXPECT_EQ(sent(), Frames{}) << step;
        advance_fake_time(1);
        do_serial();
        EXPECT_EQ(sent().size(), 1u) << "two minutes after the last round, step " << step;
    }
}

TEST_F(SerialTest, FramesFollowThePath) {
    struct {
        const char* legend;
        const char* path;
        const char* head;
    } const cases[] = {
        {"no path", "", "N0DIG>APKORV:"},
        {"destination and one digipeater", " GPSXYZ WIDE1-1", "N0DIG>GPSXYZ,WIDE1-1:"},
        {"nine digipeaters: the first eight", " APRS,D1,D2,D3,D4,D5,D6,D7,D8,D9",
         "N0DIG>APRS,D1,D2,D3,D4,D5,D6,D7,D8:"},
        {"placeholders", " DIGI_DEST,DIGI_CALL", "N0DIG>APKORV,N0DIG:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        serial_reset();
        // Back to the start, because a new job counts its first delay from now. Without this, the
        // second case would be defined at the very moment pass_at() goes to, and no round would be
        // due.
        set_fake_time(start_);
        digi_serial_t& j = job(std::string("serial: 5 2 com1 4800") + c.path, "");
        // Has to come before the round, or the placeholder case would go out with DIGI_DEST and
        // DIGI_CALL in its header.
        swap_digicall_digidest_serial();
        for (char byte : GLL + "\r") serial_take(&j, byte);
        EXPECT_EQ(pass_at(SERIAL_FIRST_DELAY), Frames{"2:" + std::string(c.head) + GLL + "<0x0D>"});
        console();
    }
}

TEST_F(SerialTest, SentFramesAreKnownAsTheStationsOwn) {
    digi_serial_t& j = job("serial: 5 1 com1 4800 APRS WIDE2-2", "");
    for (char byte : RMC + "\r") serial_take(&j, byte);
    uidata_t echo = heard("N0DIG>APRS,WIDE2-2:" + RMC + "<0x0D>");
    echo.distance = REMOTE;
    // Shows that the frame is unknown before the round, so the answer 0 below comes from the
    // sending.
    EXPECT_EQ(is_new_data(&echo), 1);
    ASSERT_EQ(pass_at(SERIAL_FIRST_DELAY).size(), 1u);
    EXPECT_EQ(is_new_data(&echo), 0) << "a copy heard back is no new frame";
    console();
}

TEST_F(SerialTest, LengthLimitRefusalEndsTheRound) {
    digi_kenwood_mode = KENWOOD_REFUSE;
    digi_serial_t& j = job("serial: 5 1 com1 4800", "$GPRMC $GPTXT");
    // The $GPTXT sentence has 247 characters, few enough to be kept whole, so it is refused only
    // when it is sent. As the last type written it comes first, and RMC, short enough by itself,
    // isn't reached.
    for (char byte : RMC + "\r$GPTXT," + std::string(240, 'x') + "\r") serial_take(&j, byte);
    EXPECT_EQ(pass_at(SERIAL_FIRST_DELAY), Frames{})
        << "the long one comes first and is refused: the round ends";
    console();
}

TEST_F(SerialTest, SecondJobOnTheSamePortIsInert) {
    job("serial: 5 1 com1 4800", "$GPRMC");
    // The second job is accepted and its types line consumed; it only gets no port to read.
    EXPECT_EQ(define("serial: 5 2 com1 4800", "$GPGGA\n"), "");
    EXPECT_EQ(console(),
              "com_install() error: 3\r\nNote: com1 is read by another serial: line already\r\n");
    ASSERT_EQ(job_count(), 2u);
    EXPECT_EQ(serial_jobs().front().fd, -1);
    print(RMC + "\r" + GGA + "\r");
    for (int i = 0; i < 3; ++i) do_serial();
    auto jobs = serial_jobs().begin();
    // GGA reaches neither job: the one that reads com1 doesn't watch it, and the one that watches
    // it reads no port.
    EXPECT_EQ(kept(*jobs), (std::vector<std::string>{"$GPGGA="}));
    EXPECT_EQ(kept(*std::next(jobs)), (std::vector<std::string>{"$GPRMC=" + RMC}));
    EXPECT_EQ(pass_at(SERIAL_FIRST_DELAY), (Frames{"1:N0DIG>APKORV:" + RMC + "<0x0D>"}));
    console();
}

TEST_F(SerialTest, ExitClosesEveryPortAndGivesItsSettingsBack) {
    termios before{};
    tcgetattr(gps_.slave(), &before);
    // pty_pair has made the terminal raw, so ICANON is switched on before the job opens it.
    // Without this, settings given back and settings left raw would look the same below.
    before.c_lflag |= ICANON;
    tcsetattr(gps_.slave(), TCSANOW, &before);
    job("serial: 5 1 com1 4800", "$GPRMC");
    ini("com_device: 2 /nonexistent/gps");
    define("serial: 5 1 com2 4800", "$GPGGA\n");
    console();
    serial_exit();
    for (const digi_serial_t& j : serial_jobs()) EXPECT_EQ(j.fd, -1);
    EXPECT_EQ(serial_is_up(1), 0);
    termios after{};
    tcgetattr(gps_.slave(), &after);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    digi_timer_t due = 0;
    EXPECT_EQ(serial_retry_due(&due), 0) << "an absent device is not looked for any more";
}

TEST_F(SerialTest, NextDueIsTheEarliestRoundOrRetry) {
    // An arbitrary mark: with no jobs the function returns 0 and must leave the caller's value as
    // it was.
    digi_timer_t due = 12345;
    EXPECT_EQ(serial_next_due(&due), 0);
    EXPECT_EQ(due, 12345u);
    job("serial: 5 1 com1 4800", "");
    ASSERT_EQ(serial_next_due(&due), 1);
    EXPECT_EQ(due, my_time() + SERIAL_FIRST_DELAY);
    ini("com_device: 2 /nonexistent/gps");
    define("serial: 5 1 com2 4800", "\n");
    console();
    ASSERT_EQ(serial_next_due(&due), 1);
    // The job of com2 has a first round too, but the retry time is shorter than the first delay
    // and so wins.
    EXPECT_EQ(due, my_time() + SERIAL_RETRY_SECONDS) << "the absent device's retry is sooner";
}

TEST_F(SerialTest, WholeConfigurationWithAnAbsentDeviceLoads) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("korvante_serial_" + std::to_string(getpid()) + ".ini"))
                                 .string();
    {
        // The inner block closes the file, and so flushes it, before read_ini() opens it by name.
        std::unique_ptr<FILE, file_closer> f(std::fopen(path.c_str(), "w"));
        std::fputs(
            "version: 2\ndigi_call: N0DIG\ndigi_dest: APKORV\ndigi_owner: N0OWN\n"
            "com_device: 1 /nonexistent/ttyACM0\n"
            "serial: 10 1 com1 4800 DIGI_DEST WIDE2-1\n$GPRMC $GPGGA\n"
            "keep_time: 300\n",
            f.get());
    }
    EXPECT_EQ(read_ini(path.c_str()), 1);
    const std::string said = console();
    // The refusals of a serial: line contain "at line", while the message about the absent device
    // doesn't, so this tells a bad line from a missing receiver.
    EXPECT_EQ(said.find("at line"), std::string::npos) << said;
    EXPECT_NE(said.find("Serial port com1 (/nonexistent/ttyACM0): cannot open"), std::string::npos)
        << said;
    ASSERT_EQ(job_count(), 1u);
    // The test doesn't call the swap itself: read_ini() has already replaced DIGI_DEST and put in
    // the comma.
    EXPECT_EQ(serial_jobs().front().path, "APKORV,WIDE2-1");
    EXPECT_EQ(digi_keep_time, 300) << "the line after the types line is read as ever";
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace korvante::test

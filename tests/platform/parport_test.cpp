/*
 * Runs the parallel port code against simulated ports and checks both the values it returns and
 * the exact order of its register accesses. A read puts a source address on the control lines and
 * takes the answer from the status lines; a write changes the data latch and reads it back. The
 * first fixture keeps the registers in memory and sets them through the lpt_sim calls, the second
 * keeps them in a text file that the tests edit between calls. Register state and trace last
 * across calls, and fetching the trace empties it, so the order of steps inside a test matters.
 */
#include "platform/parport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/genlib.h"
#include "support/test_support.h"

namespace korvante {
namespace {

// Ports 1 and 3 are simulated, port 2 is mapped to a path that does not exist, and port 4 is not
// mapped at all.
class ParportTest : public test::KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        ini("lpt_device: 1 sim");
        ini("lpt_device: 3 sim");
        ini("lpt_device: 2 /nonexistent/parport1");
        // Mapping a port to a missing device is accepted in silence; that it is absent shows only
        // when the port is used.
        EXPECT_EQ(console(), "");
    }
};

std::string hex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    // A negative answer is shown in decimal, so "absent" reads as -1 in a failure message and not
    // as a cut-off row of f digits.
    return value < 0 ? std::to_string(value) : text;
}

TEST_F(ParportTest, PlainReadShowsTheFiveLinesInTrueLogic) {
    // With STROBE inactive the multiplexer shows the source's upper half on
    // SELECT, PAPER END, ACK and BUSY; ERROR is a line of its own.
    struct plain_case {
        const char* legend;
        uint8_t source;
        int error;
        int expected;
    };
    const plain_case cases[] = {
        {"all five lines low", 0x00, 0, 0x00},
        {"only BUSY high (inverted in the register)", 0x80, 0, 0x80},
        {"only ERROR high", 0x00, 1, 0x08},
        {"only SELECT high", 0x10, 0, 0x10},
        {"PAPER END and ACK high", 0x60, 0, 0x60},
        {"all five lines high", 0xF0, 1, 0xF8},
        {"everything but BUSY", 0x70, 1, 0x78},
        {"the lower half is not on the lines", 0x0F, 0, 0x00},
    };
    for (const plain_case& c : cases) {
        // The source's upper half lands on bits 4..7 and the ERROR line on bit 3: 0xF0 with ERROR
        // high gives 0xF8, while 0x0F leaves nothing to see.
        lpt_sim_set_source(1, 0, c.source);
        lpt_sim_set_error(1, c.error);
        EXPECT_EQ(hex(get_lpt_status("lpt1", 0)), hex(c.expected)) << c.legend;
        // Bits 0..2 read high on the simulated port: they must come back clear.
        EXPECT_EQ(lpt_sim_trace(1), "C0a W4 S") << c.legend;
    }
}

TEST_F(ParportTest, AddressGoesOnTheControlLinesInTrueLogic) {
    // Control register: AUTOFEED (bit 1) and SELECT IN (bit 3) are inverted
    // by the hardware, INIT (bit 2) is not; STROBE stays inactive (bit 0 clear).
    struct address_case {
        int address;
        int control;
    };
    const address_case cases[] = {
        {0, 0x0a}, {1, 0x08}, {2, 0x0e}, {3, 0x0c}, {4, 0x02},
        {5, 0x00}, {6, 0x06}, {7, 0x04}, {8, 0x0a}, {-1, 0x04},
    };
    // Gives each source its own number in the upper half, so address 5 reads as 0x50. The 1 in the
    // lower half must never show in a plain read.
    for (int address = 0; address < LPT_SOURCES; ++address)
        lpt_sim_set_source(1, address, static_cast<uint8_t>(0x10 * address + 0x01));
    for (const address_case& c : cases) {
        // Only the low three bits of the address count: 8 acts as 0 and -1 as 7. The control value
        // is the address shifted left by one with bits 1 and 3 flipped, so address 3 gives 0x06,
        // then 0x0c.
        int value = get_lpt_status("lpt1", c.address);
        EXPECT_EQ(hex(lpt_sim_control(1)), hex(c.control)) << "address " << c.address;
        // The simulated multiplexer decodes the lines: the plain read sees
        // the upper half of exactly the source addressed.
        EXPECT_EQ(hex(value), hex(0x10 * (c.address & 7))) << "address " << c.address;
    }
}

TEST_F(ParportTest, EightBitReadAssemblesBothHalvesOfTheSelectedSource) {
    for (int address = 0; address < LPT_SOURCES; ++address)
        lpt_sim_set_source(3, address, static_cast<uint8_t>(0xA0 + address));
    // Source 2 runs through all 256 values while the other sources keep 0xA0 and up. Swapped
    // halves or a read from the wrong address would show as a mismatch.
    for (int value = 0; value <= 0xFF; ++value) {
        lpt_sim_set_source(3, 2, static_cast<uint8_t>(value));
        ASSERT_EQ(hex(get_lpt_status("lpt3_8", 2)), hex(value));
    }
    // Throws away the trace of the 256 reads above, so that the comparison below sees one read
    // only.
    lpt_sim_trace(3);
    lpt_sim_set_source(3, 5, 0x5C);
    EXPECT_EQ(hex(get_lpt_status("lpt3_8", 5)), "0x5c");
    // STROBE active (low half) first, then inactive; left at the address.
    EXPECT_EQ(lpt_sim_trace(3), "C00 W4 C01 W4 S C00 W4 S");
    EXPECT_EQ(hex(lpt_sim_control(3)), "0x00");
}

TEST_F(ParportTest, NamesCountOnlyTheirPortDigitAndLength) {
    lpt_sim_set_source(1, 0, 0xC3);
    lpt_sim_set_source(3, 0, 0x81);
    struct name_case {
        const char* name;
        int expected;
    };
    // The fourth character picks the port, and a name longer than four characters asks for an
    // 8-bit read, whatever the rest says. So "lpt1x" reads 0xC3 in full where "lpt1" shows only
    // the 0xC0 of it.
    const name_case cases[] = {
        {"lpt1", 0xC0},   {"lpt1_8", 0xC3}, {"lpt1x", 0xC3}, {"lpt3", 0x80},
        {"lpt3_8", 0x81}, {"lpt4", -1},     {"lpt0", -1},    {"lpt4_8", -1},
        {"lpt", -1},      {"", -1},         {nullptr, -1},   {"lptx", -1},
    };
    for (const name_case& c : cases) {
        // A null char pointer must not be streamed into the message, so it gets a text of its own
        // here.
        const char* shown = c.name != nullptr ? c.name : "(null)";
        EXPECT_EQ(hex(get_lpt_status(c.name, 0)), hex(c.expected)) << shown;
    }
    EXPECT_EQ(out_lpt_data("lpt4", "1"), LPT_ABSENT);
    EXPECT_EQ(out_lpt_data(nullptr, "1"), LPT_ABSENT);
    EXPECT_EQ(out_lpt_data("lpt", "1"), LPT_ABSENT);
    // Only the digit counts for a write: "lpt3_8" writes port 3.
    EXPECT_EQ(hex(out_lpt_data("lpt3_8", "1")), "0x01");
    EXPECT_EQ(hex(lpt_sim_data(3)), "0x01");
    // The write to port 3 must not reach port 1, whose latch is separate.
    EXPECT_EQ(hex(lpt_sim_data(1)), "0x00");
}

// Character n of the text acts on bit Dn: '1' sets it, '0' clears it, 'p' flips it for a second,
// and other characters leave it alone. The answer is the latch as it stands at the end, with the
// pulse over.
TEST_F(ParportTest, LatchWritesChangeTheirBitsAndReadBack) {
    struct write_case {
        const char* legend;
        uint8_t latch;
        const char* change;
        int expected;
        const char* trace;
    };
    const write_case cases[] = {
        {"a pulse on D1 beside a set D0", 0x00, "1p", 0x01, "C00 W4 R D03 W4 R W996 D01 W4 R"},
        {"set, leave, clear, pulse", 0x00, "1x0p", 0x01, "C00 W4 R D09 W4 R W996 D01 W4 R"},
        {"only the third character is a bit", 0x00, "ab1", 0x04, "C00 W4 R D04 W4 R"},
        {"empty text rewrites the latch", 0x5A, "", 0x5A, "C00 W4 R D5a W4 R"},
        {"no text is the empty text", 0x5A, nullptr, 0x5A, "C00 W4 R D5a W4 R"},
        {"every bit set", 0x00, "11111111", 0xFF, "C00 W4 R Dff W4 R"},
        {"a ninth character is not used", 0xFF, "000000001", 0x00, "C00 W4 R D00 W4 R"},
        {"a 'p' after the eighth is no pulse", 0x00, "xxxxxxx1p", 0x80, "C00 W4 R D80 W4 R"},
        {"pulse of a high D7 goes low and back", 0xFF, "0000000p", 0x80,
         "C00 W4 R D00 W4 R W996 D80 W4 R"},
        {"two pulses share the one second", 0x0F, "p/p", 0x0F, "C00 W4 R D0a W4 R W996 D0f W4 R"},
        {"other bits of the latch stay", 0xA0, "x1", 0xA2, "C00 W4 R Da2 W4 R"},
    };
    // In the trace C is a control write, W a wait, R a read of the latch and D a write to it. With
    // "1p" the latch goes from 0x00 to 0x03, waits 4 and 996, which makes the one second, and then
    // drops D1 again to 0x01.
    for (const write_case& c : cases) {
        lpt_sim_set_data(1, c.latch);
        // Empties the trace, so that each row is compared with its own accesses only.
        lpt_sim_trace(1);
        EXPECT_EQ(hex(out_lpt_data("lpt1", c.change)), hex(c.expected)) << c.legend;
        EXPECT_EQ(lpt_sim_trace(1), c.trace) << c.legend;
        EXPECT_EQ(hex(lpt_sim_data(1)), hex(c.expected)) << c.legend;
    }
}

TEST_F(ParportTest, LatchThatDoesNotReadBackFailsAfterTheWrite) {
    lpt_sim_stick_data(1, 0x04, 0x00);  // D2 stuck low
    // 0x04 is written and 0x00 comes back. The mismatch turns the answer into LPT_ABSENT, but the
    // write has been made and is not undone.
    EXPECT_EQ(out_lpt_data("lpt1", "001"), LPT_ABSENT);
    EXPECT_EQ(lpt_sim_trace(1), "C00 W4 R D04 W4 R");
    EXPECT_EQ(out_lpt_data("lpt1", "1p"), 0x01) << "other bits still work";
    // The first write, 0x05, reads back as 0x01. The pulse is still finished, and its last write
    // of 0x01 reads back correctly, yet the call fails: a mismatch in either half counts.
    EXPECT_EQ(out_lpt_data("lpt1", "x/p"), LPT_ABSENT) << "a pulse of the stuck bit";
    // Covers both calls above, as the trace was not fetched between them.
    EXPECT_EQ(lpt_sim_trace(1), "C00 W4 R D03 W4 R W996 D01 W4 R C00 W4 R D05 W4 R W996 D01 W4 R");
}

TEST_F(ParportTest, AbsentPortAnswersMinusOneEveryTime) {
    std::string tmp = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    std::string plain_file = tmp + "/parport_test_not_a_port";
    std::FILE* file = std::fopen(plain_file.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    struct absent_case {
        const char* legend;
        std::string device;
    };
    const absent_case cases[] = {
        {"a missing device", "/nonexistent/parport1"},
        {"a file that is no parallel port", plain_file},
        {"a device that is no parallel port", "/dev/null"},
        {"a folder", tmp},
    };
    for (const absent_case& c : cases) {
        // The later line replaces the mapping of port 2, so one port serves for all the rows.
        ini("lpt_device: 2 " + c.device);
        // Asked twice, since a failed first try must not leave the port looking present for the
        // second.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(get_lpt_status("lpt2", 0), LPT_ABSENT) << c.legend;
            EXPECT_EQ(get_lpt_status("lpt2_8", 4), LPT_ABSENT) << c.legend;
            EXPECT_EQ(out_lpt_data("lpt2", "1p"), LPT_ABSENT) << c.legend;
        }
    }
    EXPECT_EQ(console(), "") << "an absent port is the caller's to report";
    // The other ports are not disturbed.
    lpt_sim_set_source(1, 0, 0x80);
    EXPECT_EQ(get_lpt_status("lpt1", 0), 0x80);
    std::remove(plain_file.c_str());
}

TEST_F(ParportTest, ResetEmptiesTheSimulatedPorts) {
    lpt_sim_set_source(1, 0, 0xFF);
    EXPECT_EQ(out_lpt_data("lpt1", "11"), 0x03);
    // Clears registers, sources and trace but keeps the mapping: port 1 still answers below, with
    // 0x00 and not with -1.
    parport_reset();
    EXPECT_EQ(lpt_sim_data(1), 0);
    EXPECT_EQ(lpt_sim_trace(1), "");
    EXPECT_EQ(get_lpt_status("lpt1", 0), 0x00);
    // Port 4 is not mapped and port 0 does not exist; asking the simulation about them gives -1,
    // which no register byte can be.
    EXPECT_EQ(lpt_sim_data(4), -1);
    EXPECT_EQ(lpt_sim_control(0), -1);
}

// ---- the simulated port behind a register file (sim:<file>) -------------------

class ParportFileTest : public test::KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("korvante_parport_") + info->name() + "_" + std::to_string(getpid()));
        // A run that was cut short may have left a folder of the same name, and a stray file in it
        // would upset the count of files in the folder.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "sensors.txt").string();
        ini("lpt_device: 1 sim:" + path_);
        // The register file does not exist yet. As with a missing device, nothing is said until
        // the port is used.
        EXPECT_EQ(console(), "");
    }
    void TearDown() override {
        parport_reset();
        std::filesystem::remove_all(dir_);
        KorvanteTest::TearDown();
    }

    // A new version of the file, renamed into place as an editor would.
    void put(const std::string& text) {
        // In the same folder as the target, so the rename stays within one file system and swaps
        // the file in a single step; the reader never meets a half-written one.
        std::string temporary = path_ + ".new";
        // The stream is a temporary that closes at the end of this statement, so the text is
        // complete before the rename.
        std::ofstream(temporary, std::ios::binary) << text;
        std::filesystem::rename(temporary, path_);
    }
    std::string contents() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    int files_in_folder() const {
        // Counts whatever is in the folder, so a temporary file forgotten by the write-back would
        // show up beside the register file.
        return static_cast<int>(std::distance(std::filesystem::directory_iterator(dir_), {}));
    }

    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(ParportFileTest, InputsComeFromTheFile) {
    struct read_case {
        const char* legend;
        const char* text;
        const char* lpt;
        int address;
        int expected;
    };
    const read_case cases[] = {
        {"an 8-bit read of a source", "mux 3 0x5a\n", "lpt1_8", 3, 0x5a},
        {"sources not given are 0", "mux 3 0x5a\n", "lpt1_8", 2, 0x00},
        {"decimal", "mux 0 200\n", "lpt1_8", 0, 200},
        {"binary", "mux 0 0b10000001\n", "lpt1_8", 0, 0x81},
        {"leading zeros are decimal", "mux 0 010\n", "lpt1_8", 0, 10},
        {"a list fills the next addresses", "mux 5 1 2 3\n", "lpt1_8", 7, 3},
        {"a later line wins", "mux 1 9\nmux 1 8\n", "lpt1_8", 1, 8},
        {"comments, blanks, tabs, CR LF and case", "# wind\r\n\r\n  MUX\t2  0x7F   # vane\r\n",
         "lpt1_8", 2, 0x7f},
        {"a plain read sees the source's upper half", "mux 4 0xA5\n", "lpt1", 4, 0xa0},
        {"the ERROR line on every address", "error 1\nmux 6 0xF0\n", "lpt1", 6, 0xf8},
        {"the ERROR line is no part of 8-bit reads", "error 1\n", "lpt1_8", 0, 0x00},
        {"the last line needs no newline", "mux 0 0x11", "lpt1_8", 0, 0x11},
        {"a data line is no input", "data 0xff\n", "lpt1_8", 0, 0x00},
    };
    for (const read_case& c : cases) {
        // Each row brings a whole new file, and what an earlier row set must be gone: "sources not
        // given are 0" relies on it.
        put(c.text);
        // The addresses of a list count on from the first: "mux 5 1 2 3" fills 5, 6 and 7, so
        // address 7 holds 3. A leading zero does not mean octal: "010" is 10, not 8.
        EXPECT_EQ(hex(get_lpt_status(c.lpt, c.address)), hex(c.expected)) << c.legend;
    }
    EXPECT_EQ(console(), "");
}

TEST_F(ParportFileTest, FileIsReadAgainWhenItChanges) {
    put("mux 0 0x10\n");
    EXPECT_EQ(get_lpt_status("lpt1_8", 0), 0x10);
    put("mux 0 0x20\n");
    EXPECT_EQ(get_lpt_status("lpt1_8", 0), 0x20) << "a new file renamed over the old one";

    // Written in place, same size, same inode: the nanoseconds of the
    // modification time are all that tell the versions apart.
    struct stat before {};
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    {
        std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
        // Lands on the last digit of "mux 0 0x20", which becomes 0x21 without any change in
        // length.
        file.seekp(std::string("mux 0 0x2").size());
        file << '1';
    }
    timespec times[2] = {before.st_atim, before.st_mtim};
    // The remainder keeps the field below one second's worth of nanoseconds, as utimensat()
    // refuses more. Where it wraps to 0 it still differs from the time before.
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1'000'000'000;
    // Puts the old times back but for that one nanosecond; otherwise the write itself would have
    // moved the time further and made the change easy to notice.
    ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    EXPECT_EQ(get_lpt_status("lpt1_8", 0), 0x21);

    // Unchanged: the values last read stay, though the registers were set
    // from inside (the file is not read again).
    lpt_sim_set_source(1, 0, 0x99);
    // A fresh read of the file would have brought back 0x21.
    EXPECT_EQ(get_lpt_status("lpt1_8", 0), 0x99);
}

TEST_F(ParportFileTest, LatchIsWrittenBackKeepingTheOperatorsLines) {
    struct write_case {
        const char* legend;
        const char* text;
        const char* change;
        int expected;
        const char* after;
    };
    const write_case cases[] = {
        {"the data line replaced where it stands, every other line kept",
         "# dry run\nmux 0 0x80   # wind\ndata 0x00\nerror 1\n", "101", 0x05,
         "# dry run\nmux 0 0x80   # wind\ndata 0x05  # D0..D7 10100000\nerror 1\n"},
        {"no data line: one added at the end", "mux 1 7", "00000001", 0x80,
         "mux 1 7\ndata 0x80  # D0..D7 00000001\n"},
        {"two data lines: the later one is the latch, one line is written back",
         "data 1\nmux 0 1\nDATA 2\n", "1", 0x03, "data 0x03  # D0..D7 11000000\nmux 0 1\n"},
        {"the latch starts from the file's data line", "data 0xf0\n", "1", 0xf1,
         "data 0xf1  # D0..D7 10001111\n"},
    };
    // The comment written behind the value lists the bits from D0 to D7, the order of the change
    // text and the reverse of binary notation: 0x05 is shown as 10100000. In the row with two data
    // lines the latch starts at 2 and "1" adds D0, giving 3; the new line takes the first one's
    // place and the second is dropped.
    for (const write_case& c : cases) {
        parport_reset();  // the data line is read at the first use only
        put(c.text);
        EXPECT_EQ(hex(out_lpt_data("lpt1", c.change)), hex(c.expected)) << c.legend;
        EXPECT_EQ(contents(), c.after) << c.legend;
        EXPECT_EQ(files_in_folder(), 1) << c.legend << ": no temporary file left";
    }

    // A new file each time: a reader holding the old one sees it whole.
    struct stat before {};
    struct stat after {};
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    EXPECT_EQ(out_lpt_data("lpt1", "0"), 0xf0);
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    // The old file still exists while the new one is being written, so the two cannot share an
    // inode. Equal numbers would mean that the file was changed in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(contents(), "data 0xf0  # D0..D7 00001111\n");

    // The operator's edit since the last read is kept by the write-back.
    put("mux 2 0x33\ndata 0xf0  # D0..D7 00001111\n");
    // The mux line came in after the last read. The write-back has to start from the file as it is
    // now, or the operator's new line would be lost.
    EXPECT_EQ(out_lpt_data("lpt1", "1"), 0xf1);
    EXPECT_EQ(contents(), "mux 2 0x33\ndata 0xf1  # D0..D7 10001111\n");
    EXPECT_EQ(get_lpt_status("lpt1_8", 2), 0x33);

    // After the port was used, the data line is the program's: an edit of
    // it does not move the latch.
    put("data 0x00\n");
    // The empty text changes no bit, so the answer is the latch itself: still 0xf1, though the
    // file now says 0x00.
    EXPECT_EQ(out_lpt_data("lpt1", ""), 0xf1);
    EXPECT_EQ(console(), "");
}

TEST_F(ParportFileTest, BadFileMakesThePortAbsentAndIsReportedOnce) {
    std::string prefix = "Simulated lpt1: \"" + path_ + "\" ";
    std::string absent = ", the port is absent\r\n";
    struct bad_case {
        const char* legend;
        const char* text;  // nullptr: no file
        std::string report;
    };
    const bad_case cases[] = {
        {"missing", nullptr, "can't be read: No such file or directory"},
        {"an unknown word", "mux 0 1\nstatus 0x78\n",
         "has an error in line 2: \"mux\", \"error\" or \"data\" expected"},
        {"address 8", "mux 8 1\n", "has an error in line 1: a source address 0..7 expected"},
        {"no address", "mux\n", "has an error in line 1: a source address 0..7 expected"},
        {"no value", "mux 1\n", "has an error in line 1: a value expected after the address"},
        {"a value above 255", "mux 1 256\n", "has an error in line 1: a value 0..255 expected"},
        {"a bad hex number", "mux 1 0xg1\n", "has an error in line 1: a value 0..255 expected"},
        {"a negative value", "mux 1 -1\n", "has an error in line 1: a value 0..255 expected"},
        {"a huge number", "mux 1 99999999999999999999\n",
         "has an error in line 1: a value 0..255 expected"},
        {"values past address 7", "mux 6 1 2 3\n",
         "has an error in line 1: more values than addresses up to 7"},
        {"error 2", "# ok\nerror 2\n", "has an error in line 2: one level, 0 or 1, expected"},
        {"error without a level", "error\n", "has an error in line 1: one level, 0 or 1, expected"},
        {"data with two values", "data 1 2\n", "has an error in line 1: one value 0..255 expected"},
    };
    for (const bad_case& c : cases) {
        // A good file at the start of each row makes the port present, so the fault that follows
        // is a new one and its report is due.
        put("mux 0 0x42\n");
        EXPECT_EQ(get_lpt_status("lpt1_8", 0), 0x42) << c.legend;
        if (c.text != nullptr) {
            put(c.text);
        } else {
            std::filesystem::remove(path_);
        }
        // Six failing calls against one report: a port that is asked again and again must not fill
        // the console.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(get_lpt_status("lpt1_8", 0), LPT_ABSENT) << c.legend;
            EXPECT_EQ(get_lpt_status("lpt1", 0), LPT_ABSENT) << c.legend;
            EXPECT_EQ(out_lpt_data("lpt1", "1"), LPT_ABSENT) << c.legend;
        }
        EXPECT_EQ(console(), prefix + c.report + absent) << c.legend << ": reported once";
        if (c.text != nullptr) {
            // The write is refused before anything is stored, so a file with a mistake in it stays
            // as the operator typed it.
            EXPECT_EQ(contents(), c.text) << c.legend << ": left as it was";
        }
        put("mux 0 0x43\n");
        EXPECT_EQ(get_lpt_status("lpt1_8", 0), 0x43) << c.legend << ": mended";
        // The recovery is told once as well, and it ends the silence: the next fault will be
        // reported again.
        EXPECT_EQ(console(), prefix + "read, the port is present again\r\n") << c.legend;
    }
}

TEST_F(ParportFileTest, OnlyAPlainFileOfAFewKilobytesIsARegisterFile) {
    std::string prefix = "Simulated lpt1: \"" + path_ + "\" ";
    // A folder under the file's own name: it exists and has the right path, but it holds no
    // registers.
    std::filesystem::create_directory(path_);
    EXPECT_EQ(get_lpt_status("lpt1_8", 0), LPT_ABSENT);
    EXPECT_EQ(console(), prefix + "is not a plain file, the port is absent\r\n");
    std::filesystem::remove(path_);

    // A FIFO must not hold the station up waiting for a writer.
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so
    // a blocking open would hang the test at this call.
    EXPECT_EQ(get_lpt_status("lpt1_8", 0), LPT_ABSENT);
    EXPECT_EQ(get_lpt_status("lpt1_8", 0), LPT_ABSENT);
    // Folder and FIFO are both "not a plain file", and the port was not present in between, so the
    // first report still stands.
    EXPECT_EQ(console(), "");  // the same fault: not reported again
    std::filesystem::remove(path_);

    // Exactly the limit, then one byte more.
    std::string last_line = "\nmux 0 1\n";
    // Fills up to the limit exactly once `last_line` is added. That text starts with a newline,
    // which ends the long comment and lets the mux line count.
    std::string comments(LPT_SIM_FILE_LIMIT - last_line.size(), '#');
    put(comments + "#" + last_line);
    EXPECT_EQ(get_lpt_status("lpt1_8", 0), LPT_ABSENT);
    EXPECT_EQ(console(), prefix + "is too long for a register file, the port is absent\r\n");
    put(comments + last_line);
    // The value comes from the very last line, so it also proves that the file was read to its
    // end.
    EXPECT_EQ(get_lpt_status("lpt1_8", 0), 1) << "within the limit";
    EXPECT_EQ(console(), prefix + "read, the port is present again\r\n");
}

TEST_F(ParportFileTest, FolderThatCannotBeWrittenFailsTheLatchWriteOnly) {
    // Permissions do not hold root back, so the write would succeed and the checks below would
    // fail for no good reason.
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    put("mux 0 7\n");
    // Without the write permission no new file can be made in the folder, while the register file
    // in it can still be opened and read.
    std::filesystem::permissions(
        dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(out_lpt_data("lpt1", "1"), LPT_ABSENT);
    EXPECT_EQ(out_lpt_data("lpt1", "1"), LPT_ABSENT);
    EXPECT_EQ(console(), "Simulated lpt1: \"" + path_ +
                             "\" can't be written: Permission denied, the port is absent\r\n");
    // The report above speaks of an absent port, but only writes fail; reading must go on as
    // before.
    EXPECT_EQ(get_lpt_status("lpt1_8", 0), 7) << "the inputs still read";
    // Needed for the write that follows, and also for TearDown(), which could not delete the file
    // from a folder closed to writing.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    EXPECT_EQ(out_lpt_data("lpt1", "1"), 0x01);
    EXPECT_EQ(contents(), "mux 0 7\ndata 0x01  # D0..D7 10000000\n");
}

TEST_F(ParportFileTest, BareNameIsTakenFromBesideTheConfiguration) {
    // Takes the path of the configuration file, not of its folder. The bare name "sensors.txt"
    // then leads to the file that put() writes.
    set_config_folder((dir_ / "korvante.ini").string().c_str());
    ini("lpt_device: 2 sim:sensors.txt");
    put("mux 1 0x64\n");
    EXPECT_EQ(get_lpt_status("lpt2_8", 1), 100);
}

}  // namespace
}  // namespace korvante

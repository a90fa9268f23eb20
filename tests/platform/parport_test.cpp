#include "platform/parport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace korvante {
namespace {

class ParportTest : public test::KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        ini("lpt_device: 1 sim");
        ini("lpt_device: 3 sim");
        ini("lpt_device: 2 /nonexistent/parport1");
        EXPECT_EQ(console(), "");
    }
};

std::string hex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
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
    for (int address = 0; address < LPT_SOURCES; ++address)
        lpt_sim_set_source(1, address, static_cast<uint8_t>(0x10 * address + 0x01));
    for (const address_case& c : cases) {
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
    for (int value = 0; value <= 0xFF; ++value) {
        lpt_sim_set_source(3, 2, static_cast<uint8_t>(value));
        ASSERT_EQ(hex(get_lpt_status("lpt3_8", 2)), hex(value));
    }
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
    const name_case cases[] = {
        {"lpt1", 0xC0},   {"lpt1_8", 0xC3}, {"lpt1x", 0xC3}, {"lpt3", 0x80},
        {"lpt3_8", 0x81}, {"lpt4", -1},     {"lpt0", -1},    {"lpt4_8", -1},
        {"lpt", -1},      {"", -1},         {nullptr, -1},   {"lptx", -1},
    };
    for (const name_case& c : cases) {
        const char* shown = c.name != nullptr ? c.name : "(null)";
        EXPECT_EQ(hex(get_lpt_status(c.name, 0)), hex(c.expected)) << shown;
    }
    EXPECT_EQ(out_lpt_data("lpt4", "1"), LPT_ABSENT);
    EXPECT_EQ(out_lpt_data(nullptr, "1"), LPT_ABSENT);
    EXPECT_EQ(out_lpt_data("lpt", "1"), LPT_ABSENT);
    // Only the digit counts for a write: "lpt3_8" writes port 3.
    EXPECT_EQ(hex(out_lpt_data("lpt3_8", "1")), "0x01");
    EXPECT_EQ(hex(lpt_sim_data(3)), "0x01");
    EXPECT_EQ(hex(lpt_sim_data(1)), "0x00");
}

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
    for (const write_case& c : cases) {
        lpt_sim_set_data(1, c.latch);
        lpt_sim_trace(1);
        EXPECT_EQ(hex(out_lpt_data("lpt1", c.change)), hex(c.expected)) << c.legend;
        EXPECT_EQ(lpt_sim_trace(1), c.trace) << c.legend;
        EXPECT_EQ(hex(lpt_sim_data(1)), hex(c.expected)) << c.legend;
    }
}

TEST_F(ParportTest, LatchThatDoesNotReadBackFailsAfterTheWrite) {
    lpt_sim_stick_data(1, 0x04, 0x00);  // D2 stuck low
    EXPECT_EQ(out_lpt_data("lpt1", "001"), LPT_ABSENT);
    EXPECT_EQ(lpt_sim_trace(1), "C00 W4 R D04 W4 R");
    EXPECT_EQ(out_lpt_data("lpt1", "1p"), 0x01) << "other bits still work";
    EXPECT_EQ(out_lpt_data("lpt1", "x/p"), LPT_ABSENT) << "a pulse of the stuck bit";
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
        ini("lpt_device: 2 " + c.device);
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
    parport_reset();
    EXPECT_EQ(lpt_sim_data(1), 0);
    EXPECT_EQ(lpt_sim_trace(1), "");
    EXPECT_EQ(get_lpt_status("lpt1", 0), 0x00);
    EXPECT_EQ(lpt_sim_data(4), -1);
    EXPECT_EQ(lpt_sim_control(0), -1);
}

}  // namespace
}  // namespace korvante

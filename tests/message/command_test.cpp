// Commands: "!out" on the simulated parallel port, "!clear" over a heard
// list, "!ptt" and what it does to transmission, every rejection report,
// and the start-up command lines, one per pass.
#include "message/command.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "core/timer.h"
#include "driver/mac.h"
#include "message/message.h"
#include "message/reply.h"
#include "output/output.h"
#include "platform/parport.h"
#include "platform/tnc.h"
#include "station/mheard.h"
#include "support/test_support.h"

namespace korvante {
namespace {

using test::heard;
using test::KorvanteTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class CommandTest : public KorvanteTest {
   protected:
    // Reading the console at the end discards what the set-up printed, so run reports just the
    // output of its own command.
    void SetUp() override {
        KorvanteTest::SetUp();
        digi_heard_size = 0;
        set_display_activity();
        console();
    }
    // The result of `command`, "(null)" for none, and what it reported.
    std::string run(const std::string& command) {
        // A null result has to become text before a string is built from it. The console is read
        // after the command has run, which joins answer and report in one comparable line.
        const char* result = do_command(command.c_str());
        return std::string(result ? result : "(null)") + " | " + console();
    }
    static void hear(const std::string& call, int port) {
        uidata_t frame = heard(call + ">APRS:>hi", port);
        do_mheard(&frame);
    }
    // Lists the calls in the order of the heard list, newest first, with ports counted from 1 as
    // the commands count them.
    static std::string heard_calls() {
        std::string calls;
        for (const mheard_t& entry : mheard_list())
            calls += std::string(calls.empty() ? "" : " ") + entry.call + "/" +
                     std::to_string(entry.port + 1);
        return calls;
    }
};

TEST_F(CommandTest, RejectionsAreReported) {
    // Command names are case sensitive, and so are the value letters: "1x0P" fails although "p" is
    // allowed. "p" belongs to !out alone, so !ptt refuses it. The port number is checked in two
    // steps with two reports: "12" has too many characters, while "4" and "0" are single digits
    // outside 1-3.
    const struct {
        const char* command;
        const char* expected;
    } rows[] = {
        {"", "(null) | Command rejected: no command given\r\n"},
        {" \t ", "(null) | Command rejected: no command given\r\n"},
        {"!foo 1", "(null) | Command rejected: unknown command !foo\r\n"},
        {"!OUT 1 1", "(null) | Command rejected: unknown command !OUT\r\n"},
        {"out 1 1", "(null) | Command rejected: unknown command out\r\n"},
        {"!out", "(null) | Command rejected: missing lpt number on !out command\r\n"},
        {"!out 12 1", "(null) | Command rejected: illegal lpt number (should be 1-3)\r\n"},
        {"!out 4 1",
         "(null) | Command rejected: illegal lpt number on !out  command(should be 1-3)\r\n"},
        {"!out 0 1",
         "(null) | Command rejected: illegal lpt number on !out  command(should be 1-3)\r\n"},
        {"!out 1", "(null) | Command rejected: value missing on !out 1 command\r\n"},
        {"!out 1 2",
         "(null) | Command rejected: value not binary (0,1,/,x or p) on !out 1 command\r\n"},
        {"!out 3 1x0P",
         "(null) | Command rejected: value not binary (0,1,/,x or p) on !out 3 command\r\n"},
        {"!ptt", "(null) | Command rejected: value missing on !ptt command\r\n"},
        {"!ptt 1p", "(null) | Command rejected: value not binary (0,1,/ or x) on !ptt command\r\n"},
    };
    for (const auto& row : rows) EXPECT_EQ(run(row.command), row.expected) << row.command;
    // The table includes two faulty !ptt lines; a refused command must leave all transmit bits as
    // they were.
    EXPECT_EQ(digi_ptt_data, -1);
}

TEST_F(CommandTest, PttSetsTheTransmitBitsOfTheFirstEightPorts) {
    // The first character is port 1 and bit 0, and the result is printed in the same order. From
    // -1, "10" sets bit 0 and clears bit 1, giving 0xFD, shown as 10111111. "x" and "/" keep a
    // bit: "x/0" clears bit 2 alone, 0xFB. The bits above the eighth end up 0, which is why -1
    // does not stay negative.
    const struct {
        int16_t before;
        const char* value;
        const char* result;
        int16_t after;
    } rows[] = {
        {-1, "10", "10111111", 0xFD},         {-1, "x/0", "11011111", 0xFB},
        {-1, "0000000011", "00000000", 0x00},  // characters beyond the eighth unused
        {0, "1", "10000000", 0x01},           {0x0F0, "xxxx", "00001111", 0xF0},
    };
    for (const auto& row : rows) {
        digi_ptt_data = row.before;
        const std::string command = std::string("!ptt ") + row.value;
        EXPECT_EQ(run(command), std::string(row.result) + " | Command accepted: " + command +
                                    "\r\nCommand execution success: " + command +
                                    ", ptt setting now: " + row.result + "\r\n")
            << command;
        EXPECT_EQ(digi_ptt_data, row.after) << command;
    }
}

TEST_F(CommandTest, PortSwitchedOffByPttRefusesItsFrames) {
    set_verbose();
    ASSERT_STREQ(do_command("!ptt 10"), "10111111");
    // Clears what the command itself may have left, so that the checks below see only the two
    // frames.
    tnc_memory_sent().clear();
    console();
    uidata_t to_port2 = heard("N0DIG>APRS:>to port 2", 1);
    put_uidata(&to_port2);
    EXPECT_THAT(console(), HasSubstr("PTT: transmission for port 2 is disabled; frame "
                                     "transmission ignored\r\n"));
    EXPECT_TRUE(tnc_memory_sent().empty());
    // The counterpart on port 1, which "10" left on, shows that the switch works per port and not
    // on the whole station.
    uidata_t to_port1 = heard("N0DIG>APRS:>to port 1", 0);
    put_uidata(&to_port1);
    ASSERT_EQ(tnc_memory_sent().size(), 1u);
    EXPECT_EQ(tnc_memory_sent()[0].port, 0);
}

// The command arrives on port 2 and switches port 2 off, and the bits change at once. The answer
// is only queued at that moment and goes out later, so when its time comes it meets a disabled
// port and is held back.
TEST_F(CommandTest, OwnersPttOffOnItsOwnPortSilencesTheAnswer) {
    ini("digi_owner: N0OWN");
    ini("message_path: 2");
    init_message();
    set_verbose();
    uidata_t frame = heard("N0OWN>APRS::N0DIG    :!ptt x0", 1);
    send_autoreply("!ptt x0", &frame);
    EXPECT_EQ(digi_ptt_data, 0xFD);
    tnc_memory_sent().clear();
    console();
    // 30 seconds of passes give the queued answer time to come due; without them the empty list of
    // sent frames would prove nothing.
    for (int second = 0; second < 30; ++second) {
        advance_fake_time(1);
        do_messages();
    }
    EXPECT_THAT(console(), HasSubstr("PTT: transmission for port 2 is disabled; frame "
                                     "transmission ignored\r\n"));
    EXPECT_TRUE(tnc_memory_sent().empty());
}

TEST_F(CommandTest, OutChangesTheLatchWithAOneSecondPulse) {
    ini("lpt_device: 1 sim");
    // A known start value for the latch, because "x" keeps what is there and the expected result
    // shows D1 as 0.
    lpt_sim_set_data(1, 0x00);
    // The first character is D0. "1" sets D0, "x" keeps D1, "0" clears D2 and "p" pulses D3. The
    // latch therefore reads 09 during the pulse, D3 and D0 together, and 01 after it, and the
    // answer shows the state after the pulse.
    EXPECT_EQ(run("!out 1 1x0p"),
              "10000000 | Command accepted: !out 1 1x0p\r\n"
              "Command execution success: !out 1 1x0p, data now: 10000000\r\n");
    // D3 raised for the pulse, then lowered again.
    const std::string trace = lpt_sim_trace(1);
    EXPECT_THAT(trace, HasSubstr("D09"));
    EXPECT_THAT(trace, HasSubstr("D01"));
    EXPECT_EQ(lpt_sim_data(1), 0x01);

    // D0 kept by "/"; characters beyond the eighth are not used.
    EXPECT_EQ(run("!out 1 /0111111111"),
              "10111111 | Command accepted: !out 1 /0111111111\r\n"
              "Command execution success: !out 1 /0111111111, data now: 10111111\r\n");
}

// Acceptance covers the syntax of the command only, so "accepted" is reported first and the
// failure of the port follows. The caller gets no result in either case.
TEST_F(CommandTest, OutFailsOnAnAbsentPortOrABrokenLatch) {
    ini("lpt_device: 2 /nonexistent/parport");
    EXPECT_EQ(run("!out 2 1"),
              "(null) | Command accepted: !out 2 1\r\nCommand execution failed: !out 2 1\r\n");
    ini("lpt_device: 3 sim");
    // D0 is stuck at 0 here, so the 1 that is written does not read back. The command must notice
    // that and not report the value it meant to set.
    lpt_sim_stick_data(3, 0x01, 0x00);
    EXPECT_EQ(run("!out 3 1"),
              "(null) | Command accepted: !out 3 1\r\nCommand execution failed: !out 3 1\r\n");
}

TEST_F(CommandTest, ClearRemovesHeardEntriesSilently) {
    // The rows work on one list and build on each other, so their order matters. "!clear 2" takes
    // N1BBB/2 away, then "n1aaa" removes that call from ports 1 and 3 at once, in either case of
    // letters, while the answer repeats it as typed. A single digit is a port, so "9" is refused
    // and not taken for a call. A call that was not heard is still answered as cleared.
    const struct {
        const char* command;
        const char* result;
        const char* left;  // heard list afterwards, call/port
    } rows[] = {
        {"!clear 2", "Port 2 Clrd", "N1CCC/3 N1AAA/3 N1BBB/1 N1AAA/1"},
        {"!clear n1aaa", "n1aaa Clrd", "N1CCC/3 N1BBB/1"},
        {"!clear 9", "(null)", "N1CCC/3 N1BBB/1"},
        {"!clear x", "(null)", "N1CCC/3 N1BBB/1"},
        {"!clear 0123456789", "(null)", "N1CCC/3 N1BBB/1"},
        {"!clear n9zzz", "n9zzz Clrd", "N1CCC/3 N1BBB/1"},
        {"!clear 8", "Port 8 Clrd", "N1CCC/3 N1BBB/1"},  // beyond the heard ports
        {"!clear", "MH cleard", ""},
    };
    hear("N1AAA", 0);
    hear("N1BBB", 0);
    hear("N1BBB", 1);
    hear("N1AAA", 2);
    hear("N1CCC", 2);
    for (const auto& row : rows) {
        EXPECT_EQ(run(row.command), std::string(row.result) + " | ") << row.command;
        EXPECT_EQ(heard_calls(), row.left) << row.command;
    }
    // The last row emptied the list, so it needs a new entry before "!clear 0" can be seen to
    // clear everything too.
    hear("N1AAA", 0);
    EXPECT_STREQ(do_command("!clear 0"), "MH cleard");
    EXPECT_EQ(heard_calls(), "");
}

// With two driver ports, port 3 is still a valid number for the command: it finds nothing to clear
// and answers as usual.
TEST_F(CommandTest, ClearOfAPortTheDriverLacks) {
    tnc_reset();
    tnc_use_memory_ports(2);
    ASSERT_EQ(mac_ports(), 2);
    EXPECT_STREQ(do_command("!clear 3"), "Port 3 Clrd");
}

// 300 value characters still give eight bits. A line of 1000 characters is cut to 255, as the
// report shows, and then refused like any unknown command.
TEST_F(CommandTest, OverlongCommandLineIsCut) {
    const std::string value(300, '0');
    EXPECT_STREQ(do_command(("!ptt " + value).c_str()), "00000000");
    EXPECT_STREQ(do_command(std::string(1000, 'x').c_str()), nullptr);
    EXPECT_THAT(console(), HasSubstr("unknown command " + std::string(255, 'x') + "\r\n"));
}

TEST_F(CommandTest, StartUpCommandsRunOnePerPassInFileOrder) {
    ini("command: !ptt 0", 1);
    ini("command:    mh 1", 2);
    ini("command:", 3);
    ini("command:  \t ", 4);
    EXPECT_EQ(console(),
              "Command missing on command: line at line 3\r\n"
              "Command missing on command: line at line 4\r\n");
    // Two commands are waiting and the answer is 1, so this says whether something is pending, not
    // how much. The two empty lines were reported and not queued.
    EXPECT_EQ(ini_cmd_pending(), 1);

    execute_ini_cmd();
    EXPECT_EQ(digi_ptt_data, 0xFE);
    // Reading the console empties it, so the text is kept for two checks. The second shows that
    // "mh 1" did not run in the same pass.
    std::string first = console();
    EXPECT_THAT(first, HasSubstr("Reply 2: Cmd replied 01111111 on Dec 20 2026 10:00:00\r\n"));
    EXPECT_THAT(first, Not(HasSubstr("Heard direct")));

    execute_ini_cmd();
    EXPECT_THAT(console(), HasSubstr("Reply 1: Heard direct on port 1: none\r\n"));
    EXPECT_EQ(ini_cmd_pending(), 0);

    // A pass with nothing left to run must be silent, since the calls go on after the last
    // command.
    execute_ini_cmd();
    EXPECT_EQ(console(), "");
}

// The unchanged -1 shows that the dropped command really did not run; had it run, port 1 would be
// off and the value 0xFE.
TEST_F(CommandTest, ResetDropsPendingCommands) {
    ini("command: !ptt 0");
    command_reset();
    EXPECT_EQ(ini_cmd_pending(), 0);
    execute_ini_cmd();
    EXPECT_EQ(digi_ptt_data, -1);
}

}  // namespace
}  // namespace korvante

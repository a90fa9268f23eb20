/*
 * Checks how the configuration reader treats single lines and whole files. Single lines go through
 * ini() with a chosen line number; whole files are written to a temporary path and handed to
 * read_ini(). The outcome is seen in two places: the text that console() returns and then drops,
 * and the global settings, rule lists and device paths the line was meant to change. This state
 * outlives a line, so rows of a table can build on each other unless the test resets it. The last
 * fixture loads the shipped configurations, where the tnc declarations must be read before the
 * rest of the file.
 */
#include "config/read_ini.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "core/genlib.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "digi/call.h"
#include "digi/digipeat.h"
#include "digi/preempt.h"
#include "driver/mac.h"
#include "output/output.h"
#include "platform/devices.h"
#include "platform/tnc.h"
#include "support/test_support.h"

namespace korvante {
namespace {

constexpr char MINIMAL_INI[] =
    "digi_owner: N0OWN\n"
    "digi_call: N0DIG\n"
    "digi_dest: APKORV\n"
    "version: 2\n";

// The same text is expected for an absent version line, one without a value, and a version other
// than 2.
constexpr char VERSION_ERROR[] =
    "\r\nERROR: Missing or wrong version number in the .ini file.\r\n"
    "The rules in the read .ini file may misbehave in this version "
    "of KORVANTE!\r\nThis version expects version 2. The version "
    "number changes when incompatible\r\nchanges have been made to "
    "the interpretation of the rules from the .ini file!\r\n";

// Gives each test a configuration path of its own. Tests that only use ini() never create the
// file.
class ReadIniTest : public test::KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        genlib_reset();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep tests that run at the same time from overwriting each
        // other's file.
        path_ = (std::filesystem::temp_directory_path() / (std::string("korvante_") + info->name() +
                                                           "_" + std::to_string(getpid()) + ".ini"))
                    .string();
    }
    void TearDown() override {
        // Also runs for tests that wrote no file: remove() just returns false when the path does
        // not exist.
        std::filesystem::remove(path_);
        KorvanteTest::TearDown();
    }

    // Write `content` byte for byte as the configuration file and read it.
    int read(const std::string& content) {
        // The stream is a temporary that is destroyed at the end of this statement, so the content
        // is flushed and closed before read_ini() opens the file. Binary mode keeps CR LF as
        // given, and opening truncates what an earlier call wrote.
        std::ofstream(path_, std::ios::binary) << content;
        return read_ini(path_.c_str());
    }

    // A test may change this to another name; TearDown() removes whatever it names by then.
    std::string path_;
};

// ---- single lines ---------------------------------------------------------------

TEST_F(ReadIniTest, LineSyntax) {
    // Complaints quote the line without its line ending, but name an unknown keyword in lower
    // case. The length of the first value is checked before the keyword is looked up: ABCDEFGHIJ
    // has ten characters, so that row gets the call report and not "Unknown token". The keep_time
    // row must stay last, because the check after the loop relies on it.
    struct {
        const char* legend;
        const char* line;
        const char* console;
    } const cases[] = {
        {"comment", "; keep_time: 1", ""},
        {"comment that is no keyword line", ";just text", ""},
        {"blank line", " \t \r\n", ""},
        {"empty line", "", ""},
        {"indented keyword", "  keep_time: 60\r\n",
         "Can't understand \"  keep_time: 60\" at line 3\r\n"},
        {"tab before the colon", "keep_time\t: 60",
         "Can't understand \"keep_time\t: 60\" at line 3\r\n"},
        {"no colon", "keep_time 60\n", "Can't understand \"keep_time 60\" at line 3\r\n"},
        {"colon only", ":", ""},
        {"colons only", ":::\r\n", ""},
        {"unknown keyword, short value", "unknown: N0CALL", "Unknown token: unknown at line 3\r\n"},
        {"unknown keyword in capitals", "UNKNOWN: x", "Unknown token: unknown at line 3\r\n"},
        {"unknown keyword, no value", "unknown:", "Unknown token: unknown at line 3\r\n"},
        {"unknown keyword, long value", "Unknown: ABCDEFGHIJ rest",
         "Call (ABCDEFGHIJ) not okay at token unknown: at line 3\r\n"},
        {"beacon reads the line after it", "beacon: 10 all",
         "Early end-of-file on beacon: at line 3\r\n"},
        {"tnc lines were read before", "tnc: 1 kiss-tcp 127.0.0.1:8001", ""},
        {"setting ignores the rest of the line", "keep_time: 60 and more", ""},
    };
    for (const auto& c : cases) {
        // The 3 is the line number that the reports have to repeat.
        ini(c.line, 3);
        EXPECT_EQ(console(), c.console) << c.legend;
    }
    EXPECT_EQ(digi_keep_time, 60) << "only the last case sets keep_time";
}

TEST_F(ReadIniTest, DefaultsAfterReset) {
    ini("keep_time: 1");
    ini("logfile: x.log");
    ini("kenwood_mode: 2");
    // These two get other values directly, so the -1 and 0 expected below can only come from the
    // resets.
    digi_ptt_data = 3;
    digi_sat_active = 1;
    reset_settings();
    mac_reset();
    EXPECT_EQ(digi_heard_size, 4);
    // The highest value an int16_t can hold.
    EXPECT_EQ(digi_heard_show, 32767);
    EXPECT_EQ(digi_keep_time, 300);
    EXPECT_EQ(digi_short_keep_time, 10);
    EXPECT_EQ(digi_message_keep_time, 900);
    EXPECT_EQ(digi_enable_exit, 0);
    EXPECT_EQ(digi_max_msg_hops, 8);
    EXPECT_EQ(digi_utc_offset, 0.0f);
    EXPECT_EQ(digi_altitude, 0);
    EXPECT_EQ(digi_use_local, 0);
    EXPECT_EQ(digi_track_duration, 105);
    EXPECT_EQ(digi_in_range_interval, 1);
    EXPECT_EQ(digi_out_of_range_interval, 15);
    EXPECT_EQ(digi_sat_obj_format, 0);
    EXPECT_EQ(digi_kenwood_mode, 1);
    // 0 differs from the expected version 2, which is why a file without a version line is
    // refused.
    EXPECT_EQ(digi_version, 0);
    EXPECT_EQ(digi_logfile, "");
    EXPECT_EQ(digi_tnclogfile, "");
    EXPECT_EQ(digi_message_file, "");
    EXPECT_EQ(digi_sat_file, "");
    EXPECT_EQ(digi_tle_file, "");
    EXPECT_EQ(digi_data_prefix, "");
    EXPECT_EQ(digi_ssid_ign_prefix, "");
    EXPECT_STREQ(digi_digi_call, "");
    EXPECT_STREQ(digi_digi_dest, "");
    EXPECT_EQ(digi_ptt_data, -1);
    EXPECT_EQ(digi_sat_active, 0);
}

// A number that fits 16 bits but lies outside a setting's own range is replaced silently, not kept
// at its previous value: digi_utc_offset 12.5 comes after 5.5 and gives 0, digi_use_local 2 comes
// after 1 and gives 0, track_duration 0 gives the default 105. Text after the digits is ignored
// (45s is 45), and no digits at all give 0.
TEST_F(ReadIniTest, SettingsAreConvertedAndChecked) {
    // The folder of this path is put before bare file names: korv.log becomes
    // /opt/korvante/korv.log. Names that already have a folder get no prefix, only their
    // backslashes turned into slashes, and an empty name stays empty.
    set_progname_and_path("/opt/korvante/korvante");
    // The lambda holds a reference to the global, not its value. The table is built before any
    // line is read, so a copied value would be out of date when observe() runs.
    auto number = [](const int16_t& setting) {
        return [&setting] { return std::to_string(setting); };
    };
    auto text = [](const std::string& setting) { return [&setting] { return setting; }; };
    // Both sides go through std::to_string(), so the floats are compared as text with six
    // decimals.
    auto offset = [] { return std::to_string(digi_utc_offset); };
    struct {
        const char* line;
        std::function<std::string()> observe;
        std::string expected;
    } const cases[] = {
        {"kenwood_mode: 3", number(digi_kenwood_mode), "0"},
        {"kenwood_mode: 2", number(digi_kenwood_mode), "2"},
        {"KENWOOD_MODE: 1", number(digi_kenwood_mode), "1"},
        {"kenwood_mode: 0", number(digi_kenwood_mode), "0"},
        {"digi_utc_offset: 13", offset, std::to_string(0.0f)},
        {"digi_utc_offset: -12", offset, std::to_string(-12.0f)},
        {"digi_utc_offset: 5.5", offset, std::to_string(5.5f)},
        {"digi_utc_offset: 12.5", offset, std::to_string(0.0f)},
        {"digi_utc_offset: nan", offset, std::to_string(0.0f)},
        {"version:", number(digi_version), "0"},
        {"version: 2", number(digi_version), "2"},
        {"Version: 2", number(digi_version), "2"},
        {"keep_time: abc", number(digi_keep_time), "0"},
        {"keep_time: 45s", number(digi_keep_time), "45"},
        {"keep_time: 32767", number(digi_keep_time), "32767"},
        {"keep_time: -32768", number(digi_keep_time), "-32768"},
        {"size_heard_list: 12", number(digi_heard_size), "12"},
        {"size_heard_show: 5", number(digi_heard_show), "5"},
        {"short_keep_time: 0", number(digi_short_keep_time), "0"},
        {"message_keep_time: -5", number(digi_message_keep_time), "-5"},
        {"enable_exit: 1", number(digi_enable_exit), "1"},
        {"max_msg_hops: 2", number(digi_max_msg_hops), "2"},
        {"digi_altitude: 10001", number(digi_altitude), "0"},
        {"digi_altitude: -1000", number(digi_altitude), "-1000"},
        {"digi_altitude: 10000", number(digi_altitude), "10000"},
        {"digi_use_local: 1", number(digi_use_local), "1"},
        {"digi_use_local: 2", number(digi_use_local), "0"},
        {"track_duration: 0", number(digi_track_duration), "105"},
        {"track_duration: 30", number(digi_track_duration), "30"},
        {"sat_in_range_interval: -5", number(digi_in_range_interval), "1"},
        {"sat_out_of_range_interval: 0", number(digi_out_of_range_interval), "15"},
        {"sat_out_of_range_interval: 3", number(digi_out_of_range_interval), "3"},
        {"sat_obj_format: 1", number(digi_sat_obj_format), "1"},
        {"data_prefix: T# ignored", text(digi_data_prefix), "T#"},
        {"ssid_ignore_prefix:\t>", text(digi_ssid_ign_prefix), ">"},
        {"logfile: korv.log", text(digi_logfile), "/opt/korvante/korv.log"},
        {"logfile:", text(digi_logfile), ""},
        {"tnclogfile: logs\\tnc.log", text(digi_tnclogfile), "logs/tnc.log"},
        {"message_file: /etc/korvante/msg.txt", text(digi_message_file), "/etc/korvante/msg.txt"},
        {"satellite_file: sat.dat", text(digi_sat_file), "/opt/korvante/sat.dat"},
        {"update_tle_file: nasa.tle", text(digi_tle_file), "/opt/korvante/nasa.tle"},
        {"digi_call: n0abc-15", [] { return std::string(digi_digi_call); }, "N0ABC-15"},
        {"digi_dest:apkorv", [] { return std::string(digi_digi_dest); }, "APKORV"},
        {"digi_call: ABCDEFGHI", [] { return std::string(digi_digi_call); }, "ABCDEFGHI"},
    };
    for (const auto& c : cases) {
        // No reset between the rows: each line meets the settings left by the rows before it.
        ini(c.line);
        EXPECT_EQ(c.observe(), c.expected) << c.line;
    }
    // Covers the whole table: neither the replaced values nor the cut-off text cause a report.
    EXPECT_EQ(console(), "");
}

TEST_F(ReadIniTest, NumbersBeyond16BitsAreReportedAndTheSettingKept) {
    // Cut to 16 bits, each of these would have been taken as another number:
    // 40000 as -25536 (no duplicate suppression), 65538 as the version 2.
    struct {
        const char* keyword;
        // A reference to the global itself, so the loop sees the value as it is after the line was
        // read.
        int16_t& setting;
        const char* value;
    } const cases[] = {
        {"keep_time", digi_keep_time, "40000"},
        {"keep_time", digi_keep_time, "-40000"},
        {"keep_time", digi_keep_time, "32768"},
        {"keep_time", digi_keep_time, "99999999999999999999"},
        {"short_keep_time", digi_short_keep_time, "65546"},
        {"message_keep_time", digi_message_keep_time, "-32769"},
        {"size_heard_list", digi_heard_size, "65540"},
        {"size_heard_show", digi_heard_show, "4294967296"},
        {"enable_exit", digi_enable_exit, "65537"},
        {"max_msg_hops", digi_max_msg_hops, "65544"},
        {"digi_altitude", digi_altitude, "70000"},
        {"digi_use_local", digi_use_local, "65537"},
        {"track_duration", digi_track_duration, "65566"},
        {"sat_in_range_interval", digi_in_range_interval, "65538"},
        {"sat_out_of_range_interval", digi_out_of_range_interval, "65539"},
        {"sat_obj_format", digi_sat_obj_format, "65537"},
        {"kenwood_mode", digi_kenwood_mode, "65538"},
        {"version", digi_version, "65538"},
    };
    for (const auto& c : cases) {
        reset_settings();
        // A copy, taken just after the reset, so it is the default. In some rows the number cut to
        // 16 bits equals that default, as 65546 - 65536 = 10 for short_keep_time; there only the
        // console report shows that the line was refused.
        int16_t before = c.setting;
        ini(std::string(c.keyword) + ": " + c.value, 12);
        EXPECT_EQ(console(), std::string("Value (") + c.value + ") out of range on " + c.keyword +
                                 ": at line 12\r\n")
            << c.keyword << " " << c.value;
        EXPECT_EQ(c.setting, before) << "the default stays: " << c.keyword << " " << c.value;
    }
    ini("keep_time: 60");
    ini("keep_time: 40000");
    EXPECT_EQ(digi_keep_time, 60) << "the previous value stays";
    // Drops the report about 40000, which would otherwise precede the text compared below.
    console();
    // The refused line does not stop the reading. The version simply never becomes 2, so the final
    // check adds its own message and the result is 0.
    EXPECT_EQ(read("digi_owner: N0OWN\ndigi_call: N0DIG\ndigi_dest: APKORV\nversion: 65538\n"), 0);
    EXPECT_EQ(console(),
              std::string("Value (65538) out of range on version: at line 4\r\n") + VERSION_ERROR)
        << "65538 is not version 2";
}

TEST_F(ReadIniTest, LinesBeyond32767AreCounted) {
    std::string content = MINIMAL_INI;
    for (int line = 5; line <= 40000; ++line) content += "; filler\n";
    content += "unknown: 1\n";
    set_verbose();
    // An unknown keyword is reported but does not make the file fail.
    EXPECT_EQ(read(content), 1);
    EXPECT_EQ(console(), "Reading " + path_ + "...\r\nUnknown token: unknown at line 40001\r\n" +
                             path_ + " Read, 40001 lines\r\n");
    EXPECT_EQ(linecount, 40001);
}

TEST_F(ReadIniTest, OwnCallsWithAnSsidAbove15AreRefused) {
    // On the air N0DIG-16 would be N0DIG, APKORV-31 would be APKORV-15.
    ini("digi_call: n0dig-16", 4);
    ini("digi_dest: APKORV-31", 5);
    // Refused although 015 reads as 15: an SSID with a leading zero is not accepted either.
    ini("digi_call: N0DIG-015", 6);
    // The three reports have gathered since the start of the test, and each quotes the call as it
    // was written, not in capitals.
    EXPECT_EQ(console(),
              "SSID of call (n0dig-16) out of range (0-15) on digi_call: at line 4\r\n"
              "SSID of call (APKORV-31) out of range (0-15) on digi_dest: at line 5\r\n"
              "SSID of call (N0DIG-015) out of range (0-15) on digi_call: at line 6\r\n");
    // Only refused lines came before this check, so N0DIG was already in place when the test body
    // began.
    EXPECT_STREQ(digi_digi_call, "N0DIG") << "the earlier value stays";
    EXPECT_STREQ(digi_digi_dest, "APKORV");
    ini("digi_call: N0DIG-15");
    EXPECT_STREQ(digi_digi_call, "N0DIG-15");
    EXPECT_EQ(console(), "");
}

// Nine characters are the longest call taken: ABCDEFGHI passes in the settings table above.
// APKORV-15X has ten and gets the length report, not the SSID one.
TEST_F(ReadIniTest, CallOfTenCharactersIsRefused) {
    ini("digi_call: ABCDEFGHIJ", 4);
    ini("digi_dest: APKORV-15X", 5);
    EXPECT_EQ(console(),
              "Call (ABCDEFGHIJ) not okay at token digi_call: at line 4\r\n"
              "Call (APKORV-15X) not okay at token digi_dest: at line 5\r\n");
    EXPECT_STREQ(digi_digi_call, "N0DIG") << "the earlier value stays";
    EXPECT_STREQ(digi_digi_dest, "APKORV");
}

TEST_F(ReadIniTest, TokenizerHasStrtokSemantics) {
    // "tnc" takes nothing from the line, so the tokenizer stands after "tnc:".
    ini("tnc: a,b  c\r\n");
    // What is left of the line is " a,b  c", its CR LF already gone. With the comma as the only
    // delimiter, the leading blank stays in the token.
    EXPECT_STREQ(ini_token(","), " a");
    EXPECT_STREQ(ini_token(" "), "b") << "one delimiter consumed, the next one skipped";
    // Of the two blanks after b, the previous call used up one as the end of its token; the rest
    // of the line starts with the other.
    EXPECT_STREQ(ini_rest(), " c");
    // Taking the rest uses up the line, so both calls return null from here on, not an empty
    // string.
    EXPECT_EQ(ini_rest(), nullptr);
    EXPECT_EQ(ini_token(" "), nullptr);

    ini("tnc:");
    EXPECT_EQ(ini_rest(), nullptr) << "nothing after the keyword";
}

TEST_F(ReadIniTest, KeywordsReachTheirHandlers) {
    // The rows share one state. The second owner line adds N3CCC while digi_owner() still returns
    // the first owner, and the size() == 1 checks hold because each rule keyword occurs once.
    // Ports count from 1 in the file, in is_allowed_to(), is_allowed_from() and the device paths,
    // but from 0 in port_rules(), port_is_local() and port_preempt().
    struct {
        const char* line;
        std::function<bool()> done;
    } const cases[] = {
        {"digi_owner: n1aaa, N2BBB", [] { return is_owner("N2BBB") == 1; }},
        {"DIGI_OWNER: N3CCC",
         [] { return is_owner("N3CCC") == 1 && digi_owner() == std::string("N1AAA"); }},
        {"block: K0*", [] { return is_block("K0XYZ-5") == 1; }},
        {"via_block: N9BAD", [] { return is_via_block("N9BAD") == 1; }},
        {"msg_block: N8BAD", [] { return is_msg_block("N8BAD") == 1; }},
        {"allow_to: 2 APRS*",
         [] { return is_allowed_to("BEACON", 2) == 0 && is_allowed_to("BEACON", 1) == 1; }},
        {"allow_from: 3 N1*", [] { return is_allowed_from("K1X", 3) == 0; }},
        {"digipeat: 1 WIDE1-1 2", [] { return port_rules(DIGIPEAT, 0).size() == 1; }},
        {"digiend: 1 WIDE 1", [] { return port_rules(DIGIEND, 0).size() == 1; }},
        {"digito: 1 APRS 1 5", [] { return port_rules(DIGITO, 0).size() == 1; }},
        {"digissid: 2 APRS 1 3", [] { return port_rules(DIGISSID, 1).size() == 1; }},
        {"digifirst: 1 WIDE2-2 1", [] { return port_rules(DIGIFIRST, 0).size() == 1; }},
        {"diginext: 1 WIDE2-1 1", [] { return port_rules(DIGINEXT, 0).size() == 1; }},
        {"local: 2", [] { return port_is_local(1) == 1 && port_is_local(0) == 0; }},
        {"preempt: 1 N0DIG", [] { return port_preempt(0).size() == 1; }},
        {"preempt_keep: WIDE*", [] { return preempt_keep_list().size() == 1; }},
        {"preempt_never_keep: WIDE3*", [] { return preempt_never_keep_list().size() == 1; }},
        {"lpt_device: 2 sim", [] { return lpt_device_path(2) == std::string("sim"); }},
        {"com_device: 9 /dev/ttyUSB0",
         [] { return com_device_path(9) == std::string("/dev/ttyUSB0"); }},
    };
    for (const auto& c : cases) {
        ini(c.line);
        EXPECT_TRUE(c.done()) << c.line;
    }
    EXPECT_EQ(console(), "");
}

// The default names count from 0 while the port numbers count from 1, so com port 9 is /dev/ttyS8.
// Numbers outside 1-3 and 1-9 give null.
TEST_F(ReadIniTest, DevicePaths) {
    EXPECT_STREQ(lpt_device_path(1), "/dev/parport0");
    EXPECT_STREQ(lpt_device_path(3), "/dev/parport2");
    EXPECT_STREQ(com_device_path(1), "/dev/ttyS0");
    EXPECT_STREQ(com_device_path(9), "/dev/ttyS8");
    EXPECT_EQ(lpt_device_path(0), nullptr);
    EXPECT_EQ(lpt_device_path(4), nullptr);
    EXPECT_EQ(com_device_path(10), nullptr);

    // Unlike the plain settings, a port number must be a number as a whole: 1x is refused, where
    // keep_time would take 45s as 45. Blanks after the port count as a missing path, and a refused
    // number is quoted as written, however large.
    struct {
        const char* line;
        const char* console;
    } const errors[] = {
        {"lpt_device:", "Missing Lpt-port on lpt_device: at line 4\r\n"},
        {"lpt_device: 4 /dev/x", "Lpt-port (4) out of range (1-3) on lpt_device: at line 4\r\n"},
        {"lpt_device: 0 /dev/x", "Lpt-port (0) out of range (1-3) on lpt_device: at line 4\r\n"},
        {"lpt_device: 1x /dev/x", "Lpt-port (1x) out of range (1-3) on lpt_device: at line 4\r\n"},
        {"lpt_device: 1", "Missing device path on lpt_device: at line 4\r\n"},
        {"com_device: 10 /dev/x", "Com-port (10) out of range (1-9) on com_device: at line 4\r\n"},
        {"com_device: 99999999999 /dev/x",
         "Com-port (99999999999) out of range (1-9) on com_device: at line 4\r\n"},
        {"com_device: 3 \r\n", "Missing device path on com_device: at line 4\r\n"},
    };
    for (const auto& e : errors) {
        ini(e.line, 4);
        EXPECT_EQ(console(), e.console) << e.line;
    }
    EXPECT_STREQ(lpt_device_path(1), "/dev/parport0") << "refused lines change nothing";
    EXPECT_STREQ(com_device_path(3), "/dev/ttyS2");

    // The path ends at the next blank; what follows is ignored.
    ini("com_device: 3 /dev/ttyACM0 extra");
    EXPECT_STREQ(com_device_path(3), "/dev/ttyACM0");
    devices_reset();
    EXPECT_STREQ(com_device_path(3), "/dev/ttyS2") << "reset restores the defaults";
}

// ---- whole files ------------------------------------------------------------------

TEST_F(ReadIniTest, MinimalFileIsAccepted) {
    // Without this, a file that loads cleanly leaves the console empty: the "Reading" and "Read"
    // lines appear only in verbose mode.
    set_verbose();
    EXPECT_EQ(read(MINIMAL_INI), 1);
    EXPECT_EQ(console(), "Reading " + path_ + "...\r\n" + path_ + " Read, 4 lines\r\n");
    EXPECT_STREQ(digi_digi_call, "N0DIG");
    EXPECT_STREQ(digi_digi_dest, "APKORV");
    EXPECT_EQ(digi_version, 2);
}

// The check for mandatory settings runs after the last line and stops at the first one missing:
// the empty file lacks all four but only the owner is named. A call that was refused on its line
// counts as missing, so that case gets two reports.
TEST_F(ReadIniTest, MandatorySettingsInOrder) {
    struct {
        const char* legend;
        const char* content;
        std::string console;
    } const cases[] = {
        {"no owner", "digi_call: N0DIG\ndigi_dest: APKORV\nversion: 2\n",
         "Missing digi_owner, the callsign of the owner of the digi!\r\n"},
        {"nothing at all: only the first is reported", "",
         "Missing digi_owner, the callsign of the owner of the digi!\r\n"},
        {"no call", "digi_owner: N0OWN\ndigi_dest: APKORV\nversion: 2\n",
         "Missing digi_call, the callsign of this digi!\r\n"},
        {"call of ten characters",
         "digi_owner: N0OWN\ndigi_call: N0DIGIPEAT\ndigi_dest: APKORV\nversion: 2\n",
         "Call (N0DIGIPEAT) not okay at token digi_call: at line 2\r\n"
         "Missing digi_call, the callsign of this digi!\r\n"},
        {"no destination", "digi_owner: N0OWN\ndigi_call: N0DIG\nversion: 2\n",
         "Missing digi_dest, the callsign to which this digi should sends its beacons!\r\n"},
        {"no version", "digi_owner: N0OWN\ndigi_call: N0DIG\ndigi_dest: APKORV\n", VERSION_ERROR},
        {"version without value",
         "digi_owner: N0OWN\ndigi_call: N0DIG\ndigi_dest: APKORV\nversion:\n", VERSION_ERROR},
        {"version 3", "digi_owner: N0OWN\ndigi_call: N0DIG\ndigi_dest: APKORV\nversion: 3\n",
         VERSION_ERROR},
    };
    for (const auto& c : cases) {
        // What an earlier case set must not count for a later one: the first case sets a call, yet
        // the third has to report it missing.
        call_reset();
        EXPECT_EQ(read(c.content), 0) << c.legend;
        EXPECT_EQ(console(), c.console) << c.legend;
    }
}

TEST_F(ReadIniTest, MissingFileReportsTheSystemError) {
    path_ += ".absent";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read_ini(path_.c_str()), 0);
    // The system's error goes to stderr in the form perror() uses, path first, and not through the
    // console output checked below.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), path_ + ": No such file or directory\n");
    EXPECT_EQ(console(), "");
}

TEST_F(ReadIniTest, FolderAsFileReportsTheSystemError) {
    // Linux opens a folder for reading; it must not read as an empty file.
    path_ += ".d";
    std::filesystem::create_directory(path_);
    ::testing::internal::CaptureStderr();
    // Opening succeeds here and the first read fails, so the reader has to tell a read error from
    // the end of the file.
    EXPECT_EQ(read_ini(path_.c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), path_ + ": Is a directory\n");
    EXPECT_EQ(console(), "") << "no mandatory-setting report for a file never read";
    std::filesystem::remove(path_);
}

TEST_F(ReadIniTest, RefusedTncLinesAreReportedInTheReading) {
    // The first pass declares the ports; its reports come with the others,
    // numbered alike (a line of 255 characters and CR LF is one line) and
    // into the activity log.
    const std::string log = path_ + ".log";
    // The comment line is "; " plus 253 characters, 255 in all. If its CR LF counted as another
    // line in one of the two passes, the numbers 4, 5 and 6 expected below would not match.
    const std::string content = "logfile: " + log + "\n; " + std::string(253, 'x') +
                                "\r\n"
                                "tnc: 1 replay in.txt\n"
                                "tnc: 2 kiss-tcp nohost\n"
                                "unknown: 1\n"
                                "tnc: 9 replay in.txt\n" +
                                MINIMAL_INI;
    // Written by hand because read() would go straight on to read_ini(), and the declarations have
    // to be read in between.
    std::ofstream(path_, std::ios::binary) << content;
    tnc_reset();
    // Refused tnc lines do not make this pass fail; it keeps the one valid port and holds its
    // reports back until read_ini().
    EXPECT_EQ(tnc_read_declarations(path_.c_str()), 1);
    EXPECT_EQ(tnc_port_count(), 1);
    EXPECT_EQ(console(), "");
    tnc_use_memory_ports(1);
    EXPECT_EQ(read_ini(path_.c_str()), 1);
    // In the order of the lines, although the first and last come from the declaration pass and
    // the middle one from read_ini().
    const std::string reports =
        "Wrong host:port (nohost) on tnc: at line 4\r\n"
        "Unknown token: unknown at line 5\r\n"
        "Port number (9) out of range 1..8 on tnc: at line 6\r\n";
    EXPECT_EQ(console(), reports);
    // Closed first, so that the log is complete on disk when it is read back.
    output_close();
    std::ifstream in(log, std::ios::binary);
    std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log also receives the closing summary, which the console does not show without verbose
    // mode. Six lines plus the four of MINIMAL_INI make 10.
    EXPECT_EQ(logged, reports + path_ + " Read, 10 lines\r\n");
    // TearDown() removes only path_, not the log beside it.
    std::filesystem::remove(log);
}

TEST_F(ReadIniTest, PlaceholdersAreReplacedAfterReading) {
    // The rules come before digi_call and digi_dest on purpose: when they are read, the values for
    // the placeholders are not known yet. Placeholders count in the digi field as well as in the
    // mapping, also several in one comma list.
    EXPECT_EQ(read("digipeat: 1 WIDE1-1 1 swap DIGI_CALL\n"
                   "digipeat: 1 DIGI_DEST 1 add DIGI_CALL,DIGI_DEST\n"
                   "preempt: 1 DIGI_CALL\n"
                   "digi_owner: N0OWN\n"
                   "digi_call: n0xyz-3\n"
                   "digi_dest: APXYZ\n"
                   "version: 2\n"),
              1);
    const auto& rules = port_rules(DIGIPEAT, 0);
    // ASSERT ends the test here if the count is wrong, since the lines below index into the list.
    ASSERT_EQ(rules.size(), 2u);
    // The replacement is the stored form of the call, in capitals, not n0xyz-3 as written in the
    // file.
    EXPECT_EQ(*rules[0].mapping, "N0XYZ-3");
    EXPECT_STREQ(rules[1].digi, "APXYZ");
    EXPECT_EQ(*rules[1].mapping, "N0XYZ-3,APXYZ");
    ASSERT_EQ(port_preempt(0).size(), 1u);
    EXPECT_STREQ(port_preempt(0)[0].digi, "N0XYZ-3");
}

TEST_F(ReadIniTest, SatelliteTrackingNeedsAStationPosition) {
    // A satellite file alone leaves tracking off, but the configuration is still accepted.
    EXPECT_EQ(read(std::string(MINIMAL_INI) + "satellite_file: sat.dat\n"), 1);
    EXPECT_EQ(digi_sat_active, 0);
}

TEST_F(ReadIniTest, CrLfFile) {
    set_progname_and_path("/opt/korvante/korvante");
    EXPECT_EQ(read("digi_owner: N0OWN\r\n"
                   "digi_call: N0DIG\r\n"
                   "digi_dest: APKORV\r\n"
                   "logfile: korv.log\r\n"
                   "data_prefix: T#\r\n"
                   "\r\n"
                   "unknown: 1\r\n"
                   "version: 2\r\n"),
              1);
    EXPECT_EQ(console(), "Unknown token: unknown at line 7\r\n");
    EXPECT_STREQ(digi_digi_call, "N0DIG");
    // A CR left at the end of a line would show up here, as part of the file name or of the
    // prefix.
    EXPECT_EQ(digi_logfile, "/opt/korvante/korv.log");
    EXPECT_EQ(digi_data_prefix, "T#");
    EXPECT_EQ(linecount, 8);
}

TEST_F(ReadIniTest, OverlongLinesAreCutInto255CharacterPieces) {
    const std::string x255(255, 'x');
    struct {
        const char* legend;
        std::string content;
        std::string console;
        int lines;
    } const cases[] = {
        {"255 characters are one line", x255 + "\nunknown: 1\n",
         "Can't understand \"" + x255 +
             "\" at line 1\r\n"
             "Unknown token: unknown at line 2\r\n",
         2},
        {"255 characters and CR LF are one line", x255 + "\r\nunknown: 1\r\n",
         "Can't understand \"" + x255 +
             "\" at line 1\r\n"
             "Unknown token: unknown at line 2\r\n",
         2},
        {"the piece after the cut is a line of its own",
         ";" + std::string(254, 'c') + "yyy\nunknown: 1\n",
         "Can't understand \"yyy\" at line 2\r\n"
         "Unknown token: unknown at line 3\r\n",
         3},
        {"a keyword after the cut counts", std::string(255, ' ') + "unknown: 1\n",
         "Unknown token: unknown at line 2\r\n", 2},
        {"510 characters are two lines", std::string(510, ' ') + "\nunknown: 1",
         "Unknown token: unknown at line 3\r\n", 3},
        {"a CR after a full piece starts the next one", std::string(255, ' ') + "\rzz\n",
         "Can't understand \"\" at line 2\r\n", 2},
    };
    for (const auto& c : cases) {
        call_reset();
        // None of the cases names an owner, so each reading fails and ends with the same report,
        // added to the expected text below.
        EXPECT_EQ(read(c.content), 0) << c.legend;
        EXPECT_EQ(console(),
                  c.console + "Missing digi_owner, the callsign of the owner of the digi!\r\n")
            << c.legend;
        EXPECT_EQ(linecount, c.lines) << c.legend;
    }
}

TEST_F(ReadIniTest, BinaryJunkIsReportedAndSurvived) {
    std::string junk;
    // Four times every byte value, including NUL, CR, LF and those above 127. The loop variable is
    // an int because a char could never reach 256.
    for (int round = 0; round < 4; ++round)
        for (int byte = 0; byte < 256; ++byte) junk += static_cast<char>(byte);
    // The fixed seed makes the junk the same on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> any_byte(0, 255);
    for (int i = 0; i < 65536; ++i) junk += static_cast<char>(any_byte(random));
    // The added newline ends the last junk line; without it the digi_owner line would become part
    // of the junk and the file would be refused.
    EXPECT_EQ(read(junk + "\n" + MINIMAL_INI), 1);
    EXPECT_STREQ(digi_digi_call, "N0DIG");
    EXPECT_EQ(digi_version, 2);
}

}  // namespace
}  // namespace korvante

namespace korvante {
namespace {

// Every configuration the project ships loads without one complaint, with
// the ports it declares.
// The log files they name are moved into a scratch folder: a test run
// writes nothing beside the sources or in the system's folders.
class ShippedConfigurationTest : public test::KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        dir_ = std::filesystem::temp_directory_path() /
               ("korvante_shipped_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        KorvanteTest::TearDown();
        std::filesystem::remove_all(dir_);
    }

    // A copy of the shipped file whose log files are bare names, so they
    // are taken from beside the copy.
    std::string copy_of(const std::string& shipped) {
        std::ifstream in(shipped);
        std::string copy = (dir_ / std::filesystem::path(shipped).filename()).string();
        std::ofstream out(copy);
        for (std::string line; std::getline(in, line);) {
            for (const char* keyword : {"logfile:", "tnclogfile:"}) {
                // rfind() with position 0 only matches at the start of the line, so "logfile:"
                // does not match inside "tnclogfile:".
                if (line.rfind(keyword, 0) != 0) continue;
                std::string name = line.substr(std::strlen(keyword));
                name = name.substr(name.find_first_not_of(" \t"));
                // Turns "logfile: /some/folder/x.log" into "logfile: x.log". The inner parentheses
                // make a std::string first, as two character pointers cannot be added.
                line = keyword + (" " + std::filesystem::path(name).filename().string());
            }
            out << line << "\n";
        }
        return copy;
    }

    std::filesystem::path dir_;
};

TEST_F(ShippedConfigurationTest, LoadsWithoutAConfigurationError) {
    const std::string source = KORVANTE_SOURCE_DIR;
    // The simulated sensors the examples read, beside the copies.
    std::filesystem::copy_file(source + "/examples/sensors-sim.txt", dir_ / "sensors-sim.txt");
    for (const char* name :
         {"examples/korvante.ini", "examples/demo.ini", "examples/cross-port.ini",
          "examples/weather.ini", "examples/telemetry.ini", "examples/gps-digi.ini",
          "examples/satellites.ini", "bench/bench-digi.ini"}) {
        // Adds the name of the configuration to any failure inside the loop.
        SCOPED_TRACE(name);
        std::string path = copy_of(source + "/" + name);
        // Makes the folder of the copy the one that bare file names are taken from, as the log
        // check at the end confirms.
        set_config_folder(path.c_str());
        // The files are loaded one after another in one process, so the log and the ports of the
        // previous one are let go first.
        output_close();
        tnc_reset();
        // Has to come before read_ini(). A failure here ends the whole test, as the rules of the
        // file refer to the ports it declares.
        ASSERT_EQ(tnc_read_declarations(path.c_str()), 1);
        ASSERT_GT(tnc_port_count(), 0);
        tnc_use_memory_ports(tnc_port_count());
        // Drops what was said so far, so that the search below sees only the reading itself.
        console();
        set_verbose();
        EXPECT_EQ(read_ini(path.c_str()), 1);
        std::string said = console();
        // Reports about a line end in "at line" and its number, so this catches them whatever
        // their wording.
        EXPECT_EQ(said.find("at line"), std::string::npos) << said;
        EXPECT_EQ(said.find("port is absent"), std::string::npos) << said;
        EXPECT_FALSE(port_rules(DIGIPEAT, 0).empty());
        for (const std::string* log : {&digi_logfile, &digi_tnclogfile})
            if (!log->empty()) {
                // The name must begin with the folder of the copy, which shows that the log is
                // written in the scratch folder.
                EXPECT_EQ(log->rfind(get_progpath(), 0), 0u) << *log;
            }
    }
}

}  // namespace
}  // namespace korvante

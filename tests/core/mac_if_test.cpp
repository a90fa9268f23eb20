// The AX.25 codec, the transmit-length limiter and the driver interface on
// memory radio ports.
#include "core/mac_if.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "driver/mac.h"
#include "output/output.h"
#include "platform/monitor.h"
#include "platform/tnc.h"
#include "support/test_support.h"

namespace korvante {
namespace {

using bytes = std::vector<uint8_t>;
using test::address;
using test::heard;
using test::monitor;
using test::raw_frame;

// Address field from calls (destination, originator, digipeaters; a "*"
// sets the H bit), then `tail` (control, PID, information).
bytes frame_bytes(const std::vector<std::string>& calls, const bytes& tail) {
    // The first two entries are destination and originator, and anything after them is the
    // digipeater path. Each entry takes 7 bytes, so with two calls the tail starts at offset 14,
    // and every digipeater moves it by 7.
    bytes out;
    for (size_t i = 0; i < calls.size(); ++i) {
        std::string call = calls[i];
        uint8_t flags = FLAGS_UNUSED;
        // The empty test comes first because back() on an empty string is undefined, and one
        // decode row passes "" as a digipeater.
        if (!call.empty() && call.back() == '*') {
            call.pop_back();
            flags = FLAGS_USED;
        }
        // Only the last call gets the end-of-address mark. The decoder finds the control byte by
        // that bit, so a mark set too early would turn the remaining calls into control, PID and
        // data.
        bytes entry = address(call, flags, i + 1 == calls.size());
        out.insert(out.end(), entry.begin(), entry.end());
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

const bytes UI_TEXT = {CTRL_UI, PID_NO_L3, 'h', 'i'};

// A file that cannot be opened gives an empty string, so a log that was never created and a log
// with nothing in it compare alike. The tests that expect no logging rely on this.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reports are compared as whole strings, so each test has to start with verbose output on and the
// console buffer empty. The console() call in SetUp is made for its side effect: it takes away
// whatever the set-up printed.
class MacIfTest : public test::KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        set_verbose();
        console();
    }
};

// ---- decoding ----------------------------------------------------------------

struct decode_row {
    const char* legend;
    bytes frame;
    int16_t kenwood_mode;
    // 1 means decoded, 0 means the frame has no usable structure (too short, compressed header, no
    // control byte), -1 means the PID or frame type is not accepted, and -2 means a call is
    // invalid.
    int result;
    // The complete console output in the order it is printed; an empty string demands silence. The
    // -1 results are silent in the decoder, and get_uidata() adds the explanation for them.
    const char* reports;
};

// The frame is taken by value, so the caller's copy stays intact and can be used for further rows.
// The index is not checked and must lie inside the frame.
bytes with_byte(bytes frame, size_t at, uint8_t value) {
    frame[at] = value;
    return frame;
}

// Cuts a frame short to imitate a truncated reception; count must not exceed the size of the
// frame.
bytes first(const bytes& frame, size_t count) {
    return bytes(frame.begin(), frame.begin() + count);
}

// Structure outranks the calls: a bad originator is still reported when the control byte is
// missing, yet the result is 0 and not -2. Checking also goes on after the first bad call, so one
// frame can give several reports.
TEST_F(MacIfTest, DecodeResultsAndReports) {
    // Two 7-byte addresses and one control byte make the 15 bytes that are the minimum. The
    // patched offsets in the rows count the same way: 9 is the third octet of the originator (7 +
    // 2), and 16 the third octet of the first digipeater (14 + 2), where a dash turns "AB11" into
    // "AB-1".
    const bytes shortest = frame_bytes({"APRS", "N0CALL"}, {CTRL_UI});
    const decode_row rows[] = {
        {"15 bytes, no PID, normal mode", shortest, 0, 1, ""},
        {"15 bytes, no PID, Kenwood mode", shortest, 1, -1, ""},
        {"14 bytes", first(shortest, 14), 0, 0, "Short packet (< 15 bytes)\r\n"},
        {"no bytes at all", {}, 0, 0, "Short packet (no data)\r\n"},
        {"compressed header", with_byte(shortest, 1, shortest[1] | 1), 0, 0,
         "Compressed FlexNet header in packet, not supported\r\n"},
        {"no control byte after the path", frame_bytes({"APRS", "N0CALL", "WIDE1-1"}, {}), 0, 0,
         "Short packet (no primitive found)\r\n"},
        {"lower-case originator", frame_bytes({"APRS", "n0call"}, UI_TEXT), 0, -2,
         "Invalid Originator call in received packet\r\n"},
        {"both calls bad, destination first", frame_bytes({"AP/RS", "n0call"}, UI_TEXT), 0, -2,
         "Invalid Destination call in received packet\r\n"
         "Invalid Originator call in received packet\r\n"},
        {"empty digipeater entry", frame_bytes({"APRS", "N0CALL", "WIDE1-1", ""}, UI_TEXT), 0, -2,
         "Short Digipeater call found (0 bytes length)\r\n"
         "Invalid Digipeater call in received packet\r\n"},
        {"every bad digipeater reported",
         frame_bytes({"APRS", "N0CALL", "wide", "WIDE2-2", "x"}, UI_TEXT), 0, -2,
         "Invalid Digipeater call in received packet\r\n"
         "Invalid Digipeater call in received packet\r\n"},
        {"NUL octet inside the originator",
         with_byte(frame_bytes({"APRS", "N0CALL"}, UI_TEXT), 9, 0x00), 0, -2,
         "Invalid Originator call in received packet\r\n"},
        {"dash octet that would read as an SSID",
         with_byte(frame_bytes({"APRS", "N0CALL", "AB11"}, UI_TEXT), 16, '-' << 1), 0, -2,
         "Invalid Digipeater call in received packet\r\n"},
        {"bad call and no control byte", frame_bytes({"APRS", "n0call", "WIDE1-1"}, {}), 0, 0,
         "Invalid Originator call in received packet\r\nShort packet (no primitive found)\r\n"},
        {"PID 0x08, normal mode", frame_bytes({"APRS", "N0CALL"}, {CTRL_UI, 0x08, 'x'}), 0, -1, ""},
        {"PID IP, normal mode", frame_bytes({"APRS", "N0CALL"}, {CTRL_UI, 0xCC, 'x'}), 0, 1, ""},
        {"PID ARP, normal mode", frame_bytes({"APRS", "N0CALL"}, {CTRL_UI, 0xCD, 'x'}), 0, 1, ""},
        {"PID NET/ROM, normal mode", frame_bytes({"APRS", "N0CALL"}, {CTRL_UI, 0xCF, 'x'}), 0, 1,
         ""},
        {"PID IP, Kenwood mode", frame_bytes({"APRS", "N0CALL"}, {CTRL_UI, 0xCC, 'x'}), 2, -1, ""},
        {"I frame, normal mode: control not examined",
         frame_bytes({"APRS", "N0CALL"}, {0x00, 0xF0, 'x'}), 0, 1, ""},
        {"I frame, Kenwood mode", frame_bytes({"APRS", "N0CALL"}, {0x00, 0xF0, 'x'}), 1, -1, ""},
        {"UI with poll bit, Kenwood mode", frame_bytes({"APRS", "N0CALL"}, {0x13, 0xF0, 'x'}), 1, 1,
         ""},
    };
    for (const decode_row& row : rows) {
        // The mode is a global that keeps its value between rows, so each row sets it, including
        // those that need 0.
        digi_kenwood_mode = row.kenwood_mode;
        // Port 2 differs from the 0 in the cleared record, so the last check proves that the
        // decoder fills in the port even for frames it refuses.
        frame_t frame = raw_frame(row.frame, 2);
        uidata_t record{};
        EXPECT_EQ(frame2uidata(&frame, &record), row.result) << row.legend;
        EXPECT_EQ(console(), row.reports) << row.legend;
        EXPECT_EQ(record.port, 2) << row.legend;
    }
}

// The fixture has switched verbose output on and the same frame gives two reports in the table
// above, so the silence here comes from the quiet variant itself.
TEST_F(MacIfTest, QuietDecoderGivesTheSameResultWithoutReports) {
    frame_t frame = raw_frame(frame_bytes({"AP/RS", "n0call"}, UI_TEXT));
    uidata_t record{};
    EXPECT_EQ(frame2uidata_quiet(&frame, &record), -2);
    EXPECT_EQ(console(), "");
}

TEST_F(MacIfTest, ShortestFrameHasNoPathNoPidNoData) {
    // Normal mode is needed: the same frame without a PID is refused with -1 in Kenwood mode.
    digi_kenwood_mode = 0;
    frame_t frame = raw_frame(frame_bytes({"APRS", "N0CALL"}, {CTRL_UI}));
    uidata_t record{};
    // A wrong value beforehand shows that the decoder writes size itself and does not depend on a
    // cleared record.
    record.size = 99;
    ASSERT_EQ(frame2uidata(&frame, &record), 1);
    EXPECT_STREQ(record.destination, "APRS");
    EXPECT_STREQ(record.originator, "N0CALL");
    EXPECT_EQ(record.ndigi, 0);
    EXPECT_EQ(record.primitive, CTRL_UI);
    EXPECT_EQ(record.pid, PID_NONE);
    EXPECT_EQ(record.size, 0);
    EXPECT_EQ(record.distance, LOCAL);
}

// Nine digipeaters are one more than the record holds. The extra entry is dropped without failing
// the frame, but its 7 bytes still have to be skipped; otherwise they would be read as control,
// PID and text, which the last three checks would show.
TEST_F(MacIfTest, NinthDigipeaterIsConsumedAndDropped) {
    std::vector<std::string> calls = {"APRS", "N0CALL"};
    for (int i = 1; i <= 9; ++i) calls.push_back("DIGI" + std::to_string(i));
    frame_t frame = raw_frame(frame_bytes(calls, UI_TEXT));
    uidata_t record{};
    ASSERT_EQ(frame2uidata(&frame, &record), 1);
    EXPECT_EQ(record.ndigi, MAX_DIGIS);
    // Index 7 is the last slot; it must hold the eighth call and not be overwritten by the ninth.
    EXPECT_STREQ(record.digipeater[7], "DIGI8");
    EXPECT_EQ(record.primitive, CTRL_UI);
    EXPECT_EQ(record.pid, PID_NO_L3);
    EXPECT_EQ(std::string(record.data, record.size), "hi");
}

TEST_F(MacIfTest, CallTextsFromTheAddressOctets) {
    bytes frame = frame_bytes({"APRS", "N0CALL-15", "WIDE-10"}, UI_TEXT);
    // Destination octets A, P, space, 1, 2, space: spaces vanish wherever they stand.
    const bytes ap12 = {'A' << 1, 'P' << 1, 0x40, '1' << 1, '2' << 1, 0x41, 0xE0};
    // Overwrites just the destination entry. Characters are stored shifted left by one, so a space
    // is 0x40; the 0x41 is a space with its low bit set, which must neither end the address nor
    // show up in the text.
    std::copy(ap12.begin(), ap12.end(), frame.begin());
    frame_t raw = raw_frame(frame);
    uidata_t record{};
    ASSERT_EQ(frame2uidata(&raw, &record), 1);
    EXPECT_STREQ(record.destination, "AP12");
    EXPECT_EQ(record.dest_flags, 0xE0);
    EXPECT_STREQ(record.originator, "N0CALL-15");
    // The SSID octet is 0x60 | (15 << 1) = 0x7E. The flags keep only its top three bits, while the
    // SSID goes into the call text.
    EXPECT_EQ(record.orig_flags, 0x60);
    EXPECT_STREQ(record.digipeater[0], "WIDE-10");
    EXPECT_EQ(record.digi_flags[0], 0x60);  // the extension bit is not a flag
}

// Information that is too long is cut at the end and the frame still counts as valid, with result
// 1.
TEST_F(MacIfTest, InformationBeyond256BytesIsDropped) {
    bytes tail = {CTRL_UI, PID_NO_L3};
    for (int i = 0; i < 300; ++i) tail.push_back(static_cast<uint8_t>(i));
    frame_t frame = raw_frame(frame_bytes({"APRS", "N0CALL"}, tail));
    uidata_t record{};
    ASSERT_EQ(frame2uidata(&frame, &record), 1);
    EXPECT_EQ(record.size, MAX_DATA);
    // The octets count up from 0, so value 255 at index 255 shows that the first 256 were kept in
    // place. The cast matters where char is signed, since the value would otherwise read as -1.
    EXPECT_EQ(static_cast<uint8_t>(record.data[255]), 255);
}

// A WIDE entry whose SSID still equals its number has not been repeated: WIDE3-3 is local, WIDE3-2
// is remote, and WIDE2 without an SSID counts as used up. The number may have two digits, as in
// WIDE12-12. Names without a number say nothing about hops and stay local, while an SSID on the
// destination makes the frame remote even beside WIDE2-2.
TEST_F(MacIfTest, DistanceOfAReceivedFrame) {
    struct row {
        const char* frame;
        distance_t distance;
    };
    const row rows[] = {
        {"N0CALL>APRS:x", LOCAL},
        {"N0CALL>APRS,WIDE3-3:x", LOCAL},
        {"N0CALL>APRS,WIDE3-2:x", REMOTE},
        {"N0CALL>APRS,WIDE2:x", REMOTE},
        {"N0CALL>APRS,WIDE:x", LOCAL},
        {"N0CALL>APRS,RELAY:x", LOCAL},
        {"N0CALL>APRS,N0DIG-1:x", LOCAL},
        {"N0CALL>APRS,WIDE1*,WIDE2-1:x", REMOTE},
        {"N0CALL>APRS-1,WIDE2-2:x", REMOTE},
        {"N0CALL>APRS,WIDE12-12:x", LOCAL},
        {"N0CALL>APRS,WIDE12-11:x", REMOTE},
        {"N0CALL>APRS,WIDE7-7:x", LOCAL},
    };
    for (const row& r : rows) EXPECT_EQ(heard(r.frame).distance, r.distance) << r.frame;
}

// Each text must come back unchanged, so parser, encoder-side conventions and display have to
// agree on empty information, SSIDs above 9, a full path of eight and the <0x..> notation for
// octets that cannot be printed.
TEST_F(MacIfTest, TextToFrameToTextRoundTrips) {
    const char* rows[] = {
        "N0CALL>APRS:>status",
        "N0CALL>APRS:",
        "N0CALL-15>APRS-1,WIDE1-1,WIDE2-2:!5230.50N/00455.00E>",
        "KP4DMR-5>APOTU0,KP4DMR-8*,WIDE2-2:/191803z1804.03N/06553.03W>322/031/A=000074",
        "N3FLR-9>TP2Q1Q,K3MJW-1,WIDE1,NJ3T-9,N3KTX-4,WIDE2*:'kPl\"0k/]Voice Alert",
        "A>B,C1,C2,C3,C4,C5,C6,C7,C8:eight digipeaters",
        "N0CALL>APRS,WIDE-10:ssid ten",
        "SP3VN>URRT29,WIDE1-1:`,Rl<0x1C>R[/<0x7F><0xFF><0x00>",
    };
    for (const char* text : rows) EXPECT_EQ(monitor(heard(text)), text);
}

// ---- encoding ----------------------------------------------------------------

uidata_t parsed(const std::string& text) {
    uidata_t record{};
    // EXPECT is used because the fatal ASSERT macros return without a value and cannot stand in a
    // function that returns one. After a failure the record is still handed back, so later checks
    // may fail as well.
    EXPECT_EQ(monitor_to_uidata(text, 0, &record), 1) << text;
    return record;
}

TEST_F(MacIfTest, LocalEncodingLeavesOutTheUnusedPath) {
    uidata_t record = parsed("N0CALL>APRS,N0DIG-1*,WIDE2-2,WIDE3-3:hi");
    record.distance = LOCAL;
    frame_t frame{};
    uidata2frame(&record, &frame);
    // Destination, originator and the used N0DIG-1 make three entries, then control and PID, then
    // "hi": 25 bytes. The two unused entries are left out.
    ASSERT_EQ(frame.len, 3 * 7 + 2 + 2);
    // Offset 13 is the SSID octet of the originator. Its low bit must be clear because a
    // digipeater follows.
    EXPECT_EQ(frame.frame[13] & 1, 0);
    EXPECT_EQ(frame.frame[20], 0xE0 | (1 << 1) | 1);  // H, reserved, SSID 1, end of address
    EXPECT_EQ(frame.frame[21], CTRL_UI);
    EXPECT_EQ(frame.frame[22], PID_NO_L3);

    // The same record is encoded again, so this also shows that the local encoding skipped the
    // unused entries without removing them from the record.
    record.distance = REMOTE;
    uidata2frame(&record, &frame);
    ASSERT_EQ(frame.len, 5 * 7 + 2 + 2);
    EXPECT_EQ(frame.frame[20] & 1, 0);
    // Offset 34 is the last octet of the fifth entry (5 * 7 - 1). The end mark has moved here from
    // offset 20, giving 0x67 for the unused WIDE3-3.
    EXPECT_EQ(frame.frame[34], 0x60 | (3 << 1) | 1);
}

TEST_F(MacIfTest, NoPidMeansNoPidByteAndNoData) {
    uidata_t record = parsed("N0CALL>APRS:hello");
    // The record still holds the five bytes of "hello"; PID_NONE alone keeps them out of the
    // frame, leaving 14 address bytes and the control byte.
    record.pid = PID_NONE;
    frame_t frame{};
    uidata2frame(&record, &frame);
    EXPECT_EQ(frame.len, 15);
    EXPECT_EQ(frame.frame[13] & 1, 1);
    EXPECT_EQ(frame.frame[14], CTRL_UI);
}

TEST_F(MacIfTest, EncodedAddressOctets) {
    uidata_t record = parsed("N0CALL-15>AB,WIDE-10:x");
    // Only the low byte of the port reaches the frame: 0x103 becomes 3.
    record.port = 0x103;
    frame_t frame{};
    uidata2frame(&record, &frame);
    EXPECT_EQ(frame.port, 3);
    // Short calls are padded to six characters with shifted spaces. The top bit is set in the
    // destination's SSID octet and clear in the originator's, the AX.25 version 2 marking of a
    // command frame.
    const bytes destination = {'A' << 1, 'B' << 1, 0x40, 0x40, 0x40, 0x40, 0xE0};
    EXPECT_EQ(bytes(frame.frame, frame.frame + 7), destination);
    EXPECT_EQ(frame.frame[13], 0x60 | (15 << 1));
    EXPECT_EQ(frame.frame[20], 0x60 | 0x14 | 1);  // SSID 10
}

// In an SSID octet bit 0 is the end mark, bits 1 to 4 are the SSID and bits 5 to 7 the flags. The
// encoder takes at most six characters and masks the SSID to four bits before shifting it, so 99
// becomes 3 and the octet 0x66, with the other bits as they were.
TEST_F(MacIfTest, BadCallTextsCannotTouchTheFlagOrExtensionBits) {
    struct row {
        const char* call;
        bytes entry;
    };
    const row rows[] = {
        {"ABCDEFGH", {'A' << 1, 'B' << 1, 'C' << 1, 'D' << 1, 'E' << 1, 'F' << 1, 0x60}},
        {"X-", {'X' << 1, 0x40, 0x40, 0x40, 0x40, 0x40, 0x60 | ((('\0' - '0') & 0x0F) << 1)}},
        {"X-99", {'X' << 1, 0x40, 0x40, 0x40, 0x40, 0x40, 0x60 | ((99 & 0x0F) << 1)}},
    };
    for (const row& r : rows) {
        uidata_t record = parsed("N0CALL>APRS,WIDE1-1:x");
        // The text is copied straight into the record because these calls must reach the encoder
        // without passing through the parser.
        std::strcpy(record.digipeater[0], r.call);
        record.digi_flags[0] = 0x60;
        // A second digipeater follows so that the entry under test is not the last one; its end
        // bit must then be clear.
        record.ndigi = 2;
        std::strcpy(record.digipeater[1], "WIDE2-2");
        record.digi_flags[1] = 0x60;
        frame_t frame{};
        uidata2frame(&record, &frame);
        EXPECT_EQ(bytes(frame.frame + 14, frame.frame + 21), r.entry) << r.call;
    }
}

// ---- Kenwood mode --------------------------------------------------------------

uidata_t with_size(uidata_t record, int size) {
    // Writes no terminating NUL; size alone tells the length. The size must not exceed MAX_DATA,
    // the 256 used by the longest row.
    for (int i = 0; i < size; ++i) record.data[i] = 'x';
    record.size = static_cast<int16_t>(size);
    return record;
}

// The budget is counted on the displayed header, not on the AX.25 bytes: "N0CALL" 6, ">" 1, "APRS"
// 4 and ":" 1 leave 195 - 12 = 183. Mode 1 shortens the record and returns 1; mode 2 returns 0 and
// leaves the size alone.
TEST_F(MacIfTest, KenwoodBudgetTruncatesOrRefuses) {
    struct row {
        const char* legend;
        const char* frame;
        int16_t mode;
        int size;
        int result;
        int size_after;
        const char* report;
    };
    const row rows[] = {
        {"truncated to the budget", "N0CALL>APRS:", 1, 200, 1, 183,
         "Kenwood mode: packet too long, truncated to 183 bytes\r\n"},
        {"exactly the budget", "N0CALL>APRS:", 1, 183, 1, 183, ""},
        {"refused", "N0CALL>APRS:", 2, 184, 0, 184,
         "Kenwood mode: packet too long, not transmitted\r\n"},
        {"refusal mode, fits", "N0CALL>APRS:", 2, 183, 1, 183, ""},
        {"off", "N0CALL>APRS:", 0, 256, 1, 256, ""},
        // 195 - 6 - 1 - 4 - (1 + 5) - (1 + 7) - 1 ("*") - 1 (":") = 168
        {"path and star count", "N0CALL>APRS,WIDE1*,WIDE2-1:", 1, 200, 1, 168,
         "Kenwood mode: packet too long, truncated to 168 bytes\r\n"},
        // unused entries count as well, without a star
        {"unused path counts", "N0CALL>APRS,WIDE1,WIDE2-1:", 1, 200, 1, 169,
         "Kenwood mode: packet too long, truncated to 169 bytes\r\n"},
    };
    for (const row& r : rows) {
        digi_kenwood_mode = r.mode;
        // The row texts end at the colon, so with_size() alone decides the length of the
        // information.
        uidata_t record = with_size(parsed(r.frame), r.size);
        EXPECT_EQ(uidata_kenwood_mode(&record), r.result) << r.legend;
        EXPECT_EQ(record.size, r.size_after) << r.legend;
        EXPECT_EQ(console(), r.report) << r.legend;
    }
}

// ---- driver interface ------------------------------------------------------------

class DriverTest : public MacIfTest {
   protected:
    void SetUp() override {
        MacIfTest::SetUp();
        // The process ID in the name keeps test programs running at the same time from writing
        // into each other's log.
        log_path_ = std::filesystem::temp_directory_path() /
                    ("korvante_mac_if_test_" + std::to_string(::getpid()) + ".log");
        // A log left by an earlier run with the same process ID would spoil the exact comparisons.
        std::filesystem::remove(log_path_);
        digi_tnclogfile = log_path_.string();
    }
    void TearDown() override {
        MacIfTest::TearDown();
        // Tests that log nothing leave no file; removing a missing file just returns false.
        std::filesystem::remove(log_path_);
    }
    // Queues the frame on the memory radio port; nothing is decoded until get_uidata() or
    // init_mac() picks it up. Ports count from 0 here.
    void inject(const bytes& frame, int port = 0) { tnc_inject(raw_frame(frame, port)); }
    std::string tnc_log_text() { return read_file(log_path_); }

    std::filesystem::path log_path_;
};

// A received frame is logged with its unused digipeaters too, unlike a locally encoded one that is
// sent, whose log line ends at the used path.
TEST_F(DriverTest, ValidFrameIsLoggedWithItsWholePath) {
    inject(frame_bytes({"APRS", "N0CALL", "WIDE1*", "WIDE2-1"}, UI_TEXT), 1);
    uidata_t record{};
    EXPECT_EQ(get_uidata(&record), 1);
    EXPECT_EQ(record.port, 1);
    EXPECT_EQ(console(), "");  // the main loop shows valid frames itself
    EXPECT_EQ(tnc_log_text(), "N0CALL>APRS,WIDE1*,WIDE2-1:hi\n");
}

// get_uidata() turns the decoder's -1 into 2 and its -2 into 3. Both kinds are displayed with the
// reason, and neither reaches the log.
TEST_F(DriverTest, RefusedFramesAreShownReportedAndNotLogged) {
    struct row {
        const char* legend;
        bytes frame;
        int16_t kenwood_mode;
        int result;
        const char* report;  // after the frame display, when it is shown
    };
    const row rows[] = {
        {"PID 0x08", frame_bytes({"APRS", "N0CALL"}, {CTRL_UI, 0x08, 'x'}), 0, 2,
         "Not an AX.25, IP, ARP or NETROM packet (PID=8), not handled\r\n"},
        {"I frame in Kenwood mode", frame_bytes({"APRS", "N0CALL"}, {0x00, 0xF0, 'x'}), 1, 2,
         "Kenwood mode: only normal AX.25 UI packets\r\n"},
        {"invalid originator", frame_bytes({"APRS", "n0call"}, UI_TEXT), 0, 3,
         "Invalid Originator call in received packet\r\n"},
    };
    for (const row& r : rows) {
        digi_kenwood_mode = r.kenwood_mode;
        inject(r.frame);
        uidata_t record{};
        EXPECT_EQ(get_uidata(&record), r.result) << r.legend;
        std::string text = console();
        // The display counts ports from 1, so the frame injected on port 0 shows as "from:1".
        // Searching for pieces leaves the rest of the display free to change.
        EXPECT_NE(text.find("from:1 "), std::string::npos) << r.legend << ": " << text;
        EXPECT_NE(text.find(r.report), std::string::npos) << r.legend << ": " << text;
    }
    EXPECT_EQ(tnc_log_text(), "");
}

// The caller reuses one record for all frames. A frame refused for a bad call must still get its
// own distance before it is displayed, or the note about a local station would follow the previous
// frame.
TEST_F(DriverTest, RejectedFrameShowsItsOwnDistanceNotThePreviousOne) {
    struct row {
        const char* legend;
        bytes before;  // a valid frame decoded into the same record first
        bytes rejected;
        bool local_note;
    };
    const row rows[] = {
        {"heard through a digipeater after a direct frame",
         frame_bytes({"APRS", "N0CALL"}, UI_TEXT),
         frame_bytes({"APRS", "n0call", "WIDE1*", "WIDE2-1"}, UI_TEXT), false},
        {"heard directly after a repeated frame",
         frame_bytes({"APRS", "N0CALL", "WIDE1*"}, UI_TEXT),
         frame_bytes({"APRS", "n0call"}, UI_TEXT), true},
    };
    for (const row& r : rows) {
        // One record serves both calls on purpose; a fresh one for the second would hide a
        // leftover distance.
        uidata_t record{};
        inject(r.before);
        ASSERT_EQ(get_uidata(&record), 1) << r.legend;
        inject(r.rejected);
        EXPECT_EQ(get_uidata(&record), 3) << r.legend;
        // The valid frame prints nothing, so this text belongs to the rejected frame alone.
        std::string text = console();
        EXPECT_EQ(text.find("This is a local station") != std::string::npos, r.local_note)
            << r.legend << ": " << text;
    }
}

// A frame without usable structure gives 3 like one with a bad call, but there is nothing to
// display. The exact comparison proves that only the decoder's report was printed.
TEST_F(DriverTest, UnusableFrameIsRejectedWithoutDisplayOrLog) {
    inject(first(frame_bytes({"APRS", "N0CALL"}, UI_TEXT), 14));
    uidata_t record{};
    EXPECT_EQ(get_uidata(&record), 3);
    EXPECT_EQ(console(), "Short packet (< 15 bytes)\r\n");
    EXPECT_EQ(tnc_log_text(), "");
}

// Frames come out in the order they arrived, one for each call, and 0 says that none is waiting.
TEST_F(DriverTest, OneFramePerCall) {
    uidata_t record{};
    EXPECT_EQ(get_uidata(&record), 0);
    inject(frame_bytes({"APRS", "FIRST"}, UI_TEXT));
    inject(frame_bytes({"APRS", "SECOND"}, UI_TEXT));
    EXPECT_EQ(get_uidata(&record), 1);
    EXPECT_STREQ(record.originator, "FIRST");
    EXPECT_EQ(get_uidata(&record), 1);
    EXPECT_STREQ(record.originator, "SECOND");
    EXPECT_EQ(get_uidata(&record), 0);
}

TEST_F(DriverTest, FramesWaitingAtStartAreDrained) {
    inject(frame_bytes({"APRS", "EARLY"}, UI_TEXT));
    // A second frame makes sure that init_mac() empties the queue and does not take just one.
    inject(frame_bytes({"APRS", "EARLY"}, UI_TEXT));
    EXPECT_EQ(init_mac(), 1);
    EXPECT_EQ(mac_ports(), MAX_PORTS);
    uidata_t record{};
    EXPECT_EQ(get_uidata(&record), 0);
    EXPECT_EQ(console(), "");
    EXPECT_EQ(tnc_log_text(), "");
}

TEST_F(DriverTest, NoDeclaredPortMeansNoDriver) {
    // Takes away the ports declared by the fixture, so init_mac() finds none.
    tnc_reset();
    // This message goes to standard error and not to the console buffer, so the capture has to
    // start before init_mac() runs.
    testing::internal::CaptureStderr();
    EXPECT_EQ(init_mac(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tnc: no radio port declared (add a \"tnc:\" line)\n");
    EXPECT_EQ(mac_ports(), 0);
}

TEST_F(DriverTest, PttMaskRefusesOnePort) {
    // Each bit enables one port, counted from 0. 0xFFFD has only bit 1 clear, which is port 1 here
    // and "port 2" in the message. The cast is needed because the value does not fit a positive
    // int16_t.
    digi_ptt_data = static_cast<int16_t>(0xFFFD);
    for (int port = 0; port < 3; ++port) {
        uidata_t record = parsed("N0DIG>APKORV:hello");
        record.port = static_cast<int16_t>(port);
        put_uidata(&record);
    }
    EXPECT_EQ(console(),
              "PTT: transmission for port 2 is disabled; frame transmission ignored\r\n");
    auto& sent = tnc_memory_sent();
    // The refused frame is missing from the log as well as from the air, so both show two entries.
    // ASSERT stops the test before the indexing below if the count is wrong.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].port, 0);
    EXPECT_EQ(sent[1].port, 2);
    EXPECT_EQ(tnc_log_text(), "N0DIG>APKORV:hello\nN0DIG>APKORV:hello\n");
}

TEST_F(DriverTest, SentFrameIsLoggedAndEncodedAsItGoesOnTheAir) {
    uidata_t record = parsed("N0CALL>APRS,N0DIG*,WIDE2-1:hi");
    record.port = 4;
    // Local distance drops the unused WIDE2-1 from the log line and from the frame alike.
    record.distance = LOCAL;
    put_uidata(&record);
    EXPECT_EQ(tnc_log_text(), "N0CALL>APRS,N0DIG*:hi\n");
    auto& sent = tnc_memory_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, 4);
    uidata_t decoded{};
    // Decoding the sent frame checks the real octets: the address must end at N0DIG, or the text
    // would not match.
    ASSERT_EQ(frame2uidata(&sent[0], &decoded), 1);
    EXPECT_EQ(monitor(decoded), "N0CALL>APRS,N0DIG*:hi");
}

}  // namespace
}  // namespace korvante

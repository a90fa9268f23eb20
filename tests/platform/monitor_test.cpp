// Frames in monitor form, as replay files hold them.
#include "platform/monitor.h"

#include <gtest/gtest.h>

#include <string>

namespace korvante {
namespace {

uidata_t parse(const std::string& line, int port = 0) {
    uidata_t record{};
    std::string error;
    // A refused line fails the test with the parser's own reason but does not stop it; the caller
    // then goes on with whatever is in the record.
    EXPECT_EQ(monitor_to_uidata(line, port, &record, &error), 1) << line << ": " << error;
    return record;
}

std::string info(const uidata_t& record) {
    // Built from the size, not up to a terminator, since the information may hold NUL bytes.
    return std::string(record.data, record.size);
}

TEST(Monitor, ParsedRecordIsAUiFrameWithThePathAsHeard) {
    // The star sits on the second entry only. It must not end up in the stored call, and it marks
    // the entry before it as repeated too.
    uidata_t record = parse("N0CALL-7>APRS,RELAY,WIDE1-1*,WIDE2-2:>status", 3);
    EXPECT_EQ(record.port, 3);
    EXPECT_EQ(record.primitive, CTRL_UI);
    EXPECT_EQ(record.pid, PID_NO_L3);
    EXPECT_EQ(record.distance, REMOTE);
    EXPECT_STREQ(record.originator, "N0CALL-7");
    EXPECT_STREQ(record.destination, "APRS");
    ASSERT_EQ(record.ndigi, 3);
    EXPECT_STREQ(record.digipeater[0], "RELAY");
    EXPECT_STREQ(record.digipeater[1], "WIDE1-1");
    EXPECT_STREQ(record.digipeater[2], "WIDE2-2");
    // Everything up to the starred entry has been repeated.
    EXPECT_EQ(record.digi_flags[0], FLAGS_USED);
    EXPECT_EQ(record.digi_flags[1], FLAGS_USED);
    EXPECT_EQ(record.digi_flags[2], FLAGS_UNUSED);
    EXPECT_EQ(info(record), ">status");
}

TEST(Monitor, EscapesInTheInformation) {
    struct row {
        const char* line;
        std::string info;
    };
    const row rows[] = {
        {"A>B:<0x41><0x0d><0xFF>", std::string("A\r\xFF")},
        {"A>B:<0x00>", std::string(1, '\0')},
        {"A>B:<0xZZ>", "<0xZZ>"},
        {"A>B:<0x4", "<0x4"},
        {"A>B:<0x41", "<0x41"},
        {"A>B:a:b>c", "a:b>c"},
    };
    // An escape is "<0x", two hex digits and ">". Whatever falls short of that stays as plain
    // text. The information starts after the first colon, so later colons and ">" belong to it.
    for (const row& r : rows) EXPECT_EQ(info(parse(r.line)), r.info) << r.line;
}

TEST(Monitor, MalformedLines) {
    struct row {
        const char* line;
        // The message expected, or nullptr for a line that must be accepted; those rows guard the
        // edge next to a refusal, such as SSID 15 beside 16.
        const char* error;
    };
    const row rows[] = {
        {"no separators", "expected SRC>DST[,PATH]:info"},
        {"A:B>C", "expected SRC>DST[,PATH]:info"},
        {"A>B", "expected SRC>DST[,PATH]:info"},
        {">APRS:x", "bad call \"\""},
        {"N0CALL-15X>APRS:x", "bad call \"N0CALL-15X\""},
        // Four bits would make these N0CALL, APRS-15 and WIDE2-3 on the air.
        {"N0CALL-16>APRS:x", "SSID of call \"N0CALL-16\" out of range (0-15)"},
        {"N0CALL>APRS-31:x", "SSID of call \"APRS-31\" out of range (0-15)"},
        {"N0CALL>APRS,WIDE1*,WIDE2-99:x", "SSID of call \"WIDE2-99\" out of range (0-15)"},
        {"AB-015>APRS:x", "SSID of call \"AB-015\" out of range (0-15)"},
        {"N0CALL-15>APRS,WIDE2-2:x", nullptr},
        {"A>B,,C:x", "bad call \"\""},
        {"A>B,C1,C2,C3,C4,C5,C6,C7,C8,C9:x", "more than 8 digipeaters"},
        {"A>B:", nullptr},
    };
    // The text is compared in full, so it also proves which call was blamed: "A>B,,C:x" fails on
    // the empty entry between the commas.
    for (const row& r : rows) {
        uidata_t record{};
        std::string error;
        int result = monitor_to_uidata(r.line, 0, &record, &error);
        if (r.error == nullptr) {
            EXPECT_EQ(result, 1) << r.line;
        } else {
            EXPECT_EQ(result, 0) << r.line;
            EXPECT_EQ(error, r.error) << r.line;
        }
    }
    uidata_t record{};
    std::string error;
    // 256 bytes fit, 257 are refused rather than cut short.
    EXPECT_EQ(monitor_to_uidata("A>B:" + std::string(256, 'x'), 0, &record, &error), 1);
    EXPECT_EQ(monitor_to_uidata("A>B:" + std::string(257, 'x'), 0, &record, &error), 0);
    EXPECT_EQ(error, "information field longer than 256 bytes");
    EXPECT_EQ(monitor_to_uidata("A>B:" + std::string(257, 'x'), 0, &record),
              0);  // no error text wanted
}

TEST(Monitor, WrittenFormAndLocalDistance) {
    uidata_t record = parse("N0CALL>APRS,N0DIG*,WIDE2-1,WIDE3-3:text");
    EXPECT_EQ(uidata_to_monitor(&record, REMOTE), "N0CALL>APRS,N0DIG*,WIDE2-1,WIDE3-3:text");
    // LOCAL ends the path at the last entry already repeated. With none repeated, as in the next
    // record, the whole path falls away.
    EXPECT_EQ(uidata_to_monitor(&record, LOCAL), "N0CALL>APRS,N0DIG*:text");
    record = parse("N0CALL>APRS,WIDE2-1:text");
    EXPECT_EQ(uidata_to_monitor(&record, LOCAL), "N0CALL>APRS:text");
    // Several stars as some captures write them: the last one counts.
    record = parse("N0CALL>APRS,A*,B*,C:x");
    EXPECT_EQ(uidata_to_monitor(&record, REMOTE), "N0CALL>APRS,A,B*,C:x");
}

TEST(Monitor, EveryInformationByteSurvivesWritingAndReading) {
    uidata_t record = parse("N0CALL>APRS:");
    // Set in the record directly, so the bytes reach the writer without passing through the parser
    // first.
    for (int i = 0; i < 256; ++i) record.data[i] = static_cast<char>(i);
    record.size = 256;
    std::string text = uidata_to_monitor(&record, REMOTE);
    // The length 3 makes the NUL part of the search set. None of the three may appear raw, as the
    // written frame has to stay one line of text.
    EXPECT_EQ(text.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
    EXPECT_EQ(info(parse(text)), info(record));
}

TEST(Monitor, TextThatLooksLikeAnEscapeSurvives) {
    uidata_t record = parse("N0CALL>APRS:");
    const std::string literal = "see <0x41> and <0xZZ> and <0x4";
    // copy() adds no terminator; the size set next is what bounds the text.
    literal.copy(record.data, literal.size());
    record.size = static_cast<int16_t>(literal.size());
    std::string text = uidata_to_monitor(&record, REMOTE);
    // Only "<0x41>" would be read as an escape, so only its "<" is written as <0x3C>. Reading
    // turns that back into "<" and takes the following "0x41>" as plain text. The other two cannot
    // be decoded and need no change.
    EXPECT_EQ(text, "N0CALL>APRS:see <0x3C>0x41> and <0xZZ> and <0x4");
    EXPECT_EQ(info(parse(text)), literal);
}

}  // namespace
}  // namespace korvante

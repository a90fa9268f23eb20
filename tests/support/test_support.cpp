/*
 * Gives each test a station with a fixed clock, in-memory ports and its console output kept in a
 * string, and builds the frames that tests feed to it. Frames in monitor form are encoded and
 * decoded again, so tests work with what the decoder yields, while other helpers build raw or
 * deliberately malformed data.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/main.h"
#include "config/read_ini.h"
#include "core/genlib.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "core/timer.h"
#include "digi/call.h"
#include "digi/digipeat.h"
#include "digi/keep.h"
#include "digi/preempt.h"
#include "output/output.h"
#include "platform/monitor.h"
#include "platform/tnc.h"

namespace korvante::test {

// 2026-12-20 10:00:00 UTC: a fixed start for every test.
constexpr std::time_t TEST_START = 1797760800;

// Ports and calls are set after station_reset(), which would otherwise clear them. The sink comes
// last, so console() starts empty.
void KorvanteTest::SetUp() {
    setenv("TZ", "UTC", 1);
    tzset();
    set_fake_time(TEST_START);
    station_reset();
    tnc_use_memory_ports(MAX_PORTS);
    std::strcpy(digi_digi_call, "N0DIG");
    std::strcpy(digi_digi_dest, "APKORV");
    set_console_sink([this](std::string_view text) { console_text_.append(text); });
}

void KorvanteTest::TearDown() {
    // The sink holds a pointer to this fixture, which is destroyed after the test, so it must go
    // first.
    set_console_sink(nullptr);
    output_close();
    tnc_reset();
    clear_fake_time();
}

std::string KorvanteTest::console() {
    std::string text;
    text.swap(console_text_);
    return text;
}

void KorvanteTest::ini(const std::string& line, int line_number) {
    // Error messages quote this number.
    linecount = line_number;
    process_ini_line(line.c_str());
}

uidata_t heard(const std::string& text, int port) {
    uidata_t record{};
    std::string error;
    // A failure here is recorded but does not stop the test.
    EXPECT_EQ(monitor_to_uidata(text, port, &record, &error), 1) << text << ": " << error;
    frame_t frame{};
    uidata2frame(&record, &frame);
    uidata_t decoded{};
    EXPECT_EQ(frame2uidata(&frame, &decoded), 1) << text;
    return decoded;
}

std::string monitor(const uidata_t& frame, distance_t distance) {
    return uidata_to_monitor(&frame, distance);
}

uidata_t broken_record() {
    uidata_t frame{};
    std::memset(frame.originator, 'O', sizeof frame.originator);
    std::memset(frame.destination, 'D', sizeof frame.destination);
    std::memset(frame.digipeater, 'P', sizeof frame.digipeater);
    std::memset(frame.digi_flags, FLAGS_USED, sizeof frame.digi_flags);
    std::memset(frame.data, 'x', sizeof frame.data);
    frame.primitive = CTRL_UI;
    frame.pid = PID_NO_L3;
    frame.dest_flags = FLAGS_USED;
    frame.ndigi = 999;
    frame.size = 30000;
    return frame;
}

frame_t raw_frame(const std::vector<uint8_t>& bytes, int port) {
    frame_t frame{};
    frame.port = static_cast<int8_t>(port);
    size_t len = std::min(bytes.size(), sizeof frame.frame);
    frame.len = static_cast<int16_t>(len);
    // An empty vector may have a null data(), which memcpy must not get.
    if (len > 0) std::memcpy(frame.frame, bytes.data(), len);
    return frame;
}

// Characters are shifted left one bit and padded with spaces to six. "N0CALL-1" with flags 0x60
// and last set ends in 0x60 | 0x02 | 0x01 = 0x63.
std::vector<uint8_t> address(const std::string& call, uint8_t flags, bool last) {
    std::string base = call.substr(0, call.find('-'));
    int ssid = call.find('-') == std::string::npos ? 0 : std::stoi(call.substr(call.find('-') + 1));
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 6; ++i)
        bytes.push_back(
            static_cast<uint8_t>((i < static_cast<int>(base.size()) ? base[i] : ' ') << 1));
    bytes.push_back(static_cast<uint8_t>(flags | (ssid << 1) | (last ? 1 : 0)));
    return bytes;
}

}  // namespace korvante::test

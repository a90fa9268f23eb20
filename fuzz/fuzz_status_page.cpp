// Random bytes as a frame heard by a station with a position and a status
// page: the frame goes through the decoder, the counters and the heard list,
// and the same bytes are forced into a heard-list call field the decoder
// would never yield. Then both documents are built. Whatever was heard, the
// page and the JSON must stay plain printable ASCII (line ends aside), and
// an escaped text must hold no character that could end an HTML attribute
// or element, or a JSON string.
//
// Input: first byte = receiving port (modulo the port count), the rest =
// the AX.25 frame (address field, control, PID, information).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/main.h"
#include "config/read_ini.h"
#include "core/ini_line.h"
#include "core/mac_if.h"
#include "core/settings.h"
#include "core/timer.h"
#include "driver/traffic.h"
#include "output/output.h"
#include "platform/tnc.h"
#include "station/mheard.h"
#include "status/page.h"

namespace {

using namespace korvante;

constexpr int FUZZ_PORTS = 3;
constexpr std::time_t FUZZ_START = 1797760800;  // 2026-12-20 10:00:00 UTC

const char* const SETUP[] = {
    "digi_pos: 5230.00N 00500.00E", "dx_level: all 0-20000 24",      "dx_times: 1,24,all",
    "size_heard_list: 40",          "dx_portname: 2 <b>\"two\"</b>",
};

void discard(std::string_view) {}

void set_up_once() {
    set_fake_time(FUZZ_START);
    station_reset();
    tnc_use_memory_ports(FUZZ_PORTS);
    set_console_sink(discard);
    std::strcpy(digi_digi_call, "N0DIG");
    std::strcpy(digi_digi_dest, "APKORV");
    for (const char* line : SETUP) {
        ++linecount;
        process_ini_line(line);
    }
}

void require(bool holds) {
    if (!holds) std::abort();
}

void require_printable(const std::string& text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        require(c == '\n' || (byte >= 0x20 && byte < 0x7F));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (set_up_once(), true);
    (void)ready;
    if (size == 0) return 0;

    frame_t frame{};
    frame.port = static_cast<int8_t>(data[0] % FUZZ_PORTS);
    const size_t len = std::min(size - 1, static_cast<size_t>(FRAME_SIZE));
    std::memcpy(frame.frame, data + 1, len);
    frame.len = static_cast<int16_t>(len);

    uidata_t received{};
    if (frame2uidata(&frame, &received) == 1) {
        traffic_heard(&received);
        do_mheard(&received);
        // The same record under a call field full of the input's bytes.
        std::memcpy(received.originator, data + 1, std::min(len, sizeof received.originator));
        received.originator[CALL_SIZE - 1] = '\0';
        do_mheard(&received);
    }

    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string html = html_escape(raw);
    require(html.find_first_of("<>\"'") == std::string::npos);
    require_printable(html);
    const std::string json = json_escape(raw);
    require_printable(json);
    // Every quote is escaped, and a backslash only ever starts an escape.
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '"') std::abort();
        if (json[i] == '\\') {
            require(i + 1 < json.size());
            const char next = json[i + 1];
            require(next == '"' || next == '\\' || next == 'u');
            i += next == 'u' ? 5 : 1;
        }
    }

    require_printable(status_html());
    require_printable(status_json());
    advance_fake_time(60);  // windows and ages move on
    return 0;
}

// Random bytes as a received raw frame through the decoder and, when it
// yields a frame to process, the digipeat engine with a fixed rule set that
// exercises every rule kind, operation, preempt, the call lists and the rate
// limits.
//
// Input: first byte = receiving port (modulo the port count), the rest =
// the AX.25 frame (address field, control, PID, information).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "app/main.h"
#include "config/read_ini.h"
#include "core/ini_line.h"
#include "core/mac_if.h"
#include "core/settings.h"
#include "core/timer.h"
#include "digi/call.h"
#include "digi/digipeat.h"
#include "digi/keep.h"
#include "digi/preempt.h"
#include "output/output.h"
#include "platform/tnc.h"

namespace {

using namespace korvante;

constexpr int FUZZ_PORTS = 4;
constexpr std::time_t FUZZ_START = 1797760800;  // 2026-12-20 10:00:00 UTC

const char* const RULES[] = {
    "digipeat: all WIDE1-1 all swap DIGI_CALL",
    "digipeat: 1,2 WIDE2-2 allbut swap DIGI_CALL,WIDE2-1",
    "digipeat: all WIDE2-1 1 hijack DIGI_CALL",
    "digipeat: 1 TRACE* 2 add8 DIGI_CALL X1 X2 X3 X4 X5 X6 X7 X8",
    "digipeat: 2 DIGI_CALL 1,3 shift2 DIGI_DEST,X1",
    "digipeat: 3 RELAY 3 replace0 A1,A2,A3,A4,A5,A6,A7,A8",
    "digifirst: all W* 4 new3 N1,N2",
    "diginext: all *-? 2 keep8",
    "digiend: all * allbut add X9",
    "digiend: 4 N0DIG 1 erase",
    "digito: all *-3 1,2 2 add DIGI_CALL",
    "digito: all AP* 3 0",
    "digissid: all APRS-? 1 15 swap DIGI_CALL",
    "local: 2",
    "preempt: all DIGI_CALL",
    "preempt: 1,3 WIDE3* MYALIAS",
    "preempt_keep: WIDE*,RELAY",
    "preempt_never_keep: WIDE3-3",
    "via_block: TCPIP*,N2ABC",
    "block: N1BAD*",
    "allow_to: 4 AP*",
    "allow_from: 3 N*",
    "ssid_ignore_prefix: {}",
    "data_prefix: T",
    "rate_limit: 2 30",
    "port_rate_limit: 50 60 1,3",
};

void discard(std::string_view) {}

void set_up_once() {
    set_fake_time(FUZZ_START);
    station_reset();
    tnc_use_memory_ports(FUZZ_PORTS);
    set_console_sink(discard);
    set_verbose();
    std::strcpy(digi_digi_call, "N0DIG");
    std::strcpy(digi_digi_dest, "APKORV");
    for (const char* line : RULES) {
        ++linecount;
        process_ini_line(line);
    }
    swap_digicall_digidest_digi();
    swap_digicall_digidest_preempt();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (set_up_once(), true);
    (void)ready;
    if (size == 0) return 0;

    frame_t frame{};
    frame.port = static_cast<int8_t>(data[0] % FUZZ_PORTS);
    size_t len = std::min(size - 1, static_cast<size_t>(FRAME_SIZE));
    std::memcpy(frame.frame, data + 1, len);
    frame.len = static_cast<int16_t>(len);

    uidata_t received{};
    if (frame2uidata(&frame, &received) == 1) do_digipeat(&received);
    tnc_memory_sent().clear();
    advance_fake_time(1);  // remembered items expire as time goes on
    return 0;
}

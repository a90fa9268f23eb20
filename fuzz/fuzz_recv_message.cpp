// Arbitrary information fields through recv_message, answered from a fixed
// message file, then the queue serviced as time goes on.
//
// Input: first byte = how the frame came: bits 0-1 the port (of 4), bit 2
// heard straight (LOCAL), bits 3-5 the originator (of 8, the own call and
// an owner among them), bits 6-7 how many of three digipeaters were
// passed; the rest = the information field (PID F0, UI), cut at 256 bytes.
//
// The message file holds no host command and no reply file, and exit is
// not enabled: nothing the input asks can leave the process or touch the
// host. Nothing may crash, hang, read past a buffer or let the queue grow
// without bound.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/main.h"
#include "config/read_ini.h"
#include "core/ini_line.h"
#include "core/mac_if.h"
#include "core/settings.h"
#include "core/timer.h"
#include "message/message.h"
#include "output/output.h"
#include "platform/tnc.h"

namespace {

using namespace korvante;

constexpr int FUZZ_PORTS = 4;
constexpr std::time_t FUZZ_START = 1797760800;  // 2026-12-20 10:00:00 UTC
constexpr long SECONDS_PER_INPUT = 30;          // the queue drains as inputs go by
constexpr size_t QUEUE_BOUND = 4096;            // far above what 100 ids and short acks allow

const char* const ORIGINATORS[] = {"N1ABC", "N0DIG",    "N0OWN", "N2DEF-15",
                                   "N1BAD", "KEYBOARD", "A",     "N9ZZZ-1"};

const char* const MESSAGE_FILE =
    "# answers of every kind but commands and reply files\n"
    "?help|?h*\n"
    "Ask: date, mh <port>, dx <call>\n"
    "Second line for %q from %x\n"
    "?bln\n"
    ":BLN1     :bulletin\n"
    ":n1abc    :to another station\n"
    "?obj*\n"
    ";OBJECT   *111111z5230.50N/00455.00E>\n"
    ")ITEM!5230.50N/00455.00E>\n"
    "?esc*\n"
    "\\!not a command\n"
    "?\n"
    "Default answer, %d here since %b\n";

const char* const CONFIGURATION[] = {
    "digi_owner: N0OWN", "msg_block: N1BAD",
    "max_msg_hops: 2",   "message_path: 1 WIDE1-1,WIDE2-1",
    "message_path: 1,2", "message_path: 3 A,B,C,D,E,F,G,H",
};

std::string write_message_file() {
    const char* folder = std::getenv("TMPDIR");
    std::string name =
        std::string(folder && *folder ? folder : "/tmp") + "/korvante_fuzz_recv_message_XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) return "";
    const size_t len = std::strlen(MESSAGE_FILE);
    const bool written = write(fd, MESSAGE_FILE, len) == static_cast<ssize_t>(len);
    close(fd);
    if (!written) return "";
    static std::string removed;
    removed = name;
    std::atexit([] { unlink(removed.c_str()); });
    return name;
}

void set_up_once() {
    set_fake_time(FUZZ_START);
    station_reset();
    tnc_use_memory_ports(FUZZ_PORTS);
    set_console_sink([](std::string_view) {});
    set_verbose();
    set_display_activity();
    std::strcpy(digi_digi_call, "N0DIG");
    std::strcpy(digi_digi_dest, "APKORV");
    for (const char* line : CONFIGURATION) {
        ++linecount;
        process_ini_line(line);
    }
    digi_message_file = write_message_file();
    // Exit is not enabled; should anything still ask to stop, stay.
    set_message_stop_handler([](int) {});
    init_message();
}

size_t queue_length() {
    size_t n = 0;
    for (const message_t* entry = msg_list_p(); entry; entry = entry->next.get()) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (set_up_once(), true);
    (void)ready;
    if (size == 0) return 0;

    const uint8_t how = data[0];
    uidata_t frame{};
    frame.port = static_cast<int16_t>(how & 0x03);
    frame.distance = (how & 0x04) ? LOCAL : REMOTE;
    frame.primitive = CTRL_UI;
    frame.pid = PID_NO_L3;
    std::strcpy(frame.originator, ORIGINATORS[(how >> 3) & 0x07]);
    frame.orig_flags = FLAGS_USED;
    std::strcpy(frame.destination, "APRS");
    frame.dest_flags = FLAGS_UNUSED;
    const int passed = how >> 6;
    frame.ndigi = 3;
    for (int i = 0; i < frame.ndigi; ++i) {
        std::snprintf(frame.digipeater[i], CALL_SIZE, "DIGI%d", i + 1);
        frame.digi_flags[i] = i < passed ? FLAGS_USED : FLAGS_UNUSED;
    }
    const size_t len = std::min(size - 1, static_cast<size_t>(MAX_DATA));
    std::memcpy(frame.data, data + 1, len);
    frame.size = static_cast<int16_t>(len);

    const uidata_t before = frame;
    recv_message(&frame);
    if (std::memcmp(&before, &frame, sizeof frame) != 0) std::abort();  // handed back changed

    do_messages();
    advance_fake_time(SECONDS_PER_INPUT);
    do_messages();
    tnc_memory_sent().clear();
    if (queue_length() > QUEUE_BOUND) std::abort();
    return 0;
}

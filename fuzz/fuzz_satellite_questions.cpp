// Arbitrary satellite questions through the reply dispatcher, over a fixed
// database of real element sets, with the schedule and the queue serviced
// as time goes on.
//
// Input: first byte = the question: bits 0-1 the command ("sat ", "trk ",
// "sats", "utle" from a stranger), bits 2-3 the port (of 4), bits 4-7 the
// minutes the clock moves on afterwards; the rest = the text after the
// command word (lower-cased as message handling does, cut at 67 bytes).
//
// Nothing may crash, hang or read past a buffer; every object queued stays
// within its 78 characters of printable text and ends in CR, and the
// schedule never holds more than one entry per satellite, port and kind.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/main.h"
#include "config/read_ini.h"
#include "core/genlib.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "core/timer.h"
#include "message/message.h"
#include "message/reply.h"
#include "output/output.h"
#include "platform/tnc.h"
#include "sat/predict.h"
#include "sat/sat.h"

namespace {

using namespace korvante;

constexpr int FUZZ_PORTS = 4;
constexpr std::time_t FUZZ_START = 1525694400;  // 2018-05-07 12:00:00 UTC, near the epochs
constexpr size_t TEXT_MAX = 67;                 // a message's text
constexpr size_t SCHEDULE_BOUND = MAX_SATS * FUZZ_PORTS * 2;
constexpr size_t QUEUE_BOUND = 4096;

const char* const COMMANDS[] = {"sat ", "trk ", "sats", "utle"};

const char* const DATABASE =
    "AO-7                    AO07 432.150 145.950 B\n"
    "1 07530U 74089B   18126.90857181 -.00000043  00000-0  11708-4 0  9999\n"
    "2 07530 101.6842  94.8539 0012518  56.0919 329.7963 12.53632314989425\n"
    "FO-29                   FO29 145.950 435.850 JA\n"
    "1 24278U 96046B   18126.59823651 -.00000016  00000-0  20909-4 0  9997\n"
    "2 24278  98.5209 331.0799 0349688 218.7046 138.8562 13.53083313 72615\n"
    "ISS                     ISS_ 145.825 145.825 PK\n"
    "1 25544U 98067A   18127.24689882  .00002428  00000-0  43776-4 0  9993\n"
    "2 25544  51.6430 222.8005 0003344  51.5857 349.3042 15.54216007112151\n"
    "HST                     HST_ 000.000 000.000\n"
    "1 20580U 90037B   18126.91559322  .00000554  00000-0  23011-4 0  9993\n"
    "2 20580  28.4705  27.9326 0002831  59.6722  37.0310 15.09030287339146\n";

std::string write_database() {
    const char* folder = std::getenv("TMPDIR");
    std::string name =
        std::string(folder && *folder ? folder : "/tmp") + "/korvante_fuzz_sat_XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) return "";
    const size_t len = std::strlen(DATABASE);
    const bool written = write(fd, DATABASE, len) == static_cast<ssize_t>(len);
    close(fd);
    if (!written) return "";
    static std::string removed;
    removed = name;
    std::atexit([] { unlink(removed.c_str()); });
    return name;
}

void set_up_once() {
    setenv("TZ", "UTC", 1);
    set_fake_time(FUZZ_START);
    station_reset();
    tnc_use_memory_ports(FUZZ_PORTS);
    set_console_sink([](std::string_view) {});
    set_verbose();
    set_display_activity();
    std::strcpy(digi_digi_call, "N0DIG");
    std::strcpy(digi_digi_dest, "APKORV");
    for (const char* line : {"digi_pos: 5230.00N 00500.00E", "message_path: 1,2,3,4"}) {
        ++linecount;
        process_ini_line(line);
    }
    digi_sat_file = write_database();
    digi_sat_active = 1;
    if (sat_init() != SAT_INIT_OK) std::abort();
    init_message();
    init_satobject_list();
}

size_t schedule_length() {
    size_t n = 0;
    for (const satobject_t* entry = satobject_list_p(); entry; entry = entry->next.get()) ++n;
    return n;
}

void check_queue() {
    size_t n = 0;
    for (const message_t* entry = msg_list_p(); entry; entry = entry->next.get(), ++n) {
        if (entry->message[0] != ';') continue;
        const size_t len = strnlen(entry->message, MESSAGE_SIZE);
        if (len == 0 || len > SAT_OBJECT_MAX + 1 || entry->message[len - 1] != '\r') std::abort();
        for (size_t i = 0; i + 1 < len; ++i)
            if (entry->message[i] < ' ' || entry->message[i] > '~') std::abort();
    }
    if (n > QUEUE_BOUND) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (set_up_once(), true);
    (void)ready;
    if (size == 0) return 0;

    const uint8_t how = data[0];
    std::string question = COMMANDS[how & 0x03];
    const size_t len = std::min(size - 1, TEXT_MAX);
    for (size_t i = 0; i < len; ++i) question += ascii_lower(static_cast<char>(data[1 + i]));
    while (!question.empty() && question.back() == ' ') question.pop_back();

    uidata_t frame{};
    frame.port = static_cast<int16_t>((how >> 2) & 0x03);
    frame.primitive = CTRL_UI;
    frame.pid = PID_NO_L3;
    std::strcpy(frame.originator, "N1ABC");
    std::strcpy(frame.destination, "APRS");
    send_autoreply(question.c_str(), &frame);

    do_satellite();
    check_queue();
    advance_fake_time(static_cast<long>(how >> 4) * 60 + 10);
    do_satellite();
    do_messages();
    check_queue();
    if (schedule_length() > SCHEDULE_BOUND) std::abort();
    // The queue is emptied now and then, as acknowledgements would.
    if (how & 0x80) init_message();
    tnc_memory_sent().clear();
    return 0;
}

// Arbitrary bytes from a serial device through the sentence assembler. The
// input is a types line (up to the first LF, as a job's second line), then
// the bytes the device prints. They are taken one at a time as the job's
// passes take them; afterwards every kept sentence is sent once on a
// memory port. Nothing may crash or touch memory outside the job's
// buffers (the sanitizers watch), a kept sentence must be a NUL-terminated
// text of at most 255 characters that begins with its type and holds no
// line end, and every frame sent must carry it and a CR.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/main.h"
#include "core/mac_if.h"
#include "core/settings.h"
#include "output/output.h"
#include "platform/tnc.h"
#include "serial/serial.h"

namespace {

using namespace korvante;

constexpr std::string_view TYPE_DELIMITERS = " \t\r";
constexpr size_t TYPES_MAX = 8;

void reset_state() {
    static const bool once = [] {
        set_console_sink([](std::string_view) {});
        return true;
    }();
    (void)once;
    station_reset();
    tnc_use_memory_ports(1);
    std::strcpy(digi_digi_call, "N0DIG");
    std::strcpy(digi_digi_dest, "APKORV");
    digi_kenwood_mode = KENWOOD_OFF;
}

void check(bool condition) {
    if (!condition) std::abort();
}

// The job's watch list from the types line: each type as a job takes it,
// an empty line watching everything.
void watch(digi_serial_t& job, std::string_view line) {
    size_t count = 0;
    while (count < TYPES_MAX) {
        const size_t start = line.find_first_not_of(TYPE_DELIMITERS);
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const size_t end = std::min(line.find_first_of(TYPE_DELIMITERS), line.size());
        std::string_view type = line.substr(0, end);
        line.remove_prefix(end);
        if (type.size() > static_cast<size_t>(SERIAL_TYPE)) continue;
        digi_serialtext_t entry{};
        std::memcpy(entry.type, type.data(), type.size());
        job.serialtext_p.push_front(entry);
        ++count;
    }
    if (count == 0) job.serialtext_p.push_front(digi_serialtext_t{});
}

void check_kept(const digi_serial_t& job) {
    check(job.active_len <= static_cast<size_t>(SERIAL_SENTENCE));
    for (const digi_serialtext_t& entry : job.serialtext_p) {
        const void* end = std::memchr(entry.sentence, '\0', sizeof entry.sentence);
        check(end != nullptr);
        const size_t length = static_cast<const char*>(end) - entry.sentence;
        if (length == 0) continue;
        check(std::strncmp(entry.sentence, entry.type, std::strlen(entry.type)) == 0);
        check(std::strpbrk(entry.sentence, "\r\n") == nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_state();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t lf = input.find('\n');
    digi_serial_t job{};
    job.fd = -1;
    job.interval = 1;
    std::strcpy(job.output, "1");
    watch(job, input.substr(0, lf));
    std::string_view bytes =
        lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);

    for (char c : bytes) {
        if (serial_take(&job, c)) check_kept(job);
    }
    check_kept(job);

    transmit_serial(&job);
    size_t kept = 0;
    for (const digi_serialtext_t& entry : job.serialtext_p) kept += entry.sentence[0] != '\0';
    check(tnc_memory_sent().size() == kept);
    for (const frame_t& frame : tnc_memory_sent()) {
        uidata_t decoded{};
        check(frame2uidata_quiet(&frame, &decoded) == 1);
        check(decoded.size >= 1 && decoded.size <= MAX_DATA);
        check(decoded.data[decoded.size - 1] == '\r');
    }
    return 0;
}

// Arbitrary bytes as configuration lines: every line goes through the reader's
// dispatch and the handlers behind it, then the placeholders are replaced as
// after a real file. Nothing may crash, hang or read past a buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/read_ini.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "digi/call.h"
#include "digi/digipeat.h"
#include "digi/preempt.h"
#include "output/output.h"
#include "platform/tnc.h"

namespace {

using namespace korvante;

constexpr size_t PIECE_MAX = INI_LINE_SIZE - 1;  // the reader's longest line

void reset_state() {
    static const bool once = [] {
        tnc_use_memory_ports(MAX_PORTS);
        set_console_sink([](std::string_view) {});
        return true;
    }();
    (void)once;
    reset_settings();
    call_reset();
    digipeat_reset();
    preempt_reset();
}

void feed_line(const std::string& line) {
    ++linecount;
    process_ini_line(line.c_str());
    // A configured log would make every later report write to disk.
    digi_logfile.clear();
    digi_tnclogfile.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_state();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        do {
            feed_line(std::string(line.substr(0, PIECE_MAX)));
            line.remove_prefix(std::min(line.size(), PIECE_MAX));
        } while (!line.empty());
    }
    swap_digicall_digidest_digi();
    swap_digicall_digidest_preempt();
    return 0;
}

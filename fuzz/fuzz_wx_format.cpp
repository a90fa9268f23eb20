// Arbitrary weather variables and templates. The input is wx_var lines
// (without the keyword), then a NUL, then the output buffer's size (two
// bytes), the number of sampling passes, eight source readings and the
// template. The variables are sampled on the simulated port under a fake
// clock, then the template is expanded into a buffer of exactly that size:
// nothing may crash, and nothing may be read or written outside the
// buffers (the sanitizers watch).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "config/read_ini.h"
#include "core/ini_line.h"
#include "core/timer.h"
#include "output/output.h"
#include "platform/parport.h"
#include "sensor/wx.h"

namespace {

using namespace korvante;

constexpr std::time_t START = 1835440496;  // a leap day, 2028-02-29 12:34:56 UTC
constexpr size_t DEFINITIONS_MAX = 16;
constexpr size_t HEADER = 3 + LPT_SOURCES;  // size (2), passes, readings
constexpr int PASSES_MAX = 250;

void reset_state() {
    static const bool once = [] {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        set_console_sink([](std::string_view) {});
        for (const char* line : {"lpt_device: 1 sim", "lpt_device: 2 sim", "lpt_device: 3 sim"})
            process_ini_line(line);
        return true;
    }();
    (void)once;
    wx_reset();
    parport_reset();
    set_fake_time(START);
}

void define(std::string_view line) {
    std::string text(line);
    text.resize(std::strlen(text.c_str()));
    set_ini_line(text.c_str());
    add_wx_var();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_state();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    std::string_view definitions = input.substr(0, nul);
    std::string_view rest =
        nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    for (size_t n = 0; !definitions.empty() && n < DEFINITIONS_MAX; ++n) {
        const size_t end = definitions.find('\n');
        define(definitions.substr(0, end));
        definitions =
            end == std::string_view::npos ? std::string_view() : definitions.substr(end + 1);
    }

    uint8_t header[HEADER] = {};
    if (!rest.empty()) std::memcpy(header, rest.data(), std::min(rest.size(), HEADER));
    rest = rest.substr(std::min(rest.size(), HEADER));
    const size_t buffer_size = header[0] + (header[1] & 1U) * 256U;
    const int passes = header[2] % PASSES_MAX;
    for (int pass = 0; pass < passes; ++pass) {
        for (int address = 0; address < LPT_SOURCES; ++address) {
            const uint8_t reading = static_cast<uint8_t>(header[3 + address] * (pass + 1));
            for (int n = 1; n <= 3; ++n) lpt_sim_set_source(n, address, reading);
        }
        // Mostly one sample every 10 s, now and then a longer gap.
        advance_fake_time(pass % 7 == 6 ? 3600 : WX_SAMPLE_SECONDS);
        update_wx_var();
    }

    const std::string format(rest);
    std::vector<char> line(buffer_size);
    const size_t length = wx_format(line.data(), format.c_str(), line.size());
    if (buffer_size == 0) {
        if (length != 0) std::abort();
    } else if (length >= buffer_size || std::strlen(line.data()) != length) {
        std::abort();
    }
    return 0;
}

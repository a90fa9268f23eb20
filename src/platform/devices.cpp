/*
 * Holds one table of device paths for each of the two port families, filled with defaults at
 * program start and overwritten by the configuration handlers. Both families run through the same
 * code, told apart by a device_kind and a span over their array, whose length sets the valid port
 * range. Lookups return pointers into the stored strings, so a later mapping or a reset can
 * invalidate them.
 */
#include "platform/devices.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "core/ini_line.h"
#include "output/output.h"

namespace korvante {
namespace {

constexpr const char* WORD_DELIMITERS = " \t\r\n";
constexpr int MAX_NUMBER_DIGITS = 2;  // enough for every port number, no overflow

struct device_kind {
    const char* keyword;         // "lpt_device"
    const char* label;           // "Lpt-port", for the messages
    const char* default_prefix;  // port n defaults to default_prefix + (n - 1)
};

constexpr device_kind LPT{"lpt_device", "Lpt-port", "/dev/parport"};
constexpr device_kind COM{"com_device", "Com-port", "/dev/ttyS"};

struct devices_state {
    std::array<std::string, LPT_PORTS> lpt;
    std::array<std::string, COM_PORTS> com;
};

void set_defaults(const device_kind& kind, std::span<std::string> paths) {
    for (size_t i = 0; i < paths.size(); ++i) paths[i] = kind.default_prefix + std::to_string(i);
}

devices_state default_devices() {
    devices_state defaults;
    set_defaults(LPT, defaults.lpt);
    set_defaults(COM, defaults.com);
    return defaults;
}

devices_state state = default_devices();

// Port number 1..count, or 0 when the word is not one.
int port_number(const char* word, int count) {
    size_t digits = std::strspn(word, "0123456789");
    // The digit run must reach the terminator: "2x", "-1" and an empty word give 0. "02" passes as
    // 2, but "002" is refused for its length.
    if (digits == 0 || digits > MAX_NUMBER_DIGITS || word[digits] != '\0') return 0;
    int n = std::atoi(word);
    return n >= 1 && n <= count ? n : 0;
}

void common_add_device(const device_kind& kind, std::span<std::string> paths) {
    int count = static_cast<int>(paths.size());
    const char* number = ini_token(WORD_DELIMITERS);
    if (!number) {
        say("Missing %s on %s: at line %d\r\n", kind.label, kind.keyword, linecount);
        return;
    }
    int n = port_number(number, count);
    if (n == 0) {
        say("%s (%s) out of range (1-%d) on %s: at line %d\r\n", kind.label, number, count,
            kind.keyword, linecount);
        return;
    }
    // The path is fetched only once the number is accepted, and the table is written last, so a
    // rejected line leaves the earlier mapping in place.
    const char* path = ini_token(WORD_DELIMITERS);
    if (!path) {
        say("Missing device path on %s: at line %d\r\n", kind.keyword, linecount);
        return;
    }
    // A second line for the same port replaces the first.
    paths[n - 1] = path;
}

const char* path_of(std::span<const std::string> paths, int n) {
    return n >= 1 && n <= static_cast<int>(paths.size()) ? paths[n - 1].c_str() : nullptr;
}

}  // namespace

void add_lpt_device() {
    common_add_device(LPT, state.lpt);
}
void add_com_device() {
    common_add_device(COM, state.com);
}

const char* lpt_device_path(int n) {
    return path_of(state.lpt, n);
}
const char* com_device_path(int n) {
    return path_of(state.com, n);
}

void devices_reset() {
    state = default_devices();
}

}  // namespace korvante

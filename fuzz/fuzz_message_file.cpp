// Arbitrary bytes as a message file, then questions looked up in it. The
// input is the file, optionally followed by a NUL and the question (else
// "help"). Only the lookups and the filling in run: no answer is given, so
// no command line of the input is ever run and no reply file is opened.
// Nothing may crash, hang or read past a buffer.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/mac_if.h"
#include "core/settings.h"
#include "digi/call.h"
#include "message/query.h"
#include "output/output.h"
#include "platform/tnc.h"

namespace {

using namespace korvante;

constexpr size_t QUESTION_MAX = 300;  // beyond what a message can carry
constexpr int LOOKUPS_MAX = 2000;     // answers walked per mode

// One scratch file for the whole run, removed at exit.
const std::string& scratch_file() {
    static const std::string name = [] {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern =
            std::string(folder && *folder ? folder : "/tmp") + "/korvante_fuzz_message_file_XXXXXX";
        int fd = mkstemp(pattern.data());
        if (fd >= 0) close(fd);
        static std::string removed;
        removed = pattern;
        std::atexit([] { unlink(removed.c_str()); });
        return pattern;
    }();
    return name;
}

void reset_state() {
    static const bool once = [] {
        tnc_use_memory_ports(MAX_PORTS);
        set_console_sink([](std::string_view) {});
        return true;
    }();
    (void)once;
    reset_settings();
    query_reset();
    std::strcpy(digi_digi_call, "N0DIG");
}

void walk(const char* question, uidata_t* frame, int def_answer) {
    int count = 0;
    for (const char* answer = query_first(question, frame, def_answer);
         answer && count < LOOKUPS_MAX; answer = query_next(question, frame, def_answer), ++count)
        query_runtime_replace(question, answer, frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_state();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string question = "help";
    const size_t nul = input.find('\0');
    if (nul != std::string_view::npos) {
        question = std::string(input.substr(nul + 1, QUESTION_MAX));
        question.resize(std::strlen(question.c_str()));
        input = input.substr(0, nul);
    }
    const std::string& name = scratch_file();
    if (std::FILE* file = std::fopen(name.c_str(), "wb")) {
        if (!input.empty()) std::fwrite(input.data(), 1, input.size(), file);
        std::fclose(file);
    }
    digi_message_file = name;
    read_queries();

    uidata_t frame{};
    frame.primitive = CTRL_UI;
    frame.pid = PID_NO_L3;
    std::strcpy(frame.originator, "N1ABC");
    std::strcpy(frame.destination, "APRS");
    frame.size = static_cast<int16_t>(std::min<size_t>(question.size(), MAX_DATA));
    std::memcpy(frame.data, question.data(), static_cast<size_t>(frame.size));
    walk(question.c_str(), &frame, 0);
    walk(question.c_str(), &frame, 1);
    return 0;
}

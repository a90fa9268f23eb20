#include "core/ini_line.h"

#include <string>

namespace korvante {

int16_t linecount = 0;
FILE* ini_fd = nullptr;

namespace {

constexpr const char* LINE_END = "\r\n";

// The line being processed; tokens are cut out of it in place.
struct tokenizer_state {
    std::string line;
    size_t pos = 0;
} state;

}  // namespace

void set_ini_line(const char* line) {
    state.line = line;
    state.pos = 0;
}

char* ini_token(const char* delims) {
    std::string& line = state.line;
    size_t start = line.find_first_not_of(delims, state.pos);
    if (start == std::string::npos) {
        state.pos = line.size();
        return nullptr;
    }
    size_t end = line.find_first_of(delims, start);
    if (end == std::string::npos) {
        state.pos = line.size();
    } else {
        line[end] = '\0';
        state.pos = end + 1;
    }
    return &line[start];
}

char* ini_rest() {
    return ini_token(LINE_END);
}

void ini_line_reset() {
    state = tokenizer_state{};
    linecount = 0;
    ini_fd = nullptr;
}

}  // namespace korvante

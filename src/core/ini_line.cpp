/*
 * Cuts a configuration file into lines and a line into tokens. A file from ini_open is read
 * through ini_reader; set_ini_line then stores a copy of one line, from which ini_keyword,
 * ini_token and ini_rest cut in turn. They share one line and one position, so the order of calls
 * decides what each gets, and their pointers die with the next set_ini_line.
 */
#include "core/ini_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/genlib.h"

namespace korvante {

int linecount = 0;
FILE* ini_fd = nullptr;

namespace {

constexpr const char* LINE_END = "\r\n";
constexpr const char* KEYWORD_DELIMITERS = " \t:\r\n";
constexpr size_t INI_PIECE_MAX = INI_LINE_SIZE - 1;  // characters handled as one line

// The line being processed; tokens are cut out of it in place.
struct tokenizer_state {
    std::string line;
    size_t pos = 0;
} state;

}  // namespace

FILE* ini_open(const char* filename) {
    FILE* file = std::fopen(filename, "r");
    if (!file) return nullptr;
    // Linux opens a directory for reading; only the first read would fail.
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        // Set after fclose, which may change errno itself.
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

bool ini_reader::next(std::string& piece) {
    piece.clear();
    if (pending_cr_) {
        piece += '\r';
        pending_cr_ = false;
    }
    for (;;) {
        int c = std::getc(file_);
        if (c == EOF) {
            if (std::ferror(file_)) {
                error_ = errno ? errno : EIO;
                return false;
            }
            // A last line without a line end still counts as a line.
            return !piece.empty();
        }
        if (c == '\n') {
            if (!piece.empty() && piece.back() == '\r') piece.pop_back();
            return true;
        }
        if (piece.size() < INI_PIECE_MAX) {
            piece += static_cast<char>(c);
            continue;
        }
        // The piece is full: its line may end right here.
        if (c == '\r') {
            int after = std::getc(file_);
            if (after == '\n' || after == EOF) return true;
            // The standard guarantees only one character of pushback, so the CR is remembered in
            // pending_cr_ instead of being pushed back too.
            std::ungetc(after, file_);
            pending_cr_ = true;
            return true;
        }
        std::ungetc(c, file_);
        return true;
    }
}

int is_keyword_line(const char* line) {
    size_t colon = std::strcspn(line, ":");
    // "tnc: 1" passes, with its colon at 3 and first blank at 4; "tnc : 1" does not.
    return line[colon] == ':' && std::strcspn(line, " \t") > colon ? 1 : 0;
}

char* ini_keyword() {
    char* keyword = ini_token(KEYWORD_DELIMITERS);
    if (keyword)
        for (char* p = keyword; *p; ++p) *p = ascii_lower(*p);
    return keyword;
}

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
        // The delimiter becomes the token's NUL inside the stored line, whose length stays the
        // same, so earlier tokens remain valid.
        line[end] = '\0';
        state.pos = end + 1;
    }
    return &line[start];
}

char* ini_rest() {
    // Leading blanks are kept: after the keyword of "tnc: a b" the rest is " a b".
    return ini_token(LINE_END);
}

void ini_line_reset() {
    state = tokenizer_state{};
    linecount = 0;
    // The file is only forgotten here, not closed.
    ini_fd = nullptr;
}

}  // namespace korvante

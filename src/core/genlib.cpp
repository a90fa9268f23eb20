/*
 * Matches callsigns and text against wildcard patterns, checks calls and SSIDs, and turns frames
 * into monitor lines and configured paths into frames. The program's name, its directory and the
 * last monitor line sit in one file-wide state without a lock. The directory has to be set, by
 * set_progname_and_path or set_config_folder, before digi_convert_file can place a bare file name
 * in it. Paths are cut up by next_piece, for own_frame as for swap_path_placeholders. replace_file
 * stands apart from that state and works on the disk alone.
 */
#include "core/genlib.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"

namespace korvante {
namespace {

constexpr char NO_SSID[] = "-0";  // pattern tail: the call has no SSID
constexpr int BASE_CALL_MAX = 6;  // characters before the SSID
constexpr size_t SSID_DIGITS_MAX = 2;
constexpr const char* CURRENT_FOLDER = "./";

// progpath is empty or ends in a separator, so a file name can be appended directly. tnc_line is
// handed out by pointer: a caller that needs the text beyond the next tnc_string must copy it.
struct genlib_state {
    std::string progname;
    std::string progpath;
    std::array<char, TNC_STRING_SIZE> tnc_line{};
} state;

// One walk for both matchers. Call patterns know the "-0" tail; text
// patterns let "!" and "@" also stand for themselves.
enum class pattern_kind { CALL, TEXT };

// The text has ended while the pattern goes on.
int text_ended(pattern_kind kind, const char* pattern) {
    return kind == pattern_kind::CALL && std::strcmp(pattern, NO_SSID) == 0;
}

bool char_matches(pattern_kind kind, char p, char c) {
    switch (p) {
        case '?':
            return true;
        case '!':
            return is_ascii_digit(c) || (kind == pattern_kind::TEXT && c == '!');
        case '@':
            return is_ascii_letter(c) || (kind == pattern_kind::TEXT && c == '@');
        default:
            return p == c;
    }
}

// Walks text and pattern together. After "*" the text is skipped to the first character equal to
// the next pattern character, and that choice is final: "ABBC" fails against "A*BC", because the
// walk stops at the first B and then compares C with the second.
int match_pattern(pattern_kind kind, const char* text, const char* pattern) {
    while (*pattern) {
        if (*pattern == '*') {
            ++pattern;
            // A closing "*" accepts whatever is left of the text, even nothing.
            if (!*pattern) return 1;
            while (*text && *text != *pattern) ++text;
            // WIDE3 against WIDE*-0 ends here: the search for "-" runs off the text while "-0" is
            // still left in the pattern, which counts as a match for calls.
            if (!*text) return text_ended(kind, pattern);
            continue;
        }
        if (!*text) return text_ended(kind, pattern);
        if (!char_matches(kind, *pattern, *text)) return 0;
        ++pattern;
        ++text;
    }
    // The pattern must cover the whole text: WIDE does not match WIDE2.
    return *text ? 0 : 1;
}

// Appends to the monitor line, never past its end.
class line_writer {
   public:
    explicit line_writer(std::array<char, TNC_STRING_SIZE>& buffer) : buffer_(buffer) {}
    void put(char c) {
        // The last element stays reserved for the NUL that finish() writes; characters that do not
        // fit are dropped.
        if (length_ + 1 < buffer_.size()) buffer_[length_++] = c;
    }
    // A call field: at most its size, even without a terminating NUL.
    void put_call(const char* call) {
        for (int i = 0; i < CALL_SIZE && call[i]; ++i) put(call[i]);
    }
    const char* finish() {
        buffer_[length_] = '\0';
        return buffer_.data();
    }

   private:
    std::array<char, TNC_STRING_SIZE>& buffer_;
    size_t length_ = 0;
};

constexpr unsigned char DEL = 127;
constexpr unsigned char FIRST_SEPARATOR_CODE = 28;  // FS, GS, RS, US
constexpr unsigned char LAST_SEPARATOR_CODE = 31;

// The byte is unsigned so that codes from 128 up compare as large values and pass through
// unchanged. LF also passes.
void put_info_byte(line_writer& out, unsigned char byte) {
    if (byte == '\r' || byte == '\0') return;
    if ((byte >= FIRST_SEPARATOR_CODE && byte <= LAST_SEPARATOR_CODE) || byte == DEL)
        out.put('.');
    else
        out.put(static_cast<char>(byte));
}

// Keeps counts taken from a frame within its arrays: an ndigi of -1 becomes 0, one above MAX_DIGIS
// becomes MAX_DIGIS.
int bounded(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

}  // namespace

int set_progname_and_path(const char* argv0) {
    std::string word = argv0 ? argv0 : "";
    size_t separator = word.rfind('/');
    // A backslash counts only when the word has no "/" at all.
    if (separator == std::string::npos) separator = word.rfind('\\');
    if (separator == std::string::npos) {
        state.progname = word;
        state.progpath.clear();
    } else {
        state.progname = word.substr(separator + 1);
        state.progpath = word.substr(0, separator + 1);
    }
    return 1;
}

// Replaces the directory but keeps the program's name. It has to run after set_progname_and_path,
// which would overwrite the folder again.
void set_config_folder(const char* filename) {
    std::string name = filename ? filename : "";
    size_t separator = name.rfind('/');
    state.progpath =
        separator == std::string::npos ? CURRENT_FOLDER : name.substr(0, separator + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal takes no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

void copy_call(char (&field)[CALL_SIZE], std::string_view call) {
    const size_t n = std::min(call.size(), static_cast<size_t>(CALL_SIZE - 1));
    std::memcpy(field, call.data(), n);
    field[n] = '\0';
}

const char* get_progname() {
    return state.progname.c_str();
}
const char* get_progpath() {
    return state.progpath.c_str();
}

int match_call(const char* call, const char* rule_call) {
    return match_pattern(pattern_kind::CALL, call, rule_call);
}

int match_string(const char* string, const char* wild_string) {
    return match_pattern(pattern_kind::TEXT, string, wild_string);
}

int is_call(const char* c) {
    int base = 0;
    while (base < BASE_CALL_MAX && (is_ascii_upper(c[base]) || is_ascii_digit(c[base]))) ++base;
    if (base == 0) return 0;
    const char* rest = c + base;
    if (*rest == '\0') return 1;
    // A seventh base character ends up here too, since the loop stops after six, and is refused
    // unless it is "-".
    if (*rest != '-') return 0;
    const char* ssid = rest + 1;
    size_t digits = std::strspn(ssid, "0123456789");
    if (digits == 0 || digits > 2 || ssid[digits] != '\0') return 0;
    if (digits == 2 && ssid[0] == '0') return 0;  // only "1" may lead two digits
    // At most two digits get this far, so atoi cannot overflow.
    return std::atoi(ssid) <= SSID_MAX ? 1 : 0;
}

int ssid_out_of_range(std::string_view call) {
    size_t dash = call.find('-');
    if (dash == std::string_view::npos) return 0;
    std::string_view ssid = call.substr(dash + 1);
    if (ssid.empty() || !std::all_of(ssid.begin(), ssid.end(), is_ascii_digit)) return 0;
    // Length alone decides, so "N0CALL-007" is out of range as well; it also keeps the sum below
    // at 99 or less.
    if (ssid.size() > SSID_DIGITS_MAX) return 1;
    int value = 0;
    for (char c : ssid) value = value * 10 + (c - '0');
    return value > SSID_MAX ? 1 : 0;
}

int number_of_hops(const uidata_t* uidata_p) {
    if (uidata_p->distance == LOCAL) return 0;
    int hops = 0;
    int ndigi = bounded(uidata_p->ndigi, 0, MAX_DIGIS);
    for (int i = 0; i < ndigi; ++i)
        if (uidata_p->digi_flags[i] & H_BIT) ++hops;
    return hops;
}

std::string digi_convert_file(const char* filename) {
    std::string name = filename ? filename : "";
    // Decided before the backslashes are converted, so a name holding one already counts as having
    // a path. A null or empty name yields the directory itself.
    std::string path =
        name.find_first_of("/\\:") != std::string::npos ? name : state.progpath + name;
    for (char& c : path)
        if (c == '\\') c = '/';
    size_t line_end = path.find_first_of("\r\n");
    if (line_end != std::string::npos) path.resize(line_end);
    return path;
}

// The piece is a view into the caller's text, which must outlive it. The separator behind a piece
// stays in `text` and is skipped by the next call: ",APRS,,RELAY" cut at "," gives "APRS",
// "RELAY", then empty.
std::string_view next_piece(std::string_view& text, std::string_view separators) {
    size_t start = text.find_first_not_of(separators);
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    size_t end = std::min(text.find_first_of(separators), text.size());
    std::string_view piece = text.substr(0, end);
    text.remove_prefix(end);
    return piece;
}

const char* tnc_string(const uidata_t* uidata_p, distance_t distance) {
    line_writer out(state.tnc_line);
    out.put_call(uidata_p->originator);
    out.put('>');
    out.put_call(uidata_p->destination);
    int ndigi = bounded(uidata_p->ndigi, 0, MAX_DIGIS);
    for (int i = 0; i < ndigi; ++i) {
        bool repeated = uidata_p->digi_flags[i] & H_BIT;
        if (!repeated && distance == LOCAL) continue;
        out.put(',');
        out.put_call(uidata_p->digipeater[i]);
        bool last = i + 1 == ndigi;
        // The "*" follows the last of a run of repeated digipeaters: with A and B repeated and C
        // not, REMOTE gives "A,B*,C". Testing `last` first keeps the flag after the final entry
        // from being read.
        if (repeated && (last || !(uidata_p->digi_flags[i + 1] & H_BIT))) out.put('*');
    }
    out.put(':');
    int size = bounded(uidata_p->size, 0, MAX_DATA);
    for (int i = 0; i < size; ++i)
        put_info_byte(out, static_cast<unsigned char>(uidata_p->data[i]));
    return out.finish();
}

uidata_t own_frame(std::string_view path) {
    // Call fields keep at most CALL_SIZE - 1 characters and their NUL.
    auto copy_call = [](char(&field)[CALL_SIZE], std::string_view call) {
        size_t length = std::min(call.size(), static_cast<size_t>(CALL_SIZE - 1));
        std::memcpy(field, call.data(), length);
        field[length] = '\0';
    };
    // Zeroed, so port, size and ndigi start at 0; ndigi then serves as both count and next free
    // index.
    uidata_t frame{};
    frame.distance = REMOTE;
    frame.primitive = CTRL_UI;
    frame.pid = PID_NO_L3;
    copy_call(frame.originator, digi_digi_call);
    frame.orig_flags = FLAGS_USED;
    // Set before the path is read, so that a path without calls keeps this destination.
    copy_call(frame.destination, digi_digi_dest);
    frame.dest_flags = FLAGS_UNUSED;
    constexpr std::string_view separators = " ,\t\r\n";
    std::string_view piece = next_piece(path, separators);
    if (piece.empty()) return frame;
    copy_call(frame.destination, piece);
    // Calls beyond MAX_DIGIS are dropped without a report.
    for (piece = next_piece(path, separators); !piece.empty() && frame.ndigi < MAX_DIGIS;
         piece = next_piece(path, separators)) {
        copy_call(frame.digipeater[frame.ndigi], piece);
        frame.digi_flags[frame.ndigi] = FLAGS_UNUSED;
        ++frame.ndigi;
    }
    return frame;
}

void swap_path_placeholders(std::string& path) {
    constexpr std::string_view separators = " ,\t\r\n";
    std::string joined;
    bool replaced = false;
    // The pieces point into `path`, so the result is built in `joined` and `path` is left alone
    // until the loop is done.
    std::string_view pieces = path;
    for (std::string_view piece = next_piece(pieces, separators); !piece.empty();
         piece = next_piece(pieces, separators)) {
        if (!joined.empty()) joined += ',';
        if (piece == DIGI_CALL_PLACEHOLDER) {
            joined += digi_digi_call;
            replaced = true;
        } else if (piece == DIGI_DEST_PLACEHOLDER) {
            joined += digi_digi_dest;
            replaced = true;
        } else {
            joined += piece;
        }
    }
    if (replaced) path = std::move(joined);
}

void genlib_reset() {
    state.progname.clear();
    state.progpath.clear();
    state.tnc_line[0] = '\0';
}

int replace_file(const std::string& path, std::string_view text, struct stat* status_p) {
    struct stat old {};
    const mode_t mode = stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644;
    // The temporary file lies in the same directory because rename replaces a file atomically only
    // within one file system.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return errno;
    // mkstemp creates the file for its owner only, so the mode is set explicitly. From here on a
    // step runs only while error_number is 0, which preserves the first failure.
    int error_number = fchmod(fd, mode) == 0 ? 0 : errno;
    for (size_t done = 0; error_number == 0 && done < text.size();) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        // A write that returns 0 becomes EIO; otherwise the loop could repeat forever without
        // progress.
        if (put <= 0)
            error_number = put < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(put);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (error_number == 0 && fsync(fd) != 0) error_number = errno;
    if (error_number == 0 && status_p != nullptr && fstat(fd, status_p) != 0) error_number = errno;
    // Closes even after a failure, so the descriptor is not leaked; its own error counts only if
    // none came before.
    if (close(fd) != 0 && error_number == 0) error_number = errno;
    if (error_number == 0 && rename(temporary.c_str(), path.c_str()) != 0) error_number = errno;
    if (error_number != 0) unlink(temporary.c_str());
    return error_number;
}

}  // namespace korvante

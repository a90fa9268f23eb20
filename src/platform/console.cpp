/*
 * Puts a terminal on standard input into raw mode and turns its bytes into key codes.
 * keyboard_service() reads, feed_byte() resolves escape sequences and queues keys, and kbhit() and
 * getkey() serve the queue. The shared record `con` holds the saved settings, the queue and the
 * escape state. Separately, console_use_journal() diverts console text through a sink that drops
 * carriage returns when standard output is the systemd journal.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "core/genlib.h"
#include "output/output.h"

namespace korvante {
namespace {

constexpr unsigned char NUL = 0x00;
constexpr unsigned char ESC = 0x1B;

enum class esc_state { NONE, ESC, CSI, SS3 };

// `raw` tells that the terminal is changed now, `keyboard` that input is in use; after
// console_restore() `keyboard` stays set, so console_resume() can go raw again. `esc` outlives a
// read, so a sequence split over two reads is still recognised.
struct console_state {
    bool raw = false;
    bool keyboard = false;
    termios saved{};
    std::deque<int> keys;
    esc_state esc = esc_state::NONE;
} con;

// PC scan codes of the letters A to Z.
constexpr int letter_scan_code[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                      49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

void make_raw() {
    termios raw = con.saved;
    // ISIG stays: Ctrl-C still raises SIGINT, which stops the program cleanly.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
    raw.c_oflag &= static_cast<tcflag_t>(~OPOST);  // texts carry their own CR LF
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) con.raw = true;
}

void feed_byte(unsigned char c) {
    switch (con.esc) {
        case esc_state::ESC:
            con.esc = esc_state::NONE;
            if (c == '[') {
                con.esc = esc_state::CSI;
            } else if (c == 'O') {
                con.esc = esc_state::SS3;
            } else if (is_ascii_letter(static_cast<char>(c))) {
                // ALT-X arrives as ESC x and queues two codes, KEY_EXTENDED and 45.
                con.keys.push_back(KEY_EXTENDED);
                con.keys.push_back(letter_scan_code[ascii_upper(static_cast<char>(c)) - 'A']);
            }
            return;
        case esc_state::CSI:
            // Arrow and similar keys are swallowed up to their final byte: ESC [ A queues nothing.
            if (c >= 0x40 && c <= 0x7E) con.esc = esc_state::NONE;
            return;
        case esc_state::SS3:
            con.esc = esc_state::NONE;
            return;
        case esc_state::NONE:
            break;
    }
    if (c == NUL) return;  // Ctrl-@ or Ctrl-Space: as a key code it would read as an ALT prefix
    if (c == ESC)
        con.esc = esc_state::ESC;
    else if (c == '\r' || c == '\n')
        con.keys.push_back(KEY_CR);
    else if (c == 0x7F)
        con.keys.push_back(KEY_BACKSPACE);
    else
        con.keys.push_back(c);
}

}  // namespace

// Call it while the terminal has its normal settings: what is saved here is what console_restore()
// puts back.
int console_open() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &con.saved) != 0) return 0;
    con.keyboard = true;
    make_raw();
    return 1;
}

void console_restore() {
    if (con.raw) tcsetattr(STDIN_FILENO, TCSANOW, &con.saved);
    con.raw = false;
}

void console_resume() {
    if (con.keyboard && !con.raw) make_raw();
}

int keyboard_fd() {
    return con.keyboard ? STDIN_FILENO : -1;
}

void keyboard_service(bool hangup) {
    if (!con.keyboard) return;
    char bytes[256];
    // With VMIN and VTIME 0 an idle terminal also reads as 0 bytes, which counts as end of input
    // below. So call this when the descriptor is readable or hung up.
    ssize_t n = hangup ? 0 : read(STDIN_FILENO, bytes, sizeof bytes);
    if (n > 0) {
        keyboard_feed(std::string_view(bytes, static_cast<size_t>(n)));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // From here keyboard_fd() gives -1 and console_resume() does nothing; keys already queued
        // can still be fetched.
        console_restore();
        con.keyboard = false;
    }
}

void keyboard_feed(std::string_view bytes) {
    for (char c : bytes) feed_byte(static_cast<unsigned char>(c));
}

std::string journal_text(std::string_view text) {
    std::string lines;
    lines.reserve(text.size());
    for (char c : text)
        if (c != '\r') lines += c;
    return lines;
}

int console_use_journal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    uintmax_t device = 0, inode = 0;
    char rest = 0;
    // `rest` catches trailing text: "8:1234" converts 2 items, "8:1234x" converts 3 and is
    // refused.
    if (!stream || std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &rest) != 2)
        return 0;
    struct stat out {};
    if (fstat(STDOUT_FILENO, &out) != 0) return 0;
    // The variable is inherited even when standard output was redirected elsewhere, so device and
    // inode must both match.
    if (static_cast<uintmax_t>(out.st_dev) != device || static_cast<uintmax_t>(out.st_ino) != inode)
        return 0;
    set_console_sink([](std::string_view text) {
        const std::string lines = journal_text(text);
        const char* p = lines.data();
        size_t left = lines.size();
        while (left > 0) {
            const ssize_t n = ::write(STDOUT_FILENO, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the console cannot fail the program
            p += n;
            left -= static_cast<size_t>(n);
        }
    });
    return 1;
}

int kbhit() {
    return con.keys.empty() ? 0 : 1;
}

// Does not wait: an empty queue gives 0. An ALT letter takes two calls.
int getkey() {
    if (con.keys.empty()) return 0;
    int key = con.keys.front();
    con.keys.pop_front();
    return key;
}

// Dropping the escape state matters too, or the next byte would be taken as the rest of an old
// sequence.
void keyboard_reset() {
    con.keys.clear();
    con.esc = esc_state::NONE;
}

}  // namespace korvante

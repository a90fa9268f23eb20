// The operator's terminal and keyboard.
//
// When standard input is a terminal it is put in raw mode without echo
// while the loop runs, and restored on every way out. Keys are delivered one
// at a time like a PC keyboard: an ALT-letter (ESC followed by the letter
// from a terminal) arrives as the code 0 followed by the letter's scan code;
// CR or LF arrive as 13, DEL (0x7F) as backspace 8. Cursor and function key
// sequences (ESC [ ... and ESC O x) are swallowed, and so is a NUL byte
// (only ESC and a letter make an ALT key). When standard input is
// not a terminal (a service) there is no keyboard.
#pragma once

#include <string>
#include <string_view>

namespace korvante {

constexpr int KEY_EXTENDED = 0;  // first code of an ALT key
constexpr int KEY_CR = 13;
constexpr int KEY_BACKSPACE = 8;

// PC scan codes of the ALT keys the program knows.
constexpr int SCAN_ALT_T = 20;
constexpr int SCAN_ALT_A = 30;
constexpr int SCAN_ALT_D = 32;
constexpr int SCAN_ALT_H = 35;
constexpr int SCAN_ALT_L = 38;
constexpr int SCAN_ALT_X = 45;
constexpr int SCAN_ALT_V = 47;
constexpr int SCAN_ALT_B = 48;

// Raw mode on when standard input is a terminal. 1 = keyboard present.
int console_open();
// Back to the terminal's own mode (idempotent; safe from every exit path).
void console_restore();
// Raw mode again after a shell.
void console_resume();

// Descriptor to wait on for keys, or -1 without keyboard.
int keyboard_fd();
// Read what the terminal has (non-blocking) and queue the key codes. A
// terminal that hung up (`hangup`, or nothing to read) is no keyboard any
// more, so the loop never spins on it.
void keyboard_service(bool hangup);
// Translate raw terminal bytes into key codes (exposed for tests).
void keyboard_feed(std::string_view bytes);
// Standard output is the journal when JOURNAL_STREAM ("<device>:<inode>",
// set by systemd) names it; then console texts go there without their CRs,
// so the journal keeps lines of text rather than binary records. The
// activity log keeps its bytes. 1 = journal mode on, 0 = not the journal.
int console_use_journal();
// A console text as it goes to the journal: every CR left out (CR LF ends
// a line with LF alone; a CR by itself returns nowhere in a journal).
std::string journal_text(std::string_view text);

int kbhit();   // 1 = a key code is waiting
int getkey();  // next key code (0 when none)
void keyboard_reset();

}  // namespace korvante

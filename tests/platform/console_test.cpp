/*
 * Feeds raw terminal bytes to the keyboard code and checks the key codes that come out, for whole
 * strings and for an ESC sequence split over two feeds. An ALT key arrives as two codes, a zero
 * (KEY_EXTENDED) and then a scan code. Keyboard state outlives a call, so both tests reset it
 * before they feed anything.
 */
#include "platform/console.h"

#include <vector>

#include "support/test_support.h"

namespace korvante {
namespace {

std::vector<int> keys_of(std::string_view bytes) {
    // Without the reset, a case that ends in a half-finished escape could swallow the first byte
    // of the next case.
    keyboard_reset();
    keyboard_feed(bytes);
    std::vector<int> keys;
    while (kbhit()) keys.push_back(getkey());
    return keys;
}

TEST(ConsoleTest, TerminalBytesBecomeKeyCodes) {
    struct key_case {
        const char* legend;
        std::string bytes;
        std::vector<int> keys;
    };
    const key_case cases[] = {
        {"plain text", "ab", {'a', 'b'}},
        {"ESC letter is ALT", "\x1bx\x1bX", {0, SCAN_ALT_X, 0, SCAN_ALT_X}},
        {"every ALT key",
         "\x1b"
         "a\x1b"
         "b\x1b"
         "d\x1b"
         "h\x1b"
         "l\x1b"
         "t\x1b"
         "v",
         {0, SCAN_ALT_A, 0, SCAN_ALT_B, 0, SCAN_ALT_D, 0, SCAN_ALT_H, 0, SCAN_ALT_L, 0, SCAN_ALT_T,
          0, SCAN_ALT_V}},
        {"CR and LF end a line", "a\rb\n", {'a', KEY_CR, 'b', KEY_CR}},
        {"DEL is backspace", "\x7f\b", {KEY_BACKSPACE, KEY_BACKSPACE}},
        {"cursor keys are swallowed", "\x1b[A\x1b[1;5C\x1bOPz", {'z'}},
        {"ESC then a digit is dropped",
         "\x1b"
         "1",
         {}},
        // As a key code NUL would be the ALT prefix: NUL "-" would be ALT-X.
        {"NUL is no ALT prefix", std::string("\0-\0x", 4), {'-', 'x'}},
        {"ESC then NUL then a letter", std::string("\x1b\0v", 3), {'v'}},
        {"ESC then a byte above 127 is no ALT key", "\x1b\xe9\x1b\xc1z", {'z'}},
        {"bytes above 127 pass as they are", "\xe9", {0xE9}},
    };
    for (const key_case& c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys) << c.legend;
}

TEST(ConsoleTest, EscapeSplitAcrossReadsStillMakesAnAltKey) {
    keyboard_reset();
    keyboard_feed("\x1b");
    // A lone ESC is held back, not dropped and not reported: kbhit() stays 0 until the next byte
    // decides what it was.
    EXPECT_EQ(kbhit(), 0);
    keyboard_feed("v");
    EXPECT_EQ(getkey(), KEY_EXTENDED);
    EXPECT_EQ(getkey(), SCAN_ALT_V);
    EXPECT_EQ(kbhit(), 0);
}

}  // namespace
}  // namespace korvante

// Console text as it goes to the journal.
#include <string>

#include "platform/console.h"
#include "support/test_support.h"

namespace korvante {
namespace {

// A CR is dropped wherever it stands and nothing takes its place, so "50%\r75%\r" runs together as
// "50%75%".
TEST(JournalTest, ConsoleTextLosesItsCarriageReturns) {
    struct {
        const char* legend;
        std::string text;
        std::string lines;
    } const cases[] = {
        {"CR LF ends a line with LF", "Reading x.ini...\r\n", "Reading x.ini...\n"},
        {"the trace layout", "\r\n===========\r\nDigi: No matching rule\r\n",
         "\n===========\nDigi: No matching rule\n"},
        {"LF CR as the help text writes it", "rules.\r\n\n\rAn optional", "rules.\n\nAn optional"},
        {"a CR alone", "50%\r75%\r", "50%75%"},
        {"no line end at all", "K1ABC>APRS", "K1ABC>APRS"},
        {"other control bytes stay", "a\tb\x07", "a\tb\x07"},
        {"NUL bytes stay", std::string("a\0b\r\n", 5), std::string("a\0b\n", 4)},
        {"empty", "", ""},
    };
    // The NUL row gives its lengths outright, as a plain literal would end at the NUL: 5 bytes go
    // in, the CR is lost, 4 come out.
    for (const auto& c : cases) EXPECT_EQ(journal_text(c.text), c.lines) << c.legend;
}

}  // namespace
}  // namespace korvante

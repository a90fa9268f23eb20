// The nine path operations on a private copy, shown as the resulting path:
// entries joined by ",", every repeated entry followed by "*" (so a path
// with gaps in its repeated entries reads unambiguously).
#include <cstdio>
#include <memory>
#include <string>

#include "digi/digipeat.h"
#include "support/test_support.h"

namespace korvante::test {
namespace {

// Reads only the first ndigi entries, so whatever an operation leaves in the slots behind them
// does not show here. Each entry gets its own "*" from its H_BIT, whereas the monitor form marks
// just the last repeated one.
std::string path_of(const uidata_t& frame) {
    std::string text;
    for (int i = 0; i < frame.ndigi; ++i) {
        if (i > 0) text += ',';
        text += frame.digipeater[i];
        if ((frame.digi_flags[i] & H_BIT) != 0) text += '*';
    }
    return text;
}

// A frame whose path is written like path_of's result.
uidata_t frame_with_path(const std::string& path) {
    // Starts from a frame without a path, so ndigi counts up from 0 and an empty text yields the
    // empty path the digito cases need. The loop does not count entries; callers pass at most 8.
    uidata_t frame = heard("N0CALL>APRS:test");
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find(',', start);
        // The last entry has no comma behind it. Taking the text's end instead makes start end up
        // past the text, which stops the loop.
        if (end == std::string::npos) end = path.size();
        std::string entry = path.substr(start, end - start);
        bool used = !entry.empty() && entry.back() == '*';
        // The star is state, not part of the call: it has to go before the copy, or "RELAY*" would
        // be stored as the call and no longer compare as RELAY.
        if (used) entry.pop_back();
        std::snprintf(frame.digipeater[frame.ndigi], CALL_SIZE, "%s", entry.c_str());
        frame.digi_flags[frame.ndigi] = used ? FLAGS_USED : FLAGS_UNUSED;
        ++frame.ndigi;
        start = end + 1;
    }
    return frame;
}

digipeat_t rule(operation_t operation, int use, const char* mapping) {
    digipeat_t dp{};
    dp.operation = operation;
    dp.use = use;
    // A null mapping leaves the pointer empty, which is a different input from a mapping of blanks
    // only; the table has cases for both.
    if (mapping != nullptr) dp.mapping = std::make_shared<std::string>(mapping);
    return dp;
}

// digi_index is the position, from 0, of the entry being worked on, and use is how many entries
// from there on get marked as repeated. Both path and expected are in path_of's form.
struct PathCase {
    const char* legend;
    const char* path;  // received path
    int digi_index;
    operation_t operation;
    int use;
    const char* mapping;
    const char* expected;
};

class PathOpsTest : public KorvanteTest {};

TEST_F(PathOpsTest, OperationsRewriteThePath) {
    // Swap traced: WIDE3-3 at 1 gives way to X1,X2, the saved N2ABC follows them, and use 1 marks
    // X1 alone. Shift at 2 on D1*,D2*,D3,D4 moves D2, the entry before the work position, to the
    // front, puts X1 and X2 at 1 and 2, and D3 and D4 are gone.
    const PathCase cases[] = {
        // Received RELAY used, WIDE3-3, N2ABC; WIDE3-3 due at 1.
        {"none", "RELAY*,WIDE3-3,N2ABC", 1, NONE, 1, nullptr, "RELAY*,N0DIG*,N2ABC"},
        {"add", "RELAY*,WIDE3-3,N2ABC", 1, ADD, 1, "X1,X2", "RELAY*,N0DIG*,N2ABC,X1,X2"},
        {"replace", "RELAY*,WIDE3-3,N2ABC", 1, REPLACE, 1, "X1,X2", "RELAY*,X1*,X2"},
        {"new", "RELAY*,WIDE3-3,N2ABC", 1, NEW, 1, "X1,X2", "X1*,X2"},
        {"swap", "RELAY*,WIDE3-3,N2ABC", 1, SWAP, 1, "X1,X2", "RELAY*,X1*,X2,N2ABC"},
        {"hijack", "RELAY*,WIDE3-3,N2ABC", 1, HIJACK, 1, "X1,X2", "X1*,X2,N2ABC"},
        {"erase", "RELAY*,WIDE3-3,N2ABC", 1, ERASE, 1, nullptr, ""},
        {"keep", "RELAY*,WIDE3-3,N2ABC", 1, KEEP, 1, nullptr, "RELAY*,WIDE3-3*,N2ABC"},
        {"shift at 1 copies nothing", "RELAY*,WIDE3-3,N2ABC", 1, SHIFT, 1, "X1,X2",
         "RELAY*,X1*,X2"},
        {"replace2", "RELAY*,WIDE3-3,N2ABC", 1, REPLACE, 2, "X1,X2", "RELAY*,X1*,X2*"},
        {"add0", "RELAY*,WIDE3-3,N2ABC", 1, ADD, 0, "X1,X2", "RELAY*,N0DIG,N2ABC,X1,X2"},
        {"shift at 2", "D1*,D2*,D3,D4", 2, SHIFT, 1, "X1,X2", "D2*,X1*,X2"},
        {"hijack at 0 is swap", "WIDE2-2,N2ABC", 0, HIJACK, 1, "X1", "X1*,N2ABC"},
        // digiend: the engine has appended the own call after the last entry.
        {"digiend none", "D1*,D2*,N0DIG", 2, NONE, 1, nullptr, "D1*,D2*,N0DIG*"},
        {"digiend add", "D1*,D2*,N0DIG", 2, ADD, 1, "X1", "D1*,D2*,N0DIG*,X1"},
        // digito: no path, work position 0.
        {"digito none", "", 0, NONE, 1, nullptr, ""},
        {"digito add", "", 0, ADD, 1, "X1", "X1*"},
        {"digito replace", "", 0, REPLACE, 1, "X1,X2", "X1*,X2"},
        {"digito new", "", 0, NEW, 1, "X1,X2", "X1*,X2"},
        {"digito swap", "", 0, SWAP, 1, "X1,X2", "X1*,X2"},
        {"digito hijack", "", 0, HIJACK, 1, "X1,X2", "X1*,X2"},
        {"digito shift", "", 0, SHIFT, 1, "X1,X2", "X1*,X2"},
        {"digito keep", "", 0, KEEP, 1, nullptr, ""},
        // digissid: nothing used yet, work position 0.
        {"digissid none", "WIDE1-1,WIDE2-2", 0, NONE, 1, nullptr, "N0DIG*,WIDE2-2"},
        // Limits of the 8 entries.
        {"7 entries add 3: only X1 fits", "D1*,D2*,D3*,D4*,D5*,D6*,WIDE2-2", 6, ADD, 1, "X1,X2,X3",
         "D1*,D2*,D3*,D4*,D5*,D6*,N0DIG*,X1"},
        {"6 entries add 3: the third is dropped", "D1*,D2*,D3*,D4*,D5*,WIDE2-2", 5, ADD, 1,
         "X1,X2,X3", "D1*,D2*,D3*,D4*,D5*,N0DIG*,X1,X2"},
        {"swap on 8 entries loses the last saved", "D1*,D2,D3,D4,D5,D6,D7,D8", 1, SWAP, 1, "X1,X2",
         "D1*,X1*,X2,D3,D4,D5,D6,D7"},
        {"use 8 at 6 marks 6 and 7", "D1*,D2*,D3*,D4*,D5*,D6*,D7,D8", 6, KEEP, 8, nullptr,
         "D1*,D2*,D3*,D4*,D5*,D6*,D7*,D8*"},
        {"blank-only arguments: add only writes the own call", "WIDE3-3", 0, ADD, 1, "   ",
         "N0DIG*"},
        {"blank-only arguments: replace empties the rest", "RELAY*,WIDE3-3,N2ABC", 1, REPLACE, 1,
         " ", "RELAY*"},
    };
    for (const PathCase& c : cases) {
        // Frame and rule are built anew for each row, since the operation rewrites the frame in
        // place.
        uidata_t frame = frame_with_path(c.path);
        digipeat_t dp = rule(c.operation, c.use, c.mapping);
        digipeat_operation(c.digi_index, &frame, &dp);
        EXPECT_EQ(path_of(frame), c.expected) << c.legend;
        // Operations may touch the path alone, so the other fields are compared after each of
        // them. The data is taken by its size, not up to a terminator.
        EXPECT_STREQ(frame.originator, "N0CALL") << c.legend;
        EXPECT_STREQ(frame.destination, "APRS") << c.legend;
        EXPECT_EQ(std::string(frame.data, frame.size), "test") << c.legend;
    }
}

// Runs of separators count as one and a trailing one adds nothing: "X1,,X2" and " X1 , X2," give
// two arguments, with no empty entry between or after them.
TEST_F(PathOpsTest, BlanksTabsAndCommasSeparateArgumentsAlike) {
    for (const char* mapping : {"X1,X2", "X1 X2", "X1\tX2", " X1 , X2,", "X1,,X2"}) {
        uidata_t frame = frame_with_path("RELAY*,WIDE3-3,N2ABC");
        digipeat_t dp = rule(SWAP, 1, mapping);
        digipeat_operation(1, &frame, &dp);
        EXPECT_EQ(path_of(frame), "RELAY*,X1*,X2,N2ABC") << '"' << mapping << '"';
        // The rule holds its text through a shared pointer and serves many frames. Splitting the
        // text in place would damage it for the next frame.
        EXPECT_EQ(*dp.mapping, mapping) << "use never changes the rule's text";
    }
}

// Replace at 1 with one argument leaves ndigi at 2, while use 4 marks positions 1 to 4. Positions
// 2 to 4 lie behind the path where path_of cannot see them, so their flags are read directly.
TEST_F(PathOpsTest, MarkingBeyondThePathTouchesOnlyHiddenEntries) {
    uidata_t frame = frame_with_path("RELAY*,WIDE3-3,N2ABC");
    digipeat_t dp = rule(REPLACE, 4, "X1");
    digipeat_operation(1, &frame, &dp);
    EXPECT_EQ(path_of(frame), "RELAY*,X1*");
    for (int i = 2; i <= 4; ++i) EXPECT_EQ(frame.digi_flags[i], FLAGS_USED) << i;
    EXPECT_EQ(frame.digi_flags[5], 0) << "use 4 from 1 marks positions 1 to 4";

    // Sent LOCAL or REMOTE, entries from ndigi on never reach the air.
    frame.distance = REMOTE;
    EXPECT_EQ(monitor(frame), "N0CALL>APRS,RELAY,X1*:test");
}

// Calls the two steps on their own. Writing from 2 overwrites D3 and fills 2 to 7 with A1 to A6,
// unmarked; A7 to A9 find no slot. Marking 3 entries from 6 would reach 8, but 7 is the last
// position.
TEST_F(PathOpsTest, CommonStepsWriteAndMark) {
    uidata_t frame = frame_with_path("D1*,D2,D3");
    digipeat_t dp = rule(ADD, 3, "A1,A2,A3,A4,A5,A6,A7,A8,A9");
    add_digis(2, &frame, &dp);
    EXPECT_EQ(path_of(frame), "D1*,D2,A1,A2,A3,A4,A5,A6") << "arguments beyond 8 are dropped";
    digipeat_mark(6, &frame, &dp);
    EXPECT_EQ(path_of(frame), "D1*,D2,A1,A2,A3,A4,A5*,A6*") << "marking stops at position 7";
}

}  // namespace
}  // namespace korvante::test

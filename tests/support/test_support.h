// Shared test helpers: a clean state for every module, the console captured
// into a string, and frames written in monitor form.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mac_if.h"

namespace korvante::test {

// Reset every module's state, set TZ=UTC, fake the clock at 2026-12-20
// 10:00:00 UTC,
// capture the console. The fixture every module test derives from.
class KorvanteTest : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;

    // Console text since the last call (or since SetUp), then cleared.
    std::string console();
    // Feed one configuration line to the reader, with a line number.
    void ini(const std::string& line, int line_number = 1);

    std::string console_text_;
};

// A frame in monitor form ("SRC>DST,D1*,D2:info", <0xNN> escapes) as the
// decoder yields it when heard on `port` (from 0): encoded and decoded.
uidata_t heard(const std::string& monitor, int port = 0);

// A frame in monitor form with every digipeater up to "*" used (REMOTE).
std::string monitor(const uidata_t& frame, distance_t distance = REMOTE);

// A record no decoder would yield: every call field full without a NUL, 999
// digipeaters (all used), 30000 data bytes 'x'; UI, PID F0. Displays and
// monitor lines must stay inside its fields.
uidata_t broken_record();

// A raw frame from bytes.
frame_t raw_frame(const std::vector<uint8_t>& bytes, int port = 0);

// The AX.25 address entry for `call` ("N0CALL-1"), with flag bits and the
// extension bit when `last`.
std::vector<uint8_t> address(const std::string& call, uint8_t flags = 0x60, bool last = false);

}  // namespace korvante::test

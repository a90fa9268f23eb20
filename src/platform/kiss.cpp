/*
 * Turns frames into a FEND-delimited, escaped byte stream and back. All receive state lives in the
 * caller's kiss_deframer_t, so a frame or an escape pair may be split across calls of kiss_feed.
 * Faults only set flags while bytes arrive; the decision to deliver or drop falls at the closing
 * FEND.
 */
#include "platform/kiss.h"

namespace korvante {
namespace {

void put_escaped(uint8_t byte, std::vector<uint8_t>& out) {
    if (byte == KISS_FEND) {
        out.push_back(KISS_FESC);
        out.push_back(KISS_TFEND);
    } else if (byte == KISS_FESC) {
        out.push_back(KISS_FESC);
        out.push_back(KISS_TFESC);
    } else {
        out.push_back(byte);
    }
}

void start_frame(kiss_deframer_t& d) {
    d.fill = 0;
    d.escaped = false;
    d.oversized = false;
    d.malformed = false;
}

// A FEND closed the frame in the buffer: count it, drop it or hand it over.
void end_frame(kiss_deframer_t& d, const kiss_sink_t& sink) {
    if (d.escaped) d.malformed = true;  // FESC directly before FEND
    if (d.malformed) {
        ++d.dropped_malformed;  // even the command byte may be wrong
    } else if (d.oversized) {
        ++d.dropped_oversized;
    } else if (d.fill > 1 && (d.buffer[0] & KISS_CMD_MASK) == KISS_CMD_DATA) {
        // The sink gets a pointer into the reused buffer, so it must copy whatever it keeps. A
        // command byte of 0x30 gives port 3.
        sink(d.buffer[0] >> KISS_PORT_SHIFT, d.buffer.data() + 1, d.fill - 1);
    }
    start_frame(d);
}

void store(kiss_deframer_t& d, uint8_t byte) {
    // Excess bytes are discarded and only flagged, so an overlong frame counts once.
    if (d.fill == d.buffer.size()) {
        d.oversized = true;
        return;
    }
    d.buffer[d.fill++] = byte;
}

}  // namespace

void kiss_encode(int kiss_port, const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    out.push_back(KISS_FEND);
    // The command byte needs escaping too: port 12 makes it 0xC0, the same as FEND.
    put_escaped(
        static_cast<uint8_t>((kiss_port & KISS_CMD_MASK) << KISS_PORT_SHIFT | KISS_CMD_DATA), out);
    for (size_t i = 0; i < size; ++i) put_escaped(data[i], out);
    out.push_back(KISS_FEND);
}

void kiss_feed(kiss_deframer_t& d, const uint8_t* bytes, size_t count, const kiss_sink_t& sink) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t byte = bytes[i];
        if (byte == KISS_FEND) {
            // One FEND may close a frame and open the next; doubled FENDs give an empty frame,
            // which is neither delivered nor counted.
            if (d.synced) end_frame(d, sink);
            d.synced = true;
            start_frame(d);
        } else if (!d.synced) {
            continue;
        } else if (d.escaped) {
            d.escaped = false;
            if (byte == KISS_TFEND) {
                store(d, KISS_FEND);
            } else if (byte == KISS_TFESC) {
                store(d, KISS_FESC);
            } else {
                d.malformed = true;
            }
        } else if (byte == KISS_FESC) {
            d.escaped = true;
        } else {
            store(d, byte);
        }
    }
}

void kiss_restart(kiss_deframer_t& d) {
    d.synced = false;
    start_frame(d);
}

}  // namespace korvante

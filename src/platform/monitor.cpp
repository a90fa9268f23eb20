/*
 * Converts between a line of text and a uidata_t record, in both directions. Parsing clears the
 * record, cuts the header at its separators, passes each call through copy_call and decodes the
 * information text last. It stops at the first error, which leaves the record partly filled.
 * Writing walks the record in the same order and escapes the information bytes so that parsing the
 * text gives them back.
 */
#include "platform/monitor.h"

#include <cstdio>
#include <cstring>

#include "core/genlib.h"

namespace korvante {
namespace {

bool copy_call(const std::string& text, char* out, std::string* error) {
    // A length equal to CALL_SIZE is already too long, because the terminator is copied as well.
    if (text.empty() || text.size() >= CALL_SIZE) {
        if (error) *error = "bad call \"" + text + "\"";
        return false;
    }
    // The SSID octet holds 0..15: a bigger one would go out as another call.
    if (ssid_out_of_range(text)) {
        if (error) *error = "SSID of call \"" + text + "\" out of range (0-15)";
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Info text with <0xNN> escapes into the record's data field.
bool copy_info(const std::string& info, uidata_t* uidata_p, std::string* error) {
    int size = 0;
    for (size_t i = 0; i < info.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(info[i]);
        // An escape spans six characters, so "<0x0D>" becomes the single byte 13; i moves by 5
        // here and the loop adds the last step. With a bad digit or no closing ">", the "<" is
        // kept as plain text.
        if (info.compare(i, 3, "<0x") == 0 && i + 5 < info.size() && info[i + 5] == '>') {
            int hi = hex_value(info[i + 3]), lo = hex_value(info[i + 4]);
            if (hi >= 0 && lo >= 0) {
                byte = static_cast<unsigned char>(hi * 16 + lo);
                i += 5;
            }
        }
        // The limit counts decoded bytes, so an escape uses one place, and it is tested before the
        // write.
        if (size == MAX_DATA) {
            if (error) *error = "information field longer than 256 bytes";
            return false;
        }
        uidata_p->data[size++] = static_cast<char>(byte);
    }
    uidata_p->size = static_cast<int16_t>(size);
    return true;
}

// A "<" that starts what reads as an escape is written escaped itself, so
// that reading the line back gives the same bytes.
bool looks_like_escape(const uidata_t* uidata_p, int at) {
    const char* data = uidata_p->data;
    // The length test stands first so that the look-ahead stays within the bytes in use. Data
    // reading "<0x41>" goes out as "<0x3C>0x41>", which parses back to the same six bytes.
    return at + 5 < uidata_p->size && data[at] == '<' && data[at + 1] == '0' &&
           data[at + 2] == 'x' && hex_value(data[at + 3]) >= 0 && hex_value(data[at + 4]) >= 0 &&
           data[at + 5] == '>';
}

}  // namespace

int monitor_to_uidata(const std::string& line, int port, uidata_t* uidata_p, std::string* error) {
    std::memset(uidata_p, 0, sizeof *uidata_p);
    uidata_p->port = static_cast<int16_t>(port);
    uidata_p->primitive = CTRL_UI;
    uidata_p->pid = PID_NO_L3;
    uidata_p->orig_flags = FLAGS_UNUSED;
    uidata_p->dest_flags = FLAGS_USED;  // a command frame, as APRS stations send

    size_t colon = line.find(':');
    size_t gt = line.find('>');
    // Both searches find the first match, so later colons belong to the information, and a ">"
    // found only behind the colon does not count as the separator.
    if (colon == std::string::npos || gt == std::string::npos || gt > colon) {
        if (error) *error = "expected SRC>DST[,PATH]:info";
        return 0;
    }
    if (!copy_call(line.substr(0, gt), uidata_p->originator, error)) return 0;
    std::string header = line.substr(gt + 1, colon - gt - 1);
    size_t comma = header.find(',');
    // Without a comma the position is npos, and substr then takes the whole header as the
    // destination.
    if (!copy_call(header.substr(0, comma), uidata_p->destination, error)) return 0;

    int last_star = -1;
    while (comma != std::string::npos) {
        size_t next = header.find(',', comma + 1);
        std::string digi = header.substr(
            comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        // Moved on before the checks, since digi is already cut out. An empty entry, as after a
        // trailing comma, is refused by copy_call.
        comma = next;
        if (uidata_p->ndigi == MAX_DIGIS) {
            if (error) *error = "more than 8 digipeaters";
            return 0;
        }
        if (!digi.empty() && digi.back() == '*') {
            digi.pop_back();
            last_star = uidata_p->ndigi;
        }
        if (!copy_call(digi, uidata_p->digipeater[uidata_p->ndigi], error)) return 0;
        uidata_p->ndigi++;
    }
    // Flags wait until the path is complete, because a star also covers the entries before it:
    // "A,B*,C" gives last_star 1, so A and B are used and C is not. Without a star it stays -1 and
    // none is used.
    for (int i = 0; i < uidata_p->ndigi; ++i)
        uidata_p->digi_flags[i] = i <= last_star ? FLAGS_USED : FLAGS_UNUSED;
    uidata_p->distance = REMOTE;  // the whole path, as it was heard
    return copy_info(line.substr(colon + 1), uidata_p, error) ? 1 : 0;
}

std::string uidata_to_monitor(const uidata_t* uidata_p, distance_t distance) {
    std::string text = std::string(uidata_p->originator) + ">" + uidata_p->destination;
    for (int i = 0; i < uidata_p->ndigi; ++i) {
        bool used = uidata_p->digi_flags[i] & H_BIT;
        if (distance == LOCAL && !used) break;
        text += ",";
        text += uidata_p->digipeater[i];
        // The star goes only on the last entry of a run of used ones, so two used entries and an
        // unused one give "A,B*,C".
        bool next_used = i + 1 < uidata_p->ndigi && (uidata_p->digi_flags[i + 1] & H_BIT);
        if (used && !next_used) text += "*";
    }
    text += ":";
    for (int i = 0; i < uidata_p->size; ++i) {
        unsigned char byte = static_cast<unsigned char>(uidata_p->data[i]);
        if (byte >= 0x20 && byte <= 0x7E && !looks_like_escape(uidata_p, i)) {
            text += static_cast<char>(byte);
        } else {
            // Six characters and the terminator take seven of the eight places.
            char escape[8];
            std::snprintf(escape, sizeof escape, "<0x%02X>", byte);
            text += escape;
        }
    }
    return text;
}

}  // namespace korvante

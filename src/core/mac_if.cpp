#include "core/mac_if.h"

#include <cstdio>
#include <cstring>

#include "core/genlib.h"
#include "core/settings.h"

namespace korvante {

namespace {

constexpr int ADDRESS_SIZE = 7;        // one address entry: 6 call octets, 1 SSID octet
constexpr int CALL_CHARS = 6;          // call octets in an entry
constexpr int SSID_OCTET = 6;          // offset of the SSID octet in an entry
constexpr int MIN_FRAME = 15;          // two addresses and a control byte
constexpr uint8_t ADDRESS_END = 0x01;  // extension bit: last address octet
constexpr uint8_t FLAG_MASK = 0xE0;
constexpr uint8_t SSID_MASK = 0x0F;
constexpr int SSID_SHIFT = 1;
constexpr uint8_t SHIFTED_SPACE = 0x40;
constexpr uint8_t FLEXNET_BIT = 0x01;  // bit 0 of the second octet: compressed header
constexpr int KENWOOD_LINE = 195;      // longest monitor line such radios show

// The PIDs handled in normal mode besides PID_NO_L3: IP, ARP, NET/ROM.
constexpr uint16_t PID_IP = 0xCC;
constexpr uint16_t PID_ARP = 0xCD;
constexpr uint16_t PID_NETROM = 0xCF;

codec_report_t codec_report = nullptr;

// One report of the codec, when someone listens.
void codec_say(const char* text) {
    if (codec_report) codec_report(text);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

struct decoded_call {
    int call_chars;  // characters of the base call
    int length;      // characters written, SSID suffix included
};

// One address entry into its text form. Shifted spaces are left out
// wherever they stand; SSID 0 has no suffix.
decoded_call decode_call(const uint8_t* entry, char* text, uint8_t* flags) {
    int length = 0;
    for (int i = 0; i < CALL_CHARS; ++i) {
        if ((entry[i] & 0xFE) == SHIFTED_SPACE) continue;
        text[length++] = static_cast<char>(entry[i] >> 1);
    }
    int call_chars = length;
    int ssid = (entry[SSID_OCTET] >> SSID_SHIFT) & SSID_MASK;
    if (ssid != 0) {
        text[length++] = '-';
        if (ssid >= 10) text[length++] = '1';
        text[length++] = static_cast<char>('0' + ssid % 10);
    }
    text[length] = '\0';
    *flags = entry[SSID_OCTET] & FLAG_MASK;
    return {call_chars, length};
}

// The text form must say exactly what the octets say: a call octet of 0x00
// would end the text early, and a "-" among the call characters would read
// as an SSID ("AB-1" with SSID 0 is not AB with SSID 1).
bool call_is_valid(const char* text, decoded_call call) {
    return std::strlen(text) == static_cast<size_t>(call.length) &&
           std::memchr(text, '-', static_cast<size_t>(call.call_chars)) == nullptr && is_call(text);
}

// Hops still to go in a WIDEn-N style entry: the SSID after the dash.
int hops_to_go(const char* call) {
    const char* dash = std::strchr(call, '-');
    if (dash == nullptr || !is_digit(dash[1])) return 0;
    if (dash[1] == '1' && is_digit(dash[2])) return 10 + (dash[2] - '0');
    return dash[1] - '0';
}

// Hops asked for: the number ending the base call (WIDE3-2 -> 3, WIDE12 -> 12).
int hops_total(const char* call) {
    const char* dash = std::strchr(call, '-');
    int at = static_cast<int>(dash != nullptr ? dash - call : std::strlen(call)) - 1;
    if (at < 0 || !is_digit(call[at])) return 0;
    int hops = call[at] - '0';
    if (hops < 6 && at > 0 && call[at - 1] == '1') hops += 10;
    return hops;
}

// Whether the originator was heard directly: no path, or a first entry that
// is neither used nor a WIDEn-N that has already travelled.
distance_t received_distance(const uidata_t* uidata_p) {
    if (uidata_p->ndigi == 0) return LOCAL;
    if (uidata_p->digi_flags[0] & H_BIT) return REMOTE;
    if (std::strchr(uidata_p->destination, '-') != nullptr) return REMOTE;
    const char* first = uidata_p->digipeater[0];
    return hops_total(first) > hops_to_go(first) ? REMOTE : LOCAL;
}

bool pid_handled(uint16_t pid) {
    return pid == PID_NO_L3 || pid == PID_IP || pid == PID_ARP || pid == PID_NETROM;
}

int decode(const frame_t* frame_p, uidata_t* uidata_p, bool report) {
    auto note = [report](const char* text) {
        if (report) codec_say(text);
    };
    uidata_p->port = frame_p->port;
    const int len = frame_p->len > FRAME_SIZE ? FRAME_SIZE : frame_p->len;
    if (len == 0) {
        note("Short packet (no data)\r\n");
        return DECODE_UNUSABLE;
    }
    if (len < MIN_FRAME) {
        note("Short packet (< 15 bytes)\r\n");
        return DECODE_UNUSABLE;
    }
    const uint8_t* bytes = frame_p->frame;
    if (bytes[1] & FLEXNET_BIT) {
        note("Compressed FlexNet header in packet, not supported\r\n");
        return DECODE_UNUSABLE;
    }
    uidata_p->size = 0;
    bool valid = true;

    decoded_call call = decode_call(bytes, uidata_p->destination, &uidata_p->dest_flags);
    if (!call_is_valid(uidata_p->destination, call)) {
        note("Invalid Destination call in received packet\r\n");
        valid = false;
    }
    call = decode_call(bytes + ADDRESS_SIZE, uidata_p->originator, &uidata_p->orig_flags);
    if (!call_is_valid(uidata_p->originator, call)) {
        note("Invalid Originator call in received packet\r\n");
        valid = false;
    }

    int pos = 2 * ADDRESS_SIZE;
    uint8_t last = bytes[pos - 1];
    int ndigi = 0;
    decoded_call digi_call[MAX_DIGIS];
    while (!(last & ADDRESS_END) && len - pos >= ADDRESS_SIZE) {
        if (ndigi < MAX_DIGIS) {
            call =
                decode_call(bytes + pos, uidata_p->digipeater[ndigi], &uidata_p->digi_flags[ndigi]);
            if (call.call_chars == 0) {
                note("Short Digipeater call found (0 bytes length)\r\n");
                valid = false;
            }
            digi_call[ndigi++] = call;
        }
        last = bytes[pos + SSID_OCTET];
        pos += ADDRESS_SIZE;
    }
    for (int i = 0; i < ndigi; ++i) {
        if (!call_is_valid(uidata_p->digipeater[i], digi_call[i])) {
            note("Invalid Digipeater call in received packet\r\n");
            valid = false;
        }
    }
    uidata_p->ndigi = static_cast<int16_t>(ndigi);

    if (pos >= len) {
        note("Short packet (no primitive found)\r\n");
        return DECODE_UNUSABLE;
    }
    uidata_p->primitive = bytes[pos++];
    uidata_p->pid = PID_NONE;
    // A rejected frame is still shown ("This is a local station" or not):
    // its distance must come from its own path, not from the frame before.
    uidata_p->distance = received_distance(uidata_p);
    if (!valid) return DECODE_BAD_CALLS;

    if (pos >= len) return digi_kenwood_mode != KENWOOD_OFF ? DECODE_NOT_HANDLED : DECODE_VALID;

    uidata_p->pid = bytes[pos++];
    int size = len - pos > MAX_DATA ? MAX_DATA : len - pos;
    std::memcpy(uidata_p->data, bytes + pos, static_cast<size_t>(size));
    uidata_p->size = static_cast<int16_t>(size);

    if (digi_kenwood_mode != KENWOOD_OFF)
        return is_ui_frame(uidata_p) && uidata_p->pid == PID_NO_L3 ? DECODE_VALID
                                                                   : DECODE_NOT_HANDLED;
    return pid_handled(uidata_p->pid) ? DECODE_VALID : DECODE_NOT_HANDLED;
}

// One call text into an address entry. The SSID is kept to its four bits
// and the flags to their three, so a bad text can never touch the H bit or
// the extension bit.
void encode_call(const char* text, uint8_t flags, uint8_t* entry) {
    int at = 0;
    for (int i = 0; i < CALL_CHARS; ++i) {
        char c = text[at];
        if (c != '\0' && c != '-') {
            entry[i] = static_cast<uint8_t>(static_cast<uint8_t>(c) << 1);
            ++at;
        } else {
            entry[i] = SHIFTED_SPACE;
        }
    }
    int ssid = 0;
    if (text[at] == '-') {
        char tens = text[at + 1];
        ssid = tens - '0';
        if (tens != '\0' && text[at + 2] != '\0') ssid = ssid * 10 + (text[at + 2] - '0');
    }
    entry[SSID_OCTET] =
        static_cast<uint8_t>(((ssid & SSID_MASK) << SSID_SHIFT) | (flags & FLAG_MASK));
}

// The call fields may come from anywhere: never read past them (the copy
// ends in NULs wherever encode_call looks).
void encode_field(const char (&field)[CALL_SIZE], uint8_t flags, uint8_t* entry) {
    char text[CALL_SIZE + 2] = {};
    std::memcpy(text, field, CALL_SIZE);
    encode_call(text, flags, entry);
}

int field_length(const char (&field)[CALL_SIZE]) {
    return static_cast<int>(strnlen(field, CALL_SIZE));
}

}  // namespace

void set_codec_report(codec_report_t report_fn) {
    codec_report = report_fn;
}

int frame2uidata(const frame_t* frame_p, uidata_t* uidata_p) {
    return decode(frame_p, uidata_p, true);
}

int frame2uidata_quiet(const frame_t* frame_p, uidata_t* uidata_p) {
    return decode(frame_p, uidata_p, false);
}

void uidata2frame(const uidata_t* uidata_p, frame_t* frame_p) {
    frame_p->port = static_cast<int8_t>(uidata_p->port);
    uint8_t* out = frame_p->frame;
    int pos = 0;
    encode_field(uidata_p->destination, uidata_p->dest_flags, out + pos);
    pos += ADDRESS_SIZE;
    encode_field(uidata_p->originator, uidata_p->orig_flags, out + pos);
    pos += ADDRESS_SIZE;
    int ndigi = uidata_p->ndigi < 0 ? 0 : uidata_p->ndigi > MAX_DIGIS ? MAX_DIGIS : uidata_p->ndigi;
    for (int i = 0; i < ndigi; ++i) {
        if (uidata_p->distance == LOCAL && !(uidata_p->digi_flags[i] & H_BIT)) break;
        encode_field(uidata_p->digipeater[i], uidata_p->digi_flags[i], out + pos);
        pos += ADDRESS_SIZE;
    }
    out[pos - 1] |= ADDRESS_END;
    out[pos++] = uidata_p->primitive;
    if (uidata_p->pid != PID_NONE) {
        out[pos++] = static_cast<uint8_t>(uidata_p->pid);
        int size = uidata_p->size < 0 ? 0 : uidata_p->size > MAX_DATA ? MAX_DATA : uidata_p->size;
        std::memcpy(out + pos, uidata_p->data, static_cast<size_t>(size));
        pos += size;
    }
    frame_p->len = static_cast<int16_t>(pos);
}

int uidata_kenwood_mode(uidata_t* uidata_p) {
    if (digi_kenwood_mode != KENWOOD_TRUNCATE && digi_kenwood_mode != KENWOOD_REFUSE) return 1;
    int16_t budget = static_cast<int16_t>(KENWOOD_LINE - field_length(uidata_p->originator) - 1 -
                                          field_length(uidata_p->destination));
    for (int i = 0; i < uidata_p->ndigi && i < MAX_DIGIS; ++i)
        budget = static_cast<int16_t>(budget - 1 - field_length(uidata_p->digipeater[i]));
    if (uidata_p->ndigi > 0 && (uidata_p->digi_flags[0] & H_BIT)) --budget;  // the "*"
    --budget;                                                                // the ":"
    if (budget <= 0) return 0;
    if (uidata_p->size <= budget) return 1;
    if (digi_kenwood_mode == KENWOOD_REFUSE) {
        codec_say("Kenwood mode: packet too long, not transmitted\r\n");
        return 0;
    }
    uidata_p->size = budget;
    char text[64];
    std::snprintf(text, sizeof text, "Kenwood mode: packet too long, truncated to %d bytes\r\n",
                  budget);
    codec_say(text);
    return 1;
}

}  // namespace korvante

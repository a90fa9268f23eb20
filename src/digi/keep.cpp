#include "digi/keep.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/settings.h"
#include "output/output.h"

namespace korvante {
namespace {

// CRC-16/X.25: reflected CCITT polynomial x^16 + x^12 + x^5 + 1.
constexpr uint16_t CRC_POLY_REFLECTED = 0x8408;
constexpr uint16_t CRC_INIT = 0xFFFF;
constexpr uint16_t CRC_XOROUT = 0xFFFF;
constexpr int BYTE_VALUES = 256;

constexpr std::array<uint16_t, BYTE_VALUES> make_fcstab() {
    std::array<uint16_t, BYTE_VALUES> table{};
    for (int byte = 0; byte < BYTE_VALUES; ++byte) {
        auto value = static_cast<uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? static_cast<uint16_t>((value >> 1) ^ CRC_POLY_REFLECTED)
                                : static_cast<uint16_t>(value >> 1);
        table[static_cast<size_t>(byte)] = value;
    }
    return table;
}

constexpr std::array<uint16_t, BYTE_VALUES> fcstab = make_fcstab();
static_assert(fcstab[0] == 0x0000 && fcstab[1] == 0x1189 && fcstab[2] == 0x2312 &&
              fcstab[3] == 0x329B && fcstab[255] == 0x0F78);

// Soonest expiry on top of the queue.
struct later_expiry {
    bool operator()(const keep_t& a, const keep_t& b) const { return a.keep_timer > b.keep_timer; }
};

// One memory. Every item entered waits in `expiry` until its time has run
// out; `held` counts the items per (originator, CRC) so a test is one
// lookup. An item entered twice is two items, each expiring on its own.
struct keep_memory_s {
    std::priority_queue<keep_t, std::vector<keep_t>, later_expiry> expiry;
    std::unordered_map<std::string, size_t> held;
};

struct keep_state_s {
    keep_memory_s old_data;
    keep_memory_s old_message;
} state;

keep_memory_s& memory_of(keep_store_t store) {
    return store == OLD_MESSAGE ? state.old_message : state.old_data;
}

// The originator's text followed by the two CRC bytes. Keys of different
// originators differ in length or in the call, so they never collide; they
// fit the short-string buffer, so building one does not allocate.
std::string item_key(const char* originator, uint16_t crc) {
    std::string key(originator, strnlen(originator, CALL_SIZE - 1));
    key.push_back(static_cast<char>(crc >> 8));
    key.push_back(static_cast<char>(crc & 0xFF));
    return key;
}

void forget(keep_memory_s& memory, const std::string& key) {
    auto it = memory.held.find(key);
    if (it != memory.held.end() && --it->second == 0) memory.held.erase(it);
}

// Frees every item whose keep_timer has elapsed (keep_timer <= my_time()).
void expire(keep_memory_s& memory) {
    const digi_timer_t now = my_time();
    while (!memory.expiry.empty() && memory.expiry.top().keep_timer <= now) {
        const keep_t& item = memory.expiry.top();
        forget(memory, item_key(item.originator, item.crc));
        memory.expiry.pop();
    }
}

// 1 = entered, 0 = out of memory (nothing changed).
int remember(keep_memory_s& memory, const keep_t& item) {
    const std::string key = item_key(item.originator, item.crc);
    try {
        ++memory.held[key];
    } catch (const std::bad_alloc&) {
        return 0;
    }
    try {
        memory.expiry.push(item);
    } catch (const std::bad_alloc&) {
        forget(memory, key);
        return 0;
    }
    return 1;
}

// True when a used digipeater entry, walked from the first while used, is
// this station.
bool passed_this_station(const uidata_t* uidata_p) {
    const int ndigi = std::clamp<int>(uidata_p->ndigi, 0, MAX_DIGIS);
    for (int i = 0; i < ndigi && (uidata_p->digi_flags[i] & H_BIT); ++i)
        if (std::strncmp(uidata_p->digipeater[i], digi_digi_call, CALL_SIZE) == 0) return true;
    return false;
}

int data_size(const uidata_t* uidata_p) {
    return std::clamp<int>(uidata_p->size, 0, MAX_DATA);
}

size_t content_length(int size) {
    return size > 0 ? static_cast<size_t>(size) : 0;
}

}  // namespace

uint16_t calc_crc16(const void* buf, size_t len) {
    const auto* bytes = static_cast<const uint8_t*>(buf);
    uint16_t reg = CRC_INIT;
    for (size_t i = 0; i < len; ++i)
        reg = static_cast<uint16_t>((reg >> 8) ^ fcstab[(reg ^ bytes[i]) & 0xFF]);
    return static_cast<uint16_t>(reg ^ CRC_XOROUT);
}

int is_new_data(const uidata_t* uidata_p) {
    return is_new_data_or_message(uidata_p, uidata_p->data, data_size(uidata_p), OLD_DATA);
}

void keep_old_data(const uidata_t* uidata_p) {
    int keep_time = digi_keep_time;
    const int size = data_size(uidata_p);
    if (size > 0 && digi_data_prefix.find(uidata_p->data[0]) != std::string::npos) {
        keep_time = digi_short_keep_time;
        vsay("First character of data found in 'data_prefix:' array, keep for shorter time\r\n");
    }
    keep_old_data_or_message(keep_time, uidata_p, uidata_p->data, size, OLD_DATA);
}

int is_new_message(const char* msg, const uidata_t* uidata_p) {
    return is_new_data_or_message(uidata_p, msg, static_cast<int>(std::strlen(msg)), OLD_MESSAGE);
}

void keep_old_message(const char* msg, const uidata_t* uidata_p) {
    keep_old_data_or_message(digi_message_keep_time, uidata_p, msg,
                             static_cast<int>(std::strlen(msg)), OLD_MESSAGE);
}

int is_new_data_or_message(const uidata_t* uidata_p, const char* data, int size,
                           keep_store_t keep_store_pp) {
    keep_memory_s& memory = memory_of(keep_store_pp);
    expire(memory);
    if (passed_this_station(uidata_p)) return 0;
    const uint16_t crc = calc_crc16(data, content_length(size));
    if (memory.held.contains(item_key(uidata_p->originator, crc)))
        return uidata_p->distance == LOCAL ? 2 : 0;
    return 1;
}

void keep_old_data_or_message(int keep_time, const uidata_t* uidata_p, const char* data, int size,
                              keep_store_t keep_store_pp) {
    if (!is_ui_frame(uidata_p)) {
        vsay("Not UI data, don't keep\r\n");
        return;
    }
    if (keep_time == 0) return;
    keep_t item{};
    start_timer(&item.keep_timer, static_cast<int16_t>(keep_time));
    std::memcpy(item.originator, uidata_p->originator,
                strnlen(uidata_p->originator, CALL_SIZE - 1));
    item.crc = calc_crc16(data, content_length(size));
    if (!remember(memory_of(keep_store_pp), item))
        vsay("Cannot remember data or message, out of memory\r\n");
}

size_t keep_count(keep_store_t store) {
    return memory_of(store).expiry.size();
}

void keep_reset() {
    state = keep_state_s{};
}

}  // namespace korvante

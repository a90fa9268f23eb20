#include "digi/keep.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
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

// The CRC register over `len` more bytes (neither started nor finished).
uint16_t crc_update(uint16_t reg, const void* buf, size_t len) {
    const auto* bytes = static_cast<const uint8_t*>(buf);
    for (size_t i = 0; i < len; ++i)
        reg = static_cast<uint16_t>((reg >> 8) ^ fcstab[(reg ^ bytes[i]) & 0xFF]);
    return reg;
}

// First data bytes of Mic-E packets: current and old (` and ') and the two
// of the early units.
constexpr std::array<uint8_t, 4> MIC_E_TYPES = {0x1C, 0x1D, 0x27, 0x60};

// A sequence kept in chunks of fixed size. Growing allocates one chunk,
// left uninitialised so its pages are touched one by one as it fills, and
// never moves what is held: no single entry pays for copying the others.
// A chunk is given back once the sequence has shrunk well below it.
template <typename T, size_t CHUNK>
class chunked {
   public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t at) { return chunks_[at / CHUNK][at % CHUNK]; }
    const T& operator[](size_t at) const { return chunks_[at / CHUNK][at % CHUNK]; }

    // Throws std::bad_alloc when a chunk cannot be had; nothing changed then.
    void push_back(const T& value) {
        if (size_ == chunks_.size() * CHUNK)
            chunks_.push_back(std::make_unique_for_overwrite<T[]>(CHUNK));
        (*this)[size_++] = value;
    }
    void pop_back() {
        --size_;
        if (size_ + 2 * CHUNK <= chunks_.size() * CHUNK) chunks_.pop_back();
    }

   private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    size_t size_ = 0;
};

// Items by expiry, the soonest at [0]: a binary heap.
class expiry_heap {
   public:
    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    const keep_t& soonest() const { return items_[0]; }

    // 1 = entered, 0 = out of memory (nothing changed).
    int push(const keep_t& item) {
        try {
            items_.push_back(item);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        size_t at = items_.size() - 1;
        while (at > 0) {
            const size_t parent = (at - 1) / 2;
            if (items_[parent].keep_timer <= item.keep_timer) break;
            items_[at] = items_[parent];
            at = parent;
        }
        items_[at] = item;
        return 1;
    }

    void pop() {
        const keep_t last = items_[items_.size() - 1];
        items_.pop_back();
        const size_t count = items_.size();
        if (count == 0) return;
        size_t at = 0;
        for (;;) {
            size_t child = 2 * at + 1;
            if (child >= count) break;
            if (child + 1 < count && items_[child + 1].keep_timer < items_[child].keep_timer)
                ++child;
            if (last.keep_timer <= items_[child].keep_timer) break;
            items_[at] = items_[child];
            at = child;
        }
        items_[at] = last;
    }

   private:
    static constexpr size_t CHUNK = 4096;
    chunked<keep_t, CHUNK> items_;
};

// How many items are held per (originator, CRC), so a test is one lookup.
//
// Linear hashing: the table grows by one bucket for every entry that
// raises the load, splitting one chain, so it never rehashes everything at
// once and no received frame waits for the memory to grow, however many
// packets it holds.
class held_counts {
   public:
    bool contains(const keep_t& item) const { return find(item, hash_of(item)) >= 0; }

    // 1 = counted, 0 = out of memory (nothing changed).
    int add(const keep_t& item) {
        const uint32_t hash = hash_of(item);
        int32_t at = find(item, hash);
        if (at >= 0) {
            ++entries_[static_cast<size_t>(at)].count;
            return 1;
        }
        try {
            while (buckets_.size() < round_) buckets_.push_back(NONE);  // the first use
            at = new_entry(item, hash);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        int32_t& head = buckets_[address(hash)];
        entries_[static_cast<size_t>(at)].next = head;
        head = at;
        ++used_;
        if (used_ > buckets_.size() * MAX_LOAD) split_one();
        return 1;
    }

    void remove(const keep_t& item) {
        if (used_ == 0) return;
        const uint32_t hash = hash_of(item);
        int32_t* link = &buckets_[address(hash)];
        while (*link >= 0) {
            entry_s& e = entries_[static_cast<size_t>(*link)];
            if (e.hash == hash && same_key(e, item)) {
                if (--e.count > 0) return;
                const int32_t freed = *link;
                *link = e.next;
                e.next = free_;
                free_ = freed;
                --used_;
                return;
            }
            link = &e.next;
        }
    }

   private:
    static constexpr size_t CHUNK = 4096;
    static constexpr size_t FIRST_ROUND = 1024;  // buckets to begin with
    static constexpr size_t MAX_LOAD = 1;        // average chain length before a split
    static constexpr int32_t NONE = -1;

    struct entry_s {
        char originator[CALL_SIZE];
        uint16_t crc;
        uint32_t hash;
        uint32_t count;
        int32_t next;  // in its chain, or in the free list
    };

    static bool same_key(const entry_s& e, const keep_t& item) {
        return e.crc == item.crc && std::strncmp(e.originator, item.originator, CALL_SIZE) == 0;
    }

    // FNV-1a over the call and the CRC, then mixed so the low bits the
    // table looks at depend on every byte.
    static uint32_t hash_of(const keep_t& item) {
        uint32_t h = 2166136261u;
        for (size_t i = 0; i < CALL_SIZE && item.originator[i] != '\0'; ++i)
            h = (h ^ static_cast<uint8_t>(item.originator[i])) * 16777619u;
        h = (h ^ (item.crc & 0xFF)) * 16777619u;
        h = (h ^ (item.crc >> 8)) * 16777619u;
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        h *= 0xC2B2AE35u;
        h ^= h >> 16;
        return h;
    }

    // Buckets below `split_` have been split in this round already.
    size_t address(uint32_t hash) const {
        size_t at = hash & (round_ - 1);
        if (at < split_) at = hash & (2 * round_ - 1);
        return at;
    }

    int32_t find(const keep_t& item, uint32_t hash) const {
        if (used_ == 0) return NONE;
        for (int32_t at = buckets_[address(hash)]; at >= 0;) {
            const entry_s& e = entries_[static_cast<size_t>(at)];
            if (e.hash == hash && same_key(e, item)) return at;
            at = e.next;
        }
        return NONE;
    }

    int32_t new_entry(const keep_t& item, uint32_t hash) {
        entry_s e{};
        std::memcpy(e.originator, item.originator, CALL_SIZE);
        e.crc = item.crc;
        e.hash = hash;
        e.count = 1;
        e.next = NONE;
        int32_t at = free_;
        if (at >= 0) {
            free_ = entries_[static_cast<size_t>(at)].next;
            entries_[static_cast<size_t>(at)] = e;
        } else {
            entries_.push_back(e);
            at = static_cast<int32_t>(entries_.size() - 1);
        }
        return at;
    }

    // One more bucket: the chain at `split_` is shared out between itself
    // and the new one. Without memory for it the chains just grow longer
    // for a while; lookups stay right.
    void split_one() {
        try {
            buckets_.push_back(NONE);
        } catch (const std::bad_alloc&) {
            return;
        }
        int32_t chain = buckets_[split_];
        buckets_[split_] = NONE;
        if (++split_ == round_) {
            round_ *= 2;
            split_ = 0;
        }
        while (chain >= 0) {
            entry_s& e = entries_[static_cast<size_t>(chain)];
            const int32_t next = e.next;
            int32_t& head = buckets_[address(e.hash)];
            e.next = head;
            head = chain;
            chain = next;
        }
    }

    chunked<entry_s, CHUNK> entries_;  // the free ones linked from free_
    int32_t free_ = NONE;
    chunked<int32_t, CHUNK> buckets_;  // round_ + split_ of them, once used
    size_t round_ = FIRST_ROUND;       // buckets at the start of this round
    size_t split_ = 0;                 // next bucket to split
    size_t used_ = 0;                  // distinct keys
};

// One memory. Every item entered waits in `expiry` until its time has run
// out; `held` counts the items per (originator, CRC). An item entered
// twice is two items, each expiring on its own.
struct keep_memory_s {
    expiry_heap expiry;
    held_counts held;
};

struct keep_state_s {
    keep_memory_s old_data;
    keep_memory_s old_message;
} state;

keep_memory_s& memory_of(keep_store_t store) {
    return store == OLD_MESSAGE ? state.old_message : state.old_data;
}

// Frees every item whose keep_timer has elapsed (keep_timer <= my_time()).
void expire(keep_memory_s& memory) {
    const digi_timer_t now = my_time();
    while (!memory.expiry.empty() && memory.expiry.soonest().keep_timer <= now) {
        memory.held.remove(memory.expiry.soonest());
        memory.expiry.pop();
    }
}

// 1 = entered, 0 = out of memory (nothing changed).
int remember(keep_memory_s& memory, const keep_t& item) {
    if (!memory.held.add(item)) return 0;
    if (memory.expiry.push(item)) return 1;
    memory.held.remove(item);
    return 0;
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

bool is_mic_e(const uidata_t* uidata_p) {
    if (data_size(uidata_p) == 0) return false;
    const auto first = static_cast<uint8_t>(uidata_p->data[0]);
    return std::find(MIC_E_TYPES.begin(), MIC_E_TYPES.end(), first) != MIC_E_TYPES.end();
}

// What identifies a frame's data. A Mic-E packet carries its latitude in
// the destination call, so two positions of one station may share the
// information field: the destination takes part, without its SSID, which
// rules rewrite on the way.
uint16_t data_crc(const uidata_t* uidata_p) {
    uint16_t reg = crc_update(CRC_INIT, uidata_p->data, content_length(data_size(uidata_p)));
    if (is_mic_e(uidata_p)) {
        const char* call = uidata_p->destination;
        size_t len = 0;
        while (len < CALL_SIZE && call[len] != '\0' && call[len] != '-') ++len;
        reg = crc_update(reg, call, len);
    }
    return static_cast<uint16_t>(reg ^ CRC_XOROUT);
}

int test_memory(const uidata_t* uidata_p, uint16_t crc, keep_store_t keep_store_pp) {
    keep_memory_s& memory = memory_of(keep_store_pp);
    expire(memory);
    if (passed_this_station(uidata_p)) return 0;
    keep_t item{};
    std::memcpy(item.originator, uidata_p->originator,
                strnlen(uidata_p->originator, CALL_SIZE - 1));
    item.crc = crc;
    if (memory.held.contains(item)) return uidata_p->distance == LOCAL ? 2 : 0;
    return 1;
}

void enter_memory(int keep_time, const uidata_t* uidata_p, uint16_t crc,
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
    item.crc = crc;
    if (!remember(memory_of(keep_store_pp), item))
        vsay("Cannot remember data or message, out of memory\r\n");
}

}  // namespace

uint16_t calc_crc16(const void* buf, size_t len) {
    return static_cast<uint16_t>(crc_update(CRC_INIT, buf, len) ^ CRC_XOROUT);
}

int is_new_data(const uidata_t* uidata_p) {
    return test_memory(uidata_p, data_crc(uidata_p), OLD_DATA);
}

void keep_old_data(const uidata_t* uidata_p) {
    int keep_time = digi_keep_time;
    if (data_size(uidata_p) > 0 && digi_data_prefix.find(uidata_p->data[0]) != std::string::npos) {
        keep_time = digi_short_keep_time;
        vsay("First character of data found in 'data_prefix:' array, keep for shorter time\r\n");
    }
    enter_memory(keep_time, uidata_p, data_crc(uidata_p), OLD_DATA);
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
    return test_memory(uidata_p, calc_crc16(data, content_length(size)), keep_store_pp);
}

void keep_old_data_or_message(int keep_time, const uidata_t* uidata_p, const char* data, int size,
                              keep_store_t keep_store_pp) {
    enter_memory(keep_time, uidata_p, calc_crc16(data, content_length(size)), keep_store_pp);
}

size_t keep_count(keep_store_t store) {
    return memory_of(store).expiry.size();
}

void keep_reset() {
    state = keep_state_s{};
}

}  // namespace korvante

// Duplicate suppression: two memories of (originator, CRC of the content),
// one for frame data (everything the station transmits is entered there)
// and one for message texts addressed to the station.
//
// Test results:
//   0  old: same originator and content remembered, and the frame did not
//      come straight from the originator; or it already passed this station
//   1  new
//   2  remembered, but heard straight from the originator (distance LOCAL)
//
// The content of frame data is its data field; for Mic-E data (first byte
// 0x1C, 0x1D, 0x27 or 0x60) the destination call without its SSID as well,
// since that is where a Mic-E position keeps its latitude.
//
// Items expire after their keep time and are freed by the next test of the
// same memory. The memory is indexed by originator and CRC, so a test costs
// the same with a hundred items or a hundred thousand; no size cap exists.
// It grows a step at a time: no test or entry ever waits for the whole
// index to be rebuilt.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/mac_if.h"
#include "core/timer.h"

namespace korvante {

// One remembered item.
struct keep_s {
    digi_timer_t keep_timer;  // moment of expiry
    char originator[CALL_SIZE];
    uint16_t crc;
};
using keep_t = keep_s;

enum keep_store_t { OLD_DATA = 0, OLD_MESSAGE = 1 };

// CRC-16/X.25 (PPP FCS-16): check value of "123456789" is 0x906E.
uint16_t calc_crc16(const void* buf, size_t len);

// The frame's data (its `size` bytes, with the destination for Mic-E)
// against the frame data memory: 0, 1 or 2 as above. Expired items are
// freed first; a frame whose used path (entries from the first while their
// H bit is set) holds digi_digi_call gives 0 whatever is remembered.
int is_new_data(const uidata_t* uidata_p);
// Remember the frame's data, as is_new_data sees it, for digi_keep_time
// seconds, or for digi_short_keep_time when its first byte is in
// digi_data_prefix (verbose "First character of data found in
// 'data_prefix:' array, keep for shorter time\r\n"; an empty data field
// keeps the normal time).
void keep_old_data(const uidata_t* uidata_p);
// The NUL-terminated `msg` (the originator from `uidata_p`) against the
// message memory: 0, 1 or 2 as above.
int is_new_message(const char* msg, const uidata_t* uidata_p);
// Remember `msg` for digi_message_keep_time seconds.
void keep_old_message(const char* msg, const uidata_t* uidata_p);

// The common workers on one memory. Entering: a frame that is not UI gives
// the verbose "Not UI data, don't keep\r\n" and nothing is kept; a keep
// time of 0 keeps nothing; a negative one enters an item already expired;
// an item that cannot be stored gives the verbose "Cannot remember data or
// message, out of memory\r\n". The same content entered again is a further
// item with its own expiry.
int is_new_data_or_message(const uidata_t* uidata_p, const char* data, int size,
                           keep_store_t keep_store_pp);
void keep_old_data_or_message(int keep_time, const uidata_t* uidata_p, const char* data, int size,
                              keep_store_t keep_store_pp);

// Items currently held (expired ones included until the next test).
size_t keep_count(keep_store_t store);
// Both memories back to empty.
void keep_reset();

}  // namespace korvante

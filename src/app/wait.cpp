/*
 * Reduces all pending due times to one poll() timeout by keeping the smallest.
 */
#include "app/wait.h"

#include <algorithm>
#include <cstdint>

namespace korvante {

int wait_ms(std::span<const digi_timer_t> dues, digi_timer_t now, int ms_to_next_second,
            int other_ms) {
    int64_t wait = WAIT_LONGEST_MS;
    for (digi_timer_t due : dues) {
        if (due <= now) return 0;
        // With due = now + 3 and 400 ms left in this second, the wait is 2 * 1000 + 400 + 20 =
        // 2420 ms.
        const int64_t seconds_after_next = static_cast<int64_t>(due - now) - 1;
        wait =
            std::min(wait, seconds_after_next * MS_PER_SECOND + ms_to_next_second + WAIT_MARGIN_MS);
    }
    if (other_ms >= 0) wait = std::min<int64_t>(wait, other_ms);
    return static_cast<int>(std::max<int64_t>(wait, 0));
}

}  // namespace korvante

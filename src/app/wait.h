// How long the main loop may sleep in poll() when a pass found nothing to
// do: until the earliest moment a module has timed work, and no longer.
//
// Timers count whole seconds of the timer scale (my_time), so a timer due
// at second S elapses when the clock turns to S: the loop wakes then, not
// every second in between. The wake-up comes WAIT_MARGIN_MS after the turn
// of the second, because the seconds the timers read may lag the fine
// clock poll() counts on by a clock tick. Nothing due at all: the loop
// still looks round once every WAIT_LONGEST_MS.
#pragma once

#include <span>

#include "core/timer.h"

namespace korvante {

constexpr int WAIT_LONGEST_MS = 60'000;
constexpr int WAIT_MARGIN_MS = 20;
constexpr int MS_PER_SECOND = 1000;

// A module's next-due function: 1 = *due_p holds its earliest timer
// (possibly in the past; a wall alarm is compared through timer_due), 0 =
// nothing due, *due_p unchanged.
using next_due_t = int (*)(digi_timer_t* due_p);

// The poll() timeout in milliseconds, 0..WAIT_LONGEST_MS:
//   dues               the due times of the modules that have one, on the
//                      timer scale (wall alarms turned into it by timer_due)
//   now                my_time()
//   ms_to_next_second  1..1000: until my_time() moves on to now + 1; read
//                      before `now`, so a second that turns in between
//                      makes the wait shorter, never longer
//   other_ms           a wait of the port bindings' own (-1 = none)
// 0 when a due time has been reached (due <= now, unsigned as is_elapsed
// compares); else the time to the whole second at which the earliest due
// time elapses, plus WAIT_MARGIN_MS, or `other_ms` when that is sooner.
int wait_ms(std::span<const digi_timer_t> dues, digi_timer_t now, int ms_to_next_second,
            int other_ms);

}  // namespace korvante

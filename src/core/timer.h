// Timers and the one time source of the program.
//
// Two clocks, so that setting the system clock (a box without a battery
// clock booting in 1970, an NTP correction) neither fires every job at once
// nor stalls any:
//   - the timer scale, my_time(): whole seconds of a monotonic clock that
//     counts on while suspended and never steps. Every interval (beacon and
//     telemetry intervals, retries, keep times, sampling) counts on it.
//   - the calendar, calendar_time(): UTC seconds since 1970 as the system
//     clock shows them. Calendar texts (heard times, dates in replies and
//     reports, logs) and fixed-minute schedules follow it.
//
// A timer is one 32-bit value that knows its scale:
//   bit 31 clear  a moment on the timer scale (start_timer, clear_timer);
//                 0 is long past, so a zeroed timer has elapsed
//   bit 31 set    a wall alarm (start_utc_timer): a UTC moment that elapses
//                 when the calendar reaches it, wherever the clock is set
//                 meanwhile. Bits 27..30 name the stretch between two steps
//                 of the wall clock it was set in, bits 0..26 hold the moment
//                 against the timer scale of that stretch.
// Only is_elapsed, timer_due and timer_left read a timer; arithmetic on the
// raw value is meaningful for timer-scale moments only.
//
// The module watches the wall clock against the monotonic one at every
// reading; a difference that moves by a second or more is a step. Sixteen
// stretches are told apart: an alarm still waiting after sixteen more steps
// elapses as an interval would, when the timer scale reaches the moment it
// stood for when set.
//
// Seam: nothing else reads the clock. Tests replace both clocks with
// set_fake_time(); step_fake_wall_time() then sets the wall clock alone.
// Local-time formatting follows the calendar clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace korvante {

using digi_timer_t = uint32_t;

// A wall alarm set further ahead than this (about 388 days) is set this far.
constexpr long WALL_ALARM_REACH = 1L << 25;
// An alarm a step of the wall clock put this many seconds or more behind it
// was jumped over, not merely served late (is_stepped_off).
constexpr long WALL_STEP_GRACE = 60;

// Calendar time: UTC seconds since 1970 (fake or real).
std::time_t calendar_time();
// Fake clocks (tests): set_fake_time puts the calendar at `t` and moves the
// timer scale on by as much (the first call, and a move of decades the
// scale cannot follow, start a fresh pair with the scale at a fixed value);
// advance_fake_time moves both; step_fake_wall_time moves the calendar only,
// as setting the system clock does. clear_fake_time goes back to the real
// clocks and forgets the steps seen.
void set_fake_time(std::time_t t);
void advance_fake_time(long seconds);
void step_fake_wall_time(long seconds);
void clear_fake_time();

// Local broken-down time of `t` (time-zone settings re-read first).
std::tm local_time(std::time_t t);
// strftime of the current local time.
std::string format_local_time(const char* format);

uint32_t my_time();                                           // current timer scale
void start_timer(digi_timer_t* tm, int16_t timer_time);       // now + seconds
void start_utc_timer(digi_timer_t* tm, uint32_t alarm_time);  // UTC moment (wall alarm)
void clear_timer(digi_timer_t* tm);                           // elapsed at once
int is_elapsed(const digi_timer_t* tm);                       // 1 = elapsed, 0 = not

// When `tm` elapses, as a moment on the timer scale (possibly past): for a
// wall alarm, now plus what the calendar still lacks. Due times of both
// kinds compare and subtract correctly in this form (next-due functions).
digi_timer_t timer_due(digi_timer_t tm);
// Seconds until `tm` elapses: > 0 ahead, <= 0 elapsed that long ago.
long timer_left(const digi_timer_t* tm);
// 1 = `tm` is a wall alarm of a schedule repeating every `period` seconds
// that a step of the wall clock has moved off that schedule: set before the
// latest step, and now more than `period` seconds ahead (the clock went
// back) or WALL_STEP_GRACE seconds or more overdue (it jumped over the
// moment). The schedule should then be set anew without running the job.
// 0 = anything else (a timer-scale timer, an alarm set since the step, an
// alarm a step has left in place or made only a little late).
int is_stepped_off(const digi_timer_t* tm, long period);

// Milliseconds until my_time() moves on to the next second, 1..1000.
int ms_to_next_tick();

}  // namespace korvante

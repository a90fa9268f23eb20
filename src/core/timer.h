// Timers and the one time source of the program.
//
// A timer holds the moment it elapses on the timer scale: seconds since
// 1970 shifted to local wall-clock time (UTC plus the zone's offset, DST
// included). Timers are polled, never signalled.
//
// Seam: nothing else reads the clock. Tests replace the calendar clock with
// set_fake_time(); local-time formatting follows the same clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace korvante {

using digi_timer_t = uint32_t;

// Calendar time: UTC seconds since 1970 (fake or real).
std::time_t calendar_time();
// Use a fixed calendar time (tests); advance_fake_time moves it on.
void set_fake_time(std::time_t t);
void advance_fake_time(long seconds);
void clear_fake_time();

// Local broken-down time of `t` (time-zone settings re-read first).
std::tm local_time(std::time_t t);
// strftime of the current local time.
std::string format_local_time(const char* format);

uint32_t my_time();                                           // current timer scale
void start_timer(digi_timer_t* tm, int16_t timer_time);       // now + seconds
void start_utc_timer(digi_timer_t* tm, uint32_t alarm_time);  // UTC moment
void clear_timer(digi_timer_t* tm);                           // elapsed at once
int is_elapsed(const digi_timer_t* tm);                       // 1 = elapsed, 0 = not

}  // namespace korvante

#include "core/timer.h"

#include <optional>

namespace korvante {
namespace {

struct clock_state {
    std::optional<std::time_t> fake;
} clock;

}  // namespace

std::time_t calendar_time() {
    return clock.fake ? *clock.fake : std::time(nullptr);
}

void set_fake_time(std::time_t t) {
    clock.fake = t;
}
void advance_fake_time(long seconds) {
    if (clock.fake) *clock.fake += seconds;
}
void clear_fake_time() {
    clock.fake.reset();
}

std::tm local_time(std::time_t t) {
    tzset();
    std::tm broken{};
    localtime_r(&t, &broken);
    return broken;
}

std::string format_local_time(const char* format) {
    std::tm broken = local_time(calendar_time());
    char text[128];
    size_t n = std::strftime(text, sizeof text, format, &broken);
    return std::string(text, n);
}

uint32_t my_time() {
    std::time_t now = calendar_time();
    std::tm broken{};
    localtime_r(&now, &broken);
    // tm_gmtoff is the offset east of UTC with daylight saving time included.
    return static_cast<uint32_t>(now + broken.tm_gmtoff);
}

void start_timer(digi_timer_t* tm, int16_t timer_time) {
    *tm = my_time() + static_cast<uint32_t>(static_cast<int32_t>(timer_time));
}

void start_utc_timer(digi_timer_t* tm, uint32_t alarm_time) {
    std::time_t now = calendar_time();
    std::tm broken{};
    localtime_r(&now, &broken);
    *tm = alarm_time + static_cast<uint32_t>(broken.tm_gmtoff);
}

void clear_timer(digi_timer_t* tm) {
    *tm = my_time();
}

int is_elapsed(const digi_timer_t* tm) {
    return *tm <= my_time() ? 1 : 0;
}

}  // namespace korvante

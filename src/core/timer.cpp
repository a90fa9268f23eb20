#include "core/timer.h"

#include <algorithm>

namespace korvante {
namespace {

constexpr int64_t NS_PER_SECOND = 1'000'000'000;
constexpr int64_t NS_PER_MS = 1'000'000;
constexpr int MS_PER_SECOND = 1000;

// The timer scale starts far from both ends of its 31 bits, so moments a
// few hours before the start or decades after it stay timer-scale moments.
constexpr int64_t SCALE_BASE = int64_t{1} << 30;
constexpr int64_t SCALE_LOWEST = int64_t{1} << 16;
constexpr int64_t SCALE_HIGHEST = (int64_t{1} << 31) - (int64_t{1} << 16);

constexpr uint32_t WALL_FLAG = 0x8000'0000u;
constexpr int MOMENT_BITS = 27;
constexpr uint32_t MOMENT_MASK = (1u << MOMENT_BITS) - 1;
constexpr uint32_t STRETCHES = 16;  // stretches between steps told apart
constexpr uint32_t STRETCH_MASK = STRETCHES - 1;
constexpr int64_t MOMENT_SPAN = int64_t{1} << MOMENT_BITS;
// A stored moment up to this far ahead of now is ahead; anything else is
// behind (up to the rest of the span, about three years).
constexpr int64_t AHEAD_LIMIT = WALL_ALARM_REACH + (int64_t{1} << 20);

// The wall clock moving against the monotonic one by this much is a step;
// drift while NTP slews stays far below it between two readings.
constexpr int64_t STEP_NS = NS_PER_SECOND;

struct reading {
    int64_t wall_ns;   // calendar, UTC since 1970
    int64_t scale_ns;  // timer scale
    std::time_t wall() const { return static_cast<std::time_t>(floor_s(wall_ns)); }
    int64_t scale() const { return floor_s(scale_ns); }
    static int64_t floor_s(int64_t ns) {
        return ns >= 0 ? ns / NS_PER_SECOND : -((-ns + NS_PER_SECOND - 1) / NS_PER_SECOND);
    }
};

struct clock_state {
    bool fake = false;
    std::time_t fake_wall = 0;
    int64_t fake_scale = SCALE_BASE;
    bool observed = false;
    int64_t offset_ns = 0;  // wall minus scale at the last reading
    uint32_t stretch = 0;   // number of the current stretch, mod STRETCHES
    // Wall minus scale, in seconds, as each stretch began: wall alarms are
    // kept against the scale and turned back into UTC with these.
    int64_t stretch_offset[STRETCHES]{};
} clock;

int64_t clock_ns(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * NS_PER_SECOND + ts.tv_nsec;
}

// Both clocks, with a new stretch begun when the wall clock has stepped.
reading now() {
    reading r{};
    if (clock.fake) {
        r = {static_cast<int64_t>(clock.fake_wall) * NS_PER_SECOND,
             clock.fake_scale * NS_PER_SECOND};
    } else {
        // Boot time counts on while suspended, so intervals do too.
        r = {clock_ns(CLOCK_REALTIME), clock_ns(CLOCK_BOOTTIME) + SCALE_BASE * NS_PER_SECOND};
    }
    const int64_t offset = r.wall_ns - r.scale_ns;
    const bool stepped = clock.observed && (offset - clock.offset_ns >= STEP_NS ||
                                            clock.offset_ns - offset >= STEP_NS);
    if (!clock.observed || stepped) {
        if (stepped) clock.stretch = (clock.stretch + 1) & STRETCH_MASK;
        clock.stretch_offset[clock.stretch] = r.wall() - r.scale();
        clock.observed = true;
    }
    clock.offset_ns = offset;
    return r;
}

bool is_wall(digi_timer_t tm) {
    return (tm & WALL_FLAG) != 0;
}

uint32_t stretch_of(digi_timer_t tm) {
    return (tm >> MOMENT_BITS) & STRETCH_MASK;
}

// The UTC moment of a wall alarm.
int64_t alarm_moment(digi_timer_t tm, const reading& r) {
    const int64_t ahead = (static_cast<int64_t>(tm & MOMENT_MASK) - r.scale()) & (MOMENT_SPAN - 1);
    const int64_t moment_on_scale =
        ahead <= AHEAD_LIMIT ? r.scale() + ahead : r.scale() - (MOMENT_SPAN - ahead);
    return moment_on_scale + clock.stretch_offset[stretch_of(tm)];
}

int64_t left(digi_timer_t tm, const reading& r) {
    if (is_wall(tm)) return alarm_moment(tm, r) - r.wall();
    return static_cast<int64_t>(tm) - r.scale();
}

}  // namespace

std::time_t calendar_time() {
    return now().wall();
}

void set_fake_time(std::time_t t) {
    const int64_t scale = clock.fake_scale + (static_cast<int64_t>(t) - clock.fake_wall);
    // A move the scale cannot follow (decades, as after a step to 1970)
    // starts a fresh pair of clocks, as the first call does.
    if (!clock.fake || scale < SCALE_LOWEST || scale > SCALE_HIGHEST) {
        clock = clock_state{};
        clock.fake = true;
        clock.fake_wall = t;
        return;
    }
    clock.fake_wall = t;
    clock.fake_scale = scale;
}
void advance_fake_time(long seconds) {
    if (clock.fake) set_fake_time(clock.fake_wall + seconds);
}
void step_fake_wall_time(long seconds) {
    if (clock.fake) clock.fake_wall += seconds;
}
void clear_fake_time() {
    clock = clock_state{};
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
    return static_cast<uint32_t>(now().scale());
}

void start_timer(digi_timer_t* tm, int16_t timer_time) {
    *tm = my_time() + static_cast<uint32_t>(static_cast<int32_t>(timer_time));
}

void start_utc_timer(digi_timer_t* tm, uint32_t alarm_time) {
    const reading r = now();
    const int64_t ahead = std::clamp(static_cast<int64_t>(alarm_time) - r.wall(), -WALL_ALARM_REACH,
                                     WALL_ALARM_REACH);
    const int64_t on_scale = r.wall() + ahead - clock.stretch_offset[clock.stretch];
    *tm = WALL_FLAG | (clock.stretch << MOMENT_BITS) |
          (static_cast<uint32_t>(on_scale & (MOMENT_SPAN - 1)));
}

void clear_timer(digi_timer_t* tm) {
    *tm = my_time();
}

int is_elapsed(const digi_timer_t* tm) {
    const reading r = now();
    if (is_wall(*tm)) return alarm_moment(*tm, r) <= r.wall() ? 1 : 0;
    return *tm <= static_cast<uint32_t>(r.scale()) ? 1 : 0;
}

digi_timer_t timer_due(digi_timer_t tm) {
    if (!is_wall(tm)) return tm;
    const reading r = now();
    return static_cast<digi_timer_t>(
        std::clamp(r.scale() + left(tm, r), int64_t{0}, SCALE_HIGHEST));
}

long timer_left(const digi_timer_t* tm) {
    return static_cast<long>(left(*tm, now()));
}

int is_stepped_off(const digi_timer_t* tm, long period) {
    const reading r = now();
    if (!is_wall(*tm) || stretch_of(*tm) == clock.stretch) return 0;
    const int64_t ahead = left(*tm, r);
    return ahead > period || ahead <= -WALL_STEP_GRACE ? 1 : 0;
}

int ms_to_next_tick() {
    if (clock.fake) return MS_PER_SECOND;
    const int64_t into_second = clock_ns(CLOCK_BOOTTIME) % NS_PER_SECOND;
    return static_cast<int>(MS_PER_SECOND - into_second / NS_PER_MS);
}

}  // namespace korvante

// Frames per second through the digipeat engine with a WIDEn-N rule set and
// a duplicate memory of about 10,000 items, the same with rate limits on and
// more originators than the limits track, and a million-frame run showing
// that memory stays flat once remembered items expire.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/main.h"
#include "config/read_ini.h"
#include "core/ini_line.h"
#include "core/mac_if.h"
#include "core/settings.h"
#include "core/timer.h"
#include "digi/call.h"
#include "digi/digipeat.h"
#include "digi/keep.h"
#include "digi/limit.h"
#include "digi/preempt.h"
#include "output/output.h"
#include "platform/monitor.h"
#include "platform/tnc.h"

namespace {

using namespace korvante;

constexpr std::time_t BENCH_START = 1797760800;  // 2026-12-20 10:00:00 UTC
constexpr int REMEMBERED_ITEMS = 10000;
constexpr int KEEP_TIME = 300;  // the default "keep_time"
// One second passes every this many repeated frames, so about
// REMEMBERED_ITEMS items are alive at any moment.
constexpr int FRAMES_PER_SECOND_OF_CLOCK = REMEMBERED_ITEMS / KEEP_TIME;
constexpr long MILLION = 1000000;

const char* const BUILT_IN_RULES[] = {
    "digipeat: 1 WIDE1-1 1 swap DIGI_CALL",
    "digipeat: 1 WIDE2-2 1 swap DIGI_CALL,WIDE2-1",
    "digipeat: 1 WIDE2-1 1 swap DIGI_CALL",
    "digipeat: 1 TRACE 1",
    "digipeat: 1 DIGI_CALL 1",
};

// Received traffic: most frames match a rule, some do not.
const char* const TRAFFIC[] = {
    "N0CALL>APRS,WIDE1-1,WIDE2-1:!5230.50N/00455.00E>",
    "N1AAA-9>APRS,WIDE2-2:>on the road",
    "N2BBB>APRS,N3CCC*,WIDE2-1:=5231.00N/00456.00E-",
    "N4DDD>APRS,RELAY*,TRACE,WIDE2-1:status",
    "N5EEE>APRS,N0DIG:direct to us",
    "N6FFF>APRS,WIDE3-3:no rule for this",
    "N7GGG>APRS:no path",
};

bool is_rule_line(const std::string& line) {
    static const char* const kinds[] = {"digipeat:",  "digiend:",  "digito:", "digissid:",
                                        "digifirst:", "diginext:", "local:",  "preempt"};
    for (const char* kind : kinds)
        if (line.rfind(kind, 0) == 0) return true;
    return false;
}

// The rule lines of the example configuration, when it exists and has any.
std::vector<std::string> example_rules() {
    std::vector<std::string> lines;
    std::ifstream in(KORVANTE_SOURCE_DIR "/examples/korvante.ini");
    for (std::string line; std::getline(in, line);)
        if (is_rule_line(line)) lines.push_back(line);
    return lines;
}

void discard(std::string_view) {}

void set_up_station() {
    set_fake_time(BENCH_START);
    station_reset();
    tnc_use_memory_ports(1);
    set_console_sink(discard);
    std::strcpy(digi_digi_call, "N0DIG");
    std::strcpy(digi_digi_dest, "APKORV");
    std::vector<std::string> lines = example_rules();
    if (lines.empty()) lines.assign(std::begin(BUILT_IN_RULES), std::end(BUILT_IN_RULES));
    linecount = 0;
    for (const std::string& line : lines) {
        ++linecount;
        process_ini_line(line.c_str());
    }
    swap_digicall_digidest_digi();
    swap_digicall_digidest_preempt();
}

std::vector<uidata_t> traffic() {
    std::vector<uidata_t> frames;
    for (const char* line : TRAFFIC) {
        uidata_t record{};
        monitor_to_uidata(line, 0, &record);
        frame_t frame{};
        uidata2frame(&record, &frame);
        uidata_t decoded{};
        frame2uidata(&frame, &decoded);
        frames.push_back(decoded);
    }
    return frames;
}

// Frame `n` of the stream: a template with a serial number in its data, so
// nearly every frame is new to the duplicate memory.
void make_frame(const std::vector<uidata_t>& templates, long n, uidata_t* frame_p) {
    *frame_p = templates[static_cast<size_t>(n) % templates.size()];
    int len = std::snprintf(frame_p->data + frame_p->size, MAX_DATA - frame_p->size, " #%ld", n);
    frame_p->size = static_cast<int16_t>(std::min(MAX_DATA, frame_p->size + len));
}

void remember(const std::vector<uidata_t>& templates, int items, long first) {
    uidata_t frame{};
    for (long n = first; n < first + items; ++n) {
        make_frame(templates, n, &frame);
        keep_old_data(&frame);
    }
}

// The received stream: frame `n` is made from a template, processed as the
// main loop would, and the clock moves on one second per
// FRAMES_PER_SECOND_OF_CLOCK frames repeated (each repeated frame adds one
// remembered item).
struct stream_s {
    std::vector<uidata_t> templates = traffic();
    long n = 0;
    long repeated = 0;
};

void pass(stream_s* stream) {
    uidata_t frame{};
    make_frame(stream->templates, stream->n++, &frame);
    do_digipeat(&frame);
    if (!tnc_memory_sent().empty() && ++stream->repeated % FRAMES_PER_SECOND_OF_CLOCK == 0)
        advance_fake_time(1);
    tnc_memory_sent().clear();
}

long resident_bytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

void BM_do_digipeat(benchmark::State& state) {
    set_up_station();
    stream_s stream;
    remember(stream.templates, REMEMBERED_ITEMS, -REMEMBERED_ITEMS);
    for (auto _ : state) pass(&stream);
    state.SetItemsProcessed(state.iterations());
    state.counters["remembered"] = static_cast<double>(keep_count(OLD_DATA));
    set_console_sink(nullptr);
}
BENCHMARK(BM_do_digipeat);

// Rate limits on: every frame from one of twice as many originators as the
// limits track, so each check scans a full table and most counts evict.
void BM_do_digipeat_rate_limited(benchmark::State& state) {
    set_up_station();
    for (const char* line : {"rate_limit: 3 600", "port_rate_limit: 1000 600"}) {
        ++linecount;
        process_ini_line(line);
    }
    stream_s stream;
    remember(stream.templates, REMEMBERED_ITEMS, -REMEMBERED_ITEMS);
    const long originators = 2L * LIMIT_MAX_TRACKED;
    uidata_t frame{};
    for (auto _ : state) {
        long n = stream.n++;
        make_frame(stream.templates, n, &frame);
        std::snprintf(frame.originator, sizeof frame.originator, "L%05ld", n % originators);
        do_digipeat(&frame);
        if (!tnc_memory_sent().empty() && ++stream.repeated % FRAMES_PER_SECOND_OF_CLOCK == 0)
            advance_fake_time(1);
        tnc_memory_sent().clear();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["tracked"] = static_cast<double>(limit_tracked());
    set_console_sink(nullptr);
}
BENCHMARK(BM_do_digipeat_rate_limited);

void BM_million_frames_memory(benchmark::State& state) {
    for (auto _ : state) {
        set_up_station();
        stream_s stream;
        remember(stream.templates, REMEMBERED_ITEMS, -REMEMBERED_ITEMS);
        // Warm up until the memory has reached its steady size.
        while (stream.n < MILLION / 10) pass(&stream);
        long before = resident_bytes();
        for (long n = 0; n < MILLION; ++n) pass(&stream);
        long after = resident_bytes();
        state.counters["rss_before_kb"] = static_cast<double>(before / 1024);
        state.counters["rss_after_kb"] = static_cast<double>(after / 1024);
        state.counters["remembered"] = static_cast<double>(keep_count(OLD_DATA));
        set_console_sink(nullptr);
    }
}
BENCHMARK(BM_million_frames_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

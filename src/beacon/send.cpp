#include "beacon/send.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>

#include "core/genlib.h"
#include "core/ini_line.h"
#include "core/mac_if.h"
#include "core/settings.h"
#include "digi/keep.h"
#include "driver/mac.h"
#include "driver/ports.h"
#include "driver/traffic.h"
#include "output/output.h"

namespace korvante {
namespace {

constexpr const char* INTERVAL_DELIMITERS = " \t";
constexpr const char* WORD_DELIMITERS = " \t\r\n";
constexpr const char* LINE_END = "\r\n";
constexpr char ABSOLUTE_MARK = '@';
constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr int SECONDS_PER_MINUTE = 60;
constexpr int SECONDS_PER_HOUR = 3600;

// Keyword of each kind, the place named in the reading messages.
const char* const kind_names[] = {"send", "beacon", "wx", "automessage"};

struct send_state_s {
    // A new job goes to the front: walks visit the last defined job first.
    std::forward_list<send_t> digi_send_p;
    auto_message_handler_t auto_message = nullptr;
    wx_format_handler_t wx_format = nullptr;
};

send_state_s state;

bool on_demand_only(const send_t& job) {
    return job.interval == 0 && job.absolute == 0;
}

// Seconds from `now` to minute `minute` of the next hour (UTC); exactly on
// that minute it is a whole hour.
int16_t absolute_delay(int16_t minute, std::time_t now) {
    int time_sec_now = static_cast<int>(now % SECONDS_PER_HOUR);
    int delay = minute * SECONDS_PER_MINUTE + SECONDS_PER_HOUR - time_sec_now;
    if (delay > SECONDS_PER_HOUR) delay -= SECONDS_PER_HOUR;
    vsay("absolute time_sec_now: %d\r\n", time_sec_now);
    vsay("absolute time_to_next_tx: %d\r\n", delay);
    return static_cast<int16_t>(delay);
}

void schedule(send_t* job, bool first_round) {
    if (job->absolute) {
        // A wall moment: the minute stays the minute when the clock is set.
        const std::time_t now = calendar_time();
        const std::time_t moment = now + absolute_delay(job->interval, now);
        start_utc_timer(&job->timer, static_cast<uint32_t>(moment));
        return;
    }
    const int16_t delay =
        first_round ? SEND_FIRST_DELAY : static_cast<int16_t>(job->interval * SECONDS_PER_MINUTE);
    start_timer(&job->timer, delay);
}

// The interval token into the job. 1 = accepted, 0 = reported.
int parse_interval(const char* token, const char* type, send_t* job) {
    const char* number = token;
    if (*number == ABSOLUTE_MARK) {
        job->absolute = 1;
        ++number;
    }
    long value = std::clamp(std::strtol(number, nullptr, 10), static_cast<long>(INT_MIN),
                            static_cast<long>(INT_MAX));
    if (job->absolute) vsay("absolute interval: %d\r\n", static_cast<int>(value));
    if (value < 0) {
        say("Error in interval in %s: at line %d, number >= 0 expected\r\n", type, linecount);
        return 0;
    }
    if (value > SEND_MAX_INTERVAL) {
        say("Interval too large in %s: at line %d, at most %d minutes\r\n", type, linecount,
            SEND_MAX_INTERVAL);
        return 0;
    }
    job->interval = static_cast<int16_t>(value);
    return 1;
}

// The line after the keyword line into `info`. 1 = done, 0 = reported.
int read_info(const char* type, send_t* job) {
    char line[SEND_INFO_LINE + 1];
    if (ini_fd == nullptr || std::fgets(line, sizeof line, ini_fd) == nullptr) {
        say("Early end-of-file on %s: at line %d\r\n", type, linecount);
        return 0;
    }
    try {
        if (job->kind == SEND || job->kind == BEACON) {
            job->info = digi_convert_file(line);
        } else {
            line[std::strcspn(line, LINE_END)] = '\0';
            job->info = line;
        }
    } catch (const std::bad_alloc&) {
        say("Out of memory on %s: at line %d\r\n", type, linecount);
        return 0;
    }
    ++linecount;
    return 1;
}

// The frame every job starts from: from the station to its destination,
// or to the job's path.
uidata_t job_frame(const send_t& job) {
    return own_frame(job.path);
}

// One frame with `text` as its information. Remembered before the length
// limit may shorten it, so the echo of the full text is known as our own.
// 1 = sent, 0 = refused by the length limit or a port out of range: the
// job stops for this round.
int send_text(const send_t& job, uidata_t* frame, std::string_view text) {
    size_t size = std::min(text.size(), static_cast<size_t>(MAX_DATA));
    std::memcpy(frame->data, text.data(), size);
    frame->size = static_cast<int16_t>(size);
    keep_old_data(frame);
    if (uidata_kenwood_mode(frame) == 0) return 0;
    dump_uidata_to(job.output, frame);
    int port = find_first_port(job.output);
    for (; port > 0; port = find_next_port()) {
        frame->port = static_cast<int16_t>(port - 1);
        traffic_sent(job.kind == WX ? ORIGIN_WEATHER : ORIGIN_BEACON, frame);
        put_uidata(frame);
    }
    return port == 0 ? 1 : 0;
}

// The weather text of a format line, at most SEND_WX_TEXT characters.
std::string weather_text(const std::string& format) {
    if (!state.wx_format) return format.substr(0, SEND_WX_TEXT);
    char line[SEND_WX_TEXT + 1];
    size_t length = state.wx_format(line, format.c_str(), sizeof line);
    return std::string(line, std::min(length, static_cast<size_t>(SEND_WX_TEXT)));
}

void transmit_wx(const send_t& job, uidata_t* frame) {
    std::string text = weather_text(job.info);
    if (text.empty() || text.back() != CR) text += CR;
    send_text(job, frame, text);
}

// Every CR out, the LF at the end becomes CR; a line without one gets one.
std::string file_line_text(const char* line) {
    std::string text;
    for (const char* c = line; *c; ++c) {
        if (*c == CR) continue;
        text += *c == LF ? CR : *c;
    }
    if (text.empty() || text.back() != CR) text += CR;
    return text;
}

bool is_directory(FILE* file) {
    struct stat info {};
    return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

// Each line of the file is one frame, read anew at every round.
void transmit_file(const send_t& job, uidata_t* frame) {
    file_ptr file(std::fopen(job.info.c_str(), "r"));
    // A directory opens for reading here but holds no lines to send.
    if (!file || is_directory(file.get())) {
        vsay("Can't open file \"%s\"\r\n", job.info.c_str());
        return;
    }
    char line[SEND_FILE_LINE + 1];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        if (send_text(job, frame, file_line_text(line)) == 0) return;
    }
}

// The query runs once per output port. The ports are taken first: an
// answer may walk port lists itself (?aprs? sends every beacon), and only
// one walk can run at a time.
void run_auto_message(const send_t& job, uidata_t* frame) {
    if (state.auto_message == nullptr) return;
    int ports[MAX_PORTS];
    int count = 0;
    for (int port = find_first_port(job.output); port > 0 && count < MAX_PORTS;
         port = find_next_port())
        ports[count++] = port;
    for (int n = 1; n <= count; ++n) {
        frame->port = static_cast<int16_t>(ports[n - 1] - 1);
        frame->size = 0;
        state.auto_message(job.info.c_str(), frame, n);
    }
}

}  // namespace

void add_send(send_kind_t kind) {
    const char* type = kind_names[kind];
    send_t job{};
    job.kind = kind;

    const char* interval = ini_token(INTERVAL_DELIMITERS);
    if (interval == nullptr) {
        say("Missing interval on %s: at line %d\r\n", type, linecount);
        return;
    }
    if (parse_interval(interval, type, &job) == 0) return;

    char* ports = ini_token(WORD_DELIMITERS);
    if (ports == nullptr) {
        say("Missing to-port on %s: at line %d\r\n", type, linecount);
        return;
    }
    if (check_ports(ports, "To-port", type, linecount, EXCL_ALLBUT) == 0) return;
    if (read_job_path(ini_rest(), type, SEND_PATH_ELEMENT, &job.path) == 0) return;
    if (expand_port_list(ports, type, linecount, job.output) == 0) return;
    if (read_info(type, &job) == 0) return;

    schedule(&job, true);
    try {
        state.digi_send_p.push_front(std::move(job));
    } catch (const std::bad_alloc&) {
        say("Out of memory while handling %s: line at line %d\r\n", type, linecount);
    }
}

void do_send() {
    for (send_t& job : state.digi_send_p) {
        // A clock set back before the minute or past it: the next one.
        if (job.absolute && is_stepped_off(&job.timer, SECONDS_PER_HOUR)) schedule(&job, false);
        if (is_elapsed(&job.timer) == 0) continue;
        // Sent on demand only; its timer stays elapsed.
        if (on_demand_only(job)) continue;
        transmit_send(&job);
        display_separator();
        schedule(&job, false);
    }
}

void send_all(send_kind_t kind) {
    auto& jobs = state.digi_send_p;
    for (auto job = jobs.begin(); job != jobs.end(); ++job) {
        if (job->kind != kind) continue;
        transmit_send(&*job);
        // The caller ends the last one.
        if (std::next(job) != jobs.end()) display_separator();
    }
}

void transmit_send(send_t* send_p) {
    uidata_t frame = job_frame(*send_p);
    switch (send_p->kind) {
        case WX:
            transmit_wx(*send_p, &frame);
            break;
        case AUTOMESSAGE:
            vsay("Auto message: %s\r\n", send_p->info.c_str());
            run_auto_message(*send_p, &frame);
            break;
        case SEND:
        case BEACON:
            transmit_file(*send_p, &frame);
            break;
    }
}

void swap_digicall_digidest_send() {
    for (send_t& job : state.digi_send_p) swap_path_placeholders(job.path);
}

void set_auto_message_handler(auto_message_handler_t handler) {
    state.auto_message = handler;
}

void set_wx_format_handler(wx_format_handler_t handler) {
    state.wx_format = handler;
}

int send_next_due(digi_timer_t* due_p) {
    int found = 0;
    for (const send_t& job : state.digi_send_p) {
        if (on_demand_only(job)) continue;
        const digi_timer_t due = timer_due(job.timer);
        if (found == 0 || due < *due_p) *due_p = due;
        found = 1;
    }
    return found;
}

const std::forward_list<send_t>& send_jobs() {
    return state.digi_send_p;
}

void send_reset() {
    state = send_state_s{};
}

}  // namespace korvante

/*
 * Reads one telemetry job from the configuration, sends its channel readings as numbered reports,
 * and answers questions about a single channel. The add functions parse a configuration line and
 * store the result in the shared state only once it is accepted; do_telemetry, called repeatedly,
 * sends a report when the job's timer has run out and sets the timer again. Reports carry raw
 * readings. Answers use the same get_telemetry reading but apply the names, units, equations and
 * bit senses of the definition file, which is read anew for each question. An interval of 0
 * without the absolute mark gives a job that only answers questions.
 */
#include "sensor/telemetr.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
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
#include "platform/parport.h"

namespace korvante {
namespace {

constexpr const char* KEYWORD = "telemetry";
constexpr const char* INTERVAL_DELIMITERS = " \t";
constexpr const char* WORD_DELIMITERS = " \t\r\n";
constexpr std::string_view SOURCE_SEPARATORS = ",";
constexpr char ABSOLUTE_MARK = '@';
constexpr char ADDRESS_MARK = '/';
constexpr char CR = '\r';
constexpr int SECONDS_PER_MINUTE = 60;
constexpr int SECONDS_PER_HOUR = 3600;
// Channels are numbered from 1 in questions and from 0 in the job's tables; this is the table
// index of the digital one.
constexpr int DIGITAL_INDEX = TELEMETRY_DIGITAL - 1;

// Spelled in lower case because parse_source lower-cases the configured name before comparing.
constexpr const char* SOURCE_NAMES[] = {"lpt1",   "lpt2",   "lpt3", "lpt1_8",
                                        "lpt2_8", "lpt3_8", "off"};
constexpr std::string_view OFF_SOURCE = "off";

// The definition file's layout: ":" addressee(9) ":" kind(5) list.
constexpr size_t DEFINITION_MIN = 18;
constexpr size_t ADDRESSEE_START = 1;
constexpr size_t ADDRESSEE_FIELD = 9;
constexpr size_t ADDRESSEE_END = 10;  // the second colon
constexpr size_t KIND_START = 11;
constexpr size_t KIND_SIZE = 5;
constexpr size_t LIST_START = KIND_START + KIND_SIZE;

// The values index both the kind texts and definitions_s::list. DEFINITION_KINDS doubles as "no
// kind", so it must be ruled out before it is used as an index.
enum definition_t { PARM = 0, UNIT = 1, EQNS = 2, BITS = 3, DEFINITION_KINDS = 4 };
constexpr const char* DEFINITION_KIND_TEXT[DEFINITION_KINDS] = {"PARM.", "UNIT.", "EQNS.", "BITS."};

// Longer texts from the definition file are cut to these lengths by field_or; the built-in
// fallbacks are not cut.
constexpr size_t ANALOG_NAME_MAX = 7;  // names and units of A1..A5
constexpr size_t BIT_NAME_MAX = 5;     // names and labels of B1..B8
constexpr int EQNS_PER_CHANNEL = 3;    // a, b, c
constexpr int FIRST_BIT_FIELD = 6;     // PARM/UNIT field of B1

// The two members are set by separate configuration lines and either may be missing: reports need
// only the job, while answers need both.
struct telemetry_state_s {
    std::optional<telemetry_t> job;
    std::optional<std::string> tele_info;
};

telemetry_state_s state;

// The absolute flag has to be tested too: "@0" also has interval 0, but it asks for a report on
// the hour.
bool queries_only(const telemetry_t& job) {
    return job.interval == 0 && job.absolute == 0;
}

// The last channel is digital only when the full set of sources was configured; with fewer sources
// the channels are all analog.
bool is_digital(const telemetry_t& job, int index) {
    return index == DIGITAL_INDEX && job.count == TELEMETRY_CHANNELS;
}

// Seconds from `now` to minute `minute` of the next hour (UTC); exactly on
// that minute it is a whole hour.
int16_t absolute_delay(int16_t minute, std::time_t now) {
    // Example for minute 15: at 10 minutes past, 900 + 3600 - 600 = 3900, which is over an hour,
    // so 300 seconds remain. At exactly 15 past the sum is 3600 and stays, so a report just sent
    // on its minute is not repeated at once.
    const int now_in_hour = static_cast<int>(now % SECONDS_PER_HOUR);
    int delay = minute * SECONDS_PER_MINUTE + SECONDS_PER_HOUR - now_in_hour;
    if (delay > SECONDS_PER_HOUR) delay -= SECONDS_PER_HOUR;
    return static_cast<int16_t>(delay);
}

// Sets the job's timer for its next report. An absolute job ignores first_report, as its first
// report also waits for the chosen minute.
void schedule(telemetry_t* job, bool first_report) {
    if (job->absolute) {
        // A wall moment: the minute stays the minute when the clock is set.
        const std::time_t now = calendar_time();
        const std::time_t moment = now + absolute_delay(job->interval, now);
        start_utc_timer(&job->timer, static_cast<uint32_t>(moment));
        return;
    }
    // The delay is 16-bit seconds, which hold at most 546 whole minutes (32760), so the upper
    // limit checked in parse_interval also matters for this product.
    const int16_t delay = first_report ? TELEMETRY_FIRST_DELAY
                                       : static_cast<int16_t>(job->interval * SECONDS_PER_MINUTE);
    start_timer(&job->timer, delay);
}

// ---- reading the configuration ------------------------------------------------------

// 1 = accepted, 0 = reported.
int parse_interval(const char* token, telemetry_t* job) {
    const char* number = token;
    if (*number == ABSOLUTE_MARK) {
        job->absolute = 1;
        ++number;
    }
    // strtol saturates on overflow, and the clamp keeps the value within int, so an enormous
    // number still ends up in the range checks below instead of wrapping into an acceptable one.
    const long value = std::clamp(std::strtol(number, nullptr, 10), static_cast<long>(INT_MIN),
                                  static_cast<long>(INT_MAX));
    if (value < 0) {
        say("Error in interval in telemetry: at line %d, number >= 0 expected\r\n", linecount);
        return 0;
    }
    if (value > TELEMETRY_MAX_INTERVAL) {
        say("Interval too large in telemetry: at line %d, at most %d minutes\r\n", linecount,
            TELEMETRY_MAX_INTERVAL);
        return 0;
    }
    job->interval = static_cast<int16_t>(value);
    return 1;
}

bool is_source_name(const std::string& name) {
    for (const char* known : SOURCE_NAMES)
        if (name == known) return true;
    return false;
}

// One "name[/address]" as channel `index`. 1 = accepted, 0 = reported.
int parse_source(std::string_view text, int index, telemetry_t* job) {
    // Without a slash, mark is npos and the substr below takes the whole text as the name.
    const size_t mark = text.find(ADDRESS_MARK);
    std::string name(text.substr(0, mark));
    for (char& c : name) c = ascii_lower(c);
    if (!is_source_name(name)) {
        say("Sourcename error in telemetry: at line %d, should be \"lpt(1..3[_8])\" or "
            "\"off\"\r\n",
            linecount);
        return 0;
    }
    // The address defaults to the channel's own index: "lpt1" given as the third source reads
    // address 2, while "lpt2_8/4" reads address 4 wherever it stands.
    int address = index;
    if (mark != std::string_view::npos) {
        const std::string_view digits = text.substr(mark + 1);
        // Exactly one digit is accepted, so "lpt1/" and "lpt1/10" are both reported as errors.
        if (digits.size() != 1 || digits[0] < '0' || digits[0] >= '0' + LPT_SOURCES) {
            say("Address error in telemetry: at line %d, only 0..7 accepted, e.g. "
                "\"lpt2_8/4\"\r\n",
                linecount);
            return 0;
        }
        address = digits[0] - '0';
    }
    std::snprintf(job->source[index], sizeof job->source[index], "%s", name.c_str());
    job->address[index] = static_cast<int16_t>(address);
    return 1;
}

int parse_sources(std::string_view list, telemetry_t* job) {
    int count = 0;
    for (std::string_view piece = next_piece(list, SOURCE_SEPARATORS); !piece.empty();
         piece = next_piece(list, SOURCE_SEPARATORS)) {
        // Checked before the piece is parsed, because parse_source writes to the job's tables at
        // index count.
        if (count == TELEMETRY_CHANNELS) {
            say("Too many sources in telemetry: at line %d, only %d sources allowed\r\n", linecount,
                TELEMETRY_CHANNELS);
            return 0;
        }
        if (parse_source(piece, count, job) == 0) return 0;
        ++count;
    }
    if (count == 0) {
        say("Missing source port(s) on telemetry: at line %d\r\n", linecount);
        return 0;
    }
    // The count is stored last, after each source has been accepted; get_telemetry and is_digital
    // depend on it.
    job->count = static_cast<int16_t>(count);
    return 1;
}

// ---- the report -----------------------------------------------------------------

int get_telemetry(int source, const telemetry_t* telemetry_p) {
    // Takes the channel index from 0. A negative result means there is no reading, and the callers
    // test for that; the index check keeps a question about an unconfigured channel out of the
    // tables.
    if (source < 0 || source >= telemetry_p->count) return -1;
    const char* name = telemetry_p->source[source];
    // With a string_view on the left this compares the characters, not the pointers.
    if (OFF_SOURCE == name)
        return is_digital(*telemetry_p, source) ? TELEMETRY_OFF_DIGITAL : TELEMETRY_OFF_ANALOG;
    return get_lpt_status(name, telemetry_p->address[source]);
}

uidata_t report_frame(const telemetry_t& job) {
    return own_frame(job.path);
}

// Writes the highest bit first, so B1 is leftmost, as in the digital answer. The bits are raw: the
// senses from the definition file are not applied here.
void append_bits(std::string& text, int value) {
    for (int bit = TELEMETRY_BITS - 1; bit >= 0; --bit) text += (value >> bit) & 1 ? '1' : '0';
}

void transmit_telemetry(telemetry_t* telemetry_p) {
    // All channels are read before any text is built. One failed reading drops the whole report
    // and leaves the sequence number unused, so the next report sent carries it; do_telemetry
    // still waits a full interval before trying again.
    int values[TELEMETRY_CHANNELS] = {};
    for (int i = 0; i < telemetry_p->count; ++i) {
        values[i] = get_telemetry(i, telemetry_p);
        if (values[i] < 0) {
            say("Cannot read \"%s/%d\" to read telemetry data for transmission\r\n",
                telemetry_p->source[i], telemetry_p->address[i]);
            return;
        }
    }
    char number[16];
    // With sequence 7 and two sources, lpt1 reading 12 and lpt2 reading 200, the finished text is
    // "T#007,012,200 From: lpt1,lpt2" and a CR.
    std::snprintf(number, sizeof number, "T#%03d,", telemetry_p->sequence);
    std::string text = number;
    for (int i = 0; i < telemetry_p->count; ++i) {
        if (is_digital(*telemetry_p, i)) {
            append_bits(text, values[i]);
        } else {
            char value[16];
            std::snprintf(value, sizeof value, "%03d", values[i]);
            text += value;
        }
        if (i + 1 < telemetry_p->count) text += ',';
    }
    text += " From: ";
    for (int i = 0; i < telemetry_p->count; ++i) {
        if (i > 0) text += ',';
        text += telemetry_p->source[i];
    }
    text += CR;
    telemetry_p->sequence =
        static_cast<int16_t>((telemetry_p->sequence + 1) % TELEMETRY_SEQUENCE_MODULO);

    uidata_t frame = report_frame(*telemetry_p);
    // Text beyond the frame's capacity is cut. The data is copied without a terminating NUL, so
    // frame.size alone marks its end.
    const size_t size = std::min(text.size(), static_cast<size_t>(MAX_DATA));
    std::memcpy(frame.data, text.data(), size);
    frame.size = static_cast<int16_t>(size);
    keep_old_data(&frame);
    dump_uidata_to(telemetry_p->output, &frame);
    // Port numbers in the walk start at 1 and 0 ends it, while frame.port counts from 0.
    // find_next_port takes no argument and continues the walk begun by find_first_port, so another
    // walk must not be started inside this loop.
    for (int port = find_first_port(telemetry_p->output); port > 0; port = find_next_port()) {
        frame.port = static_cast<int16_t>(port - 1);
        traffic_sent(ORIGIN_TELEMETRY, &frame);
        put_uidata(&frame);
    }
}

// ---- the definition file ----------------------------------------------------------

// The lists of the definition lines that count, by kind (empty = none).
struct definitions_s {
    std::optional<std::string> list[DEFINITION_KINDS];
};

// Field `n` (from 1) of a comma-separated list, empty ones counted; empty
// when there is no such field.
std::string_view field(const std::optional<std::string>& list, int n) {
    if (!list) return {};
    std::string_view rest = *list;
    for (int i = 1; i < n; ++i) {
        const size_t comma = rest.find(',');
        if (comma == std::string_view::npos) return {};
        rest.remove_prefix(comma + 1);
    }
    return rest.substr(0, rest.find(','));
}

// A missing field and an empty one both give the fallback, so a definition line may leave out the
// names it does not want to set.
std::string field_or(const std::optional<std::string>& list, int n, size_t max,
                     const std::string& fallback) {
    std::string_view text = field(list, n);
    if (text.empty()) return fallback;
    return std::string(text.substr(0, max));
}

// A definition line's kind, or DEFINITION_KINDS when it does not count.
definition_t definition_kind(std::string_view line) {
    // The length test comes first because the fixed positions below are read without further
    // checks. In ":N0DIG    :PARM.Temp,Volt" the second colon is at 10, the kind at 11 to 15 and
    // the list starts at 16.
    if (line.size() < DEFINITION_MIN || line[0] != ':' || line[ADDRESSEE_END] != ':')
        return DEFINITION_KINDS;
    const std::string_view call = digi_digi_call;
    const std::string_view addressee = line.substr(ADDRESSEE_START, ADDRESSEE_FIELD);
    // Only as many characters as the call has are compared, so the blanks that pad the addressee
    // field do not matter. Without a call no line counts.
    if (call.empty() || addressee.substr(0, call.size()) != call) return DEFINITION_KINDS;
    const std::string_view kind = line.substr(KIND_START, KIND_SIZE);
    for (int k = 0; k < DEFINITION_KINDS; ++k)
        if (kind == DEFINITION_KIND_TEXT[k]) return static_cast<definition_t>(k);
    return DEFINITION_KINDS;
}

// Opening a directory for reading can succeed on POSIX systems and only the reads then fail;
// without this check it would pass for an empty definition file.
bool is_directory(FILE* file) {
    struct stat info {};
    return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

// 1 = read, 0 = the file cannot be opened.
int read_definitions(const std::string& name, definitions_s* definitions) {
    file_ptr file(std::fopen(name.c_str(), "r"));
    if (!file || is_directory(file.get())) return 0;
    char buffer[TELEMETRY_FILE_LINE + 1];
    while (std::fgets(buffer, sizeof buffer, file.get()) != nullptr) {
        buffer[std::strcspn(buffer, "\r\n")] = '\0';
        const std::string_view line = buffer;
        const definition_t kind = definition_kind(line);
        if (kind == DEFINITION_KINDS) continue;
        // A later line of the same kind replaces the earlier one.
        definitions->list[kind] = std::string(line.substr(LIST_START));
    }
    return 1;
}

// A field of the equations as a number; missing or not a number: `fallback`.
double coefficient(const std::optional<std::string>& eqns, int n, double fallback) {
    // Copied into a string because strtod needs a terminating NUL, which a view into the list does
    // not have.
    const std::string text(field(eqns, n));
    const char* start = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    // end == start means no number was found. Trailing blanks are allowed, but any other remainder
    // rejects the field: "0.5 " gives 0.5 and "0.5x" gives the fallback.
    if (end == start) return fallback;
    while (*end == ' ' || *end == '\t') ++end;
    return *end == '\0' ? value : fallback;
}

// The sense of B(k + 1), k from 0: 0 = active when the line is 0.
int bit_sense(const std::optional<std::string>& bits, int k) {
    // The senses are single characters without commas, so k indexes the text directly. Bits beyond
    // its end, and characters other than '0', count as active when the line is 1.
    if (!bits || static_cast<size_t>(k) >= bits->size()) return 1;
    return (*bits)[k] == '0' ? 0 : 1;
}

// Takes the channel from 1 and requires state.job to be set, which telemetry_response has checked.
// message must have room for TELEMETRY_RESPONSE_SIZE bytes; longer text is cut.
void telemetry_response_analog(int source, const definitions_s& definitions, char* message) {
    const telemetry_t& job = *state.job;
    const std::string name =
        field_or(definitions.list[PARM], source, ANALOG_NAME_MAX, "A" + std::to_string(source));
    const std::string unit = field_or(definitions.list[UNIT], source, ANALOG_NAME_MAX, "units");
    // Each channel has three consecutive fields: channel 1 uses 1 to 3, channel 2 uses 4 to 6. The
    // fallbacks 0, 1 and 0 leave the reading unchanged when no equation is given.
    const int first = EQNS_PER_CHANNEL * source - 2;
    const double a = coefficient(definitions.list[EQNS], first, 0.0);
    const double b = coefficient(definitions.list[EQNS], first + 1, 1.0);
    const double c = coefficient(definitions.list[EQNS], first + 2, 0.0);
    const int x = get_telemetry(source - 1, &job);
    const char* source_name = source <= job.count ? job.source[source - 1] : "";
    if (x < 0) {
        std::snprintf(message, TELEMETRY_RESPONSE_SIZE, "Reading src \"%s\" failed", source_name);
        return;
    }
    asay("Telemetry value: %u read from source \"%s\"\r\n", static_cast<unsigned>(x), source_name);
    // Channel 1 reading 100 with the equation "0,0.5,-10" gives 0 + 50 - 10, answered as "A1 40
    // units" when no names are defined. Because a is a double, the square is not computed in int.
    const double value = a * x * x + b * x + c;
    std::snprintf(message, TELEMETRY_RESPONSE_SIZE, "%s %g %s", name.c_str(), value, unit.c_str());
}

// bitnr 0 asks for all bits in one answer, 1 and up for a single one. As in the analog case,
// state.job must be set.
void telemetry_response_digital(int bitnr, const definitions_s& definitions, char* message) {
    const telemetry_t& job = *state.job;
    const int x = get_telemetry(DIGITAL_INDEX, &job);
    const char* source_name = job.count == TELEMETRY_CHANNELS ? job.source[DIGITAL_INDEX] : "";
    if (x < 0) {
        std::snprintf(message, TELEMETRY_RESPONSE_SIZE, "Reading src \"%s\" failed", source_name);
        return;
    }
    asay("Telemetry value: 0x%02x read from source \"%s\"\r\n", static_cast<unsigned>(x),
         source_name);
    // A bit is active when its raw value equals its sense. With reading 0xA0 and senses
    // "01111111", B1 is 1 but active on 0, so it shows 0; B3 is 1 and active on 1; the answer is
    // "B1-B8 value 00100000".
    const auto active = [&](int k) {
        return ((x >> (TELEMETRY_BITS - 1 - k)) & 1) == bit_sense(definitions.list[BITS], k);
    };
    if (bitnr == 0) {
        std::string bits;
        for (int k = 0; k < TELEMETRY_BITS; ++k) bits += active(k) ? '1' : '0';
        std::snprintf(message, TELEMETRY_RESPONSE_SIZE, "B1-B8 value %s", bits.c_str());
        return;
    }
    // The bits' names and labels follow the analog ones in the same lists: B3 has k = 2 and so
    // takes field 8 of PARM and UNIT. Without definitions it is answered as "B3 is on" or "B3 not
    // on".
    const int k = bitnr - 1;
    const std::string name = field_or(definitions.list[PARM], FIRST_BIT_FIELD + k, BIT_NAME_MAX,
                                      "B" + std::to_string(bitnr));
    const std::string label =
        field_or(definitions.list[UNIT], FIRST_BIT_FIELD + k, BIT_NAME_MAX, "on");
    std::snprintf(message, TELEMETRY_RESPONSE_SIZE, active(k) ? "%s is %s" : "%s not %s",
                  name.c_str(), label.c_str());
}

}  // namespace

// Builds the job in a local variable and stores it at the very end, so a faulty line leaves an
// earlier job untouched and a correct one replaces it.
void add_telemetry() {
    telemetry_t job{};
    const char* interval = ini_token(INTERVAL_DELIMITERS);
    if (interval == nullptr) {
        say("Interval missing in telemetry: at line %d\r\n", linecount);
        return;
    }
    if (parse_interval(interval, &job) == 0) return;

    char* ports = ini_token(WORD_DELIMITERS);
    if (ports == nullptr) {
        say("Missing to-port on telemetry: at line %d\r\n", linecount);
        return;
    }
    if (check_ports(ports, "To-port", KEYWORD, linecount, EXCL_ALLBUT) == 0) return;
    // The ports, and further down the sources, are copied before more of the line is taken, so
    // they do not depend on what later calls do with the line's buffer.
    char port_list[PORT_LIST_SIZE];
    std::snprintf(port_list, sizeof port_list, "%s", ports);

    const char* sources = ini_token(WORD_DELIMITERS);
    if (sources == nullptr) {
        say("Missing source port(s) on telemetry: at line %d\r\n", linecount);
        return;
    }
    const std::string source_list = sources;
    const char* rest = ini_rest();

    if (parse_sources(source_list, &job) == 0) return;
    if (read_job_path(rest, "telemetry", TELEMETRY_PATH_ELEMENT, &job.path) == 0) return;
    if (expand_port_list(port_list, KEYWORD, linecount, job.output) == 0) return;

    job.sequence = 0;
    // The timer is started before the job is stored, so do_telemetry never meets a job without a
    // running timer.
    schedule(&job, true);
    try {
        state.job = std::move(job);
    } catch (const std::bad_alloc&) {
        say("Out of memory while handling telemetry: line at line %d\r\n", linecount);
    }
}

void add_tele_info() {
    const char* name = ini_token(WORD_DELIMITERS);
    if (name == nullptr) {
        say("Beacon filename missing in tele_info: at line %d\r\n", linecount);
        return;
    }
    try {
        state.tele_info = digi_convert_file(name);
    } catch (const std::bad_alloc&) {
        say("Out of memory while handling tele_info: line at line %d\r\n", linecount);
    }
}

// Changes the stored path itself. report_frame builds a frame from that path for each report, so
// the swap shows from the next report on.
void swap_digicall_digidest_telemetry() {
    if (state.job) swap_path_placeholders(state.job->path);
}

// Sends at most one report per call. The check for a changed clock comes before the elapsed test,
// so a timer that no longer fits the clock is set again instead of triggering a report.
void do_telemetry() {
    if (!state.job) return;
    // A clock set back before the minute or past it: the next one.
    if (state.job->absolute && is_stepped_off(&state.job->timer, SECONDS_PER_HOUR))
        schedule(&*state.job, false);
    if (is_elapsed(&state.job->timer) == 0) return;
    // Serves questions only; its timer stays elapsed.
    if (queries_only(*state.job)) return;
    transmit_telemetry(&*state.job);
    display_separator();
    // Set again from the current moment, also when the report could not be read; otherwise the
    // elapsed timer would trigger a new attempt on every call.
    schedule(&*state.job, false);
}

int telemetry_next_due(digi_timer_t* due_p) {
    // A job that only answers questions has a timer that stays elapsed, so reporting it would give
    // a moment in the past every time. In this case *due_p is left unchanged.
    if (!state.job || queries_only(*state.job)) return 0;
    *due_p = timer_due(state.job->timer);
    return 1;
}

int telemetry_sources() {
    return state.job ? state.job->count : 0;
}

// Leaves an answer in message on each path, including the failures. The definition file is opened
// for each question, so edits to it take effect without a restart.
void telemetry_response(int source, int bitnr, char* message) {
    message[0] = '\0';
    if (!state.tele_info) {
        std::snprintf(message, TELEMETRY_RESPONSE_SIZE,
                      "No Telemetry info, no   beacon file specified");
        return;
    }
    definitions_s definitions;
    if (read_definitions(*state.tele_info, &definitions) == 0) {
        vsay("Can't open file \"%s\"\r\n", state.tele_info->c_str());
        std::snprintf(message, TELEMETRY_RESPONSE_SIZE,
                      "No Telemetry info, can't open beacon file");
        return;
    }
    if (!state.job || source < 1 || source > state.job->count || source > TELEMETRY_DIGITAL) {
        // No such channel: read as failed, never past the job's tables.
        std::snprintf(message, TELEMETRY_RESPONSE_SIZE, "Reading src \"%s\" failed", "");
    } else if (source == TELEMETRY_DIGITAL) {
        // A bit number out of range is treated as a question for all bits.
        if (bitnr < 0 || bitnr > TELEMETRY_BITS) bitnr = 0;
        telemetry_response_digital(bitnr, definitions, message);
    } else {
        telemetry_response_analog(source, definitions, message);
    }
    asay("Telemetry response: %s\r\n", message);
}

// The pointer refers to the stored job itself: a later telemetry line changes what it shows, and
// it must not be used after telemetry_reset.
const telemetry_t* digi_telemetry_p() {
    return state.job ? &*state.job : nullptr;
}

// The text belongs to the stored name, so the pointer must be fetched again after add_tele_info or
// telemetry_reset.
const char* digi_tele_info_p() {
    return state.tele_info ? state.tele_info->c_str() : nullptr;
}

// Drops both the job and the definition file name; afterwards nothing is due and questions get the
// "no beacon file" answer.
void telemetry_reset() {
    state = telemetry_state_s{};
}

}  // namespace korvante

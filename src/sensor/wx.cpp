#include "sensor/wx.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>

#include "core/genlib.h"
#include "core/ini_line.h"
#include "output/output.h"
#include "platform/parport.h"

namespace korvante {
namespace {

constexpr const char* LETTER_DELIMITERS = " \t,\r\n";
constexpr const char* FIELD_DELIMITERS = ",\r\n";
constexpr std::string_view LAYOUT_CHARACTERS = "0123456789-.";
constexpr std::string_view NUMBER_CHARACTERS = "0123456789-.";
constexpr char ESCAPE = '\\';
constexpr char PLACEHOLDER = '%';
constexpr char ADDRESS_MARK = '/';
constexpr size_t KIND_PREFIX = 3;
constexpr int SECONDS_PER_MINUTE = 60;
constexpr int HIGHEST_ADDRESS = 7;
// Widths and precisions beyond any buffer change nothing visible once cut:
// they are bounded before printf sees them.
constexpr size_t FIELD_LIMIT = 4096;
constexpr size_t NUMBER_ROOM = 32;  // digits and sign of a long

const char* const PORT_NAMES[] = {"lpt1", "lpt2", "lpt3", "lpt1_8", "lpt2_8", "lpt3_8"};
constexpr const char* ZULU = "zulu";
constexpr const char* LOCAL = "local";

struct kind_name {
    const char* name;
    wx_kind_t kind;
};
// Compared on their first three characters in this order; mdhm on four
// before mdh on three.
constexpr kind_name THREE_LETTER_KINDS[] = {
    {"val", VAL}, {"max", MAX}, {"min", MIN}, {"sum", SUM}, {"avg", AVG}, {"dhm", DHM},
    {"hms", HMS}, {"ymd", YMD}, {"ydm", YDM}, {"dmy", DMY}, {"mdy", MDY},
};
constexpr kind_name MDHM_KIND = {"mdhm", MDHM};
constexpr kind_name MDH_KIND = {"mdh", MDH};

struct wx_state_s {
    // A new variable goes to the front: the line read last is found first.
    std::forward_list<wx_var_t> digi_wx_var_p;
    digi_timer_t old_t = 0;       // my_time of the last sampling pass
    std::time_t format_time = 0;  // calendar instant of the text being expanded (0 = now)
};

wx_state_s state;

bool is_statistic(wx_kind_t kind) {
    return kind == MAX || kind == MIN || kind == SUM || kind == AVG;
}

bool is_time_kind(wx_kind_t kind) {
    return kind >= DHM;
}

std::string lower(const char* text) {
    std::string result(text);
    for (char& c : result) c = ascii_lower(c);
    return result;
}

bool only_of(std::string_view text, std::string_view allowed) {
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

// The kind of a lower-cased kind field; false = none matches.
bool find_kind(const std::string& field, wx_kind_t* kind_p) {
    for (const kind_name& row : THREE_LETTER_KINDS) {
        if (field.compare(0, KIND_PREFIX, row.name) == 0) {
            *kind_p = row.kind;
            return true;
        }
    }
    for (const kind_name& row : {MDHM_KIND, MDH_KIND}) {
        if (field.compare(0, std::strlen(row.name), row.name) == 0) {
            *kind_p = row.kind;
            return true;
        }
    }
    return false;
}

// Source field "lpt2_8/4" into the variable. 1 = taken, 0 = reported.
int read_source(const char* field, wx_var_t* var) {
    std::string text = lower(field);
    std::string name = text.substr(0, text.find(ADDRESS_MARK));
    bool known = false;
    for (const char* port : PORT_NAMES) known = known || name == port;
    if (!known) {
        say("Sourcename error in wx_var: at line %d, should be \"lpt(1..3[_8])\"\r\n", linecount);
        return 0;
    }
    var->address = 0;
    if (name.size() < text.size()) {
        std::string address = text.substr(name.size() + 1);
        if (address.size() != 1 || address[0] < '0' || address[0] > '0' + HIGHEST_ADDRESS) {
            say("Address error in wx_var: at line %d, only 0..7 accepted, e.g. \"lpt2_8/4\"\r\n",
                linecount);
            return 0;
        }
        var->address = static_cast<int16_t>(address[0] - '0');
    }
    std::snprintf(var->source, sizeof var->source, "%s", name.c_str());
    return 1;
}

// Window digits after the kind's three letters. 1 = taken, 0 = reported.
int read_period(const std::string& kind_field, wx_var_t* var) {
    std::string digits = kind_field.substr(KIND_PREFIX);
    var->period = 0;
    if (!only_of(digits, "0123456789")) {
        say("Invalid time in variable kind in wx_var: at line %d, shall be a number\r\n",
            linecount);
        return 0;
    }
    // Leading zeros first, so that a long row of them is still a small number.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > std::to_string(WX_PERIOD_MAX).size() ||
        std::strtol(digits.c_str(), nullptr, 10) > WX_PERIOD_MAX) {
        say("Invalid time in variable kind in wx_var: at line %d, shall be a number\r\n",
            linecount);
        return 0;
    }
    var->period = static_cast<int16_t>(std::strtol(digits.c_str(), nullptr, 10));
    return 1;
}

// Up to three equation fields a, b, c. 1 = taken, 0 = reported.
int read_equation(wx_var_t* var) {
    double* const parameters[] = {&var->a, &var->b, &var->c};
    for (double* parameter : parameters) {
        const char* field = ini_token(FIELD_DELIMITERS);
        if (!field) break;
        if (!only_of(field, NUMBER_CHARACTERS)) {
            say("Equation parameter error in wx_var: at line %d, only numbers accepted\r\n",
                linecount);
            return 0;
        }
        *parameter = std::strtod(field, nullptr);
    }
    return 1;
}

int read_zone(wx_var_t* var) {
    const char* field = ini_token(FIELD_DELIMITERS);
    if (!field) {
        say("Missing zone information in wx_var: at line %d, (\"zulu\" or \"local\")\r\n",
            linecount);
        return 0;
    }
    std::string zone = lower(field);
    if (zone != ZULU && zone != LOCAL) {
        say("Invalid zone information in wx_var: at line %d, (\"zulu\" or \"local\")\r\n",
            linecount);
        return 0;
    }
    std::snprintf(var->source, sizeof var->source, "%s", zone.c_str());
    return 1;
}

int16_t read_port(const wx_var_t& var) {
    return static_cast<int16_t>(get_lpt_status(var.source, var.address));
}

// The moment of the text being expanded, on the calendar and timer scales.
std::time_t instant() {
    return state.format_time != 0 ? state.format_time : calendar_time();
}

// The calendar instant `t` (now or a moment ago) on the timer scale, where
// the cells are stamped: a step of the wall clock leaves the windows alone.
uint32_t timer_scale(std::time_t t) {
    return my_time() - static_cast<uint32_t>(calendar_time() - t);
}

// Seconds from the last local midnight to `t`.
uint32_t since_midnight(std::time_t t) {
    const std::tm broken = local_time(t);
    return static_cast<uint32_t>((broken.tm_hour * 60 + broken.tm_min) * 60 + broken.tm_sec);
}

int32_t time_number(wx_kind_t kind, const char* zone, std::time_t t) {
    std::tm broken{};
    if (std::strcmp(zone, ZULU) == 0)
        gmtime_r(&t, &broken);
    else
        broken = local_time(t);
    const int32_t year = broken.tm_year % 100;
    const int32_t month = broken.tm_mon + 1;
    const int32_t day = broken.tm_mday;
    const int32_t hour = broken.tm_hour;
    const int32_t minute = broken.tm_min;
    switch (kind) {
        case DHM:
            return day * 10000 + hour * 100 + minute;
        case HMS:
            return hour * 10000 + minute * 100 + broken.tm_sec;
        case YMD:
            return year * 10000 + month * 100 + day;
        case YDM:
            return year * 10000 + day * 100 + month;
        case DMY:
            return day * 10000 + month * 100 + year;
        case MDY:
            return month * 10000 + day * 100 + year;
        case MDH:
            return month * 10000 + day * 100 + hour;
        case MDHM:
            return month * 1000000 + day * 10000 + hour * 100 + minute;
        default:
            return 0;
    }
}

int32_t statistic(const wx_var_t& var, std::time_t t) {
    const uint32_t now = timer_scale(t);
    const uint32_t start = var.period != 0
                               ? now - static_cast<uint32_t>(var.period) * SECONDS_PER_MINUTE
                               : now - since_midnight(t);
    const int32_t current = var.data[var.cell].value;
    int32_t result = var.kind == MAX || var.kind == MIN ? current : 0;
    int32_t count = 0;
    for (const wx_var_gather_t& cell : var.data) {
        if (cell.stamp == 0 || cell.stamp < start) continue;
        ++count;
        switch (var.kind) {
            case MAX:
                result = std::max(result, cell.value);
                break;
            case MIN:
                result = std::min(result, cell.value);
                break;
            default:
                result += cell.value;
                break;
        }
    }
    if (var.kind == AVG) return count == 0 ? 0 : result / count;
    return result;
}

// One sample of a statistic at `now`; the day began at `midnight` (both on
// the timer scale).
void sample(wx_var_t* var, uint32_t now, uint32_t midnight) {
    const int32_t previous = var->value;
    var->value = read_port(*var);
    const int32_t reading = var->value;
    // The counter wrapped between samples when the increase is negative.
    const int32_t increase =
        ((reading - previous) % WX_COUNTER_MODULO + WX_COUNTER_MODULO) % WX_COUNTER_MODULO;
    const uint32_t window =
        var->period != 0 ? static_cast<uint32_t>(var->period) * SECONDS_PER_MINUTE : WX_DAY_SECONDS;
    const uint32_t length = window / WX_CELLS;
    wx_var_gather_t* cell = &var->data[var->cell];
    // A day's statistic also opens a cell at midnight: pulses after it must
    // not fold into a cell the day's window leaves out.
    const bool new_day = var->period == 0 && cell->stamp < midnight;
    if (cell->stamp < now - length || new_day) {
        var->cell = static_cast<int16_t>((var->cell + 1) % WX_CELLS);
        cell = &var->data[var->cell];
        cell->stamp = now;
        cell->value = var->kind == SUM ? increase : reading;
        return;
    }
    switch (var->kind) {
        case SUM:
            cell->value += increase;
            break;
        case MIN:
            cell->value = std::min(cell->value, reading);
            break;
        case MAX:
            cell->value = std::max(cell->value, reading);
            break;
        case AVG:
            cell->value = (cell->value + reading) / 2;
            break;
        default:
            break;
    }
}

// a*v*v + b*v + c as a 32-bit integer, truncated toward zero; beyond the
// range (or not a number) it stops at the nearest end (NaN: 0).
long scaled(const wx_var_t& var, int32_t raw) {
    const double v = raw;
    const double result = var.a * v * v + var.b * v + var.c;
    if (std::isnan(result)) return 0;
    if (result >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (result <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<long>(std::trunc(result));
}

wx_var_t* find_var(char letter) {
    for (wx_var_t& var : state.digi_wx_var_p)
        if (var.variable == letter) return &var;
    return nullptr;
}

// Saturating decimal of a row of digits.
size_t bounded_number(std::string_view digits) {
    size_t value = 0;
    for (char c : digits) value = std::min(FIELD_LIMIT, value * 10 + static_cast<size_t>(c - '0'));
    return value;
}

size_t digit_run(std::string_view text, size_t from) {
    size_t end = text.find_first_not_of("0123456789", from);
    return (end == std::string_view::npos ? text.size() : end) - from;
}

// `value` as printf's "%" + layout + "ld" would write it, then cut to the last
// w characters (w the number after an optional leading "-").
std::string format_field(std::string_view layout, long value) {
    // printf's reading: flags "-" and "0", width, "." precision; anything
    // after that is no part of a conversion and is left out.
    size_t at = 0;
    bool left = false;
    bool zero = false;
    for (; at < layout.size() && (layout[at] == '-' || layout[at] == '0'); ++at)
        (layout[at] == '-' ? left : zero) = true;
    size_t run = digit_run(layout, at);
    const size_t width = bounded_number(layout.substr(at, run));
    at += run;
    bool has_precision = false;
    size_t precision = 0;
    if (at < layout.size() && layout[at] == '.') {
        has_precision = true;
        run = digit_run(layout, at + 1);
        precision = bounded_number(layout.substr(at + 1, run));
    }
    std::string conversion = "%";
    if (left) conversion += '-';
    if (zero) conversion += '0';
    conversion += "*";
    if (has_precision) conversion += ".*";
    conversion += "ld";
    std::string text(std::max(width, precision) + NUMBER_ROOM, '\0');
    int n = has_precision
                ? std::snprintf(text.data(), text.size(), conversion.c_str(),
                                static_cast<int>(width), static_cast<int>(precision), value)
                : std::snprintf(text.data(), text.size(), conversion.c_str(),
                                static_cast<int>(width), value);
    text.resize(n > 0 ? std::min(static_cast<size_t>(n), text.size() - 1) : 0);

    const size_t skip = !layout.empty() && layout[0] == '-' ? 1 : 0;
    const size_t w = bounded_number(layout.substr(skip, digit_run(layout, skip)));
    if (w != 0 && text.size() > w) text.erase(0, text.size() - w);
    return text;
}

struct output_s {
    char* line;
    size_t size;
    size_t length = 0;
    void put(std::string_view text) {
        if (size == 0) return;
        const size_t room = size - 1 - length;
        const size_t n = std::min(room, text.size());
        std::memcpy(line + length, text.data(), n);
        length += n;
        line[length] = '\0';
    }
};

}  // namespace

void add_wx_var() {
    const char* letter = ini_token(LETTER_DELIMITERS);
    if (!letter) {
        say("Variable name in wx_var: at line %d\r\n", linecount);
        return;
    }
    if (std::strlen(letter) != 1) {
        say("Error in variable in wx_var: at line %d, only 1 character expected\r\n", linecount);
        return;
    }
    if (is_ascii_digit(letter[0])) {
        say("Error in variable in wx_var: at line %d, numbers not allowed\r\n", linecount);
        return;
    }
    wx_var_t var{};
    var.variable = letter[0];
    var.a = 0;
    var.b = 1;
    var.c = 0;

    const char* kind_field = ini_token(FIELD_DELIMITERS);
    if (!kind_field) {
        say("Missing variable kind in wx_var: at line %d\r\n", linecount);
        return;
    }
    const std::string kind = lower(kind_field);
    if (kind.size() < KIND_PREFIX) {
        say("Invalid variable kind in wx_var: at line %d\r\n", linecount);
        return;
    }
    if (!find_kind(kind, &var.kind)) {
        say("Unknown variable kind \"%s\" in wx_var: at line %d\r\n", kind.c_str(), linecount);
        return;
    }
    if (is_time_kind(var.kind)) {
        if (!read_zone(&var)) return;
    } else {
        if (!read_period(kind, &var)) return;
        const char* source = ini_token(FIELD_DELIMITERS);
        if (!source) {
            say("Missing source port name in wx_var: at line %d\r\n", linecount);
            return;
        }
        if (!read_source(source, &var) || !read_equation(&var)) return;
        var.value = read_port(var);
    }
    try {
        state.digi_wx_var_p.push_front(var);
    } catch (const std::bad_alloc&) {
        say("Out of memory while handling wx_var: line at line %d\r\n", linecount);
    }
}

void update_wx_var() {
    const digi_timer_t now = my_time();
    // Unsigned: a clock set back samples at once rather than waiting for it.
    if (now - state.old_t < static_cast<digi_timer_t>(WX_SAMPLE_SECONDS)) return;
    state.old_t = now;
    const uint32_t midnight = now - since_midnight(calendar_time());
    for (wx_var_t& var : state.digi_wx_var_p)
        if (is_statistic(var.kind)) sample(&var, now, midnight);
}

int wx_next_due(digi_timer_t* due_p) {
    for (const wx_var_t& var : state.digi_wx_var_p) {
        if (is_statistic(var.kind)) {
            *due_p = state.old_t + WX_SAMPLE_SECONDS;
            return 1;
        }
    }
    return 0;
}

int32_t get_wx_var_value(wx_var_t* wx_var_p) {
    const std::time_t t = instant();
    if (is_statistic(wx_var_p->kind)) return statistic(*wx_var_p, t);
    const int32_t value = wx_var_p->kind == VAL ? read_port(*wx_var_p)
                                                : time_number(wx_var_p->kind, wx_var_p->source, t);
    wx_var_p->value = static_cast<int16_t>(value);
    return value;
}

size_t wx_format(char* line, const char* format, size_t size) {
    output_s out{line, size};
    if (size > 0) line[0] = '\0';
    state.format_time = calendar_time();
    const std::string_view text(format ? format : "");
    for (size_t i = 0; i < text.size() && out.length + 1 < size;) {
        const char c = text[i];
        if (c == ESCAPE) {
            // A backslash at the very end escapes nothing and is dropped.
            if (i + 1 < text.size()) out.put(text.substr(i + 1, 1));
            i += 2;
            continue;
        }
        if (c != PLACEHOLDER) {
            out.put(text.substr(i, 1));
            ++i;
            continue;
        }
        size_t end = text.find_first_not_of(LAYOUT_CHARACTERS, i + 1);
        if (end == std::string_view::npos) {
            // No letter follows: the "%" and its layout stay as written.
            out.put(text.substr(i));
            break;
        }
        const std::string_view layout = text.substr(i + 1, end - i - 1);
        const char letter = text[end];
        i = end + 1;
        long value = 0;
        if (wx_var_t* var = find_var(letter)) {
            value = scaled(*var, get_wx_var_value(var));
        } else {
            say("WARNING: variable \"%c\" used in wx: but not defined with wx_var:. Assuming "
                "zero.\r\n",
                letter);
        }
        out.put(format_field(layout, value));
    }
    state.format_time = 0;
    return out.length;
}

const std::forward_list<wx_var_t>& wx_vars() {
    return state.digi_wx_var_p;
}

void wx_reset() {
    state = wx_state_s{};
}

}  // namespace korvante

/*
 * Renders the station's live state as one HTML page and one JSON document. status_html and
 * status_json each build a single string by passing it through section functions that append to it
 * in order. Both take heard stations and DX rows from heard_rows and dx_rows, so the two documents
 * select the same entries. Those rows hold pointers into the heard list and are valid only while
 * that list stays unchanged, which is why they are collected and used within one section. Text
 * that may hold special characters goes through html_escape or json_escape on its way out.
 */
#include "status/page.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/genlib.h"
#include "core/mac_if.h"
#include "core/settings.h"
#include "core/timer.h"
#include "driver/mac.h"
#include "driver/traffic.h"
#include "platform/tnc.h"
#include "station/dx.h"
#include "station/mheard.h"

namespace korvante {
namespace {

constexpr int SECONDS_PER_MINUTE = 60;
constexpr int SECONDS_PER_DAY = 86400;
constexpr int32_t DX_SECOND_LIMIT = 32767;  // tenths: the second-best search limit
constexpr double PLOT_MARGIN = 20.0;        // room for the compass letters
constexpr int PLOT_RINGS = 3;
constexpr double PI = 3.14159265358979323846;
constexpr char DEL = 0x7F;

// Results longer than 255 characters are cut without notice, so text of open length, such as port
// names and monitored frames, is appended outside the format. The attribute lets the compiler
// check the arguments against the format.
[[gnu::format(printf, 1, 2)]] std::string text_of(const char* fmt, ...) {
    char buffer[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// A call field read no further than its size, whatever it holds.
std::string_view call_view(const char (&call)[CALL_SIZE]) {
    return {call, strnlen(call, CALL_SIZE)};
}

std::string utc_text(std::time_t t) {
    std::tm tm{};
    // The result goes into a local structure, unlike gmtime, which shares a static one.
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Seconds since the station was last heard, counted on the timer scale so
// that setting the clock changes no age.
long heard_age(const mheard_t& entry) {
    return static_cast<long>(my_time() - entry.heard);
}

// Days appear only from one day up: 93784 seconds gives "1d 02:03:04" and 184 seconds gives
// "00:03:04". A negative age counts as 0.
std::string age_text(long seconds) {
    if (seconds < 0) seconds = 0;
    const long days = seconds / SECONDS_PER_DAY;
    seconds %= SECONDS_PER_DAY;
    const long hours = seconds / SECONDS_PER_HOUR;
    // Evaluated from left to right: first the seconds within the hour, then the whole minutes in
    // them.
    const long minutes = seconds % SECONDS_PER_HOUR / SECONDS_PER_MINUTE;
    const long rest = seconds % SECONDS_PER_MINUTE;
    if (days > 0) return text_of("%ldd %02ld:%02ld:%02ld", days, hours, minutes, rest);
    return text_of("%02ld:%02ld:%02ld", hours, minutes, rest);
}

// Tenths of the unit as "123.4".
std::string distance_text(int32_t tenths) {
    // Meant for values from 0 up: 1234 gives "123.4". NO_DISTANCE would come out as "0.-1", so
    // html_heard and json_distance test for it before they call this.
    return text_of("%" PRId32 ".%" PRId32, tenths / 10, tenths % 10);
}

int port_count() {
    // Keeps the port loops within 0 to MAX_PORTS whatever the driver reports; a negative count
    // gives empty tables.
    return std::clamp(mac_ports(), 0, MAX_PORTS);
}

// ---- the data both documents show ----------------------------------------------

struct dx_window_s {
    std::string label;  // "24h" or "all"
    long hours;         // 0 for "all"
};

// The windows of dx_times ("1,24,all"); without them the whole list.
std::vector<dx_window_s> dx_windows() {
    std::vector<dx_window_s> windows;
    // A local view, so taking pieces off it leaves the setting itself untouched.
    std::string_view times = digi_dx_times;
    for (std::string_view piece = next_piece(times, ", \t"); !piece.empty();
         piece = next_piece(times, ", \t")) {
        if (piece == "all") {
            windows.push_back({"all", 0});
            continue;
        }
        // strtol needs a terminated string, hence the copy. A piece that is not a number gives 0
        // and is dropped by the next test: "6,abc,all" leaves the windows "6h" and "all".
        const long hours = std::strtol(std::string(piece).c_str(), nullptr, 10);
        if (hours > 0) windows.push_back({text_of("%ldh", hours), hours});
    }
    if (windows.empty()) windows.push_back({"all", 0});
    return windows;
}

struct dx_row_s {
    int port;  // from 0
    dx_window_s window;
    // Points into the heard list; nullptr when the search found no station.
    const mheard_t* best;
    const mheard_t* second;
};

// Gives one row per port and window, all windows of a port together: two ports with "1,24,all"
// make six rows.
std::vector<dx_row_s> dx_rows() {
    std::vector<dx_row_s> rows;
    const std::vector<dx_window_s> windows = dx_windows();
    // Read once, so that the windows of all rows end at the same moment.
    const std::time_t now = calendar_time();
    for (int port = 0; port < port_count(); ++port) {
        for (const dx_window_s& window : windows) {
            // A start of 0 takes in the whole list; a 24 hour window starts 86400 seconds before
            // now.
            const std::time_t since = window.hours == 0 ? 0 : now - window.hours * SECONDS_PER_HOUR;
            // Reset for each search, so a station found for one window can't show up in the next.
            const mheard_t* best = nullptr;
            const mheard_t* second = nullptr;
            find_best_dx(port, &best, &second, since, DX_SECOND_LIMIT);
            rows.push_back({port, window, best, second});
        }
    }
    return rows;
}

// The heard entries shown, most recent first.
std::vector<const mheard_t*> heard_rows() {
    std::vector<const mheard_t*> rows;
    // Walks the read-only view and not first_mheard, whose shared cursor may belong to a walk
    // going on elsewhere.
    for (const mheard_t& entry : mheard_list()) {
        if (rows.size() >= static_cast<size_t>(STATUS_HEARD_MAX)) break;
        rows.push_back(&entry);
    }
    return rows;
}

// The counter rows of the traffic table: label, value of one port.
struct counter_s {
    std::string label;
    // A plain function pointer, which a lambda converts to only if it captures nothing. That is
    // why the index is stored beside it and passed in on the call.
    int64_t (*value)(const traffic_port_t& counters, int index);
    int index;
};

std::vector<counter_s> counters() {
    std::vector<counter_s> rows;
    rows.push_back({"heard", [](const traffic_port_t& c, int) { return c.heard; }, 0});
    for (int i = 0; i < TRAFFIC_ORIGIN_KINDS; ++i) {
        // Repeated frames are counted among the sent kinds but get a label of their own; the other
        // kinds read "sent: " and their name.
        std::string label = i == ORIGIN_REPEATED ? "repeated" : "sent: ";
        if (i != ORIGIN_REPEATED) label += traffic_origin_names[i];
        rows.push_back({label, [](const traffic_port_t& c, int k) { return c.sent[k]; }, i});
    }
    for (int i = 0; i < TRAFFIC_DROP_KINDS; ++i) {
        std::string label = std::string("dropped: ") + traffic_drop_names[i];
        // Only the label is changed: json_ports uses the same names as keys, with their
        // underscores.
        std::replace(label.begin(), label.end(), '_', ' ');
        rows.push_back({label, [](const traffic_port_t& c, int k) { return c.dropped[k]; }, i});
    }
    return rows;
}

// ---- HTML ------------------------------------------------------------------------

constexpr const char* STYLE =
    "body{font-family:sans-serif;margin:0.5em;max-width:60em;color:#111;background:#fafafa}"
    "h1{font-size:1.3em}h2{font-size:1.1em;margin-top:1.2em}"
    ".scroll{overflow-x:auto}"
    "table{border-collapse:collapse;font-size:0.9em}"
    "th,td{border:1px solid #bbb;padding:2px 6px;text-align:left;white-space:nowrap}"
    "td.n{text-align:right}"
    "td.frame{font-family:monospace;white-space:pre-wrap;word-break:break-all}"
    "svg{max-width:100%;height:auto;background:#fff;border:1px solid #bbb}";

// Inserts the text as it is, so the caller has to escape what may hold markup characters. This
// also lets html_heard pass a finished entity such as the degree sign.
void cell(std::string& out, std::string_view text, bool number = false) {
    out += number ? "<td class=\"n\">" : "<td>";
    out += text;
    out += "</td>";
}

void html_summary(std::string& out, std::time_t now) {
    out += "<p>Time " + utc_text(now) + ", up " + age_text(traffic_uptime()) +
           ", KORVANTE " KORVANTE_VERSION "</p>\n";
    out +=
        "<h2>Ports</h2>\n<div class=\"scroll\"><table id=\"ports\">"
        "<tr><th>Port</th><th>Name</th><th>Link</th><th>Binding</th><th>Address</th></tr>";
    for (int port = 0; port < port_count(); ++port) {
        const tnc_port_info_t info = tnc_port_info(port);
        out += "<tr>";
        // Ports count from 0 inside the program and from 1 in both documents.
        cell(out, std::to_string(port + 1), true);
        cell(out, html_escape(get_portname(port)));
        cell(out, tnc_link_names[info.link]);
        cell(out, info.binding);
        cell(out, html_escape(info.address));
        out += "</tr>";
    }
    out += "</table></div>\n";
}

void html_heard(std::string& out) {
    const std::vector<const mheard_t*> rows = heard_rows();
    out += "<h2>Heard</h2>\n";
    if (rows.empty()) {
        out += "<p>No station heard yet.</p>\n";
        return;
    }
    out +=
        "<div class=\"scroll\"><table id=\"heard\"><tr><th>Call</th><th>Port</th>"
        "<th>Last heard</th><th>Ago</th><th>Distance (" +
        html_escape(digi_dx_metric) + ")</th><th>Bearing</th></tr>";
    for (const mheard_t* entry : rows) {
        // The range decides, not the bearing, because a bearing of 0 means due north as well as
        // unknown.
        const bool placed = entry->range != NO_DISTANCE;
        out += "<tr>";
        cell(out, html_escape(call_view(entry->call)));
        cell(out, std::to_string(entry->port + 1), true);
        cell(out, utc_text(entry->when));
        cell(out, age_text(heard_age(*entry)), true);
        cell(out, placed ? distance_text(entry->range) : "-", true);
        cell(out, placed ? text_of("%d&deg;", entry->bearing) : "-", true);
        out += "</tr>";
    }
    out += "</table></div>\n";
    // Compares with the full list, so the reader learns how many entries the limit in heard_rows
    // left out.
    if (mheard_list().size() > rows.size())
        out += text_of("<p>%zu more not shown.</p>\n", mheard_list().size() - rows.size());
}

// North up, east right: bearing b at radius r is (sin b, -cos b).
void html_plot(std::string& out) {
    const double size = STATUS_PLOT_SIZE;
    const double centre = size / 2;
    const double radius = centre - PLOT_MARGIN;
    int32_t farthest = 0;
    // The scale comes from the whole list, including stations that the limit below keeps from
    // being drawn. It stays 0 when no station has a position.
    for (const mheard_t& entry : mheard_list())
        if (entry.range != NO_DISTANCE) farthest = std::max(farthest, entry.range);

    out += "<h2>Stations by bearing and distance</h2>\n";
    out += text_of(
        "<svg id=\"plot\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" "
        "height=\"%d\" viewBox=\"0 0 %d %d\" role=\"img\">",
        STATUS_PLOT_SIZE, STATUS_PLOT_SIZE, STATUS_PLOT_SIZE, STATUS_PLOT_SIZE);
    out += text_of("<title>Heard stations, farthest %s %s</title>", distance_text(farthest).c_str(),
                   html_escape(digi_dx_metric).c_str());
    for (int ring = 1; ring <= PLOT_RINGS; ++ring) {
        // The outermost ring has the full radius and stands for the farthest station. With a
        // farthest range of 900 tenths the three rings are labelled 30.0, 60.0 and 90.0.
        const double r = radius * ring / PLOT_RINGS;
        out += text_of(
            "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"none\" "
            "stroke=\"#ccc\"/>",
            centre, centre, r);
        // Multiplied in 64 bits, as a large range times the ring number may not fit in 32.
        const int32_t ring_distance =
            static_cast<int32_t>(static_cast<int64_t>(farthest) * ring / PLOT_RINGS);
        // Sets the label just inside the top of its ring, a little right of the north line.
        out += text_of("<text x=\"%.1f\" y=\"%.1f\" font-size=\"9\" fill=\"#888\">%s</text>",
                       centre + 2, centre - r + 10, distance_text(ring_distance).c_str());
    }
    out += text_of("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>",
                   centre, PLOT_MARGIN, centre, size - PLOT_MARGIN);
    out += text_of("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>",
                   PLOT_MARGIN, centre, size - PLOT_MARGIN, centre);
    out += text_of("<text x=\"%.1f\" y=\"14\" text-anchor=\"middle\">N</text>", centre);
    out += text_of("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">S</text>", centre, size - 4);
    out +=
        text_of("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">E</text>", size - 4, centre + 4);
    out += text_of("<text x=\"4\" y=\"%.1f\">W</text>", centre + 4);
    out += "<circle cx=\"" + text_of("%.1f", centre) + "\" cy=\"" + text_of("%.1f", centre) +
           "\" r=\"3\" fill=\"#c00\"><title>this station</title></circle>";
    // Counts drawn stations only. Entries without a position don't use up the limit, so the plot
    // can reach further down the list than the table does.
    int shown = 0;
    for (const mheard_t& entry : mheard_list()) {
        if (shown >= STATUS_HEARD_MAX) break;
        if (entry.range == NO_DISTANCE) continue;
        ++shown;
        // When the farthest range is 0 the stations sit on the centre, and the division by zero is
        // avoided.
        const double r = farthest > 0 ? radius * entry.range / farthest : 0.0;
        const double angle = entry.bearing * PI / 180.0;
        // At bearing 90 and half the farthest range the point lies half the radius right of the
        // centre, at the same height.
        const double x = centre + r * std::sin(angle);
        // Subtracted because y grows downwards in SVG, while north has to be up.
        const double y = centre - r * std::cos(angle);
        const std::string call = html_escape(call_view(entry.call));
        out += text_of(
            "<g class=\"station\"><circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" "
            "fill=\"#06c\"/>",
            x, y);
        // Joined outside text_of, since the escaped call and unit could outgrow its buffer.
        out += "<title>" + call + " " + distance_text(entry.range) + " " +
               html_escape(digi_dx_metric) + text_of(" %d&deg;</title>", entry.bearing);
        out += text_of("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\">", x + 5, y - 5) + call +
               "</text></g>";
    }
    out += "</svg>\n";
}

void html_dx(std::string& out) {
    out +=
        "<h2>Best DX</h2>\n<div class=\"scroll\"><table id=\"dx\"><tr><th>Port</th>"
        "<th>Window</th><th>Best</th><th>Distance (" +
        html_escape(digi_dx_metric) + ")</th><th>Second</th></tr>";
    for (const dx_row_s& row : dx_rows()) {
        out += "<tr>";
        cell(out, std::to_string(row.port + 1), true);
        cell(out, row.window.label);
        cell(out, row.best ? html_escape(call_view(row.best->call)) : "-");
        // Shows the distance field, which do_mheard sets only when dx_ok accepts it. The heard
        // table shows the range, so a station there can be farther away than the best DX.
        cell(out, row.best ? distance_text(row.best->distance) : "-", true);
        cell(out, row.second ? html_escape(call_view(row.second->call)) : "-");
        out += "</tr>";
    }
    out += "</table></div>\n";
}

void html_traffic(std::string& out) {
    out += "<h2>Traffic</h2>\n<div class=\"scroll\"><table id=\"traffic\"><tr><th></th>";
    // The heading and the rows below loop over the same port_count, which keeps the columns
    // aligned.
    for (int port = 0; port < port_count(); ++port) out += text_of("<th>Port %d</th>", port + 1);
    out += "</tr>";
    for (const counter_s& row : counters()) {
        out += "<tr><th>" + row.label + "</th>";
        for (int port = 0; port < port_count(); ++port)
            cell(out, std::to_string(row.value(traffic_port(port), row.index)), true);
        out += "</tr>";
    }
    out += "</table></div>\n";
}

void html_frames(std::string& out) {
    out += "<h2>Last frames</h2>\n";
    if (traffic_last_frames().empty()) {
        out += "<p>None yet.</p>\n";
        return;
    }
    out +=
        "<div class=\"scroll\"><table id=\"frames\"><tr><th>Time</th><th>Port</th>"
        "<th></th><th>Frame</th></tr>";
    for (const traffic_frame_t& frame : traffic_last_frames()) {
        out += "<tr>";
        cell(out, utc_text(frame.when));
        cell(out, std::to_string(frame.port + 1), true);
        // The origin is looked up for sent frames only; a received one is just "heard".
        cell(out, frame.sent ? std::string("sent ") + traffic_origin_names[frame.origin]
                             : std::string("heard"));
        // Written without cell because this column has its own class, whose style keeps spaces and
        // breaks long frames.
        out += "<td class=\"frame\">" + html_escape(frame.monitor) + "</td></tr>";
    }
    out += "</table></div>\n";
}

// ---- JSON ------------------------------------------------------------------------

std::string json_string(std::string_view text) {
    // Adds the surrounding quotes itself, so callers place it directly after the colon.
    return "\"" + json_escape(text) + "\"";
}

std::string json_distance(int32_t tenths) {
    // Written as a bare JSON number, 1234 tenths as 123.4, or as null when unknown.
    return tenths == NO_DISTANCE ? "null" : distance_text(tenths);
}

void json_ports(std::string& out) {
    out += "\"ports\":[";
    for (int port = 0; port < port_count(); ++port) {
        const tnc_port_info_t info = tnc_port_info(port);
        // This local name hides the function counters() within the loop.
        const traffic_port_t& counters = traffic_port(port);
        if (port > 0) out += ",";
        out += text_of("{\"port\":%d,\"name\":", port + 1) + json_string(get_portname(port));
        out += ",\"link\":" + json_string(tnc_link_names[info.link]);
        out += ",\"binding\":" + json_string(info.binding);
        out += ",\"address\":" + json_string(info.address);
        out += text_of(",\"heard\":%" PRId64 ",\"repeated\":%" PRId64 ",\"sent\":{", counters.heard,
                       counters.sent[ORIGIN_REPEATED]);
        // Repeated frames have just been written as a field of their own, so the object starts
        // after them. A kind numbered below ORIGIN_REPEATED would be left out here.
        for (int i = ORIGIN_REPEATED + 1; i < TRAFFIC_ORIGIN_KINDS; ++i)
            out += text_of("%s\"%s\":%" PRId64, i > ORIGIN_REPEATED + 1 ? "," : "",
                           traffic_origin_names[i], counters.sent[i]);
        out += "},\"dropped\":{";
        for (int i = 0; i < TRAFFIC_DROP_KINDS; ++i)
            out += text_of("%s\"%s\":%" PRId64, i > 0 ? "," : "", traffic_drop_names[i],
                           counters.dropped[i]);
        out += "}}";
    }
    out += "]";
}

void json_heard(std::string& out) {
    out += "\"heard\":[";
    bool first = true;
    for (const mheard_t* entry : heard_rows()) {
        // The comma goes before each object but the first, as JSON allows none after the last.
        if (!first) out += ",";
        first = false;
        const bool placed = entry->range != NO_DISTANCE;
        out += "{\"call\":" + json_string(call_view(entry->call));
        // The age is written as counted, whereas age_text in the HTML table raises a negative one
        // to 0.
        out += text_of(",\"port\":%d,\"last_heard\":\"%s\",\"age_seconds\":%ld", entry->port + 1,
                       utc_text(entry->when).c_str(), heard_age(*entry));
        out += ",\"distance\":" + json_distance(entry->range);
        out += ",\"bearing\":" + (placed ? std::to_string(entry->bearing) : "null") + "}";
    }
    out += "]";
}

void json_dx(std::string& out) {
    out += "\"dx\":[";
    bool first = true;
    for (const dx_row_s& row : dx_rows()) {
        if (!first) out += ",";
        first = false;
        out += text_of("{\"port\":%d,\"window\":\"%s\",\"hours\":", row.port + 1,
                       row.window.label.c_str());
        // The "all" window has no length, so its 0 is written as null.
        out += row.window.hours == 0 ? "null" : std::to_string(row.window.hours);
        out += ",\"call\":" + (row.best ? json_string(call_view(row.best->call)) : "null");
        // Depends on the pointer first and the value second: a missing station and a station
        // without a distance both give null.
        out += ",\"distance\":" + (row.best ? json_distance(row.best->distance) : "null");
        out += ",\"second\":" + (row.second ? json_string(call_view(row.second->call)) : "null");
        out += "}";
    }
    out += "]";
}

void json_frames(std::string& out) {
    out += "\"frames\":[";
    bool first = true;
    for (const traffic_frame_t& frame : traffic_last_frames()) {
        if (!first) out += ",";
        first = false;
        out += "{\"time\":" + json_string(utc_text(frame.when));
        out += text_of(",\"port\":%d,\"direction\":\"%s\",\"origin\":", frame.port + 1,
                       frame.sent ? "sent" : "heard");
        // A received frame has no origin, which is written as null so that the key is present in
        // both cases.
        out += frame.sent ? json_string(traffic_origin_names[frame.origin]) : "null";
        out += ",\"frame\":" + json_string(frame.monitor) + "}";
    }
    out += "]";
}

}  // namespace

// The result is plain ASCII whatever bytes come in, so a frame with arbitrary content can't break
// the page's UTF-8. The quotes are replaced as well, which makes the text usable inside an
// attribute.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // char may be signed, and a byte such as 0xE9 would then be negative and pass for a
        // control character.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Control characters, line breaks among them, become a dot. A byte from 0x80 up
                // becomes a reference to the character of that number, 0xE9 giving "&#xE9;", so a
                // multi-byte UTF-8 character appears as several characters.
                if (byte < 0x20 || c == DEL)
                    out += '.';
                else if (byte >= 0x80)
                    out += text_of("&#x%02X;", byte);
                else
                    out += c;
        }
    }
    return out;
}

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // These two would end the string or start an escape, so they get a backslash.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || c == DEL || byte >= 0x80 || c == '<' || c == '>' || c == '&') {
            out += text_of("\\u%04x", byte);
        } else {
            out += c;
        }
    }
    return out;
}

std::string status_html() {
    const std::time_t now = calendar_time();
    const std::string call = html_escape(call_view(digi_digi_call));
    std::string out;
    // Saves repeated growing of the string; it sets no limit.
    out.reserve(16384);
    out +=
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    // The browser reloads the page by itself through this tag, so no script is needed, which the
    // policy sent by http.cpp would forbid.
    out += text_of("<meta http-equiv=\"refresh\" content=\"%d\">", STATUS_REFRESH_SECONDS);
    out += "<title>" + call + " - KORVANTE status</title><style>";
    // The styles are inline because that policy lets the page load no style sheet.
    out += STYLE;
    out += "</style></head><body>\n<h1>" + call + " - KORVANTE status</h1>\n";
    html_summary(out, now);
    html_heard(out);
    html_plot(out);
    html_dx(out);
    html_traffic(out);
    html_frames(out);
    out += "<p><a href=\"/status.json\">status.json</a></p>\n</body></html>\n";
    return out;
}

std::string status_json() {
    const std::time_t now = calendar_time();
    std::string out;
    out.reserve(8192);
    out += "{\"station\":" + json_string(call_view(digi_digi_call));
    out += ",\"version\":\"" KORVANTE_VERSION "\"";
    out += ",\"time\":" + json_string(utc_text(now));
    out += text_of(",\"uptime_seconds\":%ld", traffic_uptime());
    // The comma at the end leads on to json_ports. The section functions write no comma around
    // themselves, so their order can be changed here as long as one stands between each two.
    out += ",\"metric\":" + json_string(digi_dx_metric) + ",";
    json_ports(out);
    out += ",";
    json_heard(out);
    out += ",";
    json_dx(out);
    out += ",";
    json_frames(out);
    out += "}\n";
    return out;
}

}  // namespace korvante

// The status page and its JSON twin, built from what the station knows at
// the moment of the request: the heard list with distance and bearing, the
// best DX per time window and port, the traffic counters of every port,
// the last frames, the uptime and the link state of every radio port.
//
// Read-only: building a page changes nothing in any module (the heard
// list is read through its view, not its shared cursor).
//
// Every text that may come from the air (calls, frames, port names) is
// escaped: in HTML as character references (bytes 0x80..0xFF as the
// Latin-1 characters they would be), in JSON as \uXXXX escapes, so both
// documents are plain ASCII whatever was heard.
#pragma once

#include <string>
#include <string_view>

namespace korvante {

constexpr int STATUS_HEARD_MAX = 500;  // heard-list rows shown, most recent first
constexpr int STATUS_PLOT_SIZE = 320;  // width and height of the polar plot
constexpr int STATUS_REFRESH_SECONDS = 60;

// `text` safe inside HTML text and quoted attribute values: & < > " ' as
// references, control bytes and DEL as ".", bytes from 0x80 as &#xNN;.
std::string html_escape(std::string_view text);

// `text` as the inside of a JSON string: " and \ escaped, control bytes,
// DEL, < > & and bytes from 0x80 as \u00NN.
std::string json_escape(std::string_view text);

// The whole page: one self-contained HTML document (inline style, inline
// SVG plot, no scripts, no external resources).
std::string status_html();

// The same data as one JSON object:
//   {"station","version","time","uptime_seconds","metric",
//    "ports":[{"port","name","link","binding","address","heard","repeated",
//              "sent":{...},"dropped":{...}}],
//    "heard":[{"call","port","last_heard","age_seconds","distance","bearing"}],
//    "dx":[{"port","window","hours","call","distance","second"}],
//    "frames":[{"time","port","direction","origin","frame"}]}
// Distances are numbers in units of "metric" (one decimal), null when
// unknown; "hours" is null for the "all" window; "origin" null when heard.
std::string status_json();

}  // namespace korvante

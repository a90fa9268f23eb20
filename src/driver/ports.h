// Port lists of the configuration: "all", "allbut" where allowed, or port
// numbers joined by "," ("1,3"). Checked once while reading, walked over the
// driver's ports whenever a rule or a job fires.
//
// One walk at a time in the whole program (find_first_port/find_next_port):
// nothing called during a walk may start another.
#pragma once

#include <cstddef>
#include <new>
#include <string>

#include "core/mac_if.h"

namespace korvante {

enum porttype_t { EXCL_ALLBUT = 0, INCL_ALLBUT = 1 };

constexpr int PORT_LIST_SIZE = 16;  // port list texts, NUL included

// Lower-cases `ports` in place. 1 = acceptable ("all", "allbut" with
// INCL_ALLBUT, digits and commas only), 0 = reported through say as too
// long (16 characters or more) or of illegal format.
int check_ports(char* ports, const char* purpose, const char* place, int line, porttype_t porttype);

// Start a walk over a copy of the list ("all" in any case: every port of
// mac_ports()). First port (1..N), -1 = bad entry (an empty text too).
int find_first_port(const char* ports_p);
// Next port, 0 = end of list, -1 = bad entry (out of 1..N, or empty).
int find_next_port();

// The list `ports` walked and written again into `output` as the port
// numbers joined by "," ("all" on 3 ports gives "1,2,3"); `ports` may be
// `output` itself.
//   1  written
//   0  a port out of range: "To-port out of range (1-%d) on %s: at line %d"
//      reported with `keyword` and `line`; `output` unchanged
int expand_port_list(const char* ports, const char* keyword, int line,
                     char (&output)[PORT_LIST_SIZE]);

enum ports_result_t { PORTS_DONE, PORTS_NO_MEMORY, PORTS_OUT_OF_RANGE };

// Puts `item` in front of the list of every port of `ports` (lists indexed
// from port 1 at 0, at least MAX_PORTS of them); stops at the first port
// out of range. Walks the list with find_first_port/find_next_port.
template <typename Item, typename Lists>
ports_result_t add_to_ports(const char* ports, const Item& item, Lists& lists) {
    int port = find_first_port(ports);
    for (; port > 0 && port <= MAX_PORTS; port = find_next_port()) {
        auto& list = lists[static_cast<size_t>(port - 1)];
        try {
            list.insert(list.begin(), item);
        } catch (const std::bad_alloc&) {
            return PORTS_NO_MEMORY;
        }
    }
    return port == 0 ? PORTS_DONE : PORTS_OUT_OF_RANGE;
}

// `rest` (the keyword line after a job's fixed arguments; nullptr or blank:
// no path) upper-cased into *path as the job's destination and digipeaters,
// separated by blanks or commas. *path is left as it was without a path.
//   1  accepted
//   0  reported with `keyword` and linecount: an element longer than
//      `element_max` "Argument (%s) to long on %s: at line %d", or
//      "Out of memory on %s: at line %d"
int read_job_path(const char* rest, const char* keyword, size_t element_max, std::string* path);

// Forget any walk.
void ports_reset();

}  // namespace korvante

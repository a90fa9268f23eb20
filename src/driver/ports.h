// Port lists of the configuration: "all", "allbut" where allowed, or port
// numbers joined by "," ("1,3"). Checked once while reading, walked over the
// driver's ports whenever a rule or a job fires.
//
// One walk at a time in the whole program (find_first_port/find_next_port):
// nothing called during a walk may start another.
#pragma once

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

// Forget any walk.
void ports_reset();

}  // namespace korvante

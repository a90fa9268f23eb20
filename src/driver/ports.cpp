/*
 * Checks port lists while the configuration is read and walks them later against the driver's port
 * count. The walk keeps its position in shared state, so find_first_port must come before
 * find_next_port, and starting another walk abandons the current one. The path reader at the end
 * is independent of the walk.
 */
#include "driver/ports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/genlib.h"
#include "core/ini_line.h"
#include "driver/mac.h"
#include "output/output.h"

namespace korvante {
namespace {

struct ports_state {
    // The walk works on its own copy, so the caller's text may change or go.
    std::string iter_ports;
    size_t iter_pos = 0;
    bool iter_active = false;
} state;

}  // namespace

// Checks form only: "1,99" passes here, and the walk reports 99 as out of range. The lower-casing
// comes first so that "ALL" is recognised.
int check_ports(char* ports, const char* purpose, const char* place, int line,
                porttype_t porttype) {
    for (char* p = ports; *p; ++p) *p = ascii_lower(*p);
    if (std::strlen(ports) >= PORT_LIST_SIZE) {
        say("%s (%s) to long on %s: at line %d\r\n", purpose, ports, place, line);
        return 0;
    }
    if (std::strcmp(ports, "all") == 0) return 1;
    if (std::strcmp(ports, "allbut") == 0 && porttype == INCL_ALLBUT) return 1;
    if (std::strspn(ports, "0123456789,") == std::strlen(ports)) return 1;
    say("%s (%s) has illegal format on %s: at line %d\r\n", purpose, ports, place, line);
    return 0;
}

// A null list counts as empty. "all" is written out as numbers, so both forms share one walk; with
// no ports it becomes an empty text, whose first entry is -1.
int find_first_port(const char* ports_p) {
    const char* list = ports_p ? ports_p : "";
    if (equals_ignoring_case(list, "all")) {
        state.iter_ports.clear();
        for (int port = 1; port <= mac_ports(); ++port) {
            if (port > 1) state.iter_ports += ',';
            state.iter_ports += std::to_string(port);
        }
    } else {
        state.iter_ports = list;
    }
    state.iter_pos = 0;
    state.iter_active = true;
    return find_next_port();
}

// Reading the last entry closes the walk, so the call after it returns 0: "1,3" on three ports
// gives 1, 3, 0. An empty entry, as in "1,,3", converts to 0 and so gives -1.
int find_next_port() {
    if (!state.iter_active) return 0;
    long port = std::strtol(state.iter_ports.c_str() + state.iter_pos, nullptr, 10);
    size_t comma = state.iter_ports.find(',', state.iter_pos);
    if (comma == std::string::npos)
        state.iter_active = false;
    else
        state.iter_pos = comma + 1;
    return port >= 1 && port <= mac_ports() ? static_cast<int>(port) : -1;
}

int expand_port_list(const char* ports, const char* keyword, int line,
                     char (&output)[PORT_LIST_SIZE]) {
    // Collected apart from output, which stays untouched if a later port is bad. Numbers are
    // written afresh, so "01,3" becomes "1,3".
    std::string text;
    int port = find_first_port(ports);
    for (; port > 0; port = find_next_port()) {
        if (!text.empty()) text += ',';
        text += std::to_string(port);
    }
    if (port < 0) {
        say("To-port out of range (1-%d) on %s: at line %d\r\n", mac_ports(), keyword, line);
        return 0;
    }
    std::snprintf(output, sizeof output, "%s", text.c_str());
    return 1;
}

void ports_reset() {
    state = ports_state{};
}

// The pieces serve only to check lengths; what is stored is the whole upper-cased text with its
// separators. The assignment comes last, so a refused line leaves *path as it was.
int read_job_path(const char* rest, const char* keyword, size_t element_max, std::string* path) {
    if (rest == nullptr) return 1;
    constexpr std::string_view separators = " ,\t\r\n";
    try {
        std::string text(rest);
        for (char& c : text) c = ascii_upper(c);
        std::string_view pieces = text;
        bool any = false;
        for (std::string_view piece = next_piece(pieces, separators); !piece.empty();
             piece = next_piece(pieces, separators)) {
            if (piece.size() > element_max) {
                // A piece is a view without a terminating NUL, so it is copied before being
                // printed with %s.
                const std::string shown(piece);
                say("Argument (%s) to long on %s: at line %d\r\n", shown.c_str(), keyword,
                    linecount);
                return 0;
            }
            any = true;
        }
        if (any) *path = std::move(text);
    } catch (const std::bad_alloc&) {
        say("Out of memory on %s: at line %d\r\n", keyword, linecount);
        return 0;
    }
    return 1;
}

}  // namespace korvante

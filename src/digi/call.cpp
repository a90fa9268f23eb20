/*
 * Builds call lists from configuration lines and answers whether a call is in them. The add
 * functions take the rest of the current line, split it into calls, check and upper-case each one
 * and put it at the front of its list; the allow lists exist once per port. The is_ functions then
 * search these lists, which stay filled until call_reset.
 */
#include "digi/call.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/genlib.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "driver/mac.h"
#include "driver/ports.h"
#include "output/output.h"

namespace korvante {
namespace {

constexpr std::string_view CALL_SEPARATORS = ", \t\r\n";
constexpr const char* PORT_DELIMITERS = " \t\r\n";
constexpr const char* FROM_PORT = "From-port";

call_lists_s lists;

// Advances only its own view, so the caller can still split the same text from the start.
bool has_piece(const char* calls_p) {
    std::string_view text = calls_p;
    return !next_piece(text, CALL_SEPARATORS).empty();
}

// The piece must be shorter than CALL_SIZE; the zeroed node then supplies the terminating NUL.
call_t make_call(std::string_view piece) {
    call_t node{};
    for (size_t i = 0; i < piece.size(); ++i) node.call[i] = ascii_upper(piece[i]);
    return node;
}

// 1 = added, 0 = out of memory.
int push_front(call_list_t* call_list_pp, const call_t& node) {
    try {
        call_list_pp->insert(call_list_pp->begin(), node);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

}  // namespace

const call_lists_s& call_lists() {
    return lists;
}

void add_owner() {
    common_add_call(ini_rest(), "owner", &lists.digi_owner_p);
}
void add_block() {
    common_add_call(ini_rest(), "block", &lists.digi_block_p);
}
void add_via_block() {
    common_add_call(ini_rest(), "via_block", &lists.digi_via_block_p);
}
void add_msg_block() {
    common_add_call(ini_rest(), "msg_block", &lists.digi_msg_block_p);
}
void add_allow_to() {
    common_add_port_call("allow_to", lists.digi_allow_to_p.data());
}
void add_allow_from() {
    common_add_port_call("allow_from", lists.digi_allow_from_p.data());
}

void common_add_call(const char* calls_p, const char* type, call_list_t* call_list_pp) {
    if (calls_p == nullptr || !has_piece(calls_p)) {
        say("No calls found while handling %s: line at line %d\r\n", type, linecount);
        return;
    }
    std::string_view text = calls_p;
    for (std::string_view piece = next_piece(text, CALL_SEPARATORS); !piece.empty();
         piece = next_piece(text, CALL_SEPARATORS)) {
        // Nine characters still fit beside the NUL, ten do not. A bad call is skipped and the rest
        // of the line still counts.
        if (piece.size() >= static_cast<size_t>(CALL_SIZE)) {
            say("Call too long in %s: at line %d, number > 0 expected\r\n", type, linecount);
            continue;
        }
        if (ssid_out_of_range(piece)) {
            std::string shown = make_call(piece).call;
            say("SSID of call (%s) out of range (0-15) in %s: at line %d\r\n", shown.c_str(), type,
                linecount);
            continue;
        }
        if (!push_front(call_list_pp, make_call(piece))) {
            say("Out of memory while handling %s: line at line %d\r\n", type, linecount);
            return;
        }
    }
}

// call_list_pp points to the first of MAX_PORTS lists. The port token has to be taken before
// ini_rest, which then yields only the calls.
void common_add_port_call(const char* type, call_list_t* call_list_pp) {
    char* ports = ini_token(PORT_DELIMITERS);
    if (ports == nullptr) {
        say("Missing from-port on %s: at line %d\r\n", type, linecount);
        return;
    }
    if (!check_ports(ports, FROM_PORT, type, linecount, EXCL_ALLBUT)) return;
    const char* calls_p = ini_rest();
    if (calls_p == nullptr || !has_piece(calls_p)) {
        // The null text makes common_add_call print its "No calls found" report once, not once for
        // each port.
        common_add_call(nullptr, type, call_list_pp);
        return;
    }
    // Ports count from 1, so port 3 fills list 2. A result of 0 ends the walk; a port out of range
    // stops it, and lists already filled keep their calls.
    int port = find_first_port(ports);
    for (; port > 0 && port <= MAX_PORTS; port = find_next_port())
        common_add_call(calls_p, type, &call_list_pp[port - 1]);
    if (port != 0)
        say("From-port out of range (1-%d) on %s: at line %d\r\n", mac_ports(), type, linecount);
}

// Gives -1 for the digipeater's own call, compared exactly and before the list is searched, 1 for
// a match and 0 otherwise. A plain non-zero test therefore takes the own call as listed.
int common_call_in_list(const char* call, const call_list_t& bp) {
    if (std::strcmp(call, digi_digi_call) == 0) return -1;
    for (const call_t& node : bp)
        if (match_call(call, node.call) == 1) return 1;
    return 0;
}

int is_owner(const char* call) {
    return common_call_in_list(call, lists.digi_owner_p);
}
int is_block(const char* call) {
    return common_call_in_list(call, lists.digi_block_p);
}
int is_via_block(const char* call) {
    return common_call_in_list(call, lists.digi_via_block_p);
}
int is_msg_block(const char* call) {
    return common_call_in_list(call, lists.digi_msg_block_p);
}

namespace {

// An empty list or a port outside 1..MAX_PORTS restricts nothing and gives 1.
int is_allowed(const char* call, int port, const std::array<call_list_t, MAX_PORTS>& lists_p) {
    if (port < 1 || port > MAX_PORTS) return 1;
    const call_list_t& list = lists_p[static_cast<size_t>(port - 1)];
    if (list.empty()) return 1;
    return common_call_in_list(call, list);
}

}  // namespace

int is_allowed_to(const char* call, int port) {
    return is_allowed(call, port, lists.digi_allow_to_p);
}
int is_allowed_from(const char* call, int port) {
    return is_allowed(call, port, lists.digi_allow_from_p);
}

// Calls are added at the front, so the back holds the first owner configured: "N0CALL,N1CALL"
// gives N0CALL. The pointer leads into the list and must not be kept across add_owner or
// call_reset.
const char* digi_owner() {
    return lists.digi_owner_p.empty() ? nullptr : lists.digi_owner_p.back().call;
}

// Emptying the allow lists also lifts their restrictions, as is_allowed accepts any call then.
void call_reset() {
    lists = call_lists_s{};
}

}  // namespace korvante

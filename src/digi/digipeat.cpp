/*
 * Repeats received frames according to rules read from the configuration. common_add_digi() parses
 * one line into a rule and files copies of it by command and receiving port in the shared table
 * `state`; swap_digicall_digidest_digi() has to run after that and before traffic, so that
 * placeholders become real calls. do_digipeat() takes a frame, checks admission, picks the kind of
 * rules from the used marks in its path and runs the matching rules on separate copies. A copy
 * goes through process_rules(), where its path is rewritten, to send_to_ports(), which applies the
 * limits, transmits it and records it as known.
 */
#include "digi/digipeat.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/genlib.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "digi/call.h"
#include "digi/keep.h"
#include "digi/limit.h"
#include "digi/preempt.h"
#include "driver/mac.h"
#include "driver/ports.h"
#include "driver/traffic.h"
#include "output/output.h"

namespace korvante {

// Indexed by command_t, so the order has to follow that enum. dump_rule() also compares against
// the texts "digito" and "digissid".
const char* const command_names[COMMAND_KINDS] = {"digipeat", "digiend",   "digito",
                                                  "digissid", "digifirst", "diginext"};
// Indexed by operation_t, in the order of that enum. The empty first name belongs to NONE;
// parse_operation() starts its search at ADD and so never tests it.
const char* const operation_names[OPERATION_KINDS] = {"",       "add",   "replace", "new",  "swap",
                                                      "hijack", "erase", "keep",    "shift"};

namespace {

constexpr const char* WORD_DELIMITERS = " \t\r\n";
constexpr std::string_view ARGUMENT_SEPARATORS = ", \t";
constexpr std::string_view CALL_SEPARATORS = ",";
constexpr std::string_view THIRD_PARTY_SEPARATORS = ">,*";
constexpr char THIRD_PARTY_MARK = '}';
constexpr const char* TRACE_HEAD = "\r\n===========\r\n";
constexpr std::string_view APRS_QUERY = "?aprs?";
constexpr std::string_view WX_QUERY = "?wx?";

using rule_list_t = std::vector<digipeat_t>;

// Rules by command, then by receiving port counted from 0. The configuration counts ports from 1,
// hence the `port - 1` where rules are added.
struct digipeat_state_s {
    std::array<std::array<rule_list_t, MAX_PORTS>, COMMAND_KINDS> rules;
};

digipeat_state_s state;
// Null until set_broadcast_handler() is called and again after digipeat_reset(), so the broadcast
// functions test it before calling.
broadcast_handler_t broadcast_handler = nullptr;
// Returned by rules_of() for a port outside the table, so that callers can loop over the result
// without a check of their own.
const rule_list_t no_rules;

// ---- text helpers -----------------------------------------------------------

void to_upper(char* text) {
    for (; *text != '\0'; ++text) *text = ascii_upper(*text);
}

void to_lower(char* text) {
    for (; *text != '\0'; ++text) *text = ascii_lower(*text);
}

// `replacement` is written only when the result is true. It then points at the global setting
// itself, so it shows the value of the moment and has to be copied to be kept.
bool is_placeholder(std::string_view piece, const char*& replacement) {
    if (piece == DIGI_CALL_PLACEHOLDER) {
        replacement = digi_digi_call;
        return true;
    }
    if (piece == DIGI_DEST_PLACEHOLDER) {
        replacement = digi_digi_dest;
        return true;
    }
    return false;
}

void trace(const char* heading) {
    vsay("%s%s", TRACE_HEAD, heading);
}

// ---- rule table helpers -----------------------------------------------------

bool is_digito_kind(command_t command) {
    return command == DIGITO || command == DIGISSID;
}

// Operations that take calls as arguments. Parsing, and the placeholder swap through swap_rule(),
// both rely on this to know whether a mapping is expected.
bool has_mapping(operation_t operation) {
    return operation != NONE && operation != ERASE && operation != KEEP;
}

// Every port from 1 to the port count except `port`, in ascending order.
void allbut_output(char (&output)[PORT_LIST_SIZE], int port) {
    // The list is built by hand rather than with find_first_port(), because add_rules_for_ports()
    // calls this in the middle of its own port walk. With three ports and `port` 2 the result is
    // "1,3"; with a single port it is empty, and send_to_ports() then sends nothing.
    std::string text;
    int ports = std::min(mac_ports(), MAX_PORTS);
    for (int p = 1; p <= ports; ++p) {
        if (p == port) continue;
        if (!text.empty()) text += ',';
        // One character per port, which holds only while MAX_PORTS is at most 9.
        text += static_cast<char>('0' + p);
    }
    std::snprintf(output, sizeof output, "%s", text.c_str());
}

// SSID word of digito/digissid: 1 = `ssid` set, 0 = reported.
int parse_ssid(const char* word, const char* type, int* ssid) {
    bool digits = word != nullptr && std::strspn(word, "0123456789") == std::strlen(word);
    if (!digits) {
        say("SSID (%s) must be a number on %s: at line %d\r\n", word != nullptr ? word : "", type,
            linecount);
        return 0;
    }
    int value = 0;
    // Stopping as soon as the value passes MAX_SSID keeps a long row of digits from overflowing
    // the int: for "99999" the loop ends at 99, which is already out of range.
    for (const char* c = word; *c != '\0' && value <= MAX_SSID; ++c)
        value = value * 10 + (*c - '0');
    if (value > MAX_SSID) {
        say("SSID (%s) out of range (0-15) on %s: at line %d\r\n", word, type, linecount);
        return 0;
    }
    *ssid = value;
    return 1;
}

// Operation word, lower-cased in place with a trailing count digit removed.
// 1 = rule's operation and use set, 0 = reported.
int parse_operation(char* word, const char* type, digipeat_t* rule) {
    to_lower(word);
    size_t len = std::strlen(word);
    rule->use = USE_DEFAULT;
    // A single trailing digit is the number of path entries to mark as used: "add2" becomes "add"
    // with use 2, and "keep0" marks nothing. Only one digit is taken off, so "add12" leaves
    // "add1", which is reported as unknown.
    if (len > 1 && word[len - 1] >= '0' && word[len - 1] <= '0' + MAX_DIGIS) {
        rule->use = word[len - 1] - '0';
        word[len - 1] = '\0';
    }
    for (int op = ADD; op < OPERATION_KINDS; ++op) {
        if (std::strcmp(word, operation_names[op]) == 0) {
            rule->operation = static_cast<operation_t>(op);
            return 1;
        }
    }
    say("Unknown operation (%s) on %s: at line %d\r\n", word, type, linecount);
    return 0;
}

// Arguments of an operation. 1 = rule complete, 0 = reported.
int parse_arguments(const char* type, digipeat_t* rule) {
    if (!has_mapping(rule->operation)) {
        // An extra word after such an operation only causes a warning; the rule is still accepted.
        if (ini_token(WORD_DELIMITERS) != nullptr)
            say("Warning operation doesn't need arguments on %s: at line %d\r\n", type, linecount);
        return 1;
    }
    char* rest = ini_rest();
    if (rest == nullptr) {
        say("Operation without argument on %s: at line %d\r\n", type, linecount);
        return 0;
    }
    to_upper(rest);
    try {
        // The string is held by a shared pointer, so the copies of this rule made for other ports
        // and calls all refer to the same text. swap_rule() depends on that.
        rule->mapping = std::make_shared<std::string>(rest);
    } catch (const std::bad_alloc&) {
        say("Out of memory on %s: at line %d\r\n", type, linecount);
        return 0;
    }
    // The pieces are only checked here. The mapping stays as one text and is split again each time
    // the rule is applied, so add_digis() can count on every piece fitting a path entry.
    std::string_view text = *rule->mapping;
    for (std::string_view piece = next_piece(text, ARGUMENT_SEPARATORS); !piece.empty();
         piece = next_piece(text, ARGUMENT_SEPARATORS)) {
        if (piece.size() >= static_cast<size_t>(CALL_SIZE)) {
            std::string shown(piece);
            say("Argument (%s) to long on %s: at line %d\r\n", shown.c_str(), type, linecount);
            rule->mapping.reset();
            return 0;
        }
        // Written into a path, the SSID would lose its upper bits.
        if (ssid_out_of_range(piece)) {
            std::string shown(piece);
            say("SSID of argument (%s) out of range (0-15) on %s: at line %d\r\n", shown.c_str(),
                type, linecount);
            rule->mapping.reset();
            return 0;
        }
    }
    return 1;
}

// The rules of one call pattern, one per from-port. 1 = all made, 0 = the
// port walk was stopped by an out-of-range port (reported).
int add_rules_for_ports(command_t command, const char* from_ports, bool allbut, digipeat_t* rule) {
    const char* type = command_names[command];
    // find_next_port() takes no argument: the position of the walk is kept outside this function.
    // Starting another walk inside the loop would lose it.
    int port = find_first_port(from_ports);
    for (; port > 0 && port <= MAX_PORTS; port = find_next_port()) {
        // With "allbut" the output differs for each from-port, so it is written into the rule just
        // before the copy for that port is stored.
        if (allbut) allbut_output(rule->output, port);
        add_to_list(type, rule, &state.rules[command][port - 1]);
    }
    // The walk ends with 0 when the list is finished. Any other value left the loop by being out
    // of range; the ports before it already have their rules.
    if (port != 0) {
        say("From-port out of range (1-%d) on %s: at line %d\r\n", mac_ports(), type, linecount);
        return 0;
    }
    return 1;
}

// The mapping with single commas and the placeholders replaced; `replaced`
// tells whether any piece was a placeholder.
std::string substitute_mapping(const std::string& mapping, bool* replaced) {
    std::string text;
    std::string_view rest = mapping;
    *replaced = false;
    for (std::string_view piece = next_piece(rest, ARGUMENT_SEPARATORS); !piece.empty();
         piece = next_piece(rest, ARGUMENT_SEPARATORS)) {
        // Pieces are joined with one comma whatever stood between them: "A, B  C" comes out as
        // "A,B,C".
        if (!text.empty()) text += ',';
        const char* replacement = nullptr;
        if (is_placeholder(piece, replacement)) {
            text += replacement;
            *replaced = true;
        } else {
            text += piece;
        }
    }
    return text;
}

// Puts the calls set at this moment into the rule as text. A later change of digi_digi_call or
// digi_digi_dest does not reach rules already swapped.
void swap_rule(digipeat_t* rule) {
    const char* replacement = nullptr;
    if (is_placeholder(rule->digi, replacement)) copy_call(rule->digi, replacement);
    if (!has_mapping(rule->operation) || !rule->mapping) return;
    bool replaced = false;
    std::string text = substitute_mapping(*rule->mapping, &replaced);
    // Written through the shared pointer, so all rules from the same configuration line get the
    // new text at once. When their turn comes they find no placeholder left and change nothing.
    if (replaced) *rule->mapping = text;
}

const rule_list_t& rules_of(command_t command, int port) {
    // `port` counts from 0 here, as in the frame's own port field.
    if (port < 0 || port >= MAX_PORTS) return no_rules;
    return state.rules[command][port];
}

// ---- path helpers ------------------------------------------------------------

void set_entry(uidata_t* uidata_p, int position, std::string_view call, uint8_t flags) {
    // Writes the entry but leaves ndigi alone; a caller that lengthens the path has to set the
    // count itself.
    copy_call(uidata_p->digipeater[position], call);
    uidata_p->digi_flags[position] = flags;
}

void write_own_call(int digi_index, uidata_t* uidata_p) {
    // The entry starts out unused. Whether it goes out marked as used is decided afterwards by
    // digipeat_mark() from the rule's use count.
    set_entry(uidata_p, digi_index, digi_digi_call, FLAGS_UNUSED);
}

bool is_used(const uidata_t* uidata_p, int position) {
    return (uidata_p->digi_flags[position] & H_BIT) != 0;
}

// The first entry not yet repeated, -1 when every entry is.
int next_due(const uidata_t* uidata_p) {
    for (int i = 0; i < uidata_p->ndigi; ++i)
        if (!is_used(uidata_p, i)) return i;
    return -1;
}

bool is_plain_ui(const uidata_t* uidata_p) {
    return is_ui_frame(uidata_p) && uidata_p->pid == PID_NO_L3;
}

// Frames whose data starts with a character of ssid_ignore_prefix are left
// to the path rules.
bool has_ignored_prefix(const uidata_t* uidata_p) {
    return uidata_p->size > 0 && digi_ssid_ign_prefix.find(uidata_p->data[0]) != std::string::npos;
}

bool may_use_destination_rules(const uidata_t* uidata_p) {
    return is_plain_ui(uidata_p) && !has_ignored_prefix(uidata_p);
}

bool data_starts_with(const uidata_t* uidata_p, std::string_view query) {
    // The size test comes first so that the loop never reads past the data of a short frame. Only
    // the frame's side is lower-cased, so `query` has to be in lower case already.
    if (uidata_p->size < static_cast<int>(query.size())) return false;
    for (size_t i = 0; i < query.size(); ++i) {
        if (ascii_lower(uidata_p->data[i]) != query[i]) return false;
    }
    return true;
}

// ---- admission -------------------------------------------------------------

void refuse(const uidata_t* uidata_p, traffic_drop_t counted, const char* reason) {
    traffic_dropped(uidata_p->port, counted);
    trace("Check: ");
    vsay("%s", reason);
}

bool used_path_is_via_blocked(const uidata_t* uidata_p) {
    // Stops at the first unused entry: a blocked call that is still to come in the path does not
    // refuse the frame. The digipeater's own call gives -1 from is_via_block() and so does not
    // count as blocked either.
    for (int i = 0; i < uidata_p->ndigi && is_used(uidata_p, i); ++i)
        if (is_via_block(uidata_p->digipeater[i]) == 1) return true;
    return false;
}

// "}N3XYZ>APRS,TCPIP,N2ABC:..." carries the header of the embedded frame.
bool third_party_is_via_blocked(const uidata_t* uidata_p) {
    if (uidata_p->size == 0 || uidata_p->data[0] != THIRD_PARTY_MARK) return false;
    std::string_view header(uidata_p->data + 1, static_cast<size_t>(uidata_p->size - 1));
    // Without a colon, find() gives npos and the whole data is taken as the header.
    header = header.substr(0, header.find(':'));
    char call[MAX_DATA];
    // Every call of the header is tested, the embedded sender and destination included. The
    // example gives N3XYZ, APRS, TCPIP and N2ABC; with '*' as a separator, "N2ABC*" is tested
    // without its mark.
    for (std::string_view piece = next_piece(header, THIRD_PARTY_SEPARATORS); !piece.empty();
         piece = next_piece(header, THIRD_PARTY_SEPARATORS)) {
        std::memcpy(call, piece.data(), piece.size());
        call[piece.size()] = '\0';
        if (is_via_block(call) == 1) return true;
    }
    return false;
}

// 1 = the frame may be handled by the rules, 0 = refused (traced).
int is_admitted(const uidata_t* uidata_p) {
    // The admission lists count ports from 1, while traffic_dropped() is given the frame's own
    // number from 0.
    int port = uidata_p->port + 1;
    // One lookup answers two questions: 1 means the originator is on the block list, -1 means the
    // frame carries this digipeater's own call as originator.
    int blocked = is_block(uidata_p->originator);
    if (blocked == 1) {
        refuse(uidata_p, DROP_BLOCKED_CALL, "Originator blocked: ignore frame\r\n");
        return 0;
    }
    if (blocked == -1) {
        refuse(uidata_p, DROP_OWN_FRAME, "I will not repeat my own frame\r\n");
        return 0;
    }
    if (used_path_is_via_blocked(uidata_p)) {
        refuse(uidata_p, DROP_VIA_BLOCKED, "Via digipeater block: ignore frame\r\n");
        return 0;
    }
    if (third_party_is_via_blocked(uidata_p)) {
        refuse(uidata_p, DROP_VIA_BLOCKED, "Via block on 3rd party header: ignore frame\r\n");
        return 0;
    }
    if (is_allowed_to(uidata_p->destination, port) == 0) {
        traffic_dropped(uidata_p->port, DROP_NOT_ALLOWED);
        trace("Check: ");
        vsay("Destination call not allowed on port %d: ignore frame\r\n", port);
        return 0;
    }
    if (is_allowed_from(uidata_p->originator, port) == 0) {
        traffic_dropped(uidata_p->port, DROP_NOT_ALLOWED);
        trace("Check: ");
        vsay("Originator call not allowed on port %d: ignore frame\r\n", port);
        return 0;
    }
    // Looked at once per received frame, before any rule runs. Rules that fire later can therefore
    // each send a copy, although the first one sent is recorded by keep_old_data().
    if (is_new_data(uidata_p) == 0) {
        refuse(uidata_p, DROP_DUPLICATE, "Old data, ignore frame\r\n");
        return 0;
    }
    return 1;
}

// The ports of `output` the rate limits let a copy from `call` go to, into
// `allowed`; each port refused is traced. 1 = some port is left, 0 = none.
int rate_limited_output(const char* call, const char* output, char (&allowed)[PORT_LIST_SIZE]) {
    // Without active limits the list is passed on unchanged and no port is looked at singly.
    if (limits_active() == 0) {
        std::snprintf(allowed, sizeof allowed, "%s", output);
        return 1;
    }
    size_t len = 0;
    allowed[0] = '\0';
    for (int port = find_first_port(output); port > 0; port = find_next_port()) {
        limit_t verdict = check_limit(call, port - 1);
        if (verdict == LIMIT_PASS) {
            // The first port is written without a comma, later ones with it: "1,2,3" with port 2
            // refused becomes "1,3".
            int n =
                std::snprintf(allowed + len, sizeof allowed - len, len == 0 ? "%d" : ",%d", port);
            // snprintf returns the length it wanted, which may be more than was written. The cap
            // keeps `len` inside the buffer, so the remaining size passed next time cannot wrap
            // around.
            if (n > 0) len = std::min(len + static_cast<size_t>(n), sizeof allowed - 1);
            continue;
        }
        traffic_dropped(port - 1, DROP_RATE_LIMIT);
        trace("Check: ");
        if (verdict == LIMIT_ORIGINATOR)
            vsay("Rate limit of %s reached on port %d: ignore frame\r\n", call, port);
        else
            vsay("Rate limit of port %d reached: ignore frame\r\n", port);
    }
    return len > 0 ? 1 : 0;
}

void trace_rule_header(command_t command, int hop, const char* call_p) {
    // The destination rules return early because they have no hop to show. digiend returns early
    // too, since its call is the last one done rather than the next one due. Hops count from 0 in
    // the code and from 1 in the trace.
    switch (command) {
        case DIGIPEAT:
            trace("Digi: ");
            break;
        case DIGIFIRST:
            trace("DigiFirst: ");
            break;
        case DIGINEXT:
            trace("DigiNext: ");
            break;
        case DIGIEND:
            trace("DigiEnd: ");
            vsay("Digipeater last done '%s', hop %d\r\n", call_p, hop + 1);
            return;
        case DIGITO:
            trace("DigiTo:\r\n");
            return;
        case DIGISSID:
            trace("DigiSsid:\r\n");
            return;
    }
    vsay("Digipeater next due '%s', hop %d\r\n", call_p, hop + 1);
}

void execute_rule(command_t command, int hop, uidata_t* copy_p, const digipeat_t* dp) {
    switch (command) {
        case DIGIPEAT:
        case DIGIFIRST:
        case DIGINEXT:
            execute_digipeat_rule(hop, copy_p, dp);
            break;
        case DIGIEND:
            execute_digiend_rule(hop, copy_p, dp);
            break;
        case DIGITO:
        case DIGISSID:
            execute_digito_digissid_rule(copy_p, dp);
            break;
    }
}

}  // namespace

// ---- rule table ----------------------------------------------------------------

void dump_rule(const char* type, int port, const digipeat_s* dp) {
    // Leaves before any text is built when nobody wants the output, as this runs for each rule
    // that fires.
    if (!vsay_wanted()) return;
    std::string text;
    char piece[64];
    std::snprintf(piece, sizeof piece, "Process rule: %s: %d %s %s", type, port + 1, dp->digi,
                  dp->output);
    text = piece;
    if (std::strcmp(type, "digito") == 0 || std::strcmp(type, "digissid") == 0) {
        text += " " + std::to_string(dp->ssid);
    }
    if (dp->operation != NONE) {
        bool known = dp->operation > NONE && dp->operation <= SHIFT;
        text += " ";
        text += known ? operation_names[dp->operation] : "???";
        // A count of 1 is not shown, so "add" with use 1 is printed as "add" and with use 2 as
        // "add2".
        if (dp->use != 1) text += std::to_string(dp->use);
        if (dp->operation != ERASE && dp->operation != KEEP) {
            text += " ";
            text += dp->mapping ? *dp->mapping : "";
        }
    }
    text += "\r\n";
    vsay("%s", text.c_str());
}

void add_digipeat() {
    common_add_digi(DIGIPEAT);
}
void add_digiend() {
    common_add_digi(DIGIEND);
}
void add_digito() {
    common_add_digi(DIGITO);
}
void add_digissid() {
    common_add_digi(DIGISSID);
}
void add_digifirst() {
    common_add_digi(DIGIFIRST);
}
void add_diginext() {
    common_add_digi(DIGINEXT);
}

void common_add_digi(command_t command) {
    const char* type = command_names[command];
    digipeat_t rule{};
    rule.operation = NONE;
    rule.use = USE_DEFAULT;

    // The words are taken strictly in order: from-ports, calls, to-ports, the SSID for digito and
    // digissid, then the operation and its arguments. Each ini_token() call moves on along the
    // line, so the calls cannot be rearranged.
    char* from_ports = ini_token(WORD_DELIMITERS);
    if (from_ports == nullptr) {
        say("Missing from-port on %s: at line %d\r\n", type, linecount);
        return;
    }
    if (check_ports(from_ports, "From-port", type, linecount, INCL_ALLBUT) == 0) return;

    char* calls = ini_token(WORD_DELIMITERS);
    if (calls == nullptr) {
        say(is_digito_kind(command) ? "Missing dest-call(s) on %s: at line %d\r\n"
                                    : "Missing from-digi(s) on %s: at line %d\r\n",
            type, linecount);
        return;
    }

    char* to_ports = ini_token(WORD_DELIMITERS);
    if (to_ports == nullptr) {
        say("Missing to-port on %s: at line %d\r\n", type, linecount);
        return;
    }
    if (check_ports(to_ports, "To-port", type, linecount, INCL_ALLBUT) == 0) return;
    std::snprintf(rule.output, sizeof rule.output, "%s", to_ports);

    if (is_digito_kind(command) && parse_ssid(ini_token(WORD_DELIMITERS), type, &rule.ssid) == 0)
        return;

    char* operation = ini_token(WORD_DELIMITERS);
    if (operation != nullptr &&
        (parse_operation(operation, type, &rule) == 0 || parse_arguments(type, &rule) == 0))
        return;

    // "allbut" stays a word here, because its meaning depends on the from-port, which is known
    // only in add_rules_for_ports(). Other lists are expanded once, in place.
    bool allbut = std::strcmp(rule.output, "allbut") == 0;
    if (!allbut && expand_port_list(rule.output, type, linecount, rule.output) == 0) return;

    // Calls are handled from left to right and a bad one ends the line, but the rules already made
    // stay. In "RELAY,TOOLONGCALL1,WIDE" RELAY gets its rules, the second call is reported and
    // WIDE is never reached.
    std::string_view pieces = calls;
    for (std::string_view piece = next_piece(pieces, CALL_SEPARATORS); !piece.empty();
         piece = next_piece(pieces, CALL_SEPARATORS)) {
        std::string call(piece);
        to_upper(call.data());
        if (call.size() >= static_cast<size_t>(CALL_SIZE)) {
            say(is_digito_kind(command) ? "Dest-call (%s) to long on %s: at line %d\r\n"
                                        : "From-digi (%s) to long on %s: at line %d\r\n",
                call.c_str(), type, linecount);
            return;
        }
        // No call heard on the air has such an SSID: the rule could never fire.
        if (ssid_out_of_range(call)) {
            say(is_digito_kind(command)
                    ? "SSID of dest-call (%s) out of range (0-15) on %s: at line %d\r\n"
                    : "SSID of from-digi (%s) out of range (0-15) on %s: at line %d\r\n",
                call.c_str(), type, linecount);
            return;
        }
        copy_call(rule.digi, call);
        if (add_rules_for_ports(command, from_ports, allbut, &rule) == 0) return;
    }
}

void add_to_list(const char* type, const digipeat_t* digipeat_p, std::vector<digipeat_t>* list_pp) {
    try {
        // Rules go to the end, so start_digipeat_rule() tries them in the order of the
        // configuration. When memory runs out this rule is missing and the walk over the other
        // ports goes on.
        list_pp->push_back(*digipeat_p);
    } catch (const std::bad_alloc&) {
        say("Out of memory while handling %s: line at line %d\r\n", type, linecount);
    }
}

void add_local() {
    char* ports = ini_token(WORD_DELIMITERS);
    if (ports == nullptr) {
        say("Missing local-port on local: at line %d\r\n", linecount);
        return;
    }
    if (check_ports(ports, "Local-port", "local", linecount, EXCL_ALLBUT) == 0) return;
    int port = find_first_port(ports);
    // Ports are marked as the walk reaches them, so those before an out-of-range port keep LOCAL.
    for (; port > 0 && port <= MAX_PORTS; port = find_next_port())
        digi_port_distance[port - 1] = LOCAL;
    if (port != 0)
        say("Local-port out of range (1-%d) on local: at line %d\r\n", mac_ports(), linecount);
}

void swap_digicall_digidest_digi() {
    // Rules of ports above the current port count are not touched, so the ports have to be set up
    // before this is called.
    int ports = std::min(mac_ports(), MAX_PORTS);
    for (int port = 0; port < ports; ++port) {
        for (auto& kind : state.rules) {
            for (digipeat_t& rule : kind[port]) swap_rule(&rule);
        }
    }
}

const std::vector<digipeat_t>& port_rules(command_t command, int port) {
    return rules_of(command, port);
}

void set_broadcast_handler(broadcast_handler_t handler) {
    broadcast_handler = handler;
}

void digipeat_reset() {
    broadcast_handler = nullptr;
    for (auto& kind : state.rules) {
        for (rule_list_t& list : kind) list.clear();
    }
    // The distances go back to REMOTE as well, which undoes every add_local().
    for (distance_t& distance : digi_port_distance) distance = REMOTE;
}

// ---- path operations -------------------------------------------------------------

void add_digis(int ndigi, uidata_t* uidata_p, const digipeat_t* dp) {
    // Writes the mapped calls from `ndigi` onward and makes the path end after the last one, so
    // whatever stood behind them is cut off. Calls beyond MAX_DIGIS are dropped; without a mapping
    // the path simply ends at `ndigi`.
    int position = ndigi;
    if (dp->mapping) {
        std::string_view text = *dp->mapping;
        for (std::string_view piece = next_piece(text, ARGUMENT_SEPARATORS);
             !piece.empty() && position < MAX_DIGIS;
             piece = next_piece(text, ARGUMENT_SEPARATORS)) {
            set_entry(uidata_p, position++, piece, FLAGS_UNUSED);
        }
    }
    uidata_p->ndigi = static_cast<int16_t>(position);
}

void digipeat_mark(int digi_index, uidata_t* uidata_p, const digipeat_t* dp) {
    int position = digi_index;
    // Runs last in the operations, because set_entry() clears the marks of the entries it writes.
    // The limit is MAX_DIGIS, not ndigi, and a use of 0 marks nothing.
    for (int n = 0; n < dp->use && position < MAX_DIGIS; ++n)
        uidata_p->digi_flags[position++] = FLAGS_USED;
}

void digipeat_none(int digi_index, uidata_t* uidata_p, const digipeat_t* dp) {
    write_own_call(digi_index, uidata_p);
    digipeat_mark(digi_index, uidata_p, dp);
}

void digipeat_add(int digi_index, uidata_t* uidata_p, const digipeat_t* dp) {
    write_own_call(digi_index, uidata_p);
    // The new calls go behind the whole path, not behind the own call. For the path A,B with A due
    // and mapping X, use 1 gives OWN*,B,X and use 2 gives OWN*,B*,X.
    add_digis(uidata_p->ndigi, uidata_p, dp);
    digipeat_mark(digi_index, uidata_p, dp);
}

void digipeat_replace(int digi_index, uidata_t* uidata_p, const digipeat_t* dp) {
    // The due entry and everything after it give way to the mapping: A*,B,C with B due, mapping
    // X,Y and use 1 becomes A*,X*,Y.
    add_digis(digi_index, uidata_p, dp);
    digipeat_mark(digi_index, uidata_p, dp);
}

void digipeat_swap(int digi_index, uidata_t* uidata_p, const digipeat_t* dp, int hijack) {
    char saved_calls[MAX_DIGIS][CALL_SIZE];
    uint8_t saved_flags[MAX_DIGIS];
    int saved = 0;
    // add_digis() overwrites and shortens the path, so the entries behind the due one are put
    // aside first, with their flags.
    for (int i = digi_index + 1; i < uidata_p->ndigi; ++i, ++saved) {
        std::memcpy(saved_calls[saved], uidata_p->digipeater[i], CALL_SIZE);
        saved_flags[saved] = uidata_p->digi_flags[i];
    }
    // Hijack also overwrites the entry before the due one. For A*,B,C with B due, mapping X and
    // use 1, swap gives A*,X*,C and hijack gives X*,C. At position 0 there is nothing before it
    // and both act alike.
    int start = hijack != 0 && digi_index > 0 ? digi_index - 1 : digi_index;
    add_digis(start, uidata_p, dp);
    // The saved entries go back behind the mapping, as far as MAX_DIGIS allows; those that no
    // longer fit are lost from the end.
    for (int i = 0; i < saved && uidata_p->ndigi < MAX_DIGIS; ++i) {
        std::memcpy(uidata_p->digipeater[uidata_p->ndigi], saved_calls[i], CALL_SIZE);
        uidata_p->digi_flags[uidata_p->ndigi] = saved_flags[i];
        ++uidata_p->ndigi;
    }
    digipeat_mark(start, uidata_p, dp);
}

void digipeat_keep(int digi_index, uidata_t* uidata_p, const digipeat_t* dp) {
    digipeat_mark(digi_index, uidata_p, dp);
}

void digipeat_shift(int digi_index, uidata_t* uidata_p, const digipeat_t* dp) {
    int start = digi_index;
    // Of the part already travelled only the last entry is kept, moved to the front. A*,B*,C,D
    // with C due, mapping X,Y and use 1 becomes B*,X*,Y. At position 0 or 1 nothing has to move.
    if (start > 1) {
        std::memcpy(uidata_p->digipeater[0], uidata_p->digipeater[start - 1], CALL_SIZE);
        uidata_p->digi_flags[0] = uidata_p->digi_flags[start - 1];
        start = 1;
    }
    add_digis(start, uidata_p, dp);
    digipeat_mark(start, uidata_p, dp);
}

void digipeat_operation(int digi_index, uidata_t* uidata_p, const digipeat_t* dp) {
    switch (dp->operation) {
        case NONE:
            digipeat_none(digi_index, uidata_p, dp);
            break;
        case ADD:
            digipeat_add(digi_index, uidata_p, dp);
            break;
        case REPLACE:
            digipeat_replace(digi_index, uidata_p, dp);
            break;
        case NEW:
            // The same as replace, but from the start of the path, so the entries already used
            // disappear as well.
            digipeat_replace(0, uidata_p, dp);
            break;
        case SWAP:
            digipeat_swap(digi_index, uidata_p, dp, 0);
            break;
        case HIJACK:
            digipeat_swap(digi_index, uidata_p, dp, digi_index > 0 ? 1 : 0);
            break;
        case ERASE:
            uidata_p->ndigi = 0;
            break;
        case KEEP:
            digipeat_keep(digi_index, uidata_p, dp);
            break;
        case SHIFT:
            digipeat_shift(digi_index, uidata_p, dp);
            break;
    }
}

// ---- engine ----------------------------------------------------------------------

void do_digipeat(uidata_t* uidata_p) {
    if (is_admitted(uidata_p) == 0) return;

    if (uidata_p->ndigi == 0) {
        if (may_use_destination_rules(uidata_p)) {
            do_digito_rules(uidata_p);
        } else {
            refuse(uidata_p, DROP_NOT_UI,
                   "Digito: not used for non UI/PID F0 frames, ignore frame\r\n");
        }
    } else if (is_used(uidata_p, uidata_p->ndigi - 1)) {
        do_digiend_rules(uidata_p);
    } else {
        // digissid is tried only while even the first entry is unused. If one of its rules fires,
        // preemption and the path rules are left out, so the frame is not repeated by both.
        int fired = 0;
        if (!is_used(uidata_p, 0) && may_use_destination_rules(uidata_p))
            fired = do_digissid_rules(uidata_p);
        if (fired == 0) {
            // Has to come before do_digipeat_rules(), which looks up the next due entry afresh and
            // so works on the path as do_preempt() leaves it.
            do_preempt(uidata_p);
            do_digipeat_rules(uidata_p);
        }
    }
    // Reached by every admitted frame, whether or not a rule fired.
    do_broadcast(uidata_p);
}

void do_broadcast(const uidata_t* uidata_p) {
    do_aprs_broadcast(uidata_p);
    do_wx_broadcast(uidata_p);
}

void do_aprs_broadcast(const uidata_t* uidata_p) {
    if (!data_starts_with(uidata_p, APRS_QUERY)) return;
    vsay("Found ?APRS? broadcast, transmitting beacons\r\n");
    display_separator();
    if (broadcast_handler) broadcast_handler(BROADCAST_APRS);
}

void do_wx_broadcast(const uidata_t* uidata_p) {
    if (!data_starts_with(uidata_p, WX_QUERY)) return;
    vsay("Found ?WX? broadcast, transmitting beacons\r\n");
    display_separator();
    if (broadcast_handler) broadcast_handler(BROADCAST_WX);
}

void do_digito_rules(const uidata_t* uidata_p) {
    if (start_digipeat_rule(DIGITO, 0, uidata_p->destination, uidata_p) == 0) {
        traffic_dropped(uidata_p->port, DROP_NO_RULE);
        trace("DigiTo:\r\n");
        vsay("No matching rule: ignore frame\r\n");
    }
}

int do_digissid_rules(const uidata_t* uidata_p) {
    return start_digipeat_rule(DIGISSID, 0, uidata_p->destination, uidata_p);
}

void do_digipeat_rules(const uidata_t* uidata_p) {
    int hop = next_due(uidata_p);
    if (hop < 0) {
        traffic_dropped(uidata_p->port, DROP_NO_RULE);
        trace("Digi: ");
        vsay("Error: no active digipeater found!\r\n");
        return;
    }
    const char* call_p = uidata_p->digipeater[hop];
    int matched = start_digipeat_rule(DIGIPEAT, hop, call_p, uidata_p);
    // Both lookups are made even when the first one matched, so a digipeat rule and a digifirst or
    // diginext rule can each send a copy. The hop decides between the last two: position 0 is
    // digifirst, any later one diginext.
    matched |= start_digipeat_rule(hop == 0 ? DIGIFIRST : DIGINEXT, hop, call_p, uidata_p);
    if (matched == 0) {
        traffic_dropped(uidata_p->port, DROP_NO_RULE);
        trace("Digi: ");
        vsay("No matching rule: ignore frame\r\n");
    }
}

void do_digiend_rules(const uidata_t* uidata_p) {
    int hop = uidata_p->ndigi - 1;
    if (hop < 0) {
        traffic_dropped(uidata_p->port, DROP_NO_RULE);
        trace("DigiEnd: ");
        vsay("Error: no digipeater found!\r\n");
        return;
    }
    if (start_digipeat_rule(DIGIEND, hop, uidata_p->digipeater[hop], uidata_p) == 0) {
        traffic_dropped(uidata_p->port, DROP_NO_RULE);
        trace("DigiEnd: ");
        vsay("No matching rule: ignore frame\r\n");
    }
}

int start_digipeat_rule(command_t command, int hop, const char* call_p, const uidata_t* uidata_p) {
    int matched = 0;
    // The search does not stop at the first match: each matching rule is carried out, and the
    // header is traced once.
    for (const digipeat_t& rule : rules_of(command, uidata_p->port)) {
        if (match_call(call_p, rule.digi) != 1) continue;
        if (matched == 0) trace_rule_header(command, hop, call_p);
        matched = 1;
        // A fresh copy for each rule, because the path, destination, port and distance are all
        // changed on the way out. The next rule has to start from the frame as received.
        uidata_t copy = *uidata_p;
        dump_rule(command_names[command], uidata_p->port, &rule);
        execute_rule(command, hop, &copy, &rule);
    }
    return matched;
}

void execute_digipeat_rule(int hop, uidata_t* uidata_p, const digipeat_t* dp) {
    process_rules(hop, uidata_p, dp);
}

void execute_digiend_rule(int hop, uidata_t* uidata_p, const digipeat_t* dp) {
    // The path is used up, so the own call is added as a new due entry and the operation then
    // works on it as for a digipeat rule. A path already holding MAX_DIGIS entries has no room for
    // it and the copy is dropped.
    int position = hop + 1;
    if (position >= MAX_DIGIS) {
        traffic_dropped(uidata_p->port, DROP_PATH_FULL);
        return;
    }
    write_own_call(position, uidata_p);
    uidata_p->ndigi = static_cast<int16_t>(position + 1);
    process_rules(position, uidata_p, dp);
}

void execute_digito_digissid_rule(uidata_t* uidata_p, const digipeat_t* dp) {
    // Twice the size of a call, so that the new SSID can be added before the length is judged.
    char destination[CALL_SIZE * 2] = {};
    std::snprintf(destination, sizeof destination, "%s", uidata_p->destination);
    // The old SSID is cut off and the rule's put in its place: "APRS-3" becomes "APRS-5" for ssid
    // 5 and plain "APRS" for ssid 0.
    if (char* dash = std::strrchr(destination, '-'); dash != nullptr) *dash = '\0';
    if (dp->ssid != 0) {
        size_t len = std::strlen(destination);
        std::snprintf(destination + len, sizeof destination - len, "-%d", dp->ssid);
    }
    // If the result does not fit a call field, the destination stays as it was received and the
    // copy is still sent.
    if (std::strlen(destination) < static_cast<size_t>(CALL_SIZE))
        std::memcpy(uidata_p->destination, destination, CALL_SIZE);
    process_rules(0, uidata_p, dp);
}

void process_rules(int digi_index, uidata_t* uidata_p, const digipeat_t* dp) {
    // Turns the distance over: a copy of a frame heard as LOCAL goes out as REMOTE, any other is
    // first set to LOCAL. send_to_ports() then keeps LOCAL only for ports that are local
    // themselves.
    uidata_p->distance = uidata_p->distance == LOCAL ? REMOTE : LOCAL;
    digipeat_operation(digi_index, uidata_p, dp);
    send_to_ports(uidata_p, dp);
}

void send_to_ports(uidata_t* uidata_p, const digipeat_t* dp) {
    if (dp->output[0] == '\0') return;
    char call[CALL_SIZE];
    limit_originator(uidata_p, call);
    char output[PORT_LIST_SIZE];
    // No drop is counted here, because rate_limited_output() has already counted and traced each
    // refused port.
    if (rate_limited_output(call, dp->output, output) == 0) return;
    // Taken before uidata_kenwood_mode(), which may reduce the size; the comparison at the end
    // needs the original value.
    const int16_t full_size = uidata_p->size;
    if (uidata_kenwood_mode(uidata_p) == 0) {
        // The port field still holds the receiving port here, so the drop is counted there. The
        // loop below overwrites it with each sending port.
        traffic_dropped(uidata_p->port, DROP_TOO_LONG);
        return;
    }
    dump_uidata_to(output, uidata_p);
    // Saved because the loop rewrites the distance for each port. Without it, one remote port
    // would turn all later ones to REMOTE as well.
    distance_t frame_distance = uidata_p->distance;
    for (int port = find_first_port(output); port > 0; port = find_next_port()) {
        uidata_p->port = static_cast<int16_t>(port - 1);
        uidata_p->distance =
            frame_distance == LOCAL && port_is_local(port - 1) == 1 ? LOCAL : REMOTE;
        traffic_sent(ORIGIN_REPEATED, uidata_p);
        put_uidata(uidata_p);
        // Counts the repeat under the same `call` that check_limit() was asked about, and only for
        // ports actually sent to.
        count_repeat(call, port - 1);
    }
    keep_old_data(uidata_p);
    // The limiter may have shortened the copy sent. The whole packet comes
    // back too, through digipeaters that took it from its originator: it
    // must be known as well, or it would be repeated once more.
    if (uidata_p->size != full_size) {
        // Only the size is restored, so this relies on the data bytes behind the shortened end
        // still being in the buffer.
        uidata_t full = *uidata_p;
        full.size = full_size;
        keep_old_data(&full);
    }
}

}  // namespace korvante

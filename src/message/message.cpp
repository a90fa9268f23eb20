/*
 * Takes in messages addressed to this station and keeps the queue of messages, acknowledgements
 * and objects going out. recv_message filters a frame and parse_message acts on its text: it
 * queues an acknowledgement, cancels an acknowledged entry or passes the text to send_autoreply.
 * The send functions turn answers into queue entries, which do_messages transmits and later
 * discards as their timers run out. Queue, ids, paths and shutdown state share one static object,
 * together with two flags that redirect answers while a keyboard command or an automessage runs.
 */
#include "message/message.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/genlib.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "digi/call.h"
#include "digi/keep.h"
#include "driver/mac.h"
#include "driver/ports.h"
#include "driver/traffic.h"
#include "message/query.h"
#include "message/reply.h"
#include "output/output.h"

namespace korvante {
namespace {

constexpr const char* WORD_DELIMITERS = " \t\r\n";
constexpr std::string_view PATH_SEPARATORS = ", \t\r\n";
constexpr const char* STAMP_FORMAT = "%b %d %Y - %H:%M:%S";
constexpr const char* SHUTDOWN_NOTICE = "KORVANTE: System shutdown after acknowlege";
constexpr const char* KEYBOARD_CALL = "KEYBOARD";
constexpr const char* SCREEN_CALL = "SCREEN";
constexpr const char* KEYBOARD_HEADER = ":KEYBOARD :";
constexpr const char* BULLETIN_PREFIX = ":BLN";
constexpr uint8_t PID_KEYBOARD = 0xFC;
constexpr int MESSAGE_STRING_MIN = 12;  // an addressee field and one character
constexpr int ID_SUFFIX_SIZE = 4;       // "{99" and its NUL
constexpr int EXIT_STATUS_MASK = 0xFF;  // what the shell sees of a status
constexpr char THIRD_PARTY = '}';
constexpr char CR = '\r';

struct message_state_s {
    // Each entry owns the one after it through next, so the head owns the whole queue.
    std::unique_ptr<message_t> msg_list_p;
    // Non-zero while an id is taken: set by get_message_id and cleared when do_messages discards
    // the entry, so a number still in the queue is not given out again.
    std::array<uint8_t, MESSAGE_IDS> message_id{};
    std::array<path_list_t, MAX_PORTS> port_message_path_p;
    exit_info_t exit_info{ACTIVE, 0, 0};
    std::time_t boot_time = 0;
    // 1 while internal_message runs; send_message, send_message_string and send_item then print
    // their text instead of queueing it.
    int internal_command = 0;
    // Non-zero while auto_message runs; send_message_data then holds back messages addressed to
    // this station.
    int auto_command = 0;
    int id_cursor = -1;  // -1: not yet started from the clock
    message_stop_t stop = nullptr;
};

message_state_s state;
const path_list_t no_paths;

void lower(std::string& text) {
    for (char& c : text) c = ascii_lower(c);
}

// A call field of a received record as text, whatever the record holds.
std::string_view call_text(const char (&field)[CALL_SIZE]) {
    return {field, strnlen(field, CALL_SIZE - 1)};
}

// ":" + call padded with blanks to 9 + ":", the addressee field.
std::string addressee_field(std::string_view call) {
    std::string field = ":";
    field += call.substr(0, MESSAGE_ADDRESSEE);
    // The colon and the blanks fill 10 characters and the closing colon makes 11: "K1ABC" gets
    // four blanks and becomes ":K1ABC    :". A longer call was already cut to 9.
    field.resize(MESSAGE_ADDRESSEE + 1, ' ');
    field += ':';
    return field;
}

std::string stamp() {
    return format_local_time(STAMP_FORMAT);
}

bool valid_id(int id) {
    return id >= 0 && id < MESSAGE_IDS;
}

// In APRS data ';' opens an object and ')' an item. do_messages repeats these at a fixed interval
// instead of doubling it.
bool is_object_or_item(const message_t& entry) {
    return entry.message[0] == ';' || entry.message[0] == ')';
}

bool is_pending_notice(const message_t& entry) {
    // The state has to be tested too, because exit_info.id keeps its old number after an aborted
    // shutdown and an ordinary message may get that number later.
    return state.exit_info.state == CLOSING_DOWN && valid_id(entry.id) &&
           entry.id == state.exit_info.id;
}

// A cleared entry; nullptr when memory is short (the caller drops the item).
std::unique_ptr<message_t> new_entry(const uidata_t* uidata_p) {
    try {
        auto entry = std::make_unique<message_t>();
        entry->port = uidata_p->port;
        // A cleared entry would carry 0, which is a valid id. Acknowledgements and objects keep
        // this mark, so remove_message cannot take them for a numbered message.
        entry->id = static_cast<int8_t>(MESSAGE_NO_ID);
        return entry;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// `text` into the entry's data field, at most `limit` characters.
void set_text(message_t* entry, std::string_view text, size_t limit) {
    size_t n = std::min({text.size(), limit, static_cast<size_t>(MESSAGE_MAX_DATA)});
    std::memcpy(entry->message, text.data(), n);
    entry->message[n] = '\0';
}

// Append `suffix`, cutting the text before it when the field is full, so
// the suffix (the id, the CR) always arrives.
void append(message_t* entry, std::string_view suffix) {
    size_t len = strnlen(entry->message, MESSAGE_MAX_DATA);
    size_t room = MESSAGE_MAX_DATA - std::min(suffix.size(), static_cast<size_t>(MESSAGE_MAX_DATA));
    len = std::min(len, room);
    size_t n = std::min(suffix.size(), static_cast<size_t>(MESSAGE_MAX_DATA) - len);
    std::memcpy(entry->message + len, suffix.data(), n);
    entry->message[len + n] = '\0';
}

int16_t delay_of(int number) {
    // Answers to one request are spread out by their number, each REPLY_SPACING after the one
    // before. The product is formed as long and then clamped, so a large number waits the maximum
    // instead of wrapping, and a negative one does not wait.
    long delay = static_cast<long>(number) * REPLY_SPACING;
    return static_cast<int16_t>(std::clamp(delay, 0L, static_cast<long>(INT16_MAX)));
}

void push_front(std::unique_ptr<message_t> entry) {
    // The old head must be moved into the new entry first; overwriting the head before that would
    // destroy the whole queue.
    entry->next = std::move(state.msg_list_p);
    state.msg_list_p = std::move(entry);
}

addressee_t addressee_test(const char* data) {
    const std::string own = addressee_field(digi_digi_call) + "ack";
    // Compares the addressee field only, so any text may follow it.
    if (std::strncmp(data, own.c_str(), MESSAGE_HEADER) == 0) return TO_ME_NORMAL;
    // Without the leading colon the "ack" must match as well: 9 characters of call, the colon and
    // "ack" make 13. Other texts in this form are not taken as addressed to the station.
    if (std::strncmp(data, own.c_str() + 1, own.size() - 1) == 0) return TO_ME_ALTERNATIVE;
    return NOT_TO_ME;
}

// Unwraps "}SRC>DEST,PATH:" headers in `data` (nested ones too): the
// innermost source into `originator`. nullptr = a header is broken.
const char* unwrap_third_party(const char* data, char (&originator)[CALL_SIZE]) {
    while (*data == THIRD_PARTY) {
        const char* gt = std::strchr(data, '>');
        if (gt == nullptr) return nullptr;
        // In "}K1ABC>APRS:" the '>' stands at offset 6, which leaves 5 characters for the call. A
        // call that would fill the field without room for its NUL counts as a broken header.
        size_t call_len = static_cast<size_t>(gt - data - 1);
        if (call_len >= static_cast<size_t>(CALL_SIZE)) return nullptr;
        copy_call(originator, std::string_view(data + 1, call_len));
        const char* colon = std::strchr(gt, ':');
        if (colon == nullptr) return nullptr;
        // The text after the colon may open with another '}', and each round overwrites the
        // originator, so the last one read is the innermost.
        data = colon + 1;
    }
    return data;
}

void show_outstanding_ids() {
    vsay("Outstanding msg-id's: ");
    for (int id = 0; id < MESSAGE_IDS; ++id)
        if (state.message_id[static_cast<size_t>(id)]) vsay("%d,", id);
    vsay("\r\n");
}

// The frame every queue entry goes out in, without digipeaters.
uidata_t queue_frame(const message_t& entry) {
    uidata_t frame = own_frame("");
    frame.port = entry.port;
    return frame;
}

// Replaces the digipeaters of the frame, so one frame can serve several paths in turn. Pieces
// beyond MAX_DIGIS are ignored, and a path without pieces leaves the frame direct.
void set_digipeaters(uidata_t* frame, const std::string& path) {
    frame->ndigi = 0;
    std::string_view pieces = path;
    for (std::string_view piece = next_piece(pieces, PATH_SEPARATORS);
         !piece.empty() && frame->ndigi < MAX_DIGIS; piece = next_piece(pieces, PATH_SEPARATORS)) {
        copy_call(frame->digipeater[frame->ndigi], piece);
        frame->digi_flags[frame->ndigi] = FLAGS_UNUSED;
        ++frame->ndigi;
    }
}

// Restores the record's own originator however parse_message ends.
struct originator_guard {
    uidata_t* uidata_p;
    char saved[CALL_SIZE];
    originator_guard(uidata_t* p, const char (&sender)[CALL_SIZE]) : uidata_p(p) {
        std::memcpy(saved, p->originator, CALL_SIZE);
        std::memcpy(p->originator, sender, CALL_SIZE);
    }
    ~originator_guard() { std::memcpy(uidata_p->originator, saved, CALL_SIZE); }
    // A copy would restore the old originator when it is destroyed, while the answers still need
    // the sender.
    originator_guard(const originator_guard&) = delete;
    originator_guard& operator=(const originator_guard&) = delete;
};

}  // namespace

// ---- configuration ------------------------------------------------------------

void add_message_path() {
    // The port list is the first word of the line, so it has to be taken before read_path reads
    // the route behind it.
    char* ports = ini_token(WORD_DELIMITERS);
    if (ports == nullptr) {
        say("Missing to-port on message_path: at line %d\r\n", linecount);
        return;
    }
    // A refused port list or route ends the line here, before anything is added to a port.
    if (check_ports(ports, "To-port", "message_path:", linecount, EXCL_ALLBUT) == 0) return;

    path_t route;
    if (read_path("message_path", &route) == 0) return;
    switch (add_to_ports(ports, route, state.port_message_path_p)) {
        case PORTS_DONE:
            break;
        case PORTS_NO_MEMORY:
            say("Out of memory while handling message_path: line at line %d\r\n", linecount);
            break;
        case PORTS_OUT_OF_RANGE:
            say("To-port out of range (1-%d) on message_path: at line %d\r\n", mac_ports(),
                linecount);
            break;
    }
}

// ---- the main loop ------------------------------------------------------------------

void init_message() {
    // Queue, ids and flags start afresh, but the message paths stay, as they come from the
    // configuration. The loop at the end frees one entry at a time, which avoids a deep chain of
    // nested destructors on a long queue.
    state.message_id.fill(0);
    state.boot_time = calendar_time();
    read_queries();
    state.internal_command = 0;
    state.auto_command = 0;
    state.exit_info.state = ACTIVE;
    while (state.msg_list_p) state.msg_list_p = std::move(state.msg_list_p->next);
}

// Returns 0 when the frame is not a message to this station and 1 when it is, even if it is then
// refused because of its sender or its hops.
int recv_message(uidata_t* uidata_p) {
    // The poll/final bit is masked out, so a UI frame matches with or without it.
    if ((uidata_p->primitive & ~CTRL_PF) != CTRL_UI || uidata_p->pid != PID_NO_L3) return 0;
    // The limits must hold before the copy: frame data carries no NUL of its own, and the upper
    // limit leaves room to add one.
    if (uidata_p->size < MESSAGE_MIN_DATA || uidata_p->size > MESSAGE_MAX_DATA) return 0;

    char buffer[MESSAGE_SIZE];
    std::memcpy(buffer, uidata_p->data, static_cast<size_t>(uidata_p->size));
    buffer[uidata_p->size] = '\0';
    char sender[CALL_SIZE];
    std::memcpy(sender, uidata_p->originator, CALL_SIZE);
    sender[CALL_SIZE - 1] = '\0';

    // The sender starts as the frame's originator and is replaced by the source inside a
    // third-party header, so the checks below judge who wrote the message and not who relayed it.
    const char* data = unwrap_third_party(buffer, sender);
    if (data == nullptr) return 0;
    const addressee_t to_me = addressee_test(data);
    if (to_me == NOT_TO_ME) return 0;

    switch (is_msg_block(sender)) {
        case 1:
            vsay("\r\n===========\r\nMessage Check: ");
            vsay("Originator blocked: ignore message\r\n");
            return 1;
        case -1:
            vsay("\r\n===========\r\nMessage Check: ");
            vsay("I will not react on my own message\r\n");
            return 1;
        default:
            break;
    }
    // A frame with exactly the permitted number of hops still passes.
    if (number_of_hops(uidata_p) > digi_max_msg_hops) {
        vsay("\r\n==========\r\nMessage Check: ");
        vsay("Maximum number of %d hop(s) exceeded.\r\n", digi_max_msg_hops);
        vsay("Message ingnored.\r\n");
        return 1;
    }
    // The alternative form lacks the leading colon: its text starts at "ack".
    data += to_me == TO_ME_NORMAL ? MESSAGE_HEADER : MESSAGE_HEADER - 1;
    char text[MESSAGE_SIZE];
    std::snprintf(text, sizeof text, "%s", data);

    // Replies go to the real sender; the heard list sees the frame as it came.
    originator_guard guard(uidata_p, sender);
    parse_message(text, uidata_p);
    return 1;
}

// Strips the text from its end: first the CR, then the "{id", then blanks. A numbered message is
// acknowledged before the duplicate test, so a sender who missed the first acknowledgement gets
// another one although the repeated request is ignored.
void parse_message(char* text, uidata_t* uidata_p) {
    const std::string when = stamp();
    if (char* cr = std::strrchr(text, CR)) *cr = '\0';
    vsay("\r\n===========\r\n");
    vsay("Got message: \"%s\" from %s at %s\r\n", text, uidata_p->originator, when.c_str());

    if (char* brace = std::strrchr(text, '{')) {
        *brace = '\0';
        // The id is passed on as text and comes back exactly as received: "{07" is answered with
        // "ack07", not "ack7".
        send_ack(brace + 1, uidata_p);
    } else if (std::strncmp(text, "ack", 3) == 0 || std::strncmp(text, "rej", 3) == 0) {
        // Without a number there is nothing to acknowledge ("ack" alone must
        // not take the entry holding id 0).
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an older error would
        // otherwise make a good number look bad.
        errno = 0;
        long id = std::strtol(text + 3, &end, 10);
        if (end == text + 3 || errno == ERANGE || !valid_id(static_cast<int>(id))) return;
        // A "rej" ends the repeats just as an "ack" does: "ack12" and "rej12" both cancel the
        // entry with id 12.
        remove_message(static_cast<int>(id));
        if (state.exit_info.state == CLOSING_DOWN && id == state.exit_info.id) {
            vsay("Exiting on %s...\r\n", when.c_str());
            // With a stop handler set this call can return; the return below then keeps the
            // acknowledgement from being treated as a request.
            message_stop(state.exit_info.exitcode);
        }
        return;
    }

    // Blanks at the end and capitals are removed before the duplicate test, so "?VER " and "?ver"
    // reach it as the same text.
    size_t len = std::strlen(text);
    while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t')) text[--len] = '\0';
    for (char* c = text; *c; ++c) *c = ascii_lower(*c);

    if (is_new_message(text, uidata_p) == 1) {
        keep_old_message(text, uidata_p);
        asay("Honored request: \"%s\" from %s on %s\r\n", text, uidata_p->originator, when.c_str());
        send_autoreply(text, uidata_p);
    } else {
        asay("Ignored request: \"%s\" from %s on %s\r\n", text, uidata_p->originator, when.c_str());
    }
}

// Works in two passes, first sending what is due and then discarding what is used up. The timer is
// started again even after the last transmission, so an entry stays queued for one more interval
// in which its acknowledgement can still arrive.
void do_messages() {
    for (message_t* entry = state.msg_list_p.get(); entry; entry = entry->next.get()) {
        if (entry->count <= 0 || is_elapsed(&entry->timer) == 0) continue;
        transmit_message(entry);
        --entry->count;
        display_separator();
        // With a first interval of F, the gaps between transmissions are 2F, 4F, 8F and so on, up
        // to what the field can hold.
        long next = is_object_or_item(*entry) ? OBJECT_INTERVAL : 2L * entry->interval;
        entry->interval = static_cast<int16_t>(std::clamp(next, 0L, static_cast<long>(INT16_MAX)));
        start_timer(&entry->timer, entry->interval);
    }
    // The link points at the pointer that owns the entry, so an entry can be cut out without
    // knowing its predecessor. After a cut the link stays where it is and already owns the
    // following entry.
    for (std::unique_ptr<message_t>* link = &state.msg_list_p; *link;) {
        message_t& entry = **link;
        if (entry.count > 0 || is_elapsed(&entry.timer) == 0) {
            link = &entry.next;
            continue;
        }
        // The notice leaves the queue while its acknowledgement is still awaited, so the station
        // goes on working. This has to be decided before the entry is destroyed.
        if (is_pending_notice(entry)) {
            vsay("Shutdown aborted, switched back to active operation\r\n");
            state.exit_info.state = ACTIVE;
        }
        // The id becomes free only here, together with its entry, and not when remove_message
        // marks it.
        if (valid_id(entry.id)) state.message_id[static_cast<size_t>(entry.id)] = 0;
        *link = std::move(entry.next);  // discards the entry
        show_outstanding_ids();
        display_separator();
    }
}

// Dresses a typed command as a frame from KEYBOARD to SCREEN, so it takes the same way through
// send_autoreply as a received request. The frame keeps the letters as typed, while the line to be
// interpreted is lowered.
void internal_message(const char* command) {
    uidata_t frame{};
    frame.port = 0;
    frame.distance = LOCAL;
    frame.primitive = CTRL_UI;
    frame.pid = PID_KEYBOARD;
    copy_call(frame.originator, KEYBOARD_CALL);
    copy_call(frame.destination, SCREEN_CALL);
    std::string info = KEYBOARD_HEADER;
    info += command ? command : "";
    size_t size = std::min(info.size(), static_cast<size_t>(MAX_DATA));
    std::memcpy(frame.data, info.data(), size);
    frame.size = static_cast<int16_t>(size);

    std::string line = command ? command : "";
    lower(line);
    // The flag has to cover exactly this call: left at 1, it would send later answers for radio
    // stations to the screen.
    state.internal_command = 1;
    send_autoreply(line.c_str(), &frame);
    state.internal_command = 0;
}

int message_next_due(digi_timer_t* due_p) {
    int found = 0;
    for (const message_t* entry = state.msg_list_p.get(); entry; entry = entry->next.get()) {
        // Entries with no count left are included, because discarding them is also work for
        // do_messages. With an empty queue the result is 0 and the caller's value stays untouched.
        if (found == 0 || entry->timer < *due_p) *due_p = entry->timer;
        found = 1;
    }
    return found;
}

// ---- used by the replies ---------------------------------------------------------------

void auto_message(const char* command, uidata_t* uidata_p, int n) {
    std::string query = command ? command : "";
    lower(query);
    // With n = 1 answers to the station itself are shown, with another non-zero value they are
    // dropped without a word, and 0 would treat them like ordinary messages.
    state.auto_command = n;
    send_autoreply(query.c_str(), uidata_p);
    state.auto_command = 0;
}

void send_message(ack_t need_ack, int number, const char* message, uidata_t* uidata_p) {
    const char* text = message ? message : "";
    if (state.internal_command == 1) {
        say("Reply %d: %s\r\n", number, text);
        return;
    }
    auto entry = new_entry(uidata_p);
    if (!entry) return;
    // The answer goes to the record's originator, which during parse_message is the real sender
    // put there by the guard.
    std::string field = addressee_field(call_text(uidata_p->originator));
    field.append(text, strnlen(text, MESSAGE_TEXT_MAX));
    set_text(entry.get(), field, field.size());
    send_message_data(need_ack, number, std::move(entry));
}

void send_message_string(int number, const char* message, uidata_t* uidata_p) {
    std::string text = message ? message : "";
    // The text must bring its own addressee field. This minimum also keeps the loop below within
    // the string.
    if (text.size() < static_cast<size_t>(MESSAGE_STRING_MIN)) {
        say("Message string to short! %s\r\n", text.c_str());
        return;
    }
    // Requests are lowered before they are interpreted, so the addressee is put back into capitals
    // here. The bulletin test further down relies on that.
    for (size_t i = 0; i < static_cast<size_t>(MESSAGE_HEADER); ++i) text[i] = ascii_upper(text[i]);
    if (state.internal_command == 1) {
        say("Send %d: %s\r\n", number, text.c_str());
        return;
    }
    auto entry = new_entry(uidata_p);
    if (!entry) return;
    set_text(entry.get(), text, MESSAGE_STRING_MAX);
    // A bulletin has no single addressee who could acknowledge it, so it goes out once and without
    // an id.
    const bool bulletin = text.compare(0, std::strlen(BULLETIN_PREFIX), BULLETIN_PREFIX) == 0;
    send_message_data(bulletin ? NOACK : ACK, number, std::move(entry));
}

void send_item(int number, const char* message, uidata_t* uidata_p) {
    const char* text = message ? message : "";
    if (state.internal_command == 1) {
        say("Object %d: %s\r\n", number, text);
        return;
    }
    auto entry = new_entry(uidata_p);
    if (!entry) return;
    set_text(entry.get(), text, MESSAGE_TEXT_MAX);
    append(entry.get(), "\r");
    // Objects are queued here directly and not through send_message_data: they get no id, and
    // their count alone ends the repeats.
    entry->count = OBJECT_COUNT;
    entry->interval = delay_of(number);
    start_timer(&entry->timer, delay_of(number));
    push_front(std::move(entry));
}

void send_ack(const char* id, uidata_t* uidata_p) {
    auto entry = new_entry(uidata_p);
    if (!entry) return;
    std::string field = addressee_field(call_text(uidata_p->originator));
    field += "ack";
    field += id ? id : "";
    set_text(entry.get(), field, MESSAGE_MAX_DATA);
    // Sent once, with no id of its own. If it is lost, the sender's repeat makes parse_message
    // queue a new one.
    entry->count = 1;
    entry->interval = ACK_DELAY;
    start_timer(&entry->timer, ACK_DELAY);
    push_front(std::move(entry));
}

// Takes over the entry: each early return destroys it. Otherwise it gets its id, count and timer
// and goes to the front of the queue.
void send_message_data(ack_t need_ack, int number, std::unique_ptr<message_t> message_p) {
    if (!message_p) return;
    message_p->message[MESSAGE_SIZE - 1] = '\0';
    if (state.auto_command != 0) {
        // An automessage's requester is the station itself: show, never send.
        const std::string own = addressee_field(digi_digi_call);
        // Only messages to the station's own call are held back; an automessage to another call is
        // queued as usual.
        if (std::strncmp(message_p->message, own.c_str(), own.size()) == 0) {
            if (state.auto_command == 1)
                vsay("automessage Reply: %s\r\n", message_p->message + MESSAGE_HEADER);
            return;
        }
    }
    // When every id is taken the message is treated like one that needs no acknowledgement: one
    // transmission and no "{id".
    int id = need_ack == NOACK ? MESSAGE_NO_ID : get_message_id();
    // Closing down starts only with a valid id, since without one no acknowledgement could ever
    // match.
    if (need_ack == SHUTDOWN && valid_id(id)) {
        // A second shutdown request replaces the first. The old notice has to be cancelled before
        // its id is overwritten.
        if (state.exit_info.state == CLOSING_DOWN) remove_message(state.exit_info.id);
        state.exit_info.id = static_cast<int16_t>(id);
        state.exit_info.state = CLOSING_DOWN;
    }
    if (valid_id(id)) {
        char suffix[ID_SUFFIX_SIZE];
        std::snprintf(suffix, sizeof suffix, "{%d", id);
        append(message_p.get(), suffix);
        message_p->count = need_ack == SHUTDOWN ? SHUTDOWN_COUNT : ID_COUNT;
    } else {
        message_p->count = 1;
    }
    message_p->id = static_cast<int8_t>(id);
    append(message_p.get(), "\r");
    message_p->interval = FIRST_INTERVAL;
    // The first transmission waits by the answer's number; the interval set above counts only from
    // the second one on.
    start_timer(&message_p->timer, delay_of(number));
    push_front(std::move(message_p));
}

// Sends one copy of the entry over each message path of its port. A port without paths sends
// nothing, though do_messages still uses up a count.
void transmit_message(const message_t* message_p) {
    if (message_p == nullptr || message_p->port < 0 || message_p->port >= MAX_PORTS) return;
    uidata_t frame = queue_frame(*message_p);
    const int16_t size = static_cast<int16_t>(strnlen(message_p->message, MESSAGE_MAX_DATA));
    char label[PORT_LIST_SIZE];
    std::snprintf(label, sizeof label, "%d", message_p->port + 1);
    for (const path_t& route : state.port_message_path_p[static_cast<size_t>(message_p->port)]) {
        set_digipeaters(&frame, route.path);
        // The notice must reach the owner who asked, straight.
        if (is_pending_notice(*message_p)) frame.ndigi = 0;
        // Each path starts from the whole text: the limiter may cut less
        // on a shorter path.
        std::memcpy(frame.data, message_p->message, static_cast<size_t>(size));
        frame.size = size;
        // Called while the frame still holds the whole text, before the limiter may shorten it.
        keep_old_data(&frame);
        vsay("Message transmission:\r\n");
        if (uidata_kenwood_mode(&frame) == 0) return;
        dump_uidata_to(label, &frame);
        // The PTT check inside decides whether this counts as sent or as a drop, so the call
        // belongs right before put_uidata.
        traffic_sent(message_p->origin, &frame);
        put_uidata(&frame);
    }
}

// Hands out ids in turn and marks the chosen one as taken. The starting point comes from the
// clock, so a restart does not always begin with the same number: with 100 ids and low time bits
// of 1234 the cursor is 34 and the first id tried is 35.
int get_message_id() {
    if (state.id_cursor < 0)
        state.id_cursor = static_cast<int>((static_cast<uint32_t>(calendar_time()) & 0xFFFFu) %
                                           static_cast<uint32_t>(MESSAGE_IDS));
    // One full round tries each id once. The cursor wraps to 0 after the highest, and taken ids
    // are skipped.
    for (int tries = 0; tries < MESSAGE_IDS; ++tries) {
        state.id_cursor = (state.id_cursor + 1) % MESSAGE_IDS;
        uint8_t& held = state.message_id[static_cast<size_t>(state.id_cursor)];
        if (held == 0) {
            held = 1;
            return state.id_cursor;
        }
    }
    return MESSAGE_NO_ID;
}

void remove_message(int id) {
    if (!valid_id(id)) return;
    for (message_t* entry = state.msg_list_p.get(); entry; entry = entry->next.get()) {
        if (entry->id != id) continue;
        // The entry is only marked and stays linked, so the queue keeps its shape for a caller
        // walking it. The second pass of do_messages unlinks it and frees its id.
        entry->count = 0;
        clear_timer(&entry->timer);
        return;
    }
}

void send_autoreply_exit(uidata_t* uidata_p) {
    // Only queues the notice; the exit code is taken from exit_info when the acknowledgement
    // arrives.
    send_message(SHUTDOWN, 1, SHUTDOWN_NOTICE, uidata_p);
}

// ---- state read by the replies ------------------------------------------------------------

const message_t* msg_list_p() {
    // The queue keeps ownership: a pointer taken from here must not be held across do_messages,
    // which may destroy the entry.
    return state.msg_list_p.get();
}

const path_list_t& port_message_path_p(int port) {
    // A port out of range gets a shared empty list, so callers can loop over the result without a
    // check.
    return port >= 0 && port < MAX_PORTS ? state.port_message_path_p[static_cast<size_t>(port)]
                                         : no_paths;
}

exit_info_t& exit_info() {
    // The reference is writable, so a caller can set the exit code or change the state that
    // do_messages and parse_message act on.
    return state.exit_info;
}

std::time_t boot_time() {
    return state.boot_time;
}

int internal_command() {
    return state.internal_command;
}

int auto_command() {
    return state.auto_command;
}

// ---- ending the program ------------------------------------------------------------------

void set_message_stop_handler(message_stop_t handler) {
    state.stop = handler;
}

void message_stop(int status) {
    // Only the low 8 bits count: -1 becomes 255 and 256 becomes 0. A handler gets the same masked
    // value.
    const int shell_status = status & EXIT_STATUS_MASK;
    if (state.stop) {
        state.stop(shell_status);
        return;
    }
    std::fflush(stdout);
    std::exit(shell_status);
}

void message_reset() {
    while (state.msg_list_p) state.msg_list_p = std::move(state.msg_list_p->next);
    // Unlike init_message this also drops the message paths, the stop handler and the id cursor,
    // so the next id starts from the clock again.
    state = message_state_s{};
}

}  // namespace korvante

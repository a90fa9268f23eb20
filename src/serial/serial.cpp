/*
 * Reads "serial" jobs from the configuration, collects text sentences from their COM ports and
 * sends the latest ones as frames at fixed intervals. add_serial fills a job field by field and
 * puts it on the shared job list before its port is opened. From then on do_serial drives the
 * work: serial_read feeds bytes to serial_take, a line end hands the buffer to end_sentence, which
 * files it in the watch list, and an elapsed timer makes transmit_serial send what is filed there.
 */
#include "serial/serial.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "core/genlib.h"
#include "core/ini_line.h"
#include "core/mac_if.h"
#include "digi/keep.h"
#include "driver/mac.h"
#include "driver/ports.h"
#include "driver/traffic.h"
#include "output/output.h"
#include "platform/ibmcom.h"

namespace korvante {
namespace {

constexpr const char* KEYWORD = "serial";
constexpr const char* INTERVAL_DELIMITERS = " \t";
constexpr const char* WORD_DELIMITERS = " \t\r\n";
constexpr const char* TYPE_DELIMITERS = " \t\r\n";
constexpr const char* COM_PREFIX = "com";
constexpr size_t COM_SETTING_LENGTH = 4;  // "com" and one digit
constexpr int BAUDRATES[] = {1200, 2400, 4800, 9600};
constexpr int SECONDS_PER_MINUTE = 60;
constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char NUL = '\0';
constexpr char CHECKSUM_MARK = '*';
constexpr size_t CHECKSUM_MIN_SENTENCE = 5;  // shorter sentences carry none
constexpr size_t CHECKSUM_FIELD = 3;         // "*" and two hex digits
constexpr char REPLACEMENT = '.';            // for control and 8-bit characters

struct serial_state_s {
    // A new job goes to the front: walks visit the last defined job first.
    std::forward_list<digi_serial_t> digi_serial_p;
};

serial_state_s state;

// 1 = accepted into `job`, 0 = reported.
int parse_interval(const char* token, digi_serial_t* job) {
    // A missing token counts as 0 and gets the same report as a number that is not positive. A
    // number too big for long comes back as LONG_MAX and is caught by the upper limit.
    long value = token ? std::strtol(token, nullptr, 10) : 0;
    if (value <= 0) {
        say("Error in interval in serial: at line %d, number > 0 expected\r\n", linecount);
        return 0;
    }
    if (value > SERIAL_MAX_INTERVAL) {
        say("Interval too large in serial: at line %d, at most %d minutes\r\n", linecount,
            SERIAL_MAX_INTERVAL);
        return 0;
    }
    job->interval = static_cast<int16_t>(value);
    return 1;
}

int parse_com_port(digi_serial_t* job) {
    char* token = ini_token(WORD_DELIMITERS);
    if (!token) {
        say("Missing COM port on serial: at line %d\r\n", linecount);
        return 0;
    }
    for (char* c = token; *c; ++c) *c = ascii_lower(*c);
    // The exact length makes the digit the last character: "COM7" is lowered to "com7" and yields
    // 7, while "com10" is refused for its fifth character.
    if (std::strlen(token) != COM_SETTING_LENGTH ||
        std::strncmp(token, COM_PREFIX, std::strlen(COM_PREFIX)) != 0) {
        say("Expected COM port setting on serial: at line %d\r\n", linecount);
        return 0;
    }
    char digit = token[COM_SETTING_LENGTH - 1];
    if (digit < '1' || digit > '9') {
        say("Wrong COM port number on serial: at line %d, expected 1..9\r\n", linecount);
        return 0;
    }
    job->comnr = digit - '0';
    return 1;
}

int parse_baudrate(digi_serial_t* job) {
    const char* token = ini_token(WORD_DELIMITERS);
    if (!token) {
        say("Missing baudrate on serial: at line %d\r\n", linecount);
        return 0;
    }
    char* end = nullptr;
    long value = std::strtol(token, &end, 10);
    // The end test refuses trailing text: "9600x" converts to 9600, but the conversion stops at
    // the x.
    bool known = *end == NUL && std::find(std::begin(BAUDRATES), std::end(BAUDRATES), value) !=
                                    std::end(BAUDRATES);
    if (!known) {
        say("Wrong baudrate on serial: at line %d, only 1200, 2400, 4800 or 9600 baud\r\n",
            linecount);
        return 0;
    }
    job->baudrate = static_cast<int>(value);
    return 1;
}

void serial_serialtext(digi_serial_t* ds_p, const char* type) {
    // SERIAL_TYPE characters and the NUL just fill entry.type, so this test is what bounds the
    // strcpy below.
    if (std::strlen(type) > static_cast<size_t>(SERIAL_TYPE)) {
        say("Illegal type in serial: at line %d\r\n", linecount);
        return;
    }
    // Zeroed, so the sentence starts out empty and transmit_serial passes over this type until a
    // match has been heard.
    digi_serialtext_t entry{};
    std::strcpy(entry.type, type);
    try {
        ds_p->serialtext_p.push_front(entry);
    } catch (const std::bad_alloc&) {
        say("Out of memory on serial: at line %d\r\n", linecount);
    }
}

// The types line after the keyword line. 1 = read, 0 = reported.
int read_types(digi_serial_t* job) {
    char line[SERIAL_TYPES_LINE + 1];
    if (ini_fd == nullptr || std::fgets(line, sizeof line, ini_fd) == nullptr) {
        say("Early end-of-file on serial: at line %d\r\n", linecount);
        return 0;
    }
    // What does not fit is the same line still, not a configuration line.
    if (std::strchr(line, LF) == nullptr) {
        for (int c = std::getc(ini_fd); c != EOF && c != LF; c = std::getc(ini_fd)) {
        }
    }
    bool any = false;
    for (char* type = std::strtok(line, TYPE_DELIMITERS); type;
         type = std::strtok(nullptr, TYPE_DELIMITERS)) {
        serial_serialtext(job, type);
        // Counts words, not accepted types: a line holding only overlong types leaves the watch
        // list empty instead of turning into the entry that matches everything.
        any = true;
    }
    if (!any) serial_serialtext(job, "");
    // Raised only now, so that the reports about single types still carry the number of the
    // keyword line.
    ++linecount;
    return 1;
}

// Needs comnr and baudrate already parsed. The assembly buffer starts empty, which serial_take
// relies on for its first byte.
void serial_init(digi_serial_t* ds_p) {
    ds_p->fd = serial_open(ds_p->comnr, ds_p->baudrate);
    ds_p->active_len = 0;
    ds_p->active_in[0] = NUL;
}

// "*%02X" of the characters between the first and the "*".
bool checksum_matches(const char* sentence, size_t length) {
    // The caller guarantees a length of at least CHECKSUM_MIN_SENTENCE, so the subtraction cannot
    // wrap. For "$AB*03" the star is at 3, the sum is 0x41 ^ 0x42 = 0x03, and the expected text
    // "*03" matches.
    const size_t star = length - CHECKSUM_FIELD;
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
    char expected[CHECKSUM_FIELD + 1];
    std::snprintf(expected, sizeof expected, "%c%02X", CHECKSUM_MARK, sum & 0xFF);
    return std::memcmp(sentence + star, expected, CHECKSUM_FIELD) == 0;
}

// A sentence has ended. 1 = it was offered to the watch list, 0 = dropped.
int end_sentence(digi_serial_t* job) {
    const size_t length = job->active_len;
    // serial_take stops at SERIAL_SENTENCE characters, so even a full buffer has room for the NUL.
    job->active_in[length] = NUL;
    job->active_len = 0;
    if (length >= CHECKSUM_MIN_SENTENCE &&
        job->active_in[length - CHECKSUM_FIELD] == CHECKSUM_MARK &&
        !checksum_matches(job->active_in, length)) {
        job->active_in[0] = NUL;
        return 0;
    }
    // The walk does not stop at the first hit: with "$GP" and "$GPRMC" both watched, an RMC
    // sentence is stored in both entries and later sent twice. The copy takes the NUL along, so no
    // tail of a longer, older sentence remains.
    for (digi_serialtext_t& entry : job->serialtext_p)
        if (std::strncmp(job->active_in, entry.type, std::strlen(entry.type)) == 0)
            std::memcpy(entry.sentence, job->active_in, length + 1);
    job->active_in[0] = NUL;
    return 1;
}

void serial_read(digi_serial_t* job) {
    if (job->fd == -1) return;
    for (int taken = 0; taken < SERIAL_BYTES_PER_PASS; ++taken) {
        char c = NUL;
        int result = serial_in(job->fd, &c);
        if (result == SERIAL_LOST) {
            // The rest of this sentence went with the device.
            job->active_len = 0;
            job->active_in[0] = NUL;
            return;
        }
        if (result != SERIAL_BYTE) return;
        // A finished sentence ends the pass, while one dropped for its checksum returns 0 and
        // reading goes on within the same byte budget.
        if (serial_take(job, c)) return;
    }
}

// Each kept sentence as one frame. 1 = round complete, 0 = ended early.
int send_sentence(const digi_serial_t& job, uidata_t* frame, const digi_serialtext_t& entry) {
    // One frame serves all sentences of a round, so data and size are set anew here. The size
    // counts the CR, and no NUL is sent.
    const size_t length = std::strlen(entry.sentence);
    std::memcpy(frame->data, entry.sentence, length);
    frame->data[length] = CR;
    frame->size = static_cast<int16_t>(length + 1);
    keep_old_data(frame);
    if (uidata_kenwood_mode(frame) == 0) return 0;
    dump_uidata_to(job.output, frame);
    int port = find_first_port(job.output);
    for (; port > 0; port = find_next_port()) {
        // Configured port numbers count from 1, the frame's from 0.
        frame->port = static_cast<int16_t>(port - 1);
        traffic_sent(ORIGIN_SERIAL, frame);
        put_uidata(frame);
    }
    // The walk ends normally at 0; a negative number also stops the loop but reports the round as
    // ended early.
    return port == 0 ? 1 : 0;
}

}  // namespace

void add_serial() {
    digi_serial_t job{};
    // The initializer leaves fd at 0; -1 is the value serial_read takes as no port.
    job.fd = -1;
    // The fields are taken from the line in the order they are written, so these steps cannot be
    // swapped.
    if (parse_interval(ini_token(INTERVAL_DELIMITERS), &job) == 0) return;

    char* ports = ini_token(WORD_DELIMITERS);
    if (ports == nullptr) {
        say("Missing to-port on serial: at line %d\r\n", linecount);
        return;
    }
    if (check_ports(ports, "To-port", KEYWORD, linecount, EXCL_ALLBUT) == 0) return;
    std::strcpy(job.output, ports);  // check_ports bounds it
    if (parse_com_port(&job) == 0) return;
    if (parse_baudrate(&job) == 0) return;
    if (read_job_path(ini_rest(), "serial", SERIAL_PATH_ELEMENT, &job.path) == 0) return;
    if (expand_port_list(job.output, KEYWORD, linecount, job.output) == 0) return;
    if (read_types(&job) == 0) return;

    start_timer(&job.timer, SERIAL_FIRST_DELAY);
    try {
        state.digi_serial_p.push_front(std::move(job));
    } catch (const std::bad_alloc&) {
        say("Out of memory while handling serial: line at line %d\r\n", linecount);
        return;
    }
    // Opened only once the job is on the list, so running out of memory above leaves no open port
    // without an owner.
    serial_init(&state.digi_serial_p.front());
}

int serial_take(digi_serial_t* serial_p, char c) {
    // Tested before the line ends, so CR LF finishes one sentence and the LF does not open the
    // next.
    if (c == LF) return 0;
    if (c == CR || c == NUL) return end_sentence(serial_p);
    // A full buffer ignores further characters until the line end, which then files the first 255.
    if (serial_p->active_len >= static_cast<size_t>(SERIAL_SENTENCE)) return 0;
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte >= 0x80) c = REPLACEMENT;
    serial_p->active_in[serial_p->active_len++] = c;
    return 0;
}

void do_serial() {
    for (digi_serial_t& job : state.digi_serial_p) {
        // Reading comes before the timer test, so a sentence completed in this pass can still go
        // out in the round that is due.
        serial_read(&job);
        if (is_elapsed(&job.timer) == 0) continue;
        transmit_serial(&job);
        display_separator();
        // Started again whether or not the round succeeded, so a failed one waits a full interval.
        // The largest product, 546 * 60 = 32760, still fits 16 bits; 547 minutes would give 32820
        // and overflow.
        start_timer(&job.timer, static_cast<int16_t>(job.interval * SECONDS_PER_MINUTE));
    }
}

void transmit_serial(digi_serial_t* serial_p) {
    uidata_t frame{};
    try {
        // Copying the string can itself run out of memory, hence its place inside the try block.
        std::string path = serial_p->path;
        frame = own_frame(path);
    } catch (const std::bad_alloc&) {
        return;  // nothing this time; the timer goes on as usual
    }
    for (const digi_serialtext_t& entry : serial_p->serialtext_p) {
        if (entry.sentence[0] == NUL) continue;
        if (send_sentence(*serial_p, &frame, entry) == 0) return;
    }
}

void swap_digicall_digidest_serial() {
    for (digi_serial_t& job : state.digi_serial_p) swap_path_placeholders(job.path);
}

void serial_exit() {
    for (digi_serial_t& job : state.digi_serial_p) {
        serial_close(job.fd);
        // With -1 stored, a later serial_read returns at once instead of using a closed handle.
        job.fd = -1;
    }
    serial_close_all();
}

int serial_next_due(digi_timer_t* due_p) {
    int found = 0;
    for (const digi_serial_t& job : state.digi_serial_p) {
        // The found test comes first because *due_p holds nothing usable until a first timer has
        // been stored.
        if (found == 0 || job.timer < *due_p) *due_p = job.timer;
        found = 1;
    }
    digi_timer_t retry = 0;
    if (serial_retry_due(&retry) == 1 && (found == 0 || retry < *due_p)) {
        *due_p = retry;
        found = 1;
    }
    return found;
}

std::forward_list<digi_serial_t>& serial_jobs() {
    return state.digi_serial_p;
}

void serial_reset() {
    state = serial_state_s{};
    ibmcom_reset();
}

}  // namespace korvante

#include "platform/parport.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "core/genlib.h"
#include "output/output.h"
#include "platform/devices.h"

namespace korvante {
namespace {

// Register offsets are implied by the access functions; these are the bits.
constexpr uint8_t CONTROL_STROBE = 0x01;    // inverted by the hardware
constexpr uint8_t CONTROL_AUTOFEED = 0x02;  // inverted
constexpr uint8_t CONTROL_INIT = 0x04;
constexpr uint8_t CONTROL_SELECT_IN = 0x08;  // inverted
constexpr uint8_t CONTROL_ADDRESS_MASK = CONTROL_AUTOFEED | CONTROL_INIT | CONTROL_SELECT_IN;
constexpr uint8_t CONTROL_INVERTED_ADDRESS = CONTROL_AUTOFEED | CONTROL_SELECT_IN;
constexpr uint8_t CONTROL_RESET = 0x00;  // before the latch is read back

constexpr uint8_t STATUS_UNUSED = 0x07;  // bits 0..2: no lines behind them
constexpr uint8_t STATUS_ERROR = 0x08;
constexpr int STATUS_NIBBLE_SHIFT = 4;  // SELECT, PAPER END, ACK, BUSY
constexpr uint8_t STATUS_BUSY = 0x80;   // inverted by the hardware
constexpr uint8_t STATUS_LINES = 0xF8;
constexpr uint8_t NIBBLE_MASK = 0x0F;
constexpr uint8_t BUSY_IN_BOTH_HALVES = 0x88;  // each half's top bit came on BUSY

constexpr int NAME_DIGIT = 3;  // "lpt1": the port digit
constexpr int NAME_PLAIN_LENGTH = 4;
constexpr int ADDRESS_MASK = LPT_SOURCES - 1;

constexpr size_t SIM_TRACE_LIMIT = 65536;  // a long dry run keeps only the recent part

// One port's registers, however they are reached. A false result means the
// port failed (device gone): the call is answered as for an absent port.
struct lpt_access {
    virtual ~lpt_access() = default;
    virtual bool write_data(uint8_t value) = 0;
    virtual bool write_control(uint8_t value) = 0;
    virtual bool read_data(uint8_t* value_p) = 0;
    virtual bool read_status(uint8_t* value_p) = 0;
    // Let the lines settle or hold a pulse.
    virtual void wait(int ms) = 0;
};

// Sleep, not spin; a signal does not cut a wait short, so a pulse always
// ends with its bits back where they were.
void sleep_ms(int ms) {
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000L};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

// A real port through Linux ppdev; claimed for as long as it is open.
class ppdev_access final : public lpt_access {
   public:
    explicit ppdev_access(int fd) : fd_(fd) {}
    ppdev_access(const ppdev_access&) = delete;
    ppdev_access& operator=(const ppdev_access&) = delete;
    ~ppdev_access() override {
        ioctl(fd_, PPRELEASE);
        close(fd_);
    }

    bool write_data(uint8_t value) override { return put(PPWDATA, value); }
    bool write_control(uint8_t value) override { return put(PPWCONTROL, value); }
    bool read_data(uint8_t* value_p) override { return get(PPRDATA, value_p); }
    bool read_status(uint8_t* value_p) override { return get(PPRSTATUS, value_p); }
    void wait(int ms) override { sleep_ms(ms); }

   private:
    bool put(unsigned long request, uint8_t value) {
        unsigned char byte = value;
        return ioctl(fd_, request, &byte) == 0;
    }
    bool get(unsigned long request, uint8_t* value_p) {
        unsigned char byte = 0;
        if (ioctl(fd_, request, &byte) != 0) return false;
        *value_p = byte;
        return true;
    }

    int fd_;
};

// nullptr when the device cannot be opened or claimed. PPCLAIM waits while
// another program holds the port.
std::unique_ptr<lpt_access> open_ppdev(const char* path) {
    int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (ioctl(fd, PPCLAIM) != 0) {
        close(fd);
        return nullptr;
    }
    // A bidirectional port may have been left reading: the latch must
    // drive the lines, or it would not read back what was written.
    int forward = 0;
    ioctl(fd, PPDATADIR, &forward);
    return std::make_unique<ppdev_access>(fd);
}

// The simulated port's register file, with the wiring of the header: the
// control lines select a source, STROBE the half the status lines show.
struct sim_registers {
    uint8_t data = 0;
    uint8_t control = 0;
    std::array<uint8_t, LPT_SOURCES> sources{};
    bool error_line = false;
    uint8_t stuck_mask = 0;
    uint8_t stuck_value = 0;
    std::string trace;

    void note(const char* word) {
        if (trace.size() > SIM_TRACE_LIMIT) trace.erase(0, trace.find(' ', trace.size() / 2) + 1);
        if (!trace.empty()) trace += ' ';
        trace += word;
    }
    void note_byte(char kind, uint8_t value) {
        char word[4];
        std::snprintf(word, sizeof word, "%c%02x", kind, value);
        note(word);
    }

    // The address and strobe in the levels of the lines.
    int selected_address() const {
        uint8_t lines = (control ^ CONTROL_INVERTED_ADDRESS) & CONTROL_ADDRESS_MASK;
        return lines >> 1;
    }
    bool strobe_active() const { return (control & CONTROL_STROBE) != 0; }

    uint8_t status() const {
        uint8_t source = sources[selected_address()];
        uint8_t nibble = strobe_active() ? source & NIBBLE_MASK : source >> STATUS_NIBBLE_SHIFT;
        uint8_t lines =
            static_cast<uint8_t>((nibble << STATUS_NIBBLE_SHIFT) | (error_line ? STATUS_ERROR : 0));
        return static_cast<uint8_t>((lines ^ STATUS_BUSY) | STATUS_UNUSED);
    }
};

// The simulated port in memory. Another home for its outside world (inputs
// read from a file, the latch written back to it) would override
// refresh_inputs and publish_latch.
class sim_access : public lpt_access {
   public:
    explicit sim_access(sim_registers& registers) : registers_(registers) {}

    bool write_data(uint8_t value) override {
        registers_.note_byte('D', value);
        registers_.data = static_cast<uint8_t>((value & ~registers_.stuck_mask) |
                                               (registers_.stuck_value & registers_.stuck_mask));
        return publish_latch();
    }
    bool write_control(uint8_t value) override {
        registers_.note_byte('C', value);
        registers_.control = value;
        return true;
    }
    bool read_data(uint8_t* value_p) override {
        registers_.note("R");
        *value_p = registers_.data;
        return true;
    }
    bool read_status(uint8_t* value_p) override {
        registers_.note("S");
        if (!refresh_inputs()) return false;
        *value_p = registers_.status();
        return true;
    }
    // Nothing outside can see the lines settle: record the wait, take no time.
    void wait(int ms) override {
        char word[16];
        std::snprintf(word, sizeof word, "W%d", ms);
        registers_.note(word);
    }

    // The inputs as the outside world has them now; false: the port failed.
    virtual bool refresh_inputs() { return true; }

   protected:
    // The latch has changed: show it to the outside world; false: failed.
    virtual bool publish_latch() { return true; }
    sim_registers& registers_;
};

// ---- the simulated port's outside world in a text file -----------------------

constexpr const char* SIM_WHITE = " \t\r";
constexpr char SIM_COMMENT = '#';
constexpr int SIM_VALUE_LIMIT = 255;
constexpr int SIM_NUMBER_DIGITS = 10;  // longer is no register value, and cannot overflow

// What tells one version of the file from another.
struct file_stamp {
    timespec mtime{};
    off_t size = -1;
    ino_t inode = 0;
    dev_t device = 0;

    static file_stamp of(const struct stat& st) {
        return file_stamp{st.st_mtim, st.st_size, st.st_ino, st.st_dev};
    }
    bool operator==(const file_stamp& other) const {
        return mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec &&
               size == other.size && inode == other.inode && device == other.device;
    }
};

// One port's file, kept while the port is closed and opened again after a
// failure, so a fault is reported once and the latch survives.
struct sim_file_s {
    std::string device;   // the configured "sim:<file>"
    std::string path;     // the file's name as opened
    bool loaded = false;  // read well once: the latch came from it
    bool good = false;    // `lines` hold version `seen`, which read well
    file_stamp seen;
    bool rejected = false;  // version `refused` was not a register file
    file_stamp refused;
    std::vector<std::string> lines;  // version `seen`, for the write-back
    std::string fault;               // the fault reported, empty when none
};

// The file's contents, parsed; `error` empty when every line was understood.
struct sim_file_values {
    std::array<uint8_t, LPT_SOURCES> sources{};
    bool error_line = false;
    int data = -1;  // -1: no data line
    std::string error;
};

// 0..255 from decimal, 0x hex or 0b binary; -1 for anything else.
int sim_number(std::string_view word) {
    int base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word.remove_prefix(2);
    } else if (word.size() > 2 && word[0] == '0' && (word[1] == 'b' || word[1] == 'B')) {
        base = 2;
        word.remove_prefix(2);
    }
    if (word.empty() || word.size() > SIM_NUMBER_DIGITS) return -1;
    long value = 0;
    for (char c : word) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : base;
        if (digit >= base) return -1;
        value = value * base + digit;
    }
    return value <= SIM_VALUE_LIMIT ? static_cast<int>(value) : -1;
}

// The words of a line before its comment.
std::vector<std::string_view> sim_words(std::string_view line) {
    line = line.substr(0, std::min(line.find(SIM_COMMENT), line.size()));
    std::vector<std::string_view> words;
    for (std::string_view word = next_piece(line, SIM_WHITE); !word.empty();
         word = next_piece(line, SIM_WHITE))
        words.push_back(word);
    return words;
}

bool is_data_line(std::string_view line) {
    std::vector<std::string_view> words = sim_words(line);
    return !words.empty() && equals_ignoring_case(words[0], "data");
}

// One line into `values`; the reason when it is not understood.
std::string sim_parse_line(std::string_view line, sim_file_values& values) {
    std::vector<std::string_view> words = sim_words(line);
    if (words.empty()) return {};
    std::string_view keyword = words[0];
    if (equals_ignoring_case(keyword, "mux")) {
        int address = words.size() > 1 ? sim_number(words[1]) : -1;
        if (address < 0 || address >= LPT_SOURCES) return "a source address 0..7 expected";
        if (words.size() < 3) return "a value expected after the address";
        if (address + static_cast<int>(words.size()) - 2 > LPT_SOURCES)
            return "more values than addresses up to 7";
        for (size_t i = 2; i < words.size(); ++i) {
            int value = sim_number(words[i]);
            if (value < 0) return "a value 0..255 expected";
            values.sources[address++] = static_cast<uint8_t>(value);
        }
        return {};
    }
    if (equals_ignoring_case(keyword, "error")) {
        int level = words.size() == 2 ? sim_number(words[1]) : -1;
        if (level != 0 && level != 1) return "one level, 0 or 1, expected";
        values.error_line = level == 1;
        return {};
    }
    if (equals_ignoring_case(keyword, "data")) {
        int value = words.size() == 2 ? sim_number(words[1]) : -1;
        if (value < 0) return "one value 0..255 expected";
        values.data = value;
        return {};
    }
    return "\"mux\", \"error\" or \"data\" expected";
}

sim_file_values sim_parse(const std::vector<std::string>& lines) {
    sim_file_values values;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string reason = sim_parse_line(lines[i], values);
        if (!reason.empty()) {
            values.error = "line " + std::to_string(i + 1) + ": " + reason;
            break;
        }
    }
    return values;
}

// The register file of lpt`n` behind the text file `file`.
class sim_file_access final : public sim_access {
   public:
    sim_file_access(int n, sim_registers& registers, sim_file_s& file)
        : sim_access(registers), n_(n), file_(file) {}

    void wait(int ms) override {
        sim_access::wait(ms);
        sleep_ms(ms);
    }

    bool refresh_inputs() override {
        struct stat st {};
        if (stat(file_.path.c_str(), &st) != 0) return unreadable(errno);
        file_stamp stamp = file_stamp::of(st);
        if (file_.good && stamp == file_.seen) return true;
        if (file_.rejected && stamp == file_.refused) return false;  // reported already
        file_.good = false;
        std::vector<std::string> lines;
        if (!read_file(&lines, &stamp)) return false;
        sim_file_values values = sim_parse(lines);
        if (!values.error.empty()) return refuse(stamp, "has an error in " + values.error);
        registers_.sources = values.sources;
        registers_.error_line = values.error_line;
        if (!file_.loaded && values.data >= 0) registers_.data = static_cast<uint8_t>(values.data);
        file_.loaded = true;
        file_.good = true;
        file_.seen = stamp;
        file_.rejected = false;
        file_.lines = std::move(lines);
        mended();
        return true;
    }

   protected:
    // The operator's lines as the file has them now, the data line ours.
    bool publish_latch() override {
        if (!refresh_inputs()) return false;
        char data_line[64];
        std::snprintf(data_line, sizeof data_line, "data 0x%02x", registers_.data);
        std::string text = data_line;
        text += "  # D0..D7 ";
        for (int bit = 0; bit < LPT_DATA_BITS; ++bit)
            text += (registers_.data >> bit) & 1 ? '1' : '0';

        std::vector<std::string> lines;
        bool placed = false;
        for (const std::string& line : file_.lines) {
            if (!is_data_line(line)) {
                lines.push_back(line);
            } else if (!placed) {
                lines.push_back(text);
                placed = true;
            }
        }
        if (!placed) lines.push_back(text);
        file_stamp stamp;
        if (!write_file(lines, &stamp)) return false;
        file_.seen = stamp;
        file_.lines = std::move(lines);
        mended();
        return true;
    }

   private:
    // Report a fault the first time it happens; false for the caller.
    bool failed(const std::string& fault) {
        if (fault != file_.fault) {
            say("Simulated lpt%d: \"%s\" %s, the port is absent\r\n", n_, file_.path.c_str(),
                fault.c_str());
            file_.fault = fault;
        }
        return false;
    }
    bool unreadable(int error_number) {
        file_.good = false;
        return failed(std::string("can't be read: ") + std::strerror(error_number));
    }
    // This version of the file is no register file: not read again until it changes.
    bool refuse(const file_stamp& stamp, const std::string& fault) {
        file_.rejected = true;
        file_.refused = stamp;
        return failed(fault);
    }
    void mended() {
        if (file_.fault.empty()) return;
        say("Simulated lpt%d: \"%s\" read, the port is present again\r\n", n_, file_.path.c_str());
        file_.fault.clear();
    }

    // The file's lines and their version.
    bool read_file(std::vector<std::string>* lines_p, file_stamp* stamp_p) {
        // Non-blocking: a FIFO put there must not hold the station up.
        int fd = open(file_.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return unreadable(errno);
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            int error_number = errno;
            close(fd);
            return unreadable(error_number);
        }
        *stamp_p = file_stamp::of(st);
        if (!S_ISREG(st.st_mode)) {
            close(fd);
            return refuse(*stamp_p, "is not a plain file");
        }
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        while (text.size() <= static_cast<size_t>(LPT_SIM_FILE_LIMIT)) {
            got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
        int error_number = errno;
        close(fd);
        if (got < 0) return unreadable(error_number);
        if (text.size() > static_cast<size_t>(LPT_SIM_FILE_LIMIT))
            return refuse(*stamp_p, "is too long for a register file");
        lines_p->clear();
        std::string_view rest = text;
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            lines_p->emplace_back(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
        return true;
    }

    // A new file beside the old one, renamed over it; `stamp_p` its version.
    bool write_file(const std::vector<std::string>& lines, file_stamp* stamp_p) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        struct stat st {};
        const int error_number = replace_file(file_.path, text, &st);
        if (error_number != 0)
            return failed(std::string("can't be written: ") + std::strerror(error_number));
        *stamp_p = file_stamp::of(st);
        return true;
    }

    int n_;
    sim_file_s& file_;
};

struct lpt_port_s {
    std::unique_ptr<lpt_access> access;
    std::string path;  // the device `access` was opened on
};

struct parport_state_s {
    std::array<lpt_port_s, LPT_PORTS> ports;
    std::array<sim_registers, LPT_PORTS> sim;
    std::array<sim_file_s, LPT_PORTS> sim_files;
};

parport_state_s state;

// 1..3 from the fourth character of a port name, 0 for anything else.
int port_of_name(const char* lpt) {
    if (lpt == nullptr || strnlen(lpt, NAME_PLAIN_LENGTH) < NAME_PLAIN_LENGTH) return 0;
    char digit = lpt[NAME_DIGIT];
    return digit >= '1' && digit <= '0' + LPT_PORTS ? digit - '0' : 0;
}

// The open port n (1..3), opened now if it is not yet; nullptr: absent.
lpt_access* port_access(int n) {
    lpt_port_s& port = state.ports[n - 1];
    const char* path = lpt_device_path(n);
    if (path == nullptr) return nullptr;
    if (port.access && port.path == path) return port.access.get();
    port.access.reset();
    if (std::strcmp(path, LPT_SIM_DEVICE) == 0) {
        port.access = std::make_unique<sim_access>(state.sim[n - 1]);
    } else if (std::strncmp(path, LPT_SIM_FILE_PREFIX, std::strlen(LPT_SIM_FILE_PREFIX)) == 0) {
        sim_file_s& file = state.sim_files[n - 1];
        if (file.device != path) {
            file = sim_file_s{};
            file.device = path;
            file.path = digi_convert_file(path + std::strlen(LPT_SIM_FILE_PREFIX));
        }
        auto sim = std::make_unique<sim_file_access>(n, state.sim[n - 1], file);
        // The latch comes from the file: it must have been read before the
        // first write reads the latch.
        if (sim->refresh_inputs()) port.access = std::move(sim);
    } else {
        port.access = open_ppdev(path);
    }
    port.path = port.access ? path : "";
    return port.access.get();
}

// A register operation failed: close the device, the next call opens it anew.
int port_failed(int n) {
    state.ports[n - 1].access.reset();
    state.ports[n - 1].path.clear();
    return LPT_ABSENT;
}

sim_registers* sim_of(int n) {
    return n >= 1 && n <= LPT_PORTS ? &state.sim[n - 1] : nullptr;
}

}  // namespace

int get_lpt_status(const char* lpt, int port) {
    int n = port_of_name(lpt);
    if (n == 0) return LPT_ABSENT;
    lpt_access* access = port_access(n);
    if (access == nullptr) return LPT_ABSENT;
    bool eight_bit = lpt[NAME_PLAIN_LENGTH] != '\0';

    // Address bits on AUTOFEED, INIT, SELECT IN in true logic; STROBE inactive.
    auto select = static_cast<uint8_t>(((port & ADDRESS_MASK) << 1) ^ CONTROL_INVERTED_ADDRESS);
    uint8_t status = 0;
    if (!access->write_control(select)) return port_failed(n);
    access->wait(LPT_SETTLE_MS);
    if (!eight_bit) {
        if (!access->read_status(&status)) return port_failed(n);
        return (status ^ STATUS_BUSY) & STATUS_LINES;
    }

    // STROBE active: the low half; inactive again: the high half.
    if (!access->write_control(select | CONTROL_STROBE)) return port_failed(n);
    access->wait(LPT_SETTLE_MS);
    if (!access->read_status(&status)) return port_failed(n);
    uint8_t low = status >> STATUS_NIBBLE_SHIFT;
    if (!access->write_control(select)) return port_failed(n);
    access->wait(LPT_SETTLE_MS);
    if (!access->read_status(&status)) return port_failed(n);
    uint8_t high = status & (NIBBLE_MASK << STATUS_NIBBLE_SHIFT);
    return (high | low) ^ BUSY_IN_BOTH_HALVES;
}

int out_lpt_data(const char* lpt, const char* change_data) {
    int n = port_of_name(lpt);
    if (n == 0) return LPT_ABSENT;
    lpt_access* access = port_access(n);
    if (access == nullptr) return LPT_ABSENT;
    if (change_data == nullptr) change_data = "";
    size_t used = strnlen(change_data, LPT_DATA_BITS);

    uint8_t latch = 0;
    if (!access->write_control(CONTROL_RESET)) return port_failed(n);
    access->wait(LPT_SETTLE_MS);
    if (!access->read_data(&latch)) return port_failed(n);

    // A pulse is the same change made twice: "p" bits flip and flip back.
    // Its first byte is read back too, within the hold: an output that
    // never pulsed is a failure even though it is back where it was.
    int passes = std::memchr(change_data, 'p', used) != nullptr ? 2 : 1;
    bool pulse_read_back = true;
    uint8_t back = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (size_t i = 0; i < used; ++i) {
            auto bit = static_cast<uint8_t>(1U << i);
            switch (change_data[i]) {
                case '0':
                    latch &= static_cast<uint8_t>(~bit);
                    break;
                case '1':
                    latch |= bit;
                    break;
                case 'p':
                    latch ^= bit;
                    break;
                default:
                    break;
            }
        }
        if (!access->write_data(latch)) return port_failed(n);
        if (pass + 1 < passes) {
            access->wait(LPT_SETTLE_MS);
            if (!access->read_data(&back)) return port_failed(n);
            pulse_read_back = back == latch;
            access->wait(LPT_PULSE_MS - LPT_SETTLE_MS);
        }
    }

    access->wait(LPT_SETTLE_MS);
    if (!access->read_data(&back)) return port_failed(n);
    return pulse_read_back && back == latch ? back : LPT_ABSENT;
}

void parport_reset() {
    for (lpt_port_s& port : state.ports) port = lpt_port_s{};  // closes and releases
    state.sim.fill(sim_registers{});
    state.sim_files.fill(sim_file_s{});
}

void lpt_sim_set_source(int n, int address, uint8_t value) {
    sim_registers* sim = sim_of(n);
    if (sim != nullptr && address >= 0 && address < LPT_SOURCES) sim->sources[address] = value;
}

void lpt_sim_set_error(int n, int level) {
    if (sim_registers* sim = sim_of(n)) sim->error_line = level != 0;
}

void lpt_sim_set_data(int n, uint8_t value) {
    if (sim_registers* sim = sim_of(n)) sim->data = value;
}

void lpt_sim_stick_data(int n, uint8_t mask, uint8_t value) {
    if (sim_registers* sim = sim_of(n)) {
        sim->stuck_mask = mask;
        sim->stuck_value = value;
    }
}

int lpt_sim_data(int n) {
    const sim_registers* sim = sim_of(n);
    return sim != nullptr ? sim->data : -1;
}

int lpt_sim_control(int n) {
    const sim_registers* sim = sim_of(n);
    return sim != nullptr ? sim->control : -1;
}

std::string lpt_sim_trace(int n) {
    sim_registers* sim = sim_of(n);
    if (sim == nullptr) return {};
    std::string trace;
    trace.swap(sim->trace);
    return trace;
}

}  // namespace korvante

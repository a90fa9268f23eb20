#include "platform/parport.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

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
        publish_latch();
        return true;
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
        refresh_inputs();
        *value_p = registers_.status();
        return true;
    }
    // Nothing outside can see the lines settle: record the wait, take no time.
    void wait(int ms) override {
        char word[16];
        std::snprintf(word, sizeof word, "W%d", ms);
        registers_.note(word);
    }

   protected:
    virtual void refresh_inputs() {}
    virtual void publish_latch() {}
    sim_registers& registers_;
};

struct lpt_port_s {
    std::unique_ptr<lpt_access> access;
    std::string path;  // the device `access` was opened on
};

struct parport_state_s {
    std::array<lpt_port_s, LPT_PORTS> ports;
    std::array<sim_registers, LPT_PORTS> sim;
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

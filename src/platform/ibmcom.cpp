#include "platform/ibmcom.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "output/output.h"
#include "platform/devices.h"

namespace korvante {
namespace {

struct speed_row {
    int baudrate;
    speed_t speed;
};

constexpr speed_row SPEEDS[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// Reads that hit EINTR are tried again, a few times only.
constexpr int READ_ATTEMPTS = 4;

struct com_port_s {
    bool installed = false;  // a job owns the port
    int fd = -1;             // the open device; -1 while down
    int baudrate = 0;
    speed_t speed = B0;
    std::string path;  // the device, as mapped when installed
    termios saved{};   // the device's settings as found, put back at close
    bool have_saved = false;
    std::array<char, SERIAL_RX_CHUNK> rx{};
    size_t rx_pos = 0;       // next byte to take
    size_t rx_len = 0;       // bytes read
    bool may_read = false;   // the device may have bytes: poll() said so, or not drained yet
    bool hung_up = false;    // poll() said hang-up or error: once drained, it is gone
    digi_timer_t retry = 0;  // while down: the next attempt
    bool ever_open = false;  // for the report when it opens: found or back
};

struct ibmcom_state_s {
    std::array<com_port_s, COM_PORTS> ports;
    bool devices_held = false;  // a configuration check: no device is opened
};

ibmcom_state_s state;

com_port_s* port_of(int fd) {
    if (fd < 1 || fd > COM_PORTS) return nullptr;
    com_port_s& port = state.ports[static_cast<size_t>(fd - 1)];
    return port.installed ? &port : nullptr;
}

int comnr_of(const com_port_s& port) {
    return static_cast<int>(&port - state.ports.data()) + 1;
}

const speed_row* find_speed(int baudrate) {
    for (const speed_row& row : SPEEDS)
        if (row.baudrate == baudrate) return &row;
    return nullptr;
}

// Settings back, other programs let in again, descriptor closed. Only
// system calls: serial_close_all runs this from a signal handler.
void close_device(com_port_s& port) {
    if (port.fd < 0) return;
    if (port.have_saved) tcsetattr(port.fd, TCSANOW, &port.saved);
    ioctl(port.fd, TIOCNXCL);
    close(port.fd);
    port.fd = -1;
    port.have_saved = false;
}

void drop_buffered(com_port_s& port) {
    port.rx_pos = port.rx_len = 0;
    port.may_read = false;
    port.hung_up = false;
}

// Open the device raw, 8N1, non-blocking, DTR and RTS up. 0 = open, else
// the errno of the step that failed.
int open_device(com_port_s& port) {
    int fd = ::open(port.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    termios tio{};
    if (tcgetattr(fd, &tio) < 0) {
        int error = errno;
        close(fd);
        return error;
    }
    // Another program (or a second com number mapped to the same device)
    // reading the same line would take half of each sentence.
    if (ioctl(fd, TIOCEXCL) < 0) {
        int error = errno;
        close(fd);
        return error;
    }
    port.saved = tio;
    cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // With VMIN 0 an empty read would look like the end of the stream; with
    // VMIN 1 and O_NONBLOCK it fails with EAGAIN.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, port.speed);
    cfsetospeed(&tio, port.speed);
    if (tcsetattr(fd, TCSANOW, &tio) < 0) {
        int error = errno;
        ioctl(fd, TIOCNXCL);
        close(fd);
        return error;
    }
    // A pseudo-terminal has no modem lines: nothing to raise there.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &lines);
    port.fd = fd;
    port.have_saved = true;
    port.ever_open = true;
    drop_buffered(port);
    port.may_read = true;  // bytes may have come before it was opened
    return 0;
}

void go_down(com_port_s& port) {
    close_device(port);
    drop_buffered(port);
    start_timer(&port.retry, SERIAL_RETRY_SECONDS);
}

void try_again(com_port_s& port) {
    if (!is_elapsed(&port.retry)) return;
    const bool back = port.ever_open;
    if (open_device(port) == 0)
        say("Serial port com%d (%s): device %s\r\n", comnr_of(port), port.path.c_str(),
            back ? "restored" : "opened");
    else
        start_timer(&port.retry, SERIAL_RETRY_SECONDS);
}

void lost(com_port_s& port, const char* reason) {
    go_down(port);
    say("Serial port com%d (%s): device lost (%s), retrying every %d s\r\n", comnr_of(port),
        port.path.c_str(), reason, SERIAL_RETRY_SECONDS);
}

// Refill the chunk. SERIAL_BYTE = bytes there, SERIAL_NOTHING = none now,
// SERIAL_LOST = the device is gone.
int refill(com_port_s& port) {
    for (int attempt = 0; attempt < READ_ATTEMPTS; ++attempt) {
        ssize_t got = ::read(port.fd, port.rx.data(), port.rx.size());
        if (got > 0) {
            port.rx_pos = 0;
            port.rx_len = static_cast<size_t>(got);
            // A full chunk may have left more behind.
            port.may_read = port.rx_len == port.rx.size();
            return SERIAL_BYTE;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A hang-up that reads as "nothing yet" would wake poll() at
            // once, pass after pass.
            if (port.hung_up) {
                lost(port, "hang-up");
                return SERIAL_LOST;
            }
            port.may_read = false;
            return SERIAL_NOTHING;
        }
        lost(port, got == 0 ? "end of file" : std::strerror(errno));
        return SERIAL_LOST;
    }
    return SERIAL_NOTHING;  // interrupted throughout: the next pass reads
}

}  // namespace

int serial_open(int comnr, int baudrate) {
    if (comnr < 1 || comnr > COM_PORTS) {
        say("com_install() error: %d\r\n", COM_BAD_PORT);
        say("Note: serial ports are com1..com9\r\n");
        return -1;
    }
    com_port_s& port = state.ports[static_cast<size_t>(comnr - 1)];
    const char* path = com_device_path(comnr);
    if (port.installed) {
        say("com_install() error: %d\r\n", COM_IN_USE);
        say("Note: com%d is read by another serial: line already\r\n", comnr);
        return -1;
    }
    for (const com_port_s& other : state.ports) {
        if (!other.installed || other.path != path) continue;
        say("com_install() error: %d\r\n", COM_IN_USE);
        say("Note: %s is read as com%d by another serial: line already\r\n", path, comnr_of(other));
        return -1;
    }
    const speed_row* speed = find_speed(baudrate);
    if (!speed) {
        say("com_install() error: %d\r\n", COM_BAD_SPEED);
        say("Note: %d baud is not offered for com%d\r\n", baudrate, comnr);
        return -1;
    }
    port = com_port_s{};
    port.installed = true;
    port.baudrate = baudrate;
    port.speed = speed->speed;
    port.path = path;
    if (state.devices_held) return comnr;
    int error = open_device(port);
    if (error != 0) {
        go_down(port);
        say("Serial port com%d (%s): cannot open (%s), retrying every %d s\r\n", comnr, path,
            std::strerror(error), SERIAL_RETRY_SECONDS);
    }
    return comnr;
}

int serial_in(int fd, char* buf_p) {
    com_port_s* port = port_of(fd);
    if (!port) return SERIAL_NOTHING;
    if (port->fd < 0) {
        try_again(*port);
        if (port->fd < 0) return SERIAL_NOTHING;
    }
    if (port->rx_pos == port->rx_len) {
        if (!port->may_read) return SERIAL_NOTHING;
        int result = refill(*port);
        if (result != SERIAL_BYTE) return result;
    }
    *buf_p = port->rx[port->rx_pos++];
    return SERIAL_BYTE;
}

void serial_close(int fd) {
    com_port_s* port = port_of(fd);
    if (!port) return;
    close_device(*port);
    *port = com_port_s{};
}

void serial_close_all() {
    for (com_port_s& port : state.ports) {
        close_device(port);
        port.installed = false;  // nothing reopens it
    }
}

int serial_is_up(int fd) {
    const com_port_s* port = port_of(fd);
    return port && port->fd >= 0 ? 1 : 0;
}

int serial_data_waiting() {
    for (const com_port_s& port : state.ports)
        if (port.fd >= 0 && (port.rx_pos < port.rx_len || port.may_read)) return 1;
    return 0;
}

void serial_poll_fds(std::vector<pollfd>& fds) {
    for (const com_port_s& port : state.ports)
        if (port.fd >= 0) fds.push_back({port.fd, POLLIN, 0});
}

void serial_polled(std::span<const pollfd> fds) {
    for (com_port_s& port : state.ports) {
        if (port.fd < 0) continue;
        for (const pollfd& p : fds) {
            if (p.fd != port.fd) continue;
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) port.hung_up = true;
            if (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) port.may_read = true;
        }
    }
}

int serial_retry_due(digi_timer_t* due_p) {
    int found = 0;
    for (const com_port_s& port : state.ports) {
        if (!port.installed || port.fd >= 0) continue;
        if (found == 0 || port.retry < *due_p) *due_p = port.retry;
        found = 1;
    }
    return found;
}

void serial_hold_devices() {
    state.devices_held = true;
}

void ibmcom_reset() {
    serial_close_all();
    state = ibmcom_state_s{};
}

}  // namespace korvante

/*
 * Connects numbered radio ports to KISS links over TCP or serial, to replay files or to memory,
 * and moves frames both ways. Declarations fill the port table; tnc_open_all checks it and opens
 * the links and replays, which the ports then name by index. Each service pass reconnects, reads
 * and flushes links and delivers replay frames that are due; received frames wait in one queue for
 * tnc_next_frame. tnc_send goes the other way, chosen by the binding of the frame's port. One
 * file-wide state holds everything, so the order is declare, open, start, then service.
 */
#include "platform/tnc.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <span>

#include "core/genlib.h"
#include "core/ini_line.h"
#include "core/settings.h"
#include "output/output.h"
#include "platform/kiss.h"
#include "platform/monitor.h"
#include "platform/service.h"

namespace korvante {
namespace {

using mono_clock = std::chrono::steady_clock;

constexpr char TNC_KEYWORD[] = "tnc";
constexpr const char* TOKEN_DELIMS = " \t\r\n";
constexpr int MAX_TCP_PORT = 65535;
constexpr size_t READ_CHUNK = 4096;
constexpr int READS_PER_SERVICE = 16;  // keeps one busy link from holding the loop
// One day in seconds. The bound also keeps the cast in seconds() far from overflowing the clock's
// integer ticks.
constexpr double REPLAY_MAX_DELAY = 86400.0;
constexpr char STDOUT_NAME[] = "-";

// BIND_NONE doubles as "not declared", the default of every port_s. No tnc: line yields
// BIND_MEMORY; tnc_use_memory_ports sets it directly.
enum binding_t { BIND_NONE, BIND_MEMORY, BIND_KISS_TCP, BIND_KISS_SERIAL, BIND_REPLAY };

struct baud_rate {
    int baud;
    speed_t speed;
};
// Pairs the number written in a declaration with its termios constant. A rate that is not listed
// here is refused when declared, so open_serial can rely on finding it.
constexpr std::array<baud_rate, 11> BAUD_RATES{{{300, B300},
                                                {600, B600},
                                                {1200, B1200},
                                                {2400, B2400},
                                                {4800, B4800},
                                                {9600, B9600},
                                                {19200, B19200},
                                                {38400, B38400},
                                                {57600, B57600},
                                                {115200, B115200},
                                                {230400, B230400}}};

// A file descriptor that closes itself.
class unique_fd {
   public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    // The source is left at -1, so its destructor closes nothing and the descriptor keeps exactly
    // one owner.
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        // release() runs before reset(), so moving an object onto itself finds fd_ at -1, closes
        // nothing and puts the same descriptor back.
        reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const { return fd_; }
    // Descriptor 0 is a valid one, so the test is against negative values and not against zero.
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

   private:
    int fd_ = -1;
};

// One declared radio port.
struct port_s {
    binding_t binding = BIND_NONE;
    std::string host_port;  // kiss-tcp: "host:port" as written, and split
    std::string host;
    int tcp_port = 0;
    std::string device;  // kiss-serial
    int baud = 0;
    int kiss_port = 0;
    std::string input;   // replay
    std::string output;  // empty = standard output
    // Index into state.links for a KISS binding and into state.replays for a replay; -1 until the
    // port is opened.
    int link = -1;       // its kiss link or replay
};

// A TCP link goes from down to up directly or through connecting; a serial link skips connecting,
// since opening the device either works or fails at once. Between service passes a link that is
// down holds no descriptor, and the other two states do.
enum link_state_t { LINK_DOWN, LINK_CONNECTING, LINK_UP };

// One KISS connection or device, shared by the radio ports that name it.
struct kiss_link_s {
    binding_t binding = BIND_NONE;
    std::string name;  // "127.0.0.1:8001" or "/dev/ttyUSB0", as declared
    std::string host;
    int tcp_port = 0;
    sockaddr_storage peer{};  // resolved at start-up, reused for reconnects
    socklen_t peer_size = 0;
    std::string device;
    int baud = 0;
    unique_fd fd;
    link_state_t state = LINK_DOWN;
    mono_clock::time_point attempt_at;         // last (re)connect attempt
    mono_clock::time_point retry_at;           // next attempt while down
    std::array<int, KISS_PORTS> radio_port{};  // KISS port -> radio port, -1 none
    kiss_deframer_t deframer;
    std::vector<uint8_t> tx;  // encoded frames not yet written
};

struct replay_frame {
    double delay;  // seconds after the previous frame
    frame_t frame;
};

struct replay_s {
    std::vector<replay_frame> frames;
    // Index of the next frame to deliver; equal to frames.size() once the replay has run out, and
    // `due` means nothing from then on.
    size_t next = 0;
    mono_clock::time_point due;
    // Owns the file, while `output` only borrows the pointer. For standard output this stays
    // empty, so stdout isn't closed along with the replay.
    file_ptr output_file;
    FILE* output = nullptr;  // output_file, or stdout
};

// The report of a declaration refused in the first pass, kept for the
// reading of the whole file.
struct kept_report {
    int line;
    std::string text;
};

// Ports refer to links and replays by index, so entries are appended or cleared all together, but
// not removed one by one: that would shift the indexes behind them.
struct tnc_state_s {
    std::array<port_s, MAX_PORTS> ports;
    bool keep_reports = false;  // the first pass is running
    std::vector<kept_report> kept_reports;
    std::vector<std::unique_ptr<kiss_link_s>> links;
    std::vector<std::unique_ptr<replay_s>> replays;
    std::deque<frame_t> queue;
    std::vector<frame_t> memory_sent;
    bool started = false;
    mono_clock::duration clock_offset{};
};

tnc_state_s state;

// Every deadline here is set and compared through this function. Moving clock_offset therefore
// shifts retries, connect timeouts and replay times together, without real waiting.
mono_clock::time_point now() {
    return mono_clock::now() + state.clock_offset;
}

// Keeps fractions: 0.25 becomes 250 ms worth of clock ticks, where std::chrono::seconds would hold
// whole seconds only.
mono_clock::duration seconds(double s) {
    return std::chrono::duration_cast<mono_clock::duration>(std::chrono::duration<double>(s));
}

std::string system_error(int error) {
    return std::strerror(error);
}

void enqueue(const frame_t& frame) {
    state.queue.push_back(frame);
}

// A full queue stops reading: the rest waits in the kernel's buffers (and
// the TNC's), so a burst slows the station down but loses nothing.
bool queue_has_room() {
    // The limit is tested before a link is read, not for each frame, so one read_link call can
    // carry the queue past it. Replays and tnc_inject enqueue without asking.
    return state.queue.size() < TNC_QUEUE_LIMIT;
}

short link_events(const kiss_link_s& link) {
    // POLLOUT is asked for only with bytes waiting. An idle socket is nearly always writable, so
    // asking every time would make poll() return at once and keep the loop spinning.
    return static_cast<short>((queue_has_room() ? POLLIN : 0) | (link.tx.empty() ? 0 : POLLOUT));
}

// ---- declarations ------------------------------------------------------------

// A refused declaration: said at once, or kept while the first pass runs,
// so that it is said in the reading of the whole file, among the other
// reports and into the activity log.
[[gnu::format(printf, 2, 3)]] void refuse(int line, const char* fmt, ...) {
    char text[SAY_BUFFER];
    va_list args;
    va_start(args, fmt);
    // A text longer than the buffer is cut and still terminated.
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (state.keep_reports)
        state.kept_reports.push_back({line, text});
    else
        say("%s", text);
}

std::vector<std::string> split(const char* text) {
    std::vector<std::string> tokens;
    std::string current;
    for (const char* p = text; *p != '\0'; ++p) {
        // Runs of delimiters give no empty tokens: " 1  kiss-tcp " becomes "1" and "kiss-tcp".
        // strchr would also match the terminating null, but the loop ends before testing it.
        if (std::strchr(TOKEN_DELIMS, *p) != nullptr) {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    if (!current.empty()) tokens.push_back(current);
    return tokens;
}

// A decimal number made of digits only, within lo..hi.
std::optional<int> parse_number(const std::string& text, int lo, int hi) {
    // Nine digits reach at most 999,999,999, which fits an int, so atoi below can't overflow.
    // Signs are refused by the digit test, while leading zeros pass: "08" is 8.
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    int value = std::atoi(text.c_str());
    if (value < lo || value > hi) return std::nullopt;
    return value;
}

// "host:port" or "[v6-address]:port".
bool parse_host_port(const std::string& text, port_s& port) {
    // The last colon separates the port, so the colons of a v6 address stay in the host:
    // "[::1]:8001" splits into "[::1]" and "8001", and the brackets are then removed.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::optional<int> tcp_port = parse_number(text.substr(colon + 1), 1, MAX_TCP_PORT);
    if (host.empty() || !tcp_port) return false;
    // `port` is filled only after both halves have passed, so a refused text leaves it unchanged.
    port.host_port = text;
    port.host = host;
    port.tcp_port = *tcp_port;
    return true;
}

const baud_rate* find_baud(int baud) {
    for (const baud_rate& rate : BAUD_RATES)
        if (rate.baud == baud) return &rate;
    return nullptr;
}

int declared_count() {
    int count = 0;
    for (const port_s& port : state.ports)
        if (port.binding != BIND_NONE) ++count;
    return count;
}

// Checks common to both KISS bindings: optional KISS port, then nothing.
bool parse_kiss_tail(const std::vector<std::string>& tokens, size_t at, port_s& port, int line) {
    // `at` is the index of the first optional token: 3 after host:port, 4 after device and baud
    // rate. Without that token the KISS port stays 0.
    if (tokens.size() > at) {
        std::optional<int> kiss_port = parse_number(tokens[at], 0, KISS_PORTS - 1);
        if (!kiss_port) {
            refuse(line, "Wrong KISS port (%s), must be 0..15, on tnc: at line %d\r\n",
                   tokens[at].c_str(), line);
            return false;
        }
        port.kiss_port = *kiss_port;
        ++at;
    }
    // `at` has moved past a KISS port if there was one, so this test catches whatever follows. For
    // "1 kiss-tcp host:8001 2 x" it goes from 3 to 4 and "x" is refused.
    if (tokens.size() > at) {
        refuse(line, "Too many arguments (%s) on tnc: at line %d\r\n", tokens[at].c_str(), line);
        return false;
    }
    return true;
}

const std::string& link_name(const port_s& port) {
    return port.binding == BIND_KISS_TCP ? port.host_port : port.device;
}

// Ports sharing one link must differ in KISS port and agree on the baud rate.
bool check_sharing(const port_s& port, int self, int line) {
    const std::string& link = link_name(port);
    // Only ports already accepted are in the table, so of two lines that conflict the later one is
    // refused.
    for (int i = 0; i < MAX_PORTS; ++i) {
        const port_s& other = state.ports[i];
        if (i == self || other.binding != port.binding || link_name(other) != link) continue;
        // One KISS port has one slot in the link's radio_port table; a second user would overwrite
        // the first, which would then receive nothing.
        if (other.kiss_port == port.kiss_port) {
            refuse(line, "KISS port %d of %s already used by port %d on tnc: at line %d\r\n",
                   port.kiss_port, link.c_str(), i + 1, line);
            return false;
        }
        // The device is opened once, at the rate of the first port that names it, so a different
        // rate here could not take effect.
        if (port.binding == BIND_KISS_SERIAL && other.baud != port.baud) {
            refuse(line, "Baud rate %d of %s differs from port %d on tnc: at line %d\r\n",
                   port.baud, link.c_str(), i + 1, line);
            return false;
        }
    }
    return true;
}

bool parse_kiss_tcp(const std::vector<std::string>& tokens, port_s& port, int line) {
    if (tokens.size() < 3) {
        refuse(line, "Missing host:port on tnc: at line %d\r\n", line);
        return false;
    }
    if (!parse_host_port(tokens[2], port)) {
        refuse(line, "Wrong host:port (%s) on tnc: at line %d\r\n", tokens[2].c_str(), line);
        return false;
    }
    return parse_kiss_tail(tokens, 3, port, line);
}

bool parse_kiss_serial(const std::vector<std::string>& tokens, port_s& port, int line) {
    if (tokens.size() < 3) {
        refuse(line, "Missing device on tnc: at line %d\r\n", line);
        return false;
    }
    port.device = tokens[2];
    if (tokens.size() < 4) {
        refuse(line, "Missing baud rate on tnc: at line %d\r\n", line);
        return false;
    }
    // The upper bound leaves the real choice to find_baud; parse_number only makes sure that the
    // token is a positive number.
    std::optional<int> baud = parse_number(tokens[3], 1, INT_MAX);
    if (!baud || find_baud(*baud) == nullptr) {
        refuse(line, "Unsupported baud rate (%s) on tnc: at line %d\r\n", tokens[3].c_str(), line);
        return false;
    }
    port.baud = *baud;
    return parse_kiss_tail(tokens, 4, port, line);
}

bool parse_replay(const std::vector<std::string>& tokens, port_s& port, int line) {
    if (tokens.size() < 3) {
        refuse(line, "Missing input file on tnc: at line %d\r\n", line);
        return false;
    }
    if (tokens.size() > 4) {
        refuse(line, "Too many arguments (%s) on tnc: at line %d\r\n", tokens[4].c_str(), line);
        return false;
    }
    port.input = digi_convert_file(tokens[2].c_str());
    // Both a missing output and "-" leave port.output empty, which open_replay takes as standard
    // output.
    if (tokens.size() == 4 && tokens[3] != STDOUT_NAME)
        port.output = digi_convert_file(tokens[3].c_str());
    return true;
}

// ---- links -------------------------------------------------------------------

// No Nagle delay: a digipeated frame goes out at once. Keepalives find a
// TNC that vanished without closing (a network cable pulled) within about
// two minutes, so the link is retried instead of waiting silently forever.
void set_socket_options(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // 60 s of silence, then 6 probes 10 s apart: 60 + 6 * 10 = 120 s until a silent peer is given
    // up. The results aren't checked, as the link can work without these settings.
    int idle = 60, interval = 10, count = 6;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Start a non-blocking connect to the link's peer: 0 = connected,
// EINPROGRESS = under way, else the error.
int start_connect(kiss_link_s& link) {
    // The socket belongs to this local until connect succeeds or is under way, so on an immediate
    // failure it is closed on return and link.fd stays as it was.
    unique_fd fd(::socket(link.peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return errno;
    set_socket_options(fd.get());
    int result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&link.peer), link.peer_size);
    // errno is taken at once, before the move or the closing of the socket can change it.
    int error = result == 0 ? 0 : errno;
    if (error == 0 || error == EINPROGRESS) link.fd = std::move(fd);
    return error;
}

// Wait for a connect under way to finish: 0 = connected, else the error.
int finish_connect(kiss_link_s& link, int timeout_ms) {
    pollfd p{link.fd.get(), POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    // With a timeout of 0 no event means "not finished yet", which check_connecting tells apart
    // from a failure. With a real timeout it means that the wait is over.
    if (ready == 0) return timeout_ms == 0 ? EINPROGRESS : ETIMEDOUT;
    if (ready < 0) return errno;
    // poll() reports the socket on failure as well as on success, so the outcome has to be fetched
    // from SO_ERROR; 0 there means connected.
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(link.fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) < 0) return errno;
    return error;
}

// Start-up: resolve the host once and connect, waiting a few seconds.
bool open_tcp(kiss_link_s& link, std::string& reason) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so no service name needs to be looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(link.tcp_port);
    int gai = getaddrinfo(link.host.c_str(), service.c_str(), &hints, &found);
    if (gai != 0) {
        reason = "cannot resolve " + link.host + ": " + gai_strerror(gai);
        return false;
    }
    // Takes ownership of the list, so it is freed on each way out below; the loop only walks it.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    // Reported only if the loop has no address to try; otherwise each attempt replaces it, and the
    // last error is the one shown.
    int error = ECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // The address is copied into the link before the attempt. The one that connects therefore
        // stays there, and retry_link needs no name lookup, which could block the loop.
        std::memcpy(&link.peer, a->ai_addr, a->ai_addrlen);
        link.peer_size = a->ai_addrlen;
        error = start_connect(link);
        // The time limit applies to each address: a host with three addresses that don't answer
        // takes three timeouts before start-up fails.
        if (error == EINPROGRESS) error = finish_connect(link, TNC_CONNECT_TIMEOUT_MS);
        if (error == 0) return true;
        link.fd.reset();
    }
    reason = "cannot connect to " + link.name + ": " + system_error(error);
    return false;
}

// Open the device raw, 8N1, non-blocking.
bool open_serial(kiss_link_s& link, std::string& reason) {
    // O_NOCTTY keeps the device from becoming the controlling terminal. O_NONBLOCK also lets the
    // open return without waiting for a carrier signal.
    unique_fd fd(::open(link.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        reason = "cannot open " + link.device + ": " + system_error(errno);
        return false;
    }
    termios tio{};
    if (tcgetattr(fd.get(), &tio) < 0) {
        reason = "cannot set up " + link.device + ": " + system_error(errno);
        return false;
    }
    cfmakeraw(&tio);
    // CSIZE is a mask over all character sizes, so it must be cleared before CS8 goes in. CLOCAL
    // then ignores the modem control lines, and CREAD turns the receiver on.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // With VMIN 0 an empty read would look like the end of the stream; with
    // VMIN 1 and O_NONBLOCK it fails with EAGAIN as a socket does.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    speed_t speed = find_baud(link.baud)->speed;  // checked when declared
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd.get(), TCSANOW, &tio) < 0) {
        reason = "cannot set up " + link.device + ": " + system_error(errno);
        return false;
    }
    // Handed over only when fully set up; after an earlier failure the local closes the device and
    // the link has no descriptor.
    link.fd = std::move(fd);
    return true;
}

const char* loss_word(const kiss_link_s& link) {
    return link.binding == BIND_KISS_TCP ? "connection" : "device";
}

// "port 1", or "ports 1,2" for a shared link.
std::string ports_text(const kiss_link_s& link) {
    std::string numbers;
    int count = 0;
    // Going through the radio ports in order keeps the numbers ascending whatever the KISS ports
    // are: KISS port 0 for radio index 2 and KISS port 1 for radio index 0 give "ports 1,3".
    for (int radio_port = 0; radio_port < MAX_PORTS; ++radio_port) {
        for (int user : link.radio_port) {
            if (user != radio_port) continue;
            numbers += (count++ ? "," : "") + std::to_string(radio_port + 1);
        }
    }
    return (count > 1 ? "ports " : "port ") + numbers;
}

// systemctl status shows every link that is lost, or that all run.
void tell_service_links() {
    std::string lost;
    for (const auto& link : state.links) {
        // A link that is still connecting counts as lost, since nothing can pass through it yet.
        if (link->state == LINK_UP) continue;
        if (!lost.empty()) lost += "; ";
        lost += "TNC " + ports_text(*link) + " (" + link->name + "): " + loss_word(*link) + " lost";
    }
    service_status(service_running_text(declared_count(), lost).c_str());
}

void link_up(kiss_link_s& link) {
    // The state changes first, because tell_service_links builds its text from it. Start-up sets
    // LINK_UP without coming here, so "restored" is said only after a loss.
    link.state = LINK_UP;
    say("TNC %s (%s): %s restored\r\n", ports_text(link).c_str(), link.name.c_str(),
        loss_word(link));
    tell_service_links();
}

// Close and wait for the next try; what was on its way is lost.
void link_retry_later(kiss_link_s& link) {
    // Says nothing by itself: link_lost has already reported the loss, so attempts that fail after
    // it stay silent.
    link.fd.reset();
    link.state = LINK_DOWN;
    // Counted from the start of the attempt, not from its failure. An attempt begun at 100 s that
    // times out at 105 s is repeated at 100 s plus TNC_RETRY_SECONDS. Callers therefore set
    // attempt_at first.
    link.retry_at = link.attempt_at + std::chrono::seconds(TNC_RETRY_SECONDS);
}

void link_lost(kiss_link_s& link) {
    // The loss counts as an attempt, so the first retry comes a full interval later and not in the
    // next pass.
    link.attempt_at = now();
    link_retry_later(link);
    // The front of tx may be the rest of a frame already partly written, which would be garbage at
    // the start of a new connection.
    link.tx.clear();
    // Half a received frame must not run on into the first bytes that arrive after the reconnect.
    kiss_restart(link.deframer);
    say("TNC %s (%s): %s lost, retrying every %d s\r\n", ports_text(link).c_str(),
        link.name.c_str(), loss_word(link), TNC_RETRY_SECONDS);
    tell_service_links();
}

void retry_link(kiss_link_s& link) {
    link.attempt_at = now();
    if (link.binding == BIND_KISS_SERIAL) {
        // The reason is needed for the call only; the loss was said when it happened, and a device
        // that stays away would otherwise be reported at every try.
        std::string reason;
        if (open_serial(link, reason))
            link_up(link);
        else
            link_retry_later(link);
        return;
    }
    int error = start_connect(link);
    if (error == 0)
        link_up(link);
    else if (error == EINPROGRESS)
        link.state = LINK_CONNECTING;
    else
        link_retry_later(link);
}

void check_connecting(kiss_link_s& link) {
    // A timeout of 0 only asks how the connect stands, so the loop is not held up by a slow peer.
    int error = finish_connect(link, 0);
    if (error == 0)
        link_up(link);
    else if (error != EINPROGRESS ||
             now() >= link.attempt_at + std::chrono::milliseconds(TNC_CONNECT_TIMEOUT_MS))
        link_retry_later(link);
}

// Write what the link can take now. False = the link is gone.
bool flush_link(kiss_link_s& link) {
    while (!link.tx.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE would end the process by default. send() works on sockets only, so the serial
        // device takes write().
        ssize_t written = link.binding == BIND_KISS_TCP
                              ? ::send(link.fd.get(), link.tx.data(), link.tx.size(), MSG_NOSIGNAL)
                              : ::write(link.fd.get(), link.tx.data(), link.tx.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            // The kernel's buffer is full, which is no loss: the rest stays in tx, and link_events
            // then asks poll() for POLLOUT.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            return false;
        }
        // A write may take only part: 300 of 500 bytes leaves 200 at the front for the next round.
        link.tx.erase(link.tx.begin(), link.tx.begin() + written);
    }
    return true;
}

// READ_MORE means that the reads of this turn are used up while data may still wait.
// service_up_link acts only on READ_LOST; for the rest, poll() reports the descriptor again.
enum read_result { READ_DRAINED, READ_MORE, READ_LOST };

read_result read_link(kiss_link_s& link) {
    const kiss_sink_t sink = [&link](int kiss_port, const uint8_t* data, size_t size) {
        // kiss_port indexes the table directly, so it must be within 0..KISS_PORTS - 1. Frames for
        // a KISS port that no radio port declared are left out here.
        int radio_port = link.radio_port[static_cast<size_t>(kiss_port)];
        if (radio_port < 0) return;
        frame_t frame{};
        frame.port = static_cast<int8_t>(radio_port);
        frame.len = static_cast<int16_t>(size);
        std::memcpy(frame.frame, data, size);
        enqueue(frame);
    };
    uint8_t buffer[READ_CHUNK];
    // At most 16 * 4096 = 65,536 bytes per link and pass, after which the other links get their
    // turn. An interrupted read counts as one of the 16.
    for (int reads = 0; reads < READS_PER_SERVICE; ++reads) {
        ssize_t got = ::read(link.fd.get(), buffer, sizeof buffer);
        if (got > 0) {
            kiss_feed(link.deframer, buffer, static_cast<size_t>(got), sink);
            // Saves the extra read that would only return EAGAIN. An end of stream right behind
            // the data is found in a later pass.
            if (static_cast<size_t>(got) < sizeof buffer)
                return READ_DRAINED;  // a short read took all
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return READ_DRAINED;
        return READ_LOST;  // end of stream or a read error
    }
    return READ_MORE;
}

// Everything poll() can say of a descriptor: readable, or a read that
// will tell the link is gone.
constexpr short READ_EVENTS = POLLIN | POLLHUP | POLLERR | POLLNVAL;
constexpr short ANY_EVENT = READ_EVENTS | POLLOUT;

// What poll() said of the link's descriptor, as if readable and writable
// when `unpolled` (the caller did not ask poll()); 0 when it was not asked.
short link_revents(const kiss_link_s& link, std::span<const pollfd> fds, bool unpolled) {
    // The descriptors are non-blocking, so trying without having asked poll() costs at most a few
    // useless system calls.
    if (unpolled) return ANY_EVENT;
    for (const pollfd& p : fds)
        if (p.fd == link.fd.get()) return p.revents;
    return 0;
}

// Read only what poll() found readable: a read that finds nothing is a
// system call per pass for nothing. A hang-up or error is read as well, so
// the loss is noticed.
void service_up_link(kiss_link_s& link, short revents) {
    read_result result = READ_DRAINED;
    // Reading comes before flushing, so frames that arrived ahead of a hang-up are queued before
    // the link is given up.
    if ((revents & READ_EVENTS) && queue_has_room()) result = read_link(link);
    // After READ_LOST the flush is skipped, and link_lost runs once even when both directions have
    // failed.
    if (result == READ_LOST || ((revents & (POLLOUT | POLLERR)) && !flush_link(link)))
        link_lost(link);
}

void service_link(kiss_link_s& link, std::span<const pollfd> fds, bool unpolled) {
    switch (link.state) {
        case LINK_DOWN:
            // A link that is down has no descriptor for poll() to report, so time alone decides.
            if (now() >= link.retry_at) retry_link(link);
            break;
        case LINK_CONNECTING:
            // The clock is tested as well, because a peer that never answers causes no event.
            if (link_revents(link, fds, unpolled) != 0 ||
                now() >= link.attempt_at + std::chrono::milliseconds(TNC_CONNECT_TIMEOUT_MS))
                check_connecting(link);
            break;
        case LINK_UP:
            service_up_link(link, link_revents(link, fds, unpolled));
            break;
    }
}

// While received frames wait their turn, what is sent is gathered and
// written a few frames at a time: a burst then costs a write per few
// frames, not one per frame. Only a few, as the first of them waits for
// the others, and so does a TNC that waits for copies before it sends
// more. With nothing waiting (a frame heard alone, the last of a burst)
// it is written at once; gathered bytes that no later frame flushes go out
// as soon as the loop next asks poll(), which finds the link writable.
constexpr size_t TX_GATHER = 512;  // bytes: about six frames

void send_kiss(kiss_link_s& link, int kiss_port, const frame_t* frame_p) {
    // A frame for a link that is down is dropped; it is not kept for the reconnect.
    if (link.state != LINK_UP) return;
    // Marks where this frame will start in tx. Its encoded size is known only after encoding, as
    // KISS escapes some bytes into two, so the limit is tested afterwards and the frame cut off
    // again if need be.
    const size_t waiting = link.tx.size();
    kiss_encode(kiss_port, frame_p->frame, static_cast<size_t>(frame_p->len), link.tx);
    if (link.tx.size() > TNC_TX_LIMIT) {
        link.tx.resize(waiting);  // no room: this frame is dropped, the others stay
        return;
    }
    // With frames of 85 encoded bytes the sixth brings tx to 510 and it still waits; the seventh
    // makes 595 and everything is written.
    if (!state.queue.empty() && link.tx.size() < TX_GATHER) return;
    if (!flush_link(link)) link_lost(link);
}

// The index of the link `port` names, -1 when no earlier port opened it.
int find_link(const port_s& port) {
    for (size_t i = 0; i < state.links.size(); ++i)
        if (state.links[i]->binding == port.binding && state.links[i]->name == link_name(port))
            return static_cast<int>(i);
    return -1;
}

bool open_kiss_port(int index, std::string& reason) {
    port_s& port = state.ports[index];
    port.link = find_link(port);
    // The first port that names a link opens it; later ones skip this block and only add their
    // entry to its radio_port table.
    if (port.link < 0) {
        auto link = std::make_unique<kiss_link_s>();
        link->binding = port.binding;
        link->name = link_name(port);
        link->host = port.host;
        link->tcp_port = port.tcp_port;
        link->device = port.device;
        link->baud = port.baud;
        // 0 is a valid radio port index, so the zeros left by initialization would send every
        // unused KISS port to the first radio port.
        link->radio_port.fill(-1);
        bool opened =
            port.binding == BIND_KISS_TCP ? open_tcp(*link, reason) : open_serial(*link, reason);
        // The new link isn't in state.links yet, so a failure simply destroys it and port.link
        // stays -1.
        if (!opened) return false;
        link->state = LINK_UP;
        // The size before the push is the index that the new link gets.
        port.link = static_cast<int>(state.links.size());
        state.links.push_back(std::move(link));
    }
    state.links[static_cast<size_t>(port.link)]->radio_port[static_cast<size_t>(port.kiss_port)] =
        index;
    return true;
}

// ---- replay ------------------------------------------------------------------

bool blank(const std::string& line) {
    // True for an empty line too, so open_replay can look at line[0] after this test.
    return line.find_first_not_of(TOKEN_DELIMS) == std::string::npos;
}

// One line of a replay file into `entry`. False = malformed, `error` says why.
bool parse_replay_line(std::string line, int port, replay_frame& entry, std::string& error) {
    entry.delay = 0.0;
    if (line[0] == '+') {
        // For "+2.5 TEXT" strtod stops at the space, offset 4, and erasing 4 + 1 characters leaves
        // "TEXT" for the monitor parser.
        const char* start = line.c_str() + 1;
        char* end = nullptr;
        double delay = std::strtod(start, &end);
        // strtod also accepts "inf" and "nan". A NaN is neither below 0 nor above the maximum, so
        // only isfinite catches it.
        if (end == start || *end != ' ' || !std::isfinite(delay) || delay < 0.0 ||
            delay > REPLAY_MAX_DELAY) {
            error = "bad delay, expected +seconds and a space";
            return false;
        }
        entry.delay = delay;
        line.erase(0, static_cast<size_t>(end - line.c_str()) + 1);
    }
    uidata_t record{};
    if (!monitor_to_uidata(line, port, &record, &error)) return false;
    entry.frame = frame_t{};
    uidata2frame(&record, &entry.frame);
    return true;
}

bool open_replay(int index, std::string& reason) {
    port_s& port = state.ports[index];
    auto replay = std::make_unique<replay_s>();
    // Binary mode leaves the lines as they are; the CR of a CR LF ending is removed in the loop.
    std::ifstream in(port.input, std::ios::binary);
    if (!in) {
        reason = "cannot open replay file " + port.input + ": " + system_error(errno);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank lines and comments are skipped, so the number in a report is the
        // line's place in the file.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (blank(line) || line[0] == '#') continue;
        replay_frame entry{};
        std::string error;
        // A malformed line is reported and left out together with its delay, so the frames behind
        // it come that much earlier; the rest still plays.
        if (parse_replay_line(line, index, entry, error))
            replay->frames.push_back(entry);
        else
            say("Malformed line in replay file %s (%s) at line %d\r\n", port.input.c_str(),
                error.c_str(), number);
    }
    if (port.output.empty()) {
        replay->output = stdout;
    } else {
        // Appending keeps what earlier runs wrote.
        replay->output_file.reset(std::fopen(port.output.c_str(), "a"));
        if (!replay->output_file) {
            reason = "cannot open output file " + port.output + ": " + system_error(errno);
            return false;
        }
        replay->output = replay->output_file.get();
    }
    port.link = static_cast<int>(state.replays.size());
    state.replays.push_back(std::move(replay));
    return true;
}

void start_replay(replay_s& replay) {
    replay.next = 0;
    // The first delay counts from tnc_start, not from the opening of the file, so the time spent
    // on start-up doesn't use it up.
    if (!replay.frames.empty()) replay.due = now() + seconds(replay.frames[0].delay);
}

void deliver_replay(replay_s& replay) {
    while (replay.next < replay.frames.size() && now() >= replay.due) {
        enqueue(replay.frames[replay.next].frame);
        // The next time is added to the planned one, not to now(), so a late pass doesn't shift
        // the rest. With frames due at 101 and 102, a pass at 101.5 delivers the first and the
        // second stays at 102; a pass at 103 delivers both.
        if (++replay.next < replay.frames.size())
            replay.due += seconds(replay.frames[replay.next].delay);
    }
}

// The frame as it goes on the air, in monitor form.
void write_replay(replay_s& replay, const frame_t* frame_p) {
    uidata_t sent{};
    // A frame that can't be turned into a record has no monitor form and is left out without a
    // report.
    if (frame2uidata_quiet(frame_p, &sent) == 0) return;
    std::string line = uidata_to_monitor(&sent, REMOTE);
    if (replay.output == stdout) {
        // Part of the console then: its lines end in CR LF like every text there.
        console_write(line + "\r\n");
        return;
    }
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), replay.output);
    // Flushed after every frame, so that whoever follows the file sees it at once and an abrupt
    // end loses no earlier lines.
    std::fflush(replay.output);
}

bool open_port(int index, std::string& reason) {
    switch (state.ports[index].binding) {
        case BIND_KISS_TCP:
        case BIND_KISS_SERIAL:
            return open_kiss_port(index, reason);
        case BIND_REPLAY:
            return open_replay(index, reason);
        // Memory ports have nothing to open, so they succeed at once and port.link stays -1.
        default:
            return true;
    }
}

void service_all(std::span<const pollfd> fds, bool unpolled) {
    for (auto& link : state.links) service_link(*link, fds, unpolled);
    // Before tnc_start the replays have no valid due time, so they are held back while the links
    // are already served.
    if (state.started)
        for (auto& replay : state.replays) deliver_replay(*replay);
}

}  // namespace

// ---- interface -------------------------------------------------------------------

int tnc_read_declarations(const char* filename) {
    file_ptr file(ini_open(filename));
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", filename, std::strerror(errno));
        return 0;
    }
    // The same lines, numbered the same way, as the reading of the file.
    ini_reader reader(file.get());
    std::string piece;
    int number = 0;
    // From here refuse() stores its texts instead of saying them. The flag must be cleared after
    // the loop, or refusals from later calls would be kept as well.
    state.keep_reports = true;
    while (reader.next(piece)) {
        ++number;
        if (piece[0] == ';' || !is_keyword_line(piece.c_str())) continue;
        set_ini_line(piece.c_str());
        const char* keyword = ini_keyword();
        if (keyword == nullptr || std::strcmp(keyword, TNC_KEYWORD) != 0) continue;
        const char* args = ini_rest();
        // The result is ignored: a refused line leaves its port undeclared, and the lines behind
        // it are still read.
        tnc_declare(args != nullptr ? args : "", number);
    }
    state.keep_reports = false;
    // Leaves the shared ini line empty, so nothing of the last line read here remains for the next
    // user.
    set_ini_line("");
    // next() stops at the end of the file and also on a read error, so the difference has to be
    // asked for after the loop.
    if (reader.error()) {
        std::fprintf(stderr, "%s: %s\n", filename, std::strerror(reader.error()));
        return 0;
    }
    return 1;
}

void tnc_report_declaration(int line) {
    auto& kept = state.kept_reports;
    // The line number is the key. tnc_declare returns after its first refusal, so a line has one
    // report at most in a pass.
    auto found = std::find_if(kept.begin(), kept.end(),
                              [line](const kept_report& report) { return report.line == line; });
    if (found == kept.end()) return;
    say("%s", found->text.c_str());
    // Removed once said, so tnc_report_declarations says only those that no call for their line
    // has picked up.
    kept.erase(found);
}

void tnc_report_declarations() {
    for (const kept_report& report : state.kept_reports) say("%s", report.text.c_str());
    state.kept_reports.clear();
}

int tnc_declare(const char* args, int line) {
    std::vector<std::string> tokens = split(args);
    if (tokens.empty()) {
        refuse(line, "Missing port number on tnc: at line %d\r\n", line);
        return 0;
    }
    std::optional<int> number = parse_number(tokens[0], 1, MAX_PORTS);
    if (!number) {
        refuse(line, "Port number (%s) out of range 1..8 on tnc: at line %d\r\n", tokens[0].c_str(),
               line);
        return 0;
    }
    int index = *number - 1;
    // The first accepted line for a port wins. A refused one doesn't count, so a correct line for
    // the same number may follow it.
    if (state.ports[index].binding != BIND_NONE) {
        refuse(line, "Port %d declared twice on tnc: at line %d\r\n", *number, line);
        return 0;
    }
    if (tokens.size() < 2) {
        refuse(line, "Missing binding on tnc: at line %d\r\n", line);
        return 0;
    }
    // Parsing fills this local copy, which enters the table only after every check has passed.
    port_s port;
    const std::string& kind = tokens[1];
    bool parsed;
    if (equals_ignoring_case(kind, "kiss-tcp")) {
        port.binding = BIND_KISS_TCP;
        parsed = parse_kiss_tcp(tokens, port, line) && check_sharing(port, index, line);
    } else if (equals_ignoring_case(kind, "kiss-serial")) {
        port.binding = BIND_KISS_SERIAL;
        parsed = parse_kiss_serial(tokens, port, line) && check_sharing(port, index, line);
    } else if (equals_ignoring_case(kind, "replay")) {
        port.binding = BIND_REPLAY;
        parsed = parse_replay(tokens, port, line);
    } else {
        refuse(line, "Unknown tnc binding (%s) on tnc: at line %d\r\n", kind.c_str(), line);
        return 0;
    }
    if (!parsed) return 0;
    state.ports[index] = port;
    return 1;
}

int tnc_check_declarations() {
    int count = declared_count();
    if (count == 0) {
        std::fprintf(stderr, "tnc: no radio port declared (add a \"tnc:\" line)\n");
        return 0;
    }
    // Looking at the first `count` slots is enough. With ports 1 and 3 declared the count is 2,
    // and slot 2 is found empty.
    for (int i = 0; i < count; ++i) {
        if (state.ports[i].binding == BIND_NONE) {
            std::fprintf(stderr,
                         "tnc: port %d is not declared: ports are numbered 1 to %d without gaps\n",
                         i + 1, count);
            return 0;
        }
    }
    return 1;
}

int tnc_open_all() {
    if (!tnc_check_declarations()) return 0;
    const int count = declared_count();
    // Dropping the old lists closes their descriptors and files; the loop below then gives the
    // ports new indexes.
    state.links.clear();
    state.replays.clear();
    for (int i = 0; i < count; ++i) {
        std::string reason;
        // The first failure ends the start-up. Ports opened before it stay open until the next
        // tnc_open_all or tnc_reset.
        if (!open_port(i, reason)) {
            std::fprintf(stderr, "tnc: port %d: %s\n", i + 1, reason.c_str());
            return 0;
        }
    }
    return 1;
}

void tnc_report_bindings() {
    for (int i = 0; i < MAX_PORTS; ++i) {
        // Uses declared values only, so it works whether or not the ports have been opened.
        const port_s& port = state.ports[i];
        switch (port.binding) {
            case BIND_MEMORY:
                vsay("Port %d: memory\r\n", i + 1);
                break;
            case BIND_KISS_TCP:
                vsay("Port %d: kiss-tcp %s KISS port %d\r\n", i + 1, port.host_port.c_str(),
                     port.kiss_port);
                break;
            case BIND_KISS_SERIAL:
                vsay("Port %d: kiss-serial %s %d baud KISS port %d\r\n", i + 1, port.device.c_str(),
                     port.baud, port.kiss_port);
                break;
            case BIND_REPLAY:
                vsay("Port %d: replay %s to %s\r\n", i + 1, port.input.c_str(),
                     port.output.empty() ? "standard output" : port.output.c_str());
                break;
            case BIND_NONE:
                break;
        }
    }
}

int tnc_port_count() {
    return declared_count();
}

bool tnc_frame_waiting() {
    return !state.queue.empty();
}

bool tnc_next_frame(frame_t* frame_p) {
    // With an empty queue *frame_p is left untouched; otherwise frames leave in the order they
    // were queued, across all ports.
    if (state.queue.empty()) return false;
    *frame_p = state.queue.front();
    state.queue.pop_front();
    return true;
}

void tnc_send(const frame_t* frame_p) {
    int index = frame_p->port;
    // The length is checked before send_kiss casts it to size_t, where a negative one would become
    // huge. Frames that fail are dropped without a report.
    if (index < 0 || index >= MAX_PORTS || frame_p->len < 0 || frame_p->len > FRAME_SIZE) return;
    const port_s& port = state.ports[index];
    switch (port.binding) {
        case BIND_MEMORY:
            state.memory_sent.push_back(*frame_p);
            break;
        case BIND_KISS_TCP:
        case BIND_KISS_SERIAL:
            // -1 means declared but not opened, and the frame is dropped.
            if (port.link >= 0)
                send_kiss(*state.links[static_cast<size_t>(port.link)], port.kiss_port, frame_p);
            break;
        case BIND_REPLAY:
            if (port.link >= 0)
                write_replay(*state.replays[static_cast<size_t>(port.link)], frame_p);
            break;
        case BIND_NONE:
            break;
    }
}

void tnc_start() {
    state.started = true;
    // Calling this again rewinds every replay to its first frame.
    for (auto& replay : state.replays) start_replay(*replay);
}

void tnc_poll_fds(std::vector<pollfd>& fds) {
    for (const auto& link : state.links) {
        // Links without a descriptor are left out, so positions in fds don't match those in
        // state.links; link_revents therefore searches by descriptor.
        if (!link->fd) continue;
        // The end of a connect shows as writable. There is nothing to read before that, whether or
        // not the queue has room.
        short events = link->state == LINK_CONNECTING ? short{POLLOUT} : link_events(*link);
        fds.push_back(pollfd{link->fd.get(), events, 0});
    }
}

int tnc_timeout_ms() {
    std::optional<mono_clock::time_point> next;
    auto consider = [&next](mono_clock::time_point t) {
        if (!next || t < *next) next = t;
    };
    for (const auto& link : state.links) {
        if (link->state == LINK_DOWN) consider(link->retry_at);
        if (link->state == LINK_CONNECTING)
            consider(link->attempt_at + std::chrono::milliseconds(TNC_CONNECT_TIMEOUT_MS));
    }
    if (state.started)
        for (const auto& replay : state.replays)
            if (replay->next < replay->frames.size()) consider(replay->due);
    // No deadline at all: -1 lets poll() wait until a descriptor reports something.
    if (!next) return -1;
    // Rounded up: with 0.4 ms left, rounding down would give 0, and the loop would spin until the
    // time is reached.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now()).count();
    if (wait < 0) return 0;
    return wait > INT_MAX ? INT_MAX : static_cast<int>(wait);
}

void tnc_service() {
    // For callers that have not asked poll(): each link is tried as if it were readable and
    // writable.
    service_all({}, true);
}

void tnc_service_polled(std::span<const pollfd> fds) {
    service_all(fds, false);
}

const char* const tnc_link_names[TNC_LINK_KINDS] = {"undeclared", "down", "connecting", "up"};

tnc_port_info_t tnc_port_info(int index) {
    if (index < 0 || index >= MAX_PORTS) return {TNC_LINK_UNDECLARED, "", ""};
    const port_s& port = state.ports[static_cast<size_t>(index)];
    // A link of -1 turns into a huge index here, so the cases below use it only after testing
    // port.link >= 0.
    const auto link_index = static_cast<size_t>(port.link);
    switch (port.binding) {
        case BIND_MEMORY:
            return {TNC_LINK_UP, "memory", ""};
        case BIND_REPLAY: {
            // A replay counts as up from its opening, even before tnc_start and after its last
            // frame.
            const bool opened = port.link >= 0 && link_index < state.replays.size();
            return {opened ? TNC_LINK_UP : TNC_LINK_DOWN, "replay", port.input};
        }
        case BIND_KISS_TCP:
        case BIND_KISS_SERIAL: {
            tnc_link_t link = TNC_LINK_DOWN;
            if (port.link >= 0 && link_index < state.links.size()) {
                switch (state.links[link_index]->state) {
                    case LINK_UP:
                        link = TNC_LINK_UP;
                        break;
                    case LINK_CONNECTING:
                        link = TNC_LINK_CONNECTING;
                        break;
                    case LINK_DOWN:
                        break;
                }
            }
            if (port.binding == BIND_KISS_TCP) return {link, "kiss-tcp", port.host_port};
            return {link, "kiss-serial", port.device};
        }
        case BIND_NONE:
            break;
    }
    return {TNC_LINK_UNDECLARED, "", ""};
}

long tnc_dropped_frames() {
    long dropped = 0;
    // Counts what the deframers rejected on reception. Frames dropped when sending, for a link
    // that is down or a full tx buffer, are not included.
    for (const auto& link : state.links)
        dropped += link->deframer.dropped_malformed + link->deframer.dropped_oversized;
    return dropped;
}

void tnc_advance_clock(std::chrono::milliseconds step) {
    // Steps add up over several calls until tnc_reset sets the offset back to zero.
    state.clock_offset += step;
}

void tnc_reset() {
    // Destroying the old contents closes every descriptor and output file. Declarations, queued
    // frames and kept reports go as well.
    state = tnc_state_s{};
}

void tnc_use_memory_ports(int count) {
    // Bypasses the declaration checks and overwrites a binding already there; a count above
    // MAX_PORTS is cut off.
    for (int i = 0; i < count && i < MAX_PORTS; ++i) state.ports[i].binding = BIND_MEMORY;
}

void tnc_inject(const frame_t& frame) {
    enqueue(frame);
}

std::vector<frame_t>& tnc_memory_sent() {
    // Returned by reference so the caller can clear it between checks; tnc_reset empties it too.
    return state.memory_sent;
}

const mac_binding_t* tnc_binding() {
    // The initializers go by position, so their order must match the members of mac_binding_t.
    // Being static, the table outlives every caller that keeps the pointer.
    static const mac_binding_t binding{tnc_open_all, tnc_frame_waiting, tnc_next_frame,
                                       tnc_send,     tnc_port_count,    tnc_service};
    return &binding;
}

}  // namespace korvante

// Radio-port bindings: declarations, KISS over TCP against a local listener,
// a shared TCP link, KISS over a pseudo-terminal, and replay files.
#include "platform/tnc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/timer.h"
#include "output/output.h"
#include "platform/kiss.h"
#include "platform/monitor.h"
#include "support/test_support.h"

namespace korvante {
namespace {

using namespace std::chrono_literals;
using bytes = std::vector<uint8_t>;

// ---- helpers -------------------------------------------------------------------

struct test_fd {
    // Sole owner of a descriptor, with -1 for none. Moving hands the descriptor over and leaves -1
    // behind, so it is closed once.
    int fd = -1;
    test_fd() = default;
    explicit test_fd(int f) : fd(f) {}
    test_fd(test_fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    test_fd& operator=(test_fd&& other) noexcept {
        // The descriptor held so far is closed first; tests that assign a new connection to
        // remote_ would leak the old one otherwise.
        close_now();
        fd = other.fd;
        other.fd = -1;
        return *this;
    }
    ~test_fd() { close_now(); }
    void close_now() {
        if (fd >= 0) ::close(fd);
        // Forgetting the number keeps the destructor from closing a descriptor that the process
        // has since opened under the same number.
        fd = -1;
    }
};

// A listening socket on 127.0.0.1; port 0 picks a free one.
test_fd listen_on(int port) {
    test_fd s(::socket(AF_INET, SOCK_STREAM, 0));
    int on = 1;
    // Lets a test listen again at once on a port whose earlier connections are still winding down,
    // as the recovery test does with tcp_port_.
    setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't be used in a
    // function that returns one.
    EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(s.fd, 4), 0);
    return s;
}

// After a bind to port 0 the number the kernel picked is known from getsockname() alone; it comes
// in network byte order.
int port_of(const test_fd& s) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// Also true when the far end has closed or failed, since poll() counts those events too; a read()
// then returns at once instead of blocking.
bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

// Accept one connection, waiting at most `timeout_ms`; -1 fd when none.
test_fd accept_one(const test_fd& listener, int timeout_ms = 2000) {
    if (!readable(listener.fd, timeout_ms)) return test_fd{};
    return test_fd(::accept(listener.fd, nullptr, nullptr));
}

// One wait of the main loop: poll() on the bindings' descriptors for at
// most `timeout_ms`, then service what it found.
void poll_and_service(int timeout_ms) {
    std::vector<pollfd> fds;
    tnc_poll_fds(fds);
    int timeout = tnc_timeout_ms();
    // A negative value means the bindings have nothing scheduled, and poll() would take it as
    // "wait forever". With a limit of 20, -1 becomes 20, 500 becomes 20, and 5 stays 5.
    if (timeout < 0 || timeout > timeout_ms) timeout = timeout_ms;
    ::poll(fds.data(), fds.size(), timeout);
    tnc_service_polled(fds);
}

// Run the bindings as the main loop does until `done`, for at most `span`
// of real time.
bool pump(const std::function<bool()>& done, std::chrono::milliseconds span = 2000ms) {
    // The deadline is real time, so a condition that never comes true ends the wait even in tests
    // that move the bindings' clock.
    auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        poll_and_service(20);
    }
    // Asked once more, because the last pass may have met the condition just as the deadline went
    // by.
    return done();
}

// Let the bindings work for a while with nothing to wait for.
void settle() {
    pump([] { return false; }, 100ms);
}

bytes kiss(int kiss_port, const bytes& frame) {
    bytes out;
    kiss_encode(kiss_port, frame.data(), frame.size(), out);
    return out;
}

void write_all(int fd, const bytes& data) {
    // One write() is expected to take everything; a short write fails the test. The ASSERT returns
    // from this helper alone, so the calling test carries on.
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

struct kiss_frame {
    // The port number inside the KISS stream, which is separate from the radio port: radio port 1
    // may be bound to KISS port 15.
    int kiss_port;
    bytes data;
};

// Read KISS frames from the far end of a link until `count` arrived.
std::vector<kiss_frame> read_kiss(int fd, size_t count) {
    std::vector<kiss_frame> frames;
    // Lives across the reads below, so a frame split between two of them is still put together.
    kiss_deframer_t deframer;
    kiss_sink_t sink = [&frames](int port, const uint8_t* data, size_t size) {
        frames.push_back({port, bytes(data, data + size)});
    };
    // Gives up after two seconds of silence, so callers check the number of frames first. More
    // than `count` can come back when one read brings several.
    while (frames.size() < count && readable(fd, 2000)) {
        uint8_t buffer[1024];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // 0 means that the far end closed the link, -1 that reading failed; neither will bring
        // more frames.
        if (got <= 0) break;
        kiss_feed(deframer, buffer, static_cast<size_t>(got), sink);
    }
    return frames;
}

// A UI frame in monitor form, encoded as it goes on the air.
frame_t encoded(const std::string& text, int port, distance_t distance = REMOTE) {
    // Monitor text is parsed into a record and the record is encoded into a frame. `port` counts
    // from 0, while declarations and reports count from 1, so port 1 here is "port 2" there.
    uidata_t record{};
    EXPECT_EQ(monitor_to_uidata(text, port, &record), 1) << text;
    // Set after parsing, so that it holds whatever the parser stored. It matters to replay output,
    // which writes the path of a LOCAL frame differently.
    record.distance = distance;
    frame_t frame{};
    uidata2frame(&record, &frame);
    return frame;
}

bytes frame_bytes(const frame_t& frame) {
    // Just the first `len` bytes count; comparing the whole array would compare unused space too.
    return bytes(frame.frame, frame.frame + frame.len);
}

std::string as_text(const frame_t& frame) {
    uidata_t record{};
    EXPECT_EQ(frame2uidata(&frame, &record), 1);
    return uidata_to_monitor(&record, REMOTE);
}

// Received frames as "port monitor-text", port from 1.
std::vector<std::string> take_frames() {
    std::vector<std::string> texts;
    frame_t frame{};
    // Empties the receive queue in order of arrival. Port 0 in a frame becomes "1" in the text,
    // matching the numbers in declarations.
    while (tnc_next_frame(&frame))
        texts.push_back(std::to_string(frame.port + 1) + " " + as_text(frame));
    return texts;
}

// Frames received over a link until `count` arrived (or two seconds).
std::vector<std::string> receive(size_t count) {
    std::vector<std::string> texts;
    // The condition collects frames as well as testing for them. pump() asks it before the first
    // poll, so frames already queued are found without any wait. When time runs out the shorter
    // list is returned, and the caller's comparison shows what is missing.
    pump([&texts, count] {
        for (std::string& text : take_frames()) texts.push_back(text);
        return texts.size() >= count;
    });
    return texts;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TncTest : public test::KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        tnc_reset();  // no memory ports here
        set_verbose();
        // The process ID and the test's name keep tests that run side by side out of each other's
        // files.
        dir_ = std::filesystem::temp_directory_path() /
               ("korvante_tnc_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        KorvanteTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    std::string file(const std::string& name, const std::string& content) {
        std::filesystem::path path = dir_ / name;
        // The unnamed stream is closed at the end of this statement, so the content is in the file
        // before its path is handed out.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::string path(const std::string& name) { return (dir_ / name).string(); }
    void declare(const std::string& args, int line = 1) {
        // console() in the message is called when the check fails, and then shows why the line was
        // refused. On success the console text is left as it was.
        ASSERT_EQ(tnc_declare(args.c_str(), line), 1) << args << ": " << console();
    }

    std::filesystem::path dir_;
};

// ---- declarations ----------------------------------------------------------------

TEST_F(TncTest, DeclarationsAndTheirReport) {
    // The lines vary on purpose: a trailing CR LF, a kind in capitals and a leading tab are all
    // accepted. Without a KISS port the binding takes 0, so port 2 has to name another one to
    // share the address of port 1.
    declare(" 1 kiss-tcp 127.0.0.1:8001\r\n");
    declare(" 2 KISS-TCP 127.0.0.1:8001 1");
    declare("\t3 kiss-serial /dev/ttyUSB0 9600");
    declare(" 4 replay /tmp/in.txt /tmp/out.txt");
    declare(" 5 replay /tmp/in.txt -");
    declare(" 6 kiss-tcp [::1]:8001 15");
    EXPECT_EQ(tnc_port_count(), 6);
    // Reading the console also empties it, so this call discards earlier text and the comparison
    // below sees the report alone.
    console();
    tnc_report_bindings();
    EXPECT_EQ(console(),
              "Port 1: kiss-tcp 127.0.0.1:8001 KISS port 0\r\n"
              "Port 2: kiss-tcp 127.0.0.1:8001 KISS port 1\r\n"
              "Port 3: kiss-serial /dev/ttyUSB0 9600 baud KISS port 0\r\n"
              "Port 4: replay /tmp/in.txt to /tmp/out.txt\r\n"
              "Port 5: replay /tmp/in.txt to standard output\r\n"
              "Port 6: kiss-tcp [::1]:8001 KISS port 15\r\n");
}

TEST_F(TncTest, MalformedDeclarationsAreReportedAndDropped) {
    struct row {
        const char* args;
        const char* report;
    };
    // The rows rely on ports 1 and 3, which are declared below. Most of them try port 2, which
    // must stay free: if a refused line claimed its port, the next row would be answered with
    // "declared twice".
    const row rows[] = {
        {"", "Missing port number on tnc: at line 7\r\n"},
        {" 9 replay x", "Port number (9) out of range 1..8 on tnc: at line 7\r\n"},
        {" 0 replay x", "Port number (0) out of range 1..8 on tnc: at line 7\r\n"},
        {" one replay x", "Port number (one) out of range 1..8 on tnc: at line 7\r\n"},
        {" 1 replay x", "Port 1 declared twice on tnc: at line 7\r\n"},
        {" 2", "Missing binding on tnc: at line 7\r\n"},
        {" 2 agwpe localhost:8000", "Unknown tnc binding (agwpe) on tnc: at line 7\r\n"},
        {" 2 kiss-tcp", "Missing host:port on tnc: at line 7\r\n"},
        {" 2 kiss-tcp localhost", "Wrong host:port (localhost) on tnc: at line 7\r\n"},
        {" 2 kiss-tcp :8001", "Wrong host:port (:8001) on tnc: at line 7\r\n"},
        {" 2 kiss-tcp localhost:0", "Wrong host:port (localhost:0) on tnc: at line 7\r\n"},
        {" 2 kiss-tcp localhost:65536", "Wrong host:port (localhost:65536) on tnc: at line 7\r\n"},
        {" 2 kiss-tcp localhost:80a", "Wrong host:port (localhost:80a) on tnc: at line 7\r\n"},
        {" 2 kiss-tcp 127.0.0.1:8001 16",
         "Wrong KISS port (16), must be 0..15, on tnc: at line 7\r\n"},
        {" 2 kiss-tcp 127.0.0.1:8001",
         "KISS port 0 of 127.0.0.1:8001 already used by port 1 on tnc: at line 7\r\n"},
        {" 2 kiss-tcp 127.0.0.1:8001 1 extra", "Too many arguments (extra) on tnc: at line 7\r\n"},
        {" 2 kiss-serial", "Missing device on tnc: at line 7\r\n"},
        {" 2 kiss-serial /dev/ttyS1", "Missing baud rate on tnc: at line 7\r\n"},
        {" 2 kiss-serial /dev/ttyS1 9601", "Unsupported baud rate (9601) on tnc: at line 7\r\n"},
        {" 2 kiss-serial /dev/ttyS0 19200 1",
         "Baud rate 19200 of /dev/ttyS0 differs from port 3 on tnc: at line 7\r\n"},
        {" 2 kiss-serial /dev/ttyS0 9600",
         "KISS port 0 of /dev/ttyS0 already used by port 3 on tnc: at line 7\r\n"},
        {" 2 replay", "Missing input file on tnc: at line 7\r\n"},
        {" 2 replay a b c", "Too many arguments (c) on tnc: at line 7\r\n"},
    };
    declare(" 1 kiss-tcp 127.0.0.1:8001");
    declare(" 3 kiss-serial /dev/ttyS0 9600");
    console();
    for (const row& r : rows) {
        // The 7 is handed in as the line number and comes back in each report.
        EXPECT_EQ(tnc_declare(r.args, 7), 0) << r.args;
        EXPECT_EQ(console(), r.report) << r.args;
    }
    // Still the two good declarations: a refused line leaves no port behind.
    EXPECT_EQ(tnc_port_count(), 2);
    // The same link on another KISS port, and another device, are fine.
    declare(" 2 kiss-tcp 127.0.0.1:8001 1");
    declare(" 4 kiss-serial /dev/ttyS1 19200");
}

TEST_F(TncTest, FirstPassReadsOnlyTncLines) {
    std::string config = file("korvante.ini",
                              "; radio ports\n"
                              "digi_call: N0DIG\n"
                              "tnc: 1 replay in.txt\n"
                              "TNC: 2 replay in.txt\n"
                              " tnc: 3 replay in.txt\n"
                              "tncx: 3 replay in.txt\n"
                              "tnc: 9 replay in.txt\r\n");
    EXPECT_EQ(tnc_read_declarations(config.c_str()), 1);
    EXPECT_EQ(tnc_port_count(), 2);
    EXPECT_EQ(console(), "") << "reports wait for the reading of the whole file";
    // Reports are asked for by line number, so that the later reading of the file can issue each
    // one when it reaches that line.
    tnc_report_declaration(4);
    EXPECT_EQ(console(), "") << "an accepted line has nothing to report";
    tnc_report_declaration(7);
    EXPECT_EQ(console(), "Port number (9) out of range 1..8 on tnc: at line 7\r\n");
    // Reporting uses a message up: neither asking again for the line nor asking for all that
    // remain repeats it.
    tnc_report_declaration(7);
    tnc_report_declarations();
    EXPECT_EQ(console(), "") << "said once";
}

TEST_F(TncTest, FirstPassCountsLinesAsTheReaderDoes) {
    // The reader cuts lines at 255 characters, and takes 255 characters and
    // their CR LF as one line.
    const std::string full(253, 'x');
    std::string config = file("korvante.ini", "; " + std::string(300, 'x') +
                                                  "\ntnc: 0 replay in.txt\n"
                                                  "; " +
                                                  full + "\r\ntnc: 1\n");
    EXPECT_EQ(tnc_read_declarations(config.c_str()), 1);
    EXPECT_EQ(console(), "");
    tnc_report_declarations();
    EXPECT_EQ(console(),
              "Port number (0) out of range 1..8 on tnc: at line 3\r\n"
              "Missing binding on tnc: at line 5\r\n");
}

TEST_F(TncTest, FirstPassWithoutAReadableFile) {
    std::string missing = path("missing.ini");
    std::string folder = path("folder.ini");
    // A folder can be opened for reading on Linux, and it is the read that fails, so this row
    // covers an error that comes after opening.
    std::filesystem::create_directory(folder);
    struct row {
        std::string name;
        std::string error;
    } const rows[] = {
        {missing, missing + ": No such file or directory\n"},
        {folder, folder + ": Is a directory\n"},
    };
    for (const row& r : rows) {
        // These failures go to standard error with the system's own wording, not to the console
        // that takes the reports on single lines.
        testing::internal::CaptureStderr();
        EXPECT_EQ(tnc_read_declarations(r.name.c_str()), 0) << r.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.error);
    }
}

// ---- opening ---------------------------------------------------------------------

TEST_F(TncTest, EveryPortMustOpen) {
    // Binding and closing again yields a port number on which nobody listens, so connecting to it
    // is refused at once.
    test_fd closed = listen_on(0);
    int refused_port = port_of(closed);
    closed.close_now();
    struct row {
        const char* legend;
        std::vector<std::string> declarations;
        std::string error;
    };
    const std::string input = file("in.txt", "");
    // One bad port fails the whole opening, even where port 1 is fine. In the gap row two ports
    // are declared, 1 and 3, so the numbers should run from 1 to 2 and port 2 is named as the
    // missing one.
    const row rows[] = {
        {"nothing declared", {}, "tnc: no radio port declared (add a \"tnc:\" line)\n"},
        {"a gap",
         {" 1 replay " + input, " 3 replay " + input},
         "tnc: port 2 is not declared: ports are numbered 1 to 2 without gaps\n"},
        {"connection refused",
         {" 1 replay " + input, " 2 kiss-tcp 127.0.0.1:" + std::to_string(refused_port)},
         "tnc: port 2: cannot connect to 127.0.0.1:" + std::to_string(refused_port) +
             ": Connection refused\n"},
        {"unknown host", {" 1 kiss-tcp no.such.host.invalid:8001"}, ""},
        {"no replay file",
         {" 1 replay " + path("none.txt")},
         "tnc: port 1: cannot open replay file " + path("none.txt") +
             ": No such file or directory\n"},
        {"no output folder",
         {" 1 replay " + input + " " + path("none/out.txt")},
         "tnc: port 1: cannot open output file " + path("none/out.txt") +
             ": No such file or directory\n"},
        {"no serial device",
         {" 1 kiss-serial " + path("ttyNONE") + " 9600"},
         "tnc: port 1: cannot open " + path("ttyNONE") + ": No such file or directory\n"},
        {"not a terminal",
         {" 1 kiss-serial " + input + " 9600"},
         "tnc: port 1: cannot set up " + input + ": Inappropriate ioctl for device\n"},
    };
    for (const row& r : rows) {
        // Declarations add up, so without this a row that declares port 1 again would be refused
        // as a duplicate.
        tnc_reset();
        for (const std::string& d : r.declarations) declare(d);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tnc_open_all(), 0) << r.legend;
        std::string error = testing::internal::GetCapturedStderr();
        // An empty `error` marks the unknown host. The resolver's wording differs between systems,
        // so just the part before it is compared.
        if (r.error.empty())
            EXPECT_EQ(error.rfind("tnc: port 1: cannot resolve no.such.host.invalid: ", 0), 0u)
                << error;
        else
            EXPECT_EQ(error, r.error) << r.legend;
    }
}

TEST_F(TncTest, AConnectionStillPendingAtStartUpIsNoOpenPort) {
    // A listener whose queue is full answers no new connection: it stays pending.
    test_fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // On Linux a backlog of 0 still leaves room for one finished connection. The filler takes that
    // place and is not accepted, so the binding's attempt gets no answer.
    ASSERT_EQ(::listen(listener.fd, 0), 0);
    int port = port_of(listener);
    // The address was bound with port 0; now that the kernel has picked a number, the same
    // structure serves as the target for the filler.
    a.sin_port = htons(static_cast<uint16_t>(port));
    test_fd filler(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(::connect(filler.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    declare(" 1 kiss-tcp 127.0.0.1:" + std::to_string(port));
    testing::internal::CaptureStderr();
    // The opening must give up by itself and count the pending connection as a failure, or
    // start-up would hang here.
    EXPECT_EQ(tnc_open_all(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tnc: port 1: cannot connect to 127.0.0.1:" + std::to_string(port) +
                  ": Connection timed out\n");
}

// ---- kiss-tcp ----------------------------------------------------------------------

class KissTcpTest : public TncTest {
   protected:
    void SetUp() override {
        TncTest::SetUp();
        // The listener has to exist before any declaration is made, because its port number goes
        // into the peer name.
        listener_ = listen_on(0);
        tcp_port_ = port_of(listener_);
        peer_name_ = "127.0.0.1:" + std::to_string(tcp_port_);
    }
    void open(const std::vector<std::string>& declarations) {
        for (const std::string& d : declarations) declare(d);
        // Opening succeeds although nobody has called accept() yet: the kernel completes the
        // connection into the listener's queue, from which accept_one() takes it afterwards.
        ASSERT_EQ(tnc_open_all(), 1);
        tnc_start();
        remote_ = accept_one(listener_);
        ASSERT_GE(remote_.fd, 0);
    }
    // The binding's own end of the link, found through the descriptors it wants polled. It is -1
    // unless there is exactly one.
    int client_fd() {
        std::vector<pollfd> fds;
        tnc_poll_fds(fds);
        return fds.size() == 1 ? fds[0].fd : -1;
    }
    // Looks at the console text without emptying it, unlike console(). pump() can therefore ask
    // repeatedly, and the full text is still there for an exact comparison.
    bool console_has(const std::string& text) {
        return console_text_.find(text) != std::string::npos;
    }

    test_fd listener_;
    // The far end of the link, where the test plays the TNC: writing to it is hearing a frame,
    // reading from it shows what was transmitted.
    test_fd remote_;
    // Kept apart from the listener so that a test can close the listener and later open it again
    // on the port the declaration names.
    int tcp_port_ = 0;
    std::string peer_name_;
};

TEST_F(KissTcpTest, FramesBothWays) {
    open({" 1 kiss-tcp " + peer_name_});
    int on = 0;
    socklen_t size = sizeof on;
    // Without TCP_NODELAY the kernel may hold a small frame back until earlier data is
    // acknowledged.
    ASSERT_EQ(getsockopt(client_fd(), IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
    EXPECT_NE(on, 0);
    // Keep-alive probes let the kernel notice a peer that vanished without closing the connection.
    ASSERT_EQ(getsockopt(client_fd(), SOL_SOCKET, SO_KEEPALIVE, &on, &size), 0);
    EXPECT_NE(on, 0);

    frame_t heard = encoded("N0CALL>APRS,WIDE1-1:!5230.50N/00455.00E>", 0);
    bytes stream = kiss(0, frame_bytes(heard));
    // Split in the middle: the frame arrives in two reads.
    write_all(remote_.fd, bytes(stream.begin(), stream.begin() + 9));
    settle();
    // Nine bytes end inside the frame. They must be neither delivered nor thrown away, since the
    // second write brings just the rest.
    EXPECT_FALSE(tnc_frame_waiting());
    write_all(remote_.fd, bytes(stream.begin() + 9, stream.end()));
    EXPECT_EQ(receive(1), std::vector<std::string>{"1 N0CALL>APRS,WIDE1-1:!5230.50N/00455.00E>"});

    frame_t sent = encoded("N0DIG>APKORV,WIDE2-2:hello", 0);
    tnc_send(&sent);
    auto frames = read_kiss(remote_.fd, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kiss_port, 0);
    EXPECT_EQ(frames[0].data, frame_bytes(sent));
}

TEST_F(KissTcpTest, LossAndRecoveryAreReportedOnce) {
    open({" 1 kiss-tcp " + peer_name_});
    const std::string lost =
        "TNC port 1 (" + peer_name_ + "): connection lost, retrying every 5 s\r\n";
    const std::string restored = "TNC port 1 (" + peer_name_ + "): connection restored\r\n";
    console();

    remote_.close_now();
    // The closed far end is noticed when the link is read, so the loop has to run before the
    // report appears.
    ASSERT_TRUE(pump([this] { return console_has("lost"); }));
    frame_t dropped = encoded("N0DIG>APKORV:while down", 0);
    // Sent while the link is down: the frame is dropped without a message, and repeated servicing
    // doesn't repeat the loss either.
    tnc_send(&dropped);
    for (int i = 0; i < 5; ++i) tnc_service();
    EXPECT_EQ(console(), lost);
    int wait = tnc_timeout_ms();
    // The wait is what remains of the 5 s retry interval. The test has used a little real time
    // since the loss, so up to a second of slack is allowed below 5000.
    EXPECT_GT(wait, 4000);
    EXPECT_LE(wait, TNC_RETRY_SECONDS * 1000);

    // Moves the bindings' clock past the retry time instead of sleeping for five seconds.
    tnc_advance_clock(std::chrono::seconds(TNC_RETRY_SECONDS));
    ASSERT_TRUE(pump([this] { return console_has("restored"); }));
    EXPECT_EQ(console(), restored);
    // The binding has connected already; this picks the new connection out of the listener's queue
    // and replaces the closed one.
    remote_ = accept_one(listener_);
    ASSERT_GE(remote_.fd, 0);
    frame_t after = encoded("N0DIG>APKORV:after", 0);
    tnc_send(&after);
    auto frames = read_kiss(remote_.fd, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, frame_bytes(after));  // the frame sent while down is gone

    // Down again, and the far end is not listening: failed retries are silent.
    listener_.close_now();
    remote_.close_now();
    ASSERT_TRUE(pump([this] { return console_has("lost"); }));
    EXPECT_EQ(console(), lost);
    tnc_advance_clock(std::chrono::seconds(TNC_RETRY_SECONDS));
    settle();
    EXPECT_EQ(console(), "");
    // A failed retry has to schedule the next one; with -1 here the link would stay down for good.
    EXPECT_GT(tnc_timeout_ms(), 0);

    // The same port number as before, because the binding keeps trying the address it was declared
    // with.
    listener_ = listen_on(tcp_port_);
    tnc_advance_clock(std::chrono::seconds(TNC_RETRY_SECONDS));
    ASSERT_TRUE(pump([this] { return console_has("restored"); }));
    EXPECT_EQ(console(), restored);
    remote_ = accept_one(listener_);
    ASSERT_GE(remote_.fd, 0);
    // The new connection must also receive, which shows that it is being polled and deframed
    // again.
    write_all(remote_.fd, kiss(0, frame_bytes(encoded("N0CALL>APRS:back", 0))));
    EXPECT_EQ(receive(1), std::vector<std::string>{"1 N0CALL>APRS:back"});
}

// Retries count on the monotonic clock: setting the wall clock back to 1970
// or forward by hours neither hurries the next attempt nor holds it up.
TEST_F(KissTcpTest, WallClockStepsLeaveTheRetryAlone) {
    open({" 1 kiss-tcp " + peer_name_});
    console();
    remote_.close_now();
    ASSERT_TRUE(pump([this] { return console_has("lost"); }));
    console();
    for (long step : {-1797760800L, 5 * 3600L}) {
        step_fake_wall_time(step);
        settle();
        EXPECT_EQ(console(), "") << "no attempt yet after a step of " << step << " s";
        // Each settle() spends about 100 ms of real time, so after two rounds the wait is still
        // well above 3000. A wait tied to the wall clock would have run out or grown far beyond
        // 5000.
        EXPECT_GT(tnc_timeout_ms(), 3000) << step;
        EXPECT_LE(tnc_timeout_ms(), TNC_RETRY_SECONDS * 1000) << step;
    }
    tnc_advance_clock(std::chrono::seconds(TNC_RETRY_SECONDS));
    ASSERT_TRUE(pump([this] { return console_has("restored"); }));
    remote_ = accept_one(listener_);
    EXPECT_GE(remote_.fd, 0);
}

// A burst larger than the read-ahead queue is read in turns, never dropped:
// whether every pass reads, or (as the main loop does) the links are read
// only when poll() finds them readable and poll() is asked only when the
// queue is empty or every so many passes.
TEST_F(KissTcpTest, BurstBeyondTheQueueWaitsInTheLink) {
    struct reader {
        const char* legend;
        // Runs before each attempt to take a frame and decides how the link is read; the rest of
        // the loop is the same for both readers.
        std::function<void(size_t pass)> before_pass;
    };
    const reader readers[] = {
        {"every pass reads", [](size_t) { tnc_service(); }},
        {"read what poll() found readable",
         [](size_t pass) {
             // Polls on pass 0, 32, 64 and so on, and on any pass that finds the queue empty. The
             // timeout of 0 keeps a pass from waiting.
             if (!tnc_frame_waiting() || pass % 32 == 0) poll_and_service(0);
         }},
    };
    // Fifty more than the queue holds, so the frames can't all be read ahead at once and some have
    // to wait in the link.
    const size_t burst = TNC_QUEUE_LIMIT + 50;
    bytes stream;
    for (size_t i = 0; i < burst; ++i) {
        bytes frame = kiss(0, frame_bytes(encoded("A>APRS:" + std::to_string(i), 0)));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    open({" 1 kiss-tcp " + peer_name_});
    for (const reader& r : readers) {
        // The whole burst is written before anything is read, so it must fit into the kernel's
        // buffers. The second reader gets the same burst over the same connection.
        write_all(remote_.fd, stream);
        // One frame per pass, as the main loop takes them.
        size_t taken = 0;
        frame_t frame{};
        auto deadline = std::chrono::steady_clock::now() + 10s;
        for (size_t pass = 0; taken < burst && std::chrono::steady_clock::now() < deadline;
             ++pass) {
            r.before_pass(pass);
            // A pass may find no frame because the bytes are still on their way; the loop then
            // tries again until the deadline.
            if (!tnc_next_frame(&frame)) continue;
            // The number in the text is the position in the burst, so a lost, repeated or
            // reordered frame shows at the first wrong one.
            ASSERT_EQ(as_text(frame), "A>APRS:" + std::to_string(taken)) << r.legend;
            ++taken;
        }
        EXPECT_EQ(taken, burst) << r.legend;
    }
    EXPECT_EQ(tnc_dropped_frames(), 0);
}

// A link poll() found nothing on is not read, even when data waits there:
// the loop reads only what poll() reported.
TEST_F(KissTcpTest, ALinkIsReadWhenPollFindsItReadable) {
    open({" 1 kiss-tcp " + peer_name_});
    write_all(remote_.fd, kiss(0, frame_bytes(encoded("N0CALL>APRS:waiting", 0))));
    // Makes sure that the data has arrived; otherwise the empty queue below would prove nothing.
    ASSERT_TRUE(readable(client_fd(), 2000));

    std::vector<pollfd> fds;
    tnc_poll_fds(fds);
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_TRUE(fds[0].events & POLLIN);
    tnc_service_polled(fds);  // revents 0: poll() was not asked or found nothing
    tnc_service_polled({});   // the link's descriptor not among them
    EXPECT_FALSE(tnc_frame_waiting());

    // The same descriptors as before, but now poll() fills in revents, and that alone makes the
    // binding read.
    ASSERT_EQ(::poll(fds.data(), fds.size(), 2000), 1);
    tnc_service_polled(fds);
    EXPECT_EQ(take_frames(), std::vector<std::string>{"1 N0CALL>APRS:waiting"});
}

// Copies sent while received frames wait are written together, and none
// is left behind when the last frame of the burst sends nothing.
TEST_F(KissTcpTest, CopiesGatheredInABurstAllGoOut) {
    open({" 1 kiss-tcp " + peer_name_});
    bytes stream;
    for (int i = 0; i < 3; ++i) {
        bytes frame = kiss(0, frame_bytes(encoded("A>APRS:" + std::to_string(i), 0)));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    write_all(remote_.fd, stream);
    // The three frames went out in one write; this waits until they have been read into the queue.
    ASSERT_TRUE(pump([] { return tnc_frame_waiting(); }));
    frame_t frame{};
    std::vector<frame_t> copies;
    for (int i = 0; i < 2; ++i) {  // the third is a duplicate: no copy
        // After the first frame is taken two are waiting, after the second one is, so both copies
        // are sent with the queue not empty and are held back.
        ASSERT_TRUE(tnc_next_frame(&frame));
        copies.push_back(encoded("N0DIG>APRS:copy " + std::to_string(i), 0));
        tnc_send(&copies.back());
    }
    ASSERT_TRUE(tnc_next_frame(&frame)) << "the burst came in one read";
    // The queue is empty by now, but taking a frame doesn't write the held copies. The next wait
    // of the main loop does, through poll_and_service() below.
    EXPECT_FALSE(readable(remote_.fd, 50)) << "gathered while frames were waiting";

    poll_and_service(100);
    auto frames = read_kiss(remote_.fd, 2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].data, frame_bytes(copies[0]));
    EXPECT_EQ(frames[1].data, frame_bytes(copies[1]));

    // A frame heard alone goes out at once.
    frame_t alone = encoded("N0DIG>APRS:alone", 0);
    tnc_send(&alone);
    // No waiting and no servicing: with an empty queue tnc_send() itself must have written the
    // frame.
    EXPECT_TRUE(readable(remote_.fd, 0));
}

// Frames the kernel cannot take at once wait in the binding and go out,
// in order, when poll() finds the link writable again.
TEST_F(KissTcpTest, FramesThatWaitGoOutWhenTheLinkIsWritable) {
    open({" 1 kiss-tcp " + peer_name_});
    int small = 4096;
    // Small buffers at both ends make the kernel refuse data early, so that most of the 300 frames
    // have to wait in the binding.
    ASSERT_EQ(setsockopt(client_fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(setsockopt(remote_.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    const std::string info(150, 'x');
    const size_t count = 300;  // about 50 kB: beyond the kernel's buffers, within TNC_TX_LIMIT
    for (size_t i = 0; i < count; ++i) {
        frame_t frame = encoded("N0DIG>APKORV:" + std::to_string(i) + info, 0);
        tnc_send(&frame);
    }
    std::vector<pollfd> fds;
    tnc_poll_fds(fds);
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_TRUE(fds[0].events & POLLOUT) << "frames are waiting in the binding";

    std::vector<kiss_frame> frames;
    kiss_deframer_t deframer;
    kiss_sink_t sink = [&frames](int port, const uint8_t* data, size_t size) {
        frames.push_back({port, bytes(data, data + size)});
    };
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (frames.size() < count && std::chrono::steady_clock::now() < deadline) {
        // One thread plays both ends. Reading here frees space in the kernel, and the servicing
        // below uses it to send more, so neither side may block.
        if (readable(remote_.fd, 10)) {
            uint8_t buffer[4096];
            ssize_t got = ::read(remote_.fd, buffer, sizeof buffer);
            ASSERT_GT(got, 0);
            kiss_feed(deframer, buffer, static_cast<size_t>(got), sink);
        }
        poll_and_service(0);
    }
    ASSERT_EQ(frames.size(), count);
    // Each frame carries its number, so comparing by position checks the order as well as the
    // content.
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(frames[i].data,
                  frame_bytes(encoded("N0DIG>APKORV:" + std::to_string(i) + info, 0)))
            << i;
}

TEST_F(KissTcpTest, TwoRadioPortsShareOneConnection) {
    open({" 1 kiss-tcp " + peer_name_, " 2 kiss-tcp " + peer_name_ + " 1"});
    // open() has accepted the first connection already, so a second one would make the listener
    // readable.
    EXPECT_FALSE(readable(listener_.fd, 100)) << "a second connection was opened";

    // The KISS ports in the stream are 1, 5 and 0, in that order. No radio port is bound to 5, so
    // its frame is skipped without disturbing the one after it.
    bytes stream = kiss(1, frame_bytes(encoded("B>APRS:on kiss port 1", 0)));
    bytes more = kiss(0, frame_bytes(encoded("A>APRS:on kiss port 0", 0)));
    bytes unknown = kiss(5, frame_bytes(encoded("C>APRS:on kiss port 5", 0)));
    stream.insert(stream.end(), unknown.begin(), unknown.end());
    stream.insert(stream.end(), more.begin(), more.end());
    write_all(remote_.fd, stream);
    // The KISS port decides the radio port: 1 leads to radio port 2 and 0 to radio port 1. The 0
    // given to encoded() plays no part, as it isn't in the frame's bytes.
    EXPECT_EQ(receive(2),
              (std::vector<std::string>{"2 B>APRS:on kiss port 1", "1 A>APRS:on kiss port 0"}));

    frame_t to_second = encoded("N0DIG>APKORV:to port 2", 1);
    frame_t to_first = encoded("N0DIG>APKORV:to port 1", 0);
    tnc_send(&to_second);
    tnc_send(&to_first);
    auto frames = read_kiss(remote_.fd, 2);
    ASSERT_EQ(frames.size(), 2u);
    // On the way out the frame's radio port picks the KISS port, so port index 1 goes out on KISS
    // port 1.
    EXPECT_EQ(frames[0].kiss_port, 1);
    EXPECT_EQ(frames[0].data, frame_bytes(to_second));
    EXPECT_EQ(frames[1].kiss_port, 0);
    EXPECT_EQ(frames[1].data, frame_bytes(to_first));

    console();
    remote_.close_now();
    ASSERT_TRUE(pump([this] { return console_has("lost"); }));
    // The loss belongs to the link, so it is reported once with both radio ports named.
    EXPECT_EQ(console(),
              "TNC ports 1,2 (" + peer_name_ + "): connection lost, retrying every 5 s\r\n");
}

TEST_F(KissTcpTest, MalformedKissIsCountedAndTheNextFrameArrives) {
    open({" 1 kiss-tcp " + peer_name_});
    // In KISS the escape byte 0xDB must be followed by 0xDC or 0xDD. The 0x41 after it spoils the
    // frame, which is dropped and counted; the closing 0xC0 lets the deframer start afresh.
    bytes stream = {0xC0, 0x00, 0x41, 0xDB, 0x41, 0xC0};  // bad escape
    bytes good = kiss(0, frame_bytes(encoded("N0CALL>APRS:fine", 0)));
    stream.insert(stream.end(), good.begin(), good.end());
    write_all(remote_.fd, stream);
    EXPECT_EQ(receive(1), std::vector<std::string>{"1 N0CALL>APRS:fine"});
    EXPECT_EQ(tnc_dropped_frames(), 1);
}

// ---- kiss-serial ----------------------------------------------------------------------

TEST_F(TncTest, KissSerialOverAPseudoTerminal) {
    // The master side plays the TNC, and the binding opens the other side as its serial device.
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
    test_fd master(::posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_GE(master.fd, 0);
    ASSERT_EQ(grantpt(master.fd), 0);
    // Until the terminal is unlocked, opening its other side fails.
    ASSERT_EQ(unlockpt(master.fd), 0);
    // Copied into a string at once, as ptsname() returns a buffer that a later call may overwrite.
    std::string device = ptsname(master.fd);
    declare(" 1 kiss-serial " + device + " 9600 2");
    ASSERT_EQ(tnc_open_all(), 1);

    write_all(master.fd, kiss(2, frame_bytes(encoded("N0CALL>APRS:over serial", 0))));
    EXPECT_EQ(receive(1), std::vector<std::string>{"1 N0CALL>APRS:over serial"});

    // 0xC0 and 0xDB are the bytes KISS has to escape inside a frame. Getting them back unchanged
    // shows that they were escaped, and that the terminal passes all bytes through.
    frame_t sent = encoded("N0DIG>APKORV:<0xC0><0xDB>", 0);
    tnc_send(&sent);
    auto frames = read_kiss(master.fd, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kiss_port, 2);
    EXPECT_EQ(frames[0].data, frame_bytes(sent));

    console();
    // Closing the master hangs up the other side, which the binding reports as a lost device
    // rather than a lost connection.
    master.close_now();
    ASSERT_TRUE(pump([this] { return console_text_.find("lost") != std::string::npos; }));
    EXPECT_EQ(console(), "TNC port 1 (" + device + "): device lost, retrying every 5 s\r\n");
    EXPECT_GT(tnc_timeout_ms(), 4000);
}

// ---- replay ------------------------------------------------------------------------------

TEST_F(TncTest, ReplayTimingAndMalformedLines) {
    std::string input = file("in.txt",
                             "# heard on 144.800, two frames malformed on purpose\n"
                             "N0CALL>APRS:first\n"
                             "\n"
                             "+1.5 N0CALL>APRS,WIDE1-1:second\n"
                             "garbage line\n"
                             "+x N0CALL>APRS:bad delay\n"
                             "+0.5 N0CALL>APRS:third\n"
                             "+-1 N0CALL>APRS:negative delay\n"
                             "N0CALL>APRS:fourth\r\n");
    // Port 2 is declared before port 1; the order of the lines doesn't matter as long as the
    // numbers have no gap.
    declare(" 2 replay " + input + " " + path("out.txt"));
    declare(" 1 replay " + file("empty.txt", ""));
    ASSERT_EQ(tnc_open_all(), 1);
    // The file is checked as a whole when it is opened, so the malformed lines are reported before
    // any frame is delivered. They don't make the opening fail.
    EXPECT_EQ(console(), "Malformed line in replay file " + input +
                             " (expected SRC>DST[,PATH]:info) at line 5\r\n" +
                             "Malformed line in replay file " + input +
                             " (bad delay, expected +seconds and a space) at line 6\r\n" +
                             "Malformed line in replay file " + input +
                             " (bad delay, expected +seconds and a space) at line 8\r\n");

    tnc_service();
    EXPECT_FALSE(tnc_frame_waiting()) << "delivered before the main loop started";
    // The schedule starts with tnc_start(). Before that no frame is due, so there is no time to
    // wait for.
    EXPECT_EQ(tnc_timeout_ms(), -1);

    tnc_start();
    tnc_service();
    EXPECT_EQ(take_frames(), std::vector<std::string>{"2 N0CALL>APRS:first"});
    int wait = tnc_timeout_ms();
    // What remains of the 1.5 s until "second", less the little real time that has passed.
    EXPECT_GT(wait, 1400);
    EXPECT_LE(wait, 1500);

    // One millisecond short of the delay nothing may come; the next millisecond brings the frame.
    tnc_advance_clock(1499ms);
    tnc_service();
    EXPECT_FALSE(tnc_frame_waiting());
    tnc_advance_clock(1ms);
    tnc_service();
    EXPECT_EQ(take_frames(), std::vector<std::string>{"2 N0CALL>APRS,WIDE1-1:second"});

    tnc_advance_clock(500ms);
    tnc_service();
    EXPECT_EQ(take_frames(),
              (std::vector<std::string>{"2 N0CALL>APRS:third", "2 N0CALL>APRS:fourth"}));
    // The replay has run out and schedules nothing more.
    EXPECT_EQ(tnc_timeout_ms(), -1);
}

TEST_F(TncTest, ReplayOutputShowsFramesAsTheyGoOnTheAir) {
    std::string output = file("out.txt", "N0DIG>APKORV:from an earlier run\n");
    declare(" 1 replay " + file("in.txt", "") + " " + output);
    ASSERT_EQ(tnc_open_all(), 1);
    // The two paths end alike, but the distance decides what is written: the LOCAL frame loses the
    // WIDE2-1 after N0DIG*, the REMOTE one keeps it. The byte 0x0D is written as <0x0D>, so a
    // frame stays on one line.
    frame_t local = encoded("N0DIG>APKORV,N0DIG*,WIDE2-1:local <0x0D>", 0, LOCAL);
    frame_t remote = encoded("N0CALL>APRS,N0DIG*,WIDE2-1:remote", 0, REMOTE);
    tnc_send(&local);
    // Read while the port is still open, so a frame has to be in the file when tnc_send() returns.
    // The line from the earlier run shows that output is appended.
    EXPECT_EQ(read_file(output),
              "N0DIG>APKORV:from an earlier run\n"
              "N0DIG>APKORV,N0DIG*:local <0x0D>\n");
    tnc_send(&remote);
    EXPECT_EQ(read_file(output),
              "N0DIG>APKORV:from an earlier run\n"
              "N0DIG>APKORV,N0DIG*:local <0x0D>\n"
              "N0CALL>APRS,N0DIG*,WIDE2-1:remote\n");
}

TEST_F(TncTest, ReplayOutputToStandardOutput) {
    declare(" 1 replay " + file("in.txt", "") + " -");
    // Without an output argument the port writes to standard output, just as port 1 does with "-".
    declare(" 2 replay " + file("in.txt", ""));
    ASSERT_EQ(tnc_open_all(), 1);
    frame_t first = encoded("N0DIG>APKORV:one", 0);
    frame_t second = encoded("N0DIG>APKORV:two", 1);
    console();
    tnc_send(&first);
    tnc_send(&second);
    // On the console, whose lines end in CR LF (the terminal is raw).
    EXPECT_EQ(console(), "N0DIG>APKORV:one\r\nN0DIG>APKORV:two\r\n");
}

// ---- memory ports ------------------------------------------------------------------------

TEST_F(TncTest, MemoryPortsKeepWhatIsSentAndQueueWhatIsInjected) {
    // Takes the place of declarations: two ports that need no device, file or connection, so
    // opening them succeeds.
    tnc_use_memory_ports(2);
    EXPECT_EQ(tnc_port_count(), 2);
    ASSERT_EQ(tnc_open_all(), 1);
    // Goes straight into the receive queue, with no servicing in between. Index 1 comes out as
    // port "2".
    tnc_inject(encoded("A>APRS:in", 1));
    EXPECT_EQ(take_frames(), std::vector<std::string>{"2 A>APRS:in"});
    frame_t out = encoded("N0DIG>APKORV:out", 1);
    // Index 5 doesn't exist with two ports; the frame is dropped, which is why one sent frame is
    // expected below and not two.
    frame_t nowhere = encoded("N0DIG>APKORV:out", 5);
    tnc_send(&out);
    tnc_send(&nowhere);
    ASSERT_EQ(tnc_memory_sent().size(), 1u);
    EXPECT_EQ(tnc_memory_sent()[0].port, 1);
}

}  // namespace
}  // namespace korvante

/*
 * Checks what the station tells its service manager, and when. Each fixture test binds a Unix
 * datagram socket, names it in NOTIFY_SOCKET, calls the service functions and reads the datagrams
 * back one at a time, an empty string standing for silence. Keep-alives run on a fake clock that
 * the tests move by hand, so no test sleeps. The service code keeps state between calls, which is
 * why service_reset() runs before and after a test. A watchdog time goes into the environment
 * before service_ready() is called.
 */
#include "platform/service.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace korvante {
namespace {

// A datagram socket standing in for the service manager: NOTIFY_SOCKET
// points at it, and what the station says is read back from it.
class ServiceTest : public test::KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        // Skipping leaves SetUp() here, but TearDown() still runs; the -1 in fd_ and the empty
        // path_ tell it that there is nothing to close or unlink.
        if (!service_built_in()) GTEST_SKIP() << "built without the service manager's library";
        service_reset();
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/notify-" + std::to_string(getpid());
        // bind() fails when the path exists, and a run that ended early may have left a socket
        // file under a reused process ID.
        unlink(path_.c_str());
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less, because copy() adds no terminator: the zeroed address must keep at least
        // one zero byte after the path.
        ASSERT_LT(path_.size(), sizeof address.sun_path);
        path_.copy(address.sun_path, path_.size());
        ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        setenv("NOTIFY_SOCKET", path_.c_str(), 1);
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
    }
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
        if (fd_ >= 0) close(fd_);
        if (!path_.empty()) unlink(path_.c_str());
        service_reset();
        KorvanteTest::TearDown();
    }

    // The next notification, or "" when none is waiting.
    std::string received() {
        char buffer[512];
        // No waiting is needed, since a local datagram is queued here by the time its sender's
        // call returns. With nothing queued recv() gives -1, which becomes "".
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    void watchdog_usec(const char* usec) { setenv("WATCHDOG_USEC", usec, 1); }

    int fd_ = -1;
    std::string path_;
};

TEST_F(ServiceTest, ReadyStatusAndStoppingReachTheManager) {
    EXPECT_EQ(service_ready("Running: 2 radio ports"), 1);
    EXPECT_EQ(received(), "READY=1\nSTATUS=Running: 2 radio ports");
    EXPECT_EQ(service_status("TNC 1 lost"), 1);
    EXPECT_EQ(received(), "STATUS=TNC 1 lost");
    // A status of two lines would read as a second assignment.
    service_status("one\ntwo\r");
    EXPECT_EQ(received(), "STATUS=one two ");
    service_stopping("Stopping");
    EXPECT_EQ(received(), "STOPPING=1\nSTATUS=Stopping");
    // Nothing is left over, so each call above sent exactly one datagram.
    EXPECT_EQ(received(), "");
    EXPECT_EQ(console(), "");
}

TEST(ServiceTextTest, RunningStatus) {
    EXPECT_EQ(service_running_text(1, ""), "Running, 1 radio port");
    EXPECT_EQ(service_running_text(3, ""), "Running, 3 radio ports");
    EXPECT_EQ(service_running_text(2, "TNC port 2 (/dev/ttyUSB0): device lost"),
              "Running, 2 radio ports; TNC port 2 (/dev/ttyUSB0): device lost");
}

TEST_F(ServiceTest, KeepAliveEveryHalfOfTheWatchdog) {
    watchdog_usec("10000000");
    service_ready("Running");
    EXPECT_EQ(received(), "READY=1\nSTATUS=Running");
    EXPECT_EQ(service_keepalive_seconds(), 5);
    for (int round = 0; round < 3; ++round) {
        digi_timer_t due = 0;
        ASSERT_EQ(service_next_due(&due), 1);
        // 10000000 microseconds are 10 s, half of which is 5 s. A sent keep-alive starts the next
        // interval: silence after 4 s, one message at 5 s, and none when asked again in the same
        // second.
        EXPECT_EQ(due, my_time() + 5) << "round " << round;
        advance_fake_time(4);
        do_service_keepalive();
        EXPECT_EQ(received(), "") << "early in round " << round;
        advance_fake_time(1);
        do_service_keepalive();
        EXPECT_EQ(received(), "WATCHDOG=1") << "round " << round;
        do_service_keepalive();
        EXPECT_EQ(received(), "") << "twice in round " << round;
    }
    // After STOPPING=1 the manager expects no keep-alive, and the loop need
    // not wake for one.
    service_stopping("");
    // An empty text leaves out the STATUS= line altogether.
    EXPECT_EQ(received(), "STOPPING=1");
    digi_timer_t due = 0;
    EXPECT_EQ(service_next_due(&due), 0);
    advance_fake_time(10);
    do_service_keepalive();
    EXPECT_EQ(received(), "");
}

TEST_F(ServiceTest, KeepAliveIntervalFromTheWatchdogTime) {
    struct interval_case {
        const char* legend;
        const char* usec;  // WATCHDOG_USEC, nullptr = unset
        const char* pid;   // WATCHDOG_PID, nullptr = unset, "self" = ours
        int seconds;
    };
    const std::string self = std::to_string(getpid());
    // Half the watchdog time, rounded down to whole seconds but at least 1: 3 s gives 1.5, so 1,
    // while 1.5 s gives 0.75, raised to 1.
    const interval_case cases[] = {
        {"no watchdog", nullptr, nullptr, 0},
        {"one minute", "60000000", nullptr, 30},
        {"odd seconds round down", "3000000", nullptr, 1},
        {"below two seconds still every second", "1500000", nullptr, 1},
        {"a day: as long as a timer holds", "86400000000", nullptr, SERVICE_KEEPALIVE_MAX_SECONDS},
        {"meant for this process", "20000000", "self", 10},
        {"meant for another process", "20000000", "1", 0},
        {"not a number", "soon", nullptr, 0},
    };
    for (const interval_case& c : cases) {
        service_reset();
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
        if (c.usec) setenv("WATCHDOG_USEC", c.usec, 1);
        if (c.pid) setenv("WATCHDOG_PID", std::string(c.pid) == "self" ? self.c_str() : c.pid, 1);
        service_ready("");
        EXPECT_EQ(received(), "READY=1") << c.legend;
        EXPECT_EQ(service_keepalive_seconds(), c.seconds) << c.legend;
        digi_timer_t due = 0;
        EXPECT_EQ(service_next_due(&due), c.seconds > 0 ? 1 : 0) << c.legend;
    }
}

TEST_F(ServiceTest, NoManagerNoNotification) {
    unsetenv("NOTIFY_SOCKET");
    watchdog_usec("10000000");
    EXPECT_EQ(service_ready("Running"), 0);
    // The socket is still bound, so a message sent in spite of the missing variable would show up
    // here.
    EXPECT_EQ(received(), "");
    EXPECT_EQ(console(), "");
}

TEST_F(ServiceTest, AnUnreachableManagerIsSaidOnce) {
    // No socket is bound to this name, so sending fails. The first failure is reported, the second
    // leaves the console empty.
    setenv("NOTIFY_SOCKET", (path_ + "-gone").c_str(), 1);
    EXPECT_EQ(service_ready("Running"), 0);
    EXPECT_NE(console().find("Can't notify the service manager: "), std::string::npos);
    service_status("again");
    EXPECT_EQ(console(), "");
}

}  // namespace
}  // namespace korvante

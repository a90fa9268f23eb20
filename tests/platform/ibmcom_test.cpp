// Serial ports on pseudo-terminals: opening through the com-to-device map,
// the line settings and their restoring, refusals, several ports at once,
// reading without waiting, and devices that are absent, go away and come
// back (also under a re-pointed symlink) on the fake clock.
#include "platform/ibmcom.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/timer.h"
#include "platform/devices.h"
#include "serial/pty_pair.h"
#include "support/test_support.h"

namespace korvante::test {
namespace {

// Gives a test its own folder for symlinks and plain files. The process id in the name keeps test
// programs running at the same time out of each other's folders.
class IbmcomTest : public KorvanteTest {
   protected:
    void SetUp() override {
        KorvanteTest::SetUp();
        dir_ = std::filesystem::temp_directory_path() /
               ("korvante_ibmcom_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // The serial calls take only a port number, so the port state lives outside the fixture
        // and would carry over into the next test. It is reset before the folder goes, while the
        // mapped paths in it still exist.
        ibmcom_reset();
        std::filesystem::remove_all(dir_);
        KorvanteTest::TearDown();
    }

    void map(int comnr, const std::string& path) {
        // Goes through the configuration text as an operator's line would: map(3, "/dev/x") gives
        // "com_device: 3 /dev/x".
        ini("com_device: " + std::to_string(comnr) + " " + path);
    }

    // Everything the port hands over now, as serial_in gives it.
    std::string drain(int fd) {
        // Stops at the first answer other than SERIAL_BYTE. A SERIAL_LOST ends it just like
        // SERIAL_NOTHING and is not passed on, so a test that waits for a loss has to call
        // serial_in() itself.
        std::string got;
        char c = 0;
        while (serial_in(fd, &c) == SERIAL_BYTE) got += c;
        return got;
    }

    // Ask poll() about the open ports for up to `ms`, as the loop does.
    void poll_ports(int ms = 1000) {
        std::vector<pollfd> fds;
        serial_poll_fds(fds);
        // The result is not looked at: on a timeout poll() leaves revents at 0, and
        // serial_polled() is then told that nothing is ready. With no port in the list this simply
        // sleeps for `ms`.
        poll(fds.data(), fds.size(), ms);
        serial_polled(fds);
    }

    // A symlink `name` in the test's folder, pointing at `target`.
    std::string point(const std::string& name, const std::string& target) {
        std::filesystem::path link = dir_ / name;
        // create_symlink() fails on a name that exists, so an old link has to go first. remove()
        // takes away the link itself, never its target, and does nothing if there is none.
        std::filesystem::remove(link);
        std::filesystem::create_symlink(target, link);
        return link.string();
    }

    std::filesystem::path dir_;
};

TEST_F(IbmcomTest, OpensTheMappedDeviceRawAndGivesItsSettingsBack) {
    pty_pair gps;
    ASSERT_TRUE(gps.ok());
    termios before{};
    // A line as a login terminal has it: cooked, echoing, 9600 baud.
    tcgetattr(gps.slave(), &before);
    // These flags and the speed are the opposite of what serial_open() must set. Both the change
    // on opening and the return on closing therefore show up in the settings.
    before.c_lflag |= ICANON | ECHO;
    before.c_iflag |= ICRNL;
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    tcsetattr(gps.slave(), TCSANOW, &before);
    map(3, gps.path());

    ASSERT_EQ(serial_open(3, 4800), 3) << "the handle is the port number";
    EXPECT_EQ(console(), "");
    EXPECT_EQ(serial_is_up(3), 1);
    termios open{};
    tcgetattr(gps.slave(), &open);
    // Line editing, echo and signal characters must be off, or binary data would be held back
    // until a line end, sent back to the device or eaten.
    EXPECT_EQ(open.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(open.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    // The mask covers size, parity, stop bits and hardware flow control, so comparing with CS8
    // alone demands 8 data bits, no parity, one stop bit and no RTS/CTS in one check.
    EXPECT_EQ(open.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetispeed(&open), static_cast<speed_t>(B4800));

    serial_close(3);
    EXPECT_EQ(serial_is_up(3), 0);
    termios after{};
    // The pair's own slave descriptor is still open after serial_close(), so the settings can be
    // read from the same terminal.
    tcgetattr(gps.slave(), &after);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_EQ(after.c_iflag & ICRNL, static_cast<tcflag_t>(ICRNL));
    EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B9600));
    // Closed is closed: the port is free for another open.
    EXPECT_EQ(serial_open(3, 4800), 3);
}

TEST_F(IbmcomTest, ReadsEveryByteValueWithoutWaiting) {
    pty_pair gps;
    ASSERT_TRUE(gps.ok());
    map(1, gps.path());
    ASSERT_EQ(serial_open(1, 9600), 1);

    char c = 'x';
    // The 'x' is a marker: had serial_in() written to the byte without having one to give, the
    // next check would see it.
    EXPECT_EQ(serial_in(1, &c), SERIAL_NOTHING);
    EXPECT_EQ(c, 'x') << "nothing waiting leaves the byte alone";

    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    ASSERT_TRUE(gps.print(all));
    std::string got;
    // The 256 bytes may arrive in several pieces. The limit of 20 rounds turns a lost byte into a
    // failed comparison instead of a test that hangs.
    for (int round = 0; round < 20 && got.size() < all.size(); ++round) {
        poll_ports();
        got += drain(1);
    }
    EXPECT_EQ(got, all) << "0xFF and NUL are bytes like any other, CR stays CR";
    EXPECT_EQ(serial_in(1, &c), SERIAL_NOTHING);
}

TEST_F(IbmcomTest, RefusesWhatCannotBeServed) {
    pty_pair gps;
    ASSERT_TRUE(gps.ok());
    map(1, gps.path());
    // Two numbers for one device, so that the second row below is refused for the device and not
    // for the port number.
    map(2, gps.path());
    ASSERT_EQ(serial_open(1, 4800), 1);
    // Throws away what has been said so far; the rows below compare the console text in full.
    console();
    struct {
        const char* legend;
        int comnr;
        int baudrate;
        std::string said;
    } const cases[] = {
        {"port open already", 1, 4800,
         "com_install() error: 3\r\nNote: com1 is read by another serial: line already\r\n"},
        {"same device under another number", 2, 4800,
         "com_install() error: 3\r\nNote: " + gps.path() +
             " is read as com1 by another serial: line already\r\n"},
        {"port 0", 0, 4800, "com_install() error: 1\r\nNote: serial ports are com1..com9\r\n"},
        {"port 10", 10, 4800, "com_install() error: 1\r\nNote: serial ports are com1..com9\r\n"},
        {"odd speed", 4, 4801,
         "com_install() error: 4\r\nNote: 4801 baud is not offered for com4\r\n"},
    };
    // A refusal answers -1 and says why at once, unlike an absent device, which gets its handle
    // and is tried again later.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        EXPECT_EQ(serial_open(c.comnr, c.baudrate), -1);
        EXPECT_EQ(console(), c.said);
    }
    EXPECT_EQ(serial_is_up(1), 1) << "a refusal leaves the open port alone";
}

TEST_F(IbmcomTest, SeveralPortsAtOnceEachWithItsOwnBytes) {
    pty_pair gps, wind;
    ASSERT_TRUE(gps.ok() && wind.ok());
    // Ports 1 and 9 are the two ends of the range that is served.
    map(1, gps.path());
    map(9, wind.path());
    ASSERT_EQ(serial_open(1, 4800), 1);
    ASSERT_EQ(serial_open(9, 9600), 9);
    ASSERT_TRUE(gps.print("$GPGLL\r"));
    ASSERT_TRUE(wind.print("$WIMWV\r"));
    std::string one, nine;
    // Both sentences are 7 bytes long with their CR. The loop goes on until both are in, as one
    // poll() may report only one of the ports.
    for (int round = 0; round < 20 && (one.size() < 7 || nine.size() < 7); ++round) {
        poll_ports();
        one += drain(1);
        nine += drain(9);
    }
    EXPECT_EQ(one, "$GPGLL\r");
    EXPECT_EQ(nine, "$WIMWV\r");
}

TEST_F(IbmcomTest, ReadsOnlyWhenPollSaysSoAndAtMostAChunkAtATime) {
    pty_pair gps;
    ASSERT_TRUE(gps.ok());
    map(1, gps.path());
    ASSERT_EQ(serial_open(1, 4800), 1);
    EXPECT_EQ(serial_data_waiting(), 1) << "just opened: the device may hold bytes";
    // The device is empty, so this read finds nothing and takes back the "may hold bytes" mark set
    // by the opening. From here on serial_in() needs word from poll() first.
    EXPECT_EQ(drain(1), "");
    EXPECT_EQ(serial_data_waiting(), 0);

    // Three chunks and a bit: one read takes a chunk, and says there may be more.
    std::string burst(3 * SERIAL_RX_CHUNK + 10, 'x');
    // The bytes are in the terminal from here on, yet the port must not look for them by itself.
    ASSERT_TRUE(gps.print(burst));
    EXPECT_EQ(drain(1), "") << "not read before poll() said so";
    std::vector<pollfd> fds;
    serial_poll_fds(fds);
    ASSERT_EQ(fds.size(), 1u);
    ASSERT_EQ(poll(fds.data(), fds.size(), 1000), 1);
    serial_polled(fds);
    EXPECT_EQ(serial_data_waiting(), 1);
    // The count is tested before serial_in() is called. The other way round, the call after the
    // last byte of the chunk would already start the next read and spoil the check that follows.
    size_t taken = 0;
    char c = 0;
    while (taken < static_cast<size_t>(SERIAL_RX_CHUNK) && serial_in(1, &c) == SERIAL_BYTE) ++taken;
    EXPECT_EQ(taken, static_cast<size_t>(SERIAL_RX_CHUNK));
    EXPECT_EQ(serial_data_waiting(), 1) << "a full chunk may have left more";
    // No poll() is needed here: a full chunk leaves the mark up, so serial_in() reads on until a
    // read comes up short. The loop below fetches what the terminal had not yet passed on.
    std::string rest = drain(1);
    for (int round = 0; round < 20 && taken + rest.size() < burst.size(); ++round) {
        poll_ports();
        rest += drain(1);
    }
    EXPECT_EQ(taken + rest.size(), burst.size());
    EXPECT_EQ(serial_data_waiting(), 0);
}

TEST_F(IbmcomTest, AbsentDeviceIsSaidOnceAndOpenedWhenItAppears) {
    std::string link = (dir_ / "gps").string();
    map(1, link);
    ASSERT_EQ(serial_open(1, 4800), 1) << "absent is not refused";
    EXPECT_EQ(console(), "Serial port com1 (" + link +
                             "): cannot open (No such file or directory), retrying every 5 s\r\n");
    digi_timer_t due = 0;
    // A port without a device has a retry time in place of a descriptor. The caller needs it to
    // know when to wake, since poll() has nothing to watch for this port.
    ASSERT_EQ(serial_retry_due(&due), 1);
    EXPECT_EQ(due, my_time() + SERIAL_RETRY_SECONDS);
    std::vector<pollfd> fds;
    serial_poll_fds(fds);
    EXPECT_TRUE(fds.empty());

    advance_fake_time(SERIAL_RETRY_SECONDS);
    char c = 0;
    // The retry happens inside serial_in(): moving the clock alone does nothing until the port is
    // read.
    EXPECT_EQ(serial_in(1, &c), SERIAL_NOTHING);
    EXPECT_EQ(console(), "") << "still absent: tried again without a word";
    ASSERT_EQ(serial_retry_due(&due), 1);
    EXPECT_EQ(due, my_time() + SERIAL_RETRY_SECONDS);

    pty_pair gps;
    ASSERT_TRUE(gps.ok());
    point("gps", gps.path());
    // Written before the port is open; the terminal keeps the bytes, and they must come out once
    // the device has been opened.
    ASSERT_TRUE(gps.print("ok"));
    // The last failed try set the next one 5 seconds ahead. After 4 seconds the device is there
    // but left alone, and the one second more below makes the try due.
    advance_fake_time(SERIAL_RETRY_SECONDS - 1);
    EXPECT_EQ(serial_in(1, &c), SERIAL_NOTHING) << "not before its retry time";
    EXPECT_EQ(serial_is_up(1), 0);
    advance_fake_time(1);
    std::string got = drain(1);
    // A device that was never up is "opened"; one that was lost and came back is "restored", as
    // the next test shows.
    EXPECT_EQ(console(), "Serial port com1 (" + link + "): device opened\r\n");
    EXPECT_EQ(serial_is_up(1), 1);
    EXPECT_EQ(serial_retry_due(&due), 0);
    for (int round = 0; round < 20 && got.size() < 2; ++round) {
        poll_ports();
        got += drain(1);
    }
    EXPECT_EQ(got, "ok");
}

TEST_F(IbmcomTest, UnpluggedDeviceIsLostOnceAndReopenedByItsPath) {
    // Held by pointer so that the first terminal can be destroyed in mid-test, before the second
    // one exists.
    auto first = std::make_unique<pty_pair>();
    ASSERT_TRUE(first->ok());
    std::string link = point("gps", first->path());
    map(1, link);
    ASSERT_EQ(serial_open(1, 4800), 1);
    drain(1);
    ASSERT_TRUE(first->print("$GPGLL,partial"));
    first->unplug();
    std::string got;
    // Any value but SERIAL_LOST would do here; it only lets the loop start.
    int result = SERIAL_BYTE;
    for (int round = 0; round < 20 && result != SERIAL_LOST; ++round) {
        poll_ports();
        char c = 0;
        while ((result = serial_in(1, &c)) == SERIAL_BYTE) got += c;
    }
    ASSERT_EQ(result, SERIAL_LOST);
    // A hung-up terminal reads as an end of file or an error, as the
    // driver has it; the report names it.
    const std::string said = console();
    const std::string head = "Serial port com1 (" + link + "): device lost (";
    const std::string tail = "), retrying every 5 s\r\n";
    // rfind() with position 0 looks only at the start of the text, so this asks whether `said`
    // begins with `head`.
    EXPECT_EQ(said.rfind(head, 0), 0u) << said;
    // Longer than head and tail together means that some reason stands between the brackets,
    // whatever its wording.
    ASSERT_GT(said.size(), head.size() + tail.size()) << said;
    EXPECT_EQ(said.substr(said.size() - tail.size()), tail) << said;
    EXPECT_EQ(serial_is_up(1), 0);
    char c = 'x';
    EXPECT_EQ(serial_in(1, &c), SERIAL_NOTHING) << "the loss is told once";
    EXPECT_EQ(c, 'x');

    // Gone for a while: tried every 5 s, said nothing more.
    first.reset();
    // The link still stands but leads nowhere, so the three tries over 15 seconds of fake time
    // fail on opening and must stay silent.
    for (int tries = 0; tries < 3; ++tries) {
        advance_fake_time(SERIAL_RETRY_SECONDS);
        EXPECT_EQ(serial_in(1, &c), SERIAL_NOTHING);
    }
    EXPECT_EQ(console(), "");

    // Back under the same name, as another pseudo-terminal.
    pty_pair second;
    ASSERT_TRUE(second.ok());
    // The mapped path stays the same while its target changes. The port must follow the link again
    // at each try and not hold on to the device it first found.
    point("gps", second.path());
    ASSERT_TRUE(second.print("$GPRMC\r"));
    advance_fake_time(SERIAL_RETRY_SECONDS);
    // Assigned, not appended: what was read before the loss is no part of the comparison at the
    // end.
    got = drain(1);
    EXPECT_EQ(console(), "Serial port com1 (" + link + "): device restored\r\n");
    for (int round = 0; round < 20 && got.size() < 7; ++round) {
        poll_ports();
        got += drain(1);
    }
    EXPECT_EQ(got, "$GPRMC\r") << "nothing of the old device comes again";
}

TEST_F(IbmcomTest, ANonTerminalIsNoSerialPort) {
    std::string file = (dir_ / "plain").string();
    { std::ofstream(file) << "$GPGLL\r\n"; }
    map(2, file);
    // The file itself can be opened, but asking it for terminal settings fails, which gives the
    // ioctl text below. Like an absent device it still gets its handle and is tried again, since
    // the path may lead to a real port later.
    ASSERT_EQ(serial_open(2, 4800), 2);
    EXPECT_EQ(console(),
              "Serial port com2 (" + file +
                  "): cannot open (Inappropriate ioctl for device), retrying every 5 s\r\n");
    EXPECT_EQ(serial_is_up(2), 0);
}

TEST_F(IbmcomTest, CloseAllPutsEveryDeviceBack) {
    pty_pair gps, wind;
    ASSERT_TRUE(gps.ok() && wind.ok());
    // Opening for raw use clears ICANON. Setting it beforehand makes that one flag enough to tell,
    // after the closing, whether a device got its old settings back.
    for (pty_pair* p : {&gps, &wind}) {
        termios tio{};
        tcgetattr(p->slave(), &tio);
        tio.c_lflag |= ICANON;
        tcsetattr(p->slave(), TCSANOW, &tio);
    }
    map(1, gps.path());
    map(2, wind.path());
    ASSERT_EQ(serial_open(1, 4800), 1);
    ASSERT_EQ(serial_open(2, 4800), 2);
    serial_close_all();
    for (pty_pair* p : {&gps, &wind}) {
        termios tio{};
        tcgetattr(p->slave(), &tio);
        EXPECT_NE(tio.c_lflag & ICANON, 0u);
    }
    std::vector<pollfd> fds;
    serial_poll_fds(fds);
    // A closed port must also leave the poll list, or the loop would go on watching a descriptor
    // that is no longer its own.
    EXPECT_TRUE(fds.empty());
}

}  // namespace
}  // namespace korvante::test

// A pseudo-terminal standing in for a serial receiver: the test writes
// what the device would print on the master side; the station opens the
// slave by its path (or through a symlink that the test re-points, as
// udev does when a USB receiver comes back).
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace korvante::test {

class pty_pair {
   public:
    pty_pair() {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        path_ = name;
        // Raw before anyone reads: a cooked line discipline would turn CR
        // into LF and echo the bytes back.
        termios tio{};
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
    }
    pty_pair(const pty_pair&) = delete;
    pty_pair& operator=(const pty_pair&) = delete;
    ~pty_pair() {
        unplug();
        if (slave_ >= 0) close(slave_);
    }

    bool ok() const { return master_ >= 0; }
    const std::string& path() const { return path_; }
    // The test's own descriptor of the slave side, to look at its settings.
    int slave() const { return slave_; }

    // What the device prints; false when it could not all be written.
    bool print(std::string_view bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // The receiver goes away: every reader of the slave sees a hang-up.
    void unplug() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

    // Only the master side is left: the station's descriptor is the only
    // one on the slave.
    void drop_slave() {
        if (slave_ >= 0) close(slave_);
        slave_ = -1;
    }

   private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

}  // namespace korvante::test

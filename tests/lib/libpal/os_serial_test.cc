#include "libpal/os/os_serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "common/log_hook_capture.h"

namespace {

// A pseudo-terminal pair: the test drives the master side, the code under
// test opens the slave device by name.
struct pty_pair {
    int master = -1, slave = -1;
    std::string name;
    pty_pair() {
        char buf[256];
        if (openpty(&master, &slave, buf, nullptr, nullptr) == 0) name = buf;
    }
    ~pty_pair() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(Serial, OpenSetsSpeedAndRawMode) {
    pty_pair p;
    ASSERT_FALSE(p.name.empty());
    int fd = os_serial_open(p.name.c_str(), 19200);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), (speed_t)B19200);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B19200);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 1);
    os_serial_close(fd);
}

TEST(Serial, OpenFailures) {
    pty_pair p;
    ASSERT_FALSE(p.name.empty());
    struct row {
        const char *path;
        int baud;
        std::string log;
    } rows[] = {
        {p.name.c_str(), 115200, "BaudRate=115200 invaild\n"},
        {p.name.c_str(), 0, "BaudRate=0 invaild\n"},
        {"/nonexistent/ttyX", 9600, "open /nonexistent/ttyX error: "},
        {"/dev/null", 9600, "tcgetattr error: "},
    };
    for (const row &r : rows) {
        LogCapture cap;
        EXPECT_EQ(os_serial_open(r.path, r.baud), 0) << r.path << " " << r.baud;
        EXPECT_TRUE(cap.has(r.log)) << r.log;
    }
}

TEST(Serial, ReadWaitsForFirstByteThenStopsWhenQuiet) {
    pty_pair p;
    int fd = os_serial_open(p.name.c_str(), 9600);
    ASSERT_GT(fd, 0);
    char buf[64];
    int64_t t0 = now_ms();
    EXPECT_EQ(os_serial_read(fd, buf, sizeof buf, 100), 0);
    int64_t took = now_ms() - t0;
    EXPECT_GE(took, 90);
    EXPECT_LT(took, 5000);

    // A reply shorter than the buffer comes back once the line goes quiet.
    ASSERT_EQ(write(p.master, "hello", 5), 5);
    t0 = now_ms();
    EXPECT_EQ(os_serial_read(fd, buf, sizeof buf, 20000), 5);
    EXPECT_LT(now_ms() - t0, 10000);  // well before the time limit
    EXPECT_EQ(std::string(buf, 5), "hello");

    // A full buffer returns at once; the rest stays for the next read.
    ASSERT_EQ(write(p.master, "abcdef", 6), 6);
    EXPECT_EQ(os_serial_read(fd, buf, 4, 20000), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(os_serial_read(fd, buf, sizeof buf, 20000), 2);
    os_serial_close(fd);
}

TEST(Serial, WriteAll) {
    pty_pair p;
    int fd = os_serial_open(p.name.c_str(), 38400);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(os_serial_write(fd, "", 0), 0);
    EXPECT_EQ(os_serial_write(fd, "x\ny", 3), 3);
    char buf[16];
    // Raw output: the line feed is not turned into CR LF.
    ASSERT_EQ(read(p.master, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "x\ny");
    EXPECT_EQ(os_serial_write(-1, "a", 1), -1);
    os_serial_close(fd);
}

}  // namespace

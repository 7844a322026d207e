// Serial lines: open at a listed baud rate in raw mode, timed first-byte reads,
// complete writes.
#include "libpal/os/os_serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "liblog/liblog.h"

#define TAG "pal"

struct serial_baud {
    int rate;
    speed_t speed;
};

static const serial_baud k_baud_tab[] = {
    {38400, B38400}, {19200, B19200}, {9600, B9600}, {4800, B4800},
    {2400, B2400},   {1200, B1200},   {300, B300},
};

// Speed, raw 8-bit mode, no flow control; VMIN 0 / VTIME 1 make a read return
// once the line has been quiet for a tenth of a second. 0 or -1.
static int serial_set_parity(int fd, int baud) {
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "tcgetattr error: ");
        return -1;
    }
    const serial_baud *row = nullptr;
    for (const serial_baud &b : k_baud_tab)
        if (b.rate == baud) {
            row = &b;
            break;
        }
    if (!row) {
        LOG_ERR(TAG, "BaudRate=%d invaild\n", baud);
        return -1;
    }
    cfsetispeed(&tio, row->speed);
    cfsetospeed(&tio, row->speed);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~(tcflag_t)(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 1;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "tcsetattr error: ");
        return -1;
    }
    return 0;
}

int os_serial_open(const char *path, int baud) {
    if (!path) return 0;
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "open %s error: ", path);
        return 0;
    }
    // Opened without blocking so that a missing carrier cannot hold the open;
    // the transfers themselves block.
    if (fcntl(fd, F_SETFL, 0) < 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "fcntl %s error: ", path);
        close(fd);
        return 0;
    }
    if (serial_set_parity(fd, baud) != 0) {
        close(fd);
        return 0;
    }
    return fd;
}

int os_serial_read(int fd, void *buf, int size, int timeout_ms) {
    if (size <= 0) return 0;
    if (timeout_ms < 0) timeout_ms = 0;
    // poll, not select: a descriptor above FD_SETSIZE must not overrun an fd_set.
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = poll(&pfd, 1, timeout_ms);
    if (r < 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "select error: ");
        return -1;
    }
    if (r == 0) return 0;
    char *p = (char *)buf;
    int got = 0;
    while (got < size) {
        ssize_t n = read(fd, p + got, (size_t)(size - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;  // quiet line or end of file
        got += (int)n;
    }
    return got;
}

int os_serial_write(int fd, const void *data, int size) {
    const char *p = (const char *)data;
    int left = size;
    while (left > 0) {
        ssize_t w = write(fd, p, (size_t)left);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                sleep(1);
                continue;
            }
            return -1;
        }
        p += w;
        left -= (int)w;
    }
    return size < 0 ? -1 : size;
}

void os_serial_close(int fd) {
    if (fd > 0) close(fd);
}

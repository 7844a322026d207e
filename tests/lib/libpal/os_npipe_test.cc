#include "libpal/os/os_npipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "common/log_hook_capture.h"

namespace {

// The channel directory is fixed, so each test uses a name of its own there and
// removes the files it made.
struct npipe_name {
    std::string name, p0, p1;
    npipe_name() {
        static int seq;
        name = "qvnp_" + std::to_string(getpid()) + "_" + std::to_string(++seq);
        p0 = "/tmp/" + name + "_0";
        p1 = "/tmp/" + name + "_1";
        unlink(p0.c_str());
        unlink(p1.c_str());
    }
    ~npipe_name() {
        unlink(p0.c_str());
        unlink(p1.c_str());
    }
};

// Opens both FIFOs without blocking so that a server stuck in its opens gets
// through; used only when a test has already failed.
void npipe_unblock(const npipe_name &n) {
    int a = open(n.p0.c_str(), O_RDWR | O_NONBLOCK);
    int b = open(n.p1.c_str(), O_RDWR | O_NONBLOCK);
    usleep(200 * 1000);
    if (a >= 0) close(a);
    if (b >= 0) close(b);
}

// Waits for the server's connect with a bound, unblocking it when it hangs.
int wait_bounded(std::future<int> &f, const npipe_name &n) {
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "server connect did not return";
        npipe_unblock(n);
    }
    return f.get();
}

TEST(NamePipe, ConnectExchangeAndEndOfFile) {
    npipe_name n;
    os_name_pipe_srv *srv = os_name_pipe_srv_open(n.name.c_str());
    ASSERT_NE(srv, nullptr);
    struct stat st;
    ASSERT_EQ(stat(n.p0.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    auto f = std::async(std::launch::async, [srv] { return os_name_pipe_srv_wait_connect(srv); });
    os_name_pipe_cli *cli = os_name_pipe_cli_open(n.name.c_str());
    ASSERT_EQ(wait_bounded(f, n), 0);
    ASSERT_NE(cli, nullptr);
    EXPECT_EQ(os_name_pipe_srv_is_connected(srv, 100), 1);

    // Bytes arrive in order both ways, also more than one pipe buffer at a time.
    std::string big(200000, 'x');
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)('a' + i % 26);
    auto w = std::async(std::launch::async,
                        [&] { return os_name_pipe_cli_write(cli, big.data(), (int)big.size()); });
    std::string got;
    char buf[8192];
    while (got.size() < big.size()) {
        int r = os_name_pipe_srv_read(srv, buf, sizeof buf, 20000);
        ASSERT_GT(r, 0);
        got.append(buf, (size_t)r);
    }
    EXPECT_EQ(w.get(), (int)big.size());
    EXPECT_EQ(got, big);

    EXPECT_EQ(os_name_pipe_srv_write(srv, "pong", 4), 4);
    ASSERT_EQ(os_name_pipe_cli_read(cli, buf, sizeof buf, 20000), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");

    os_name_pipe_cli_close(cli);
    EXPECT_EQ(os_name_pipe_srv_read(srv, buf, sizeof buf, 20000), 0);
    EXPECT_EQ(os_name_pipe_srv_disconnect(srv), -1);
    EXPECT_EQ(os_name_pipe_srv_is_closed(srv), 0);
    os_name_pipe_srv_close(srv);
    // The files stay for the next server.
    EXPECT_EQ(access(n.p1.c_str(), F_OK), 0);
}

TEST(NamePipe, CloseUnconnectedServerClosesNothing) {
    npipe_name n;
    int before = fcntl(0, F_GETFD);
    os_name_pipe_srv *srv = os_name_pipe_srv_open(n.name.c_str());
    ASSERT_NE(srv, nullptr);
    os_name_pipe_srv_close(srv);
    EXPECT_EQ(fcntl(0, F_GETFD) >= 0, before >= 0);
}

TEST(NamePipe, ClientWithoutFifosFails) {
    npipe_name n;
    LogCapture cap;
    EXPECT_EQ(os_name_pipe_cli_open(n.name.c_str()), nullptr);
    EXPECT_TRUE(cap.has("open [" + n.p0 + "] error: "));
}

TEST(NamePipe, RefusesNamesLeavingTheDirectory) {
    LogCapture cap;
    for (const char *name : {"", "a/b", "..", "x..y", "../tmp/z"}) {
        EXPECT_EQ(os_name_pipe_srv_open(name), nullptr) << name;
        EXPECT_EQ(os_name_pipe_cli_open(name), nullptr) << name;
    }
}

// Paths planted in the shared directory are not opened: a regular file, a
// link to a file, or a FIFO of another user.
TEST(NamePipe, RefusesPlantedPaths) {
    std::string target = "/tmp/qvnp_target_" + std::to_string(getpid());
    enum { regular, symlinked, foreign } kinds[] = {regular, symlinked, foreign};
    for (auto kind : kinds) {
        npipe_name n;
        unlink(target.c_str());
        if (kind == regular) {
            int fd = open(n.p0.c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
        } else if (kind == symlinked) {
            int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
            ASSERT_EQ(symlink(target.c_str(), n.p0.c_str()), 0);
        } else {
            if (geteuid() != 0) continue;  // only root can give a FIFO away
            ASSERT_EQ(mkfifo(n.p0.c_str(), 0666), 0);
            ASSERT_EQ(chown(n.p0.c_str(), 65534, 65534), 0);
        }
        LogCapture cap;
        EXPECT_EQ(os_name_pipe_cli_open(n.name.c_str()), nullptr) << kind;
        os_name_pipe_srv *srv = os_name_pipe_srv_open(n.name.c_str());
        ASSERT_NE(srv, nullptr);
        EXPECT_EQ(os_name_pipe_srv_wait_connect(srv), -1) << kind;
        EXPECT_EQ(os_name_pipe_srv_is_connected(srv, 10), 0) << kind;
        os_name_pipe_srv_close(srv);
        EXPECT_TRUE(cap.has("open [" + n.p0 + "] error: ")) << kind;
        struct stat st;
        if (kind == symlinked) {
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, 0);
        }
    }
    unlink(target.c_str());
}

}  // namespace

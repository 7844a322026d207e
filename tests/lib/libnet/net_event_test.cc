// The event thread: dispatch to work procs, dropping on a negative result, the idle
// sweep, and stopping.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "libnet/libnet.h"
#include "libnet/net_event.h"
#include "libnet/net_sock.h"
#include "libpal/network/os_poller.h"

namespace {

using clk = std::chrono::steady_clock;

struct probe {
    std::atomic<int> calls{0};
    int result = 0;
};

static int count_proc(os_socket sock, uint64_t events, void *arg) {
    probe *p = (probe *)arg;
    char buf[64];
    if (events & OS_POLLER_EV_RECV) os_socket_recv(sock, buf, sizeof buf);
    p->calls++;
    return p->result;
}

static bool wait_for(std::atomic<int> &v, int want, int ms) {
    auto end = clk::now() + std::chrono::milliseconds(ms);
    while (clk::now() < end) {
        if (v.load() >= want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return v.load() >= want;
}

}  // namespace

TEST(NetEvent, DispatchDropAndIdleSweep) {
    ASSERT_EQ(sock_env_init(), 0);
    ASSERT_EQ(sock_env_init(), 0);  // a second call starts nothing

    // A work proc that keeps its socket sees every event; one that returns -1 is
    // dropped after its first.
    os_socket keep[2], drop[2], idle[2];
    ASSERT_EQ(os_socket_pair(OS_SOCKET_TYPE_TCP, keep), 1);
    ASSERT_EQ(os_socket_pair(OS_SOCKET_TYPE_TCP, drop), 1);
    ASSERT_EQ(os_socket_pair(OS_SOCKET_TYPE_TCP, idle), 1);
    probe pk, pd, pi;
    pd.result = -1;
    ASSERT_NE(sock_add_event(keep[1], OS_POLLER_EV_RECV, count_proc, &pk), nullptr);
    ASSERT_NE(sock_add_event(drop[1], OS_POLLER_EV_RECV, count_proc, &pd), nullptr);
    for (int i = 0; i < 2; i++) {
        os_socket_send(keep[0], "a", 1);
        os_socket_send(drop[0], "a", 1);
        EXPECT_TRUE(wait_for(pk.calls, i + 1, 2000));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pk.calls.load(), 2);
    EXPECT_EQ(pd.calls.load(), 1);

    // A socket that never sees an event goes after the fresh limit.
    sock_env_conf conf{};
    conf.fresh_timeout_ms = 300;
    sock_env_set_conf(&conf);
    ASSERT_NE(sock_add_event(idle[1], OS_POLLER_EV_RECV, count_proc, &pi), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    os_socket_send(idle[0], "a", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(pi.calls.load(), 0);
    conf.fresh_timeout_ms = 0;
    sock_env_set_conf(&conf);

    // Stopping ends the thread within a wait step (1000 ms, with room for a loaded
    // machine); a second stop does nothing.
    auto t0 = clk::now();
    EXPECT_EQ(libnet_exit(), 0);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count(), 2500);
    EXPECT_EQ(sock_env_exit(), 0);
    EXPECT_EQ(sock_add_event(keep[1], OS_POLLER_EV_RECV, count_proc, &pk), nullptr);
    for (os_socket *p : {keep, drop, idle}) {
        sock_close(p[0]);
        sock_close(p[1]);
    }
}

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
#include "libpal/comm/os_clock.h"
#include "common/wait_until.h"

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
    return qv_wait_until([&] { return v.load() >= want; }, ms);
}

// The event thread calls the idle proc after each sweep: the count and the time of
// the last call tell when a sweep has certainly run past a moment.
struct sweep_probe {
    std::atomic<int> calls{0};
    std::atomic<uint64_t> last_ms{0};
};

static void count_idle(void *arg) {
    sweep_probe *s = (sweep_probe *)arg;
    s->last_ms = os_get_mono_ms();
    s->calls++;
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
        EXPECT_TRUE(wait_for(pk.calls, i + 1, 20000));
    }
    // One more event on the kept socket: once it is handled, the dispatcher has
    // certainly seen the second byte on the dropped one.
    os_socket_send(keep[0], "a", 1);
    EXPECT_TRUE(wait_for(pk.calls, 3, 20000));
    EXPECT_EQ(pk.calls.load(), 3);
    EXPECT_EQ(pd.calls.load(), 1);

    // A socket that never sees an event goes after the fresh limit.
    sock_env_conf conf{};
    sweep_probe sw;
    conf.fresh_timeout_ms = 300;
    conf.idle_proc = count_idle;
    conf.idle_arg = &sw;
    sock_env_set_conf(&conf);
    ASSERT_NE(sock_add_event(idle[1], OS_POLLER_EV_RECV, count_proc, &pi), nullptr);
    uint64_t added = os_get_mono_ms();
    // Wait for an idle call past the limit; the sweep before the next call is then
    // later still and has dropped the socket.
    EXPECT_TRUE(qv_wait_until([&] { return sw.last_ms.load() >= added + 300; }));
    int seen = sw.calls.load();
    EXPECT_TRUE(qv_wait_until([&] { return sw.calls.load() > seen; }));
    os_socket_send(idle[0], "a", 1);
    os_socket_send(keep[0], "a", 1);  // handled in the same or a later wait
    EXPECT_TRUE(wait_for(pk.calls, 4, 20000));
    EXPECT_EQ(pi.calls.load(), 0);
    conf.fresh_timeout_ms = 0;
    conf.idle_proc = nullptr;
    conf.idle_arg = nullptr;
    sock_env_set_conf(&conf);

    // Stopping ends the thread within a wait step (1000 ms; the bound leaves room
    // for a loaded machine); a second stop does nothing.
    auto t0 = clk::now();
    EXPECT_EQ(libnet_exit(), 0);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count(), 10000);
    EXPECT_EQ(sock_env_exit(), 0);
    EXPECT_EQ(sock_add_event(keep[1], OS_POLLER_EV_RECV, count_proc, &pk), nullptr);
    for (os_socket *p : {keep, drop, idle}) {
        sock_close(p[0]);
        sock_close(p[1]);
    }
}

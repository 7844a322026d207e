// Poller: readiness dispatch, one-shot objects, wake and kill, refused connections,
// and the registration limits.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/log_hook_capture.h"
#include "libpal/comm/os_clock.h"
#include "libpal/network/os_poller.h"

namespace {

// Drives a select-based poller over connected sockets and checks what it dispatches. The fixture
// gives each test a fresh poller and a socket pair; os_poller_wait then calls record or
// remove_other for ready objects, and both append to the one list behind seen(), which the tests
// read afterwards. SetUp clears that list, so a test that cares only about later dispatches clears
// it again itself. The poller's own wake socket counts as a registration, which is why an idle
// poller has a count of 1.
struct Seen {
    int64_t fd;
    uint64_t events;
    void *user;
    int count_during;  // registrations while the callback ran
};

// The callback's user pointer is itself under test, so results travel through this function-local
// static instead.
std::vector<Seen> &seen() {
    static std::vector<Seen> v;
    return v;
}

// Reads p->count while the poller is still dispatching, which lets OneShot see whether the object
// was dropped before or after its callback.
int record(os_poller *p, os_poller_object *obj, uint64_t events, void *user) {
    seen().push_back({OS_SOCKET_FD(obj->handle), events, user, p->count});
    return 0;
}

class OsPoller : public ::testing::Test {
  protected:
    void SetUp() override {
        seen().clear();
        p = os_poller_init(&marker);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(os_socket_pair(OS_SOCKET_TYPE_TCP, pair), 1);
    }
    void TearDown() override {
        os_socket_exit(pair[0]);
        os_socket_exit(pair[1]);
        if (p) os_poller_exit(p);
    }
    os_poller_object obj(os_socket s) { return {OS_POLLER_OBJECT_SOCKET, s}; }
    os_poller *p = nullptr;
    os_socket pair[2];
    int marker = 0;
};

TEST_F(OsPoller, Basics) {
    EXPECT_EQ(os_poller_type(p), OS_POLLER_TYPE_SELECT);
    EXPECT_EQ(os_poller_priv(p), &marker);
    EXPECT_EQ(p->count, 1);  // the wake socket
    // The answer covers the whole set of flags: 0x23 is accepted and 0x10 is not, so their union
    // 0x33 is refused.
    struct Case {
        uint64_t flags;
        int want;
    } cases[] = {{0x10, 0}, {0x23, 1}, {0x21, 1}, {0x200, 0}, {0x33, 0}};
    for (const auto &c : cases) EXPECT_EQ(os_poller_support(p, c.flags), c.want) << c.flags;
    EXPECT_EQ(os_poller_attach(p, nullptr), 0);

    LogCapture cap;
    // The handle is a valid socket, so the refusal can only come from the object type.
    os_poller_object proc = {OS_POLLER_OBJECT_PROC, pair[1]};
    EXPECT_EQ(os_poller_insert(p, &proc, 1, nullptr), 0);
    EXPECT_TRUE(cap.has("object->type != OS_POLLER_OBJECT_PROC"));
    EXPECT_EQ(os_poller_insert(nullptr, &proc, 1, nullptr), 0);
    // A wait answers -1 here, because its 0 already means that nothing was dispatched.
    EXPECT_EQ(os_poller_wait(nullptr, record, 0), -1);
}

TEST_F(OsPoller, TimeoutsAndReadable) {
    EXPECT_EQ(os_poller_wait(p, record, 0), 0);
    uint64_t t0 = os_get_mono_ms();
    EXPECT_EQ(os_poller_wait(p, record, 60), 0);
    // Leaves 5 ms for rounding of the millisecond clock. There is no upper bound, since a loaded
    // machine may wake late.
    EXPECT_GE(os_get_mono_ms() - t0, 55u);

    os_poller_object o = obj(pair[1]);
    int user = 0;
    ASSERT_EQ(os_poller_insert(p, &o, OS_POLLER_EV_RECV, &user), 1);
    ASSERT_EQ(os_socket_send(pair[0], "x", 1), 1);
    ASSERT_EQ(os_poller_wait(p, record, 20000), 1);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].fd, OS_SOCKET_FD(pair[1]));
    EXPECT_EQ(seen()[0].events, (uint64_t)OS_POLLER_EV_RECV);
    EXPECT_EQ(seen()[0].user, &user);
    // Still readable: reported again (level-triggered).
    EXPECT_EQ(os_poller_wait(p, record, 20000), 1);

    // Modify switches the interest to writing.
    ASSERT_EQ(os_poller_modify(p, &o, OS_POLLER_EV_SEND, &user), 1);
    seen().clear();
    char c;
    // With the byte drained nothing is readable, so the next event can only come from the new send
    // interest.
    ASSERT_EQ(os_socket_recv(pair[1], &c, 1), 1);
    ASSERT_EQ(os_poller_wait(p, record, 20000), 1);
    EXPECT_EQ(seen()[0].events, (uint64_t)OS_POLLER_EV_SEND);
    ASSERT_EQ(os_poller_remove(p, &o), 1);
    EXPECT_EQ(p->count, 1);
    // The socket is still writable, so a 0 here shows that the removal took effect.
    EXPECT_EQ(os_poller_wait(p, record, 30), 0);
}

TEST_F(OsPoller, OneShot) {
    os_poller_object o = obj(pair[1]);
    ASSERT_EQ(os_poller_insert(p, &o, OS_POLLER_EV_RECV | OS_POLLER_EV_ONESHOT, nullptr), 1);
    ASSERT_EQ(p->count, 2);
    ASSERT_EQ(os_socket_send(pair[0], "x", 1), 1);
    ASSERT_EQ(os_poller_wait(p, record, 20000), 1);
    ASSERT_EQ(seen().size(), 1u);
    // The one-shot flag steers the registration and is not reported back among the events.
    EXPECT_EQ(seen()[0].events, (uint64_t)OS_POLLER_EV_RECV);
    EXPECT_EQ(seen()[0].count_during, 1);  // removed before the callback ran
    EXPECT_EQ(os_poller_wait(p, record, 30), 0);  // still readable, no longer registered
}

TEST_F(OsPoller, SpakAndKill) {
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        os_poller_spak(p);
    });
    uint64_t t0 = os_get_mono_ms();
    // A spak ends the wait with 0, just as a timeout does, so only the elapsed time below tells
    // them apart.
    EXPECT_EQ(os_poller_wait(p, record, 60000), 0);
    EXPECT_LT(os_get_mono_ms() - t0, 30000u);  // woken, not timed out
    t.join();

    std::thread k([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        os_poller_kill(p);
    });
    // A kill differs from a spak in its result: -1 instead of 0.
    EXPECT_EQ(os_poller_wait(p, record, -1), -1);
    k.join();

    // A kill while nobody waits ends the next wait.
    os_poller_kill(p);
    EXPECT_EQ(os_poller_wait(p, record, 1000), -1);
    // Wakes and kills are handled inside the poller; the callback never hears of them.
    EXPECT_TRUE(seen().empty());
}

TEST_F(OsPoller, RefusedConnectionReportsError) {
    os_socket holder = os_socket_init(OS_SOCKET_TYPE_TCP, 1);
    ASSERT_NE(holder, nullptr);
    os_ipaddr a;
    os_ipaddr_clear(&a);
    ASSERT_TRUE(os_ipaddr_set(&a, "127.0.0.1", 0, 1));
    ASSERT_EQ(os_socket_bind(holder, &a), 1);  // bound, not listening: refuses
    // The bind asked for port 0, so the port the system chose is read back into a before
    // connecting.
    ASSERT_EQ(os_socket_local(holder, &a), 1);
    os_socket c = os_socket_init(OS_SOCKET_TYPE_TCP, 1);
    ASSERT_NE(c, nullptr);
    int r = os_socket_connect(c, &a);
    // Only 0 leaves a connection pending for the poller to report. The sockets are closed first
    // because GTEST_SKIP returns from the test.
    if (r != 0) {
        os_socket_exit(c);
        os_socket_exit(holder);
        GTEST_SKIP() << "connect finished at once";
    }
    os_poller_object o = obj(c);
    ASSERT_EQ(os_poller_insert(p, &o, OS_POLLER_EV_SEND, nullptr), 1);
    ASSERT_EQ(os_poller_wait(p, record, 20000), 1);
    EXPECT_TRUE(seen()[0].events & OS_POLLER_EV_ERROR);
    // Removed while the descriptor is still open, since select fails with EBADF on a closed one.
    os_poller_remove(p, &o);
    os_socket_exit(c);
    os_socket_exit(holder);
}

// Here user is the other socket's handle, not a pointer to its object. A temporary object is
// enough for the removal, which therefore matches by handle.
int remove_other(os_poller *p, os_poller_object *obj, uint64_t events, void *user) {
    record(p, obj, events, user);
    os_poller_object other = {OS_POLLER_OBJECT_SOCKET, (os_socket)user};
    os_poller_remove(p, &other);
    return 0;
}

TEST_F(OsPoller, CallbackRemovesLaterObject) {
    os_socket second[2];
    ASSERT_EQ(os_socket_pair(OS_SOCKET_TYPE_TCP, second), 1);
    // Each object's user data names the other one's handle.
    os_poller_object a = obj(pair[1]), b = obj(second[1]);
    // Whichever object is dispatched first removes the other, so the test does not depend on the
    // dispatch order.
    ASSERT_EQ(os_poller_insert(p, &a, OS_POLLER_EV_RECV, (void *)second[1]), 1);
    ASSERT_EQ(os_poller_insert(p, &b, OS_POLLER_EV_RECV, (void *)pair[1]), 1);
    ASSERT_EQ(os_socket_send(pair[0], "x", 1), 1);
    ASSERT_EQ(os_socket_send(second[0], "y", 1), 1);
    EXPECT_EQ(os_poller_wait(p, remove_other, 20000), 1);  // the removed one is not dispatched
    EXPECT_EQ(seen().size(), 1u);
    // The wake socket and the one survivor.
    EXPECT_EQ(p->count, 2);
    os_socket_exit(second[0]);
    os_socket_exit(second[1]);
}

TEST_F(OsPoller, RegistrationLimits) {
    LogCapture cap;
    // Descriptors that select cannot hold are refused.
    os_poller_object big = obj(OS_SOCKET_OF_FD(FD_SETSIZE));
    EXPECT_EQ(os_poller_insert(p, &big, OS_POLLER_EV_RECV, nullptr), 0);
    EXPECT_EQ(os_poller_modify(p, &big, OS_POLLER_EV_RECV, nullptr), 0);
    os_poller_object none = obj(nullptr);
    EXPECT_EQ(os_poller_insert(p, &none, OS_POLLER_EV_RECV, nullptr), 0);
    EXPECT_EQ(p->count, 1);

    // Fill every descriptor number below FD_SETSIZE (no wait: most are not open).
    int wake = OS_SOCKET_FD(p->pair[1]);
    for (int fd = 0; fd < FD_SETSIZE; fd++) {
        if (fd == wake) continue;
        os_poller_object o = obj(OS_SOCKET_OF_FD(fd));
        ASSERT_EQ(os_poller_insert(p, &o, OS_POLLER_EV_RECV, nullptr), 1) << fd;
    }
    EXPECT_EQ(p->count, OS_POLLER_MAX_OBJECTS);
    EXPECT_EQ(p->list_len, OS_POLLER_MAX_OBJECTS);
    // This descriptor is already registered and the table is full, so the insert must fail and
    // leave the count alone. Number 6 stands in when the wake socket has 5.
    os_poller_object o5 = obj(OS_SOCKET_OF_FD(5 == wake ? 6 : 5));
    EXPECT_EQ(os_poller_insert(p, &o5, OS_POLLER_EV_SEND, nullptr), 0);
    EXPECT_EQ(p->count, OS_POLLER_MAX_OBJECTS);
    // The list stays strictly ascending by descriptor, which also rules out duplicates.
    for (int i = 1; i < p->list_len; i++) ASSERT_LT(p->list[i - 1].fd, p->list[i].fd);
    // Removing twice lowers the count once.
    ASSERT_EQ(os_poller_remove(p, &o5), 1);
    ASSERT_EQ(os_poller_remove(p, &o5), 1);
    EXPECT_EQ(p->count, OS_POLLER_MAX_OBJECTS - 1);
    EXPECT_EQ(os_poller_insert(p, &o5, OS_POLLER_EV_SEND, nullptr), 1);
    for (int fd = 0; fd < FD_SETSIZE; fd++) {
        if (fd == wake) continue;
        os_poller_object o = obj(OS_SOCKET_OF_FD(fd));
        os_poller_remove(p, &o);
    }
    EXPECT_EQ(p->count, 1);
    // Unlike the object type check in Basics, these refusals log no failed assertion.
    EXPECT_FALSE(cap.has("assert failed"));
}

}  // namespace

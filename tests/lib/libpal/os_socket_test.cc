// Sockets on loopback and unix addresses: the return convention, readiness waits,
// all-or-nothing transfers, controls and the UDP client.
#include <errno.h>
#include <gtest/gtest.h>

#include "common/tmp_dir.h"
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "common/log_hook_capture.h"
#include "common/wait_until.h"
#include "libpal/network/os_socket.h"

namespace {

// Exercises the socket layer against real loopback and unix endpoints inside one process. Listener
// binds port 0 and publishes the address it got, TcpPair connects to that address and accepts the
// other end, and both close their sockets on leaving scope, even when a fatal assertion returns
// early. A plain transfer gives the byte count, 0 when it would block or the peer has closed, and
// -1 on failure. As 0 is no error, the tests wait for readiness before they expect data.
os_ipaddr addr(const char *ip, uint16_t port) {
    os_ipaddr a;
    os_ipaddr_clear(&a);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. Family 0 is passed for IPv4 and IPv6 text alike.
    EXPECT_TRUE(os_ipaddr_set(&a, ip, port, 0));
    return a;
}

// A listening TCP socket on an ephemeral loopback port.
struct Listener {
    os_socket sock = nullptr;
    os_ipaddr where;
    // On failure sock stays set, and the destructor closes it. The address is read last, since the
    // port is known only after the bind.
    bool make(const char *ip, int family) {
        sock = os_socket_init(OS_SOCKET_TYPE_TCP, family);
        if (!sock) return false;
        os_ipaddr a = addr(ip, 0);
        if (!os_socket_bind(sock, &a) || !os_socket_listen(sock, 8)) return false;
        return os_socket_local(sock, &where) == 1;
    }
    ~Listener() {
        if (sock) os_socket_exit(sock);
    }
};

// A connected client and server pair over loopback TCP.
struct TcpPair {
    os_socket client = nullptr, server = nullptr;
    os_ipaddr peer;
    // The listener must already be listening. One thread is enough: the kernel completes the
    // handshake through the backlog, so the connect may still be pending when the accept side is
    // polled.
    bool make(Listener &l, int family) {
        client = os_socket_init(OS_SOCKET_TYPE_TCP, family);
        if (!client) return false;
        int r = os_socket_connect(client, &l.where);
        if (r < 0) return false;
        if (os_socket_wait(l.sock, OS_SOCKET_WAIT_READ, 20000) != 1) return false;
        server = os_socket_accept(l.sock, &peer);
        if (!server) return false;
        // A wait returns the conditions that hold, so a finished connect shows up as 2, the write
        // condition.
        return os_socket_wait(client, OS_SOCKET_WAIT_WRITE, 20000) == 2;
    }
    ~TcpPair() {
        if (client) os_socket_exit(client);
        if (server) os_socket_exit(server);
    }
};

TEST(OsSocket, InitEnvIgnoresSigpipe) {
    EXPECT_EQ(os_socket_init_env(), 1);
    struct sigaction sa;
    // A null new action only queries, so the disposition is left as os_socket_init_env set it.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
}

TEST(OsSocket, TcpConventionAndClose) {
    Listener l;
    ASSERT_TRUE(l.make("127.0.0.1", 1));
    TcpPair p;
    ASSERT_TRUE(p.make(l, 1));
    // Starts at 9, neither of the valid answers, so a control that wrote nothing would be noticed.
    uint8_t is_block = 9;
    ASSERT_EQ(os_socket_ctrl(p.server, OS_SOCKET_CTRL_GET_BLOCK, (intptr_t)&is_block), 1);
    EXPECT_EQ(is_block, 0);  // accepted sockets are non-blocking too
    uint8_t nodelay = 0;
    ASSERT_EQ(os_socket_ctrl(p.server, OS_SOCKET_CTRL_GET_TCP_NODELAY, (intptr_t)&nodelay), 1);
    EXPECT_EQ(nodelay, 1);

    char buf[16];
    EXPECT_EQ(os_socket_recv(p.server, buf, sizeof buf), 0);  // nothing there yet
    EXPECT_EQ(os_socket_wait(p.server, OS_SOCKET_WAIT_READ, 0), 0);
    // Asks for reading (1) and writing (2) together. Nothing has arrived but there is room to
    // send, so only 2 comes back.
    EXPECT_EQ(os_socket_wait(p.server, 3, 0), 2);
    ASSERT_EQ(os_socket_send(p.client, "hello", 5), 5);
    EXPECT_EQ(os_socket_wait(p.server, OS_SOCKET_WAIT_READ, 20000), 1);
    ASSERT_TRUE(os_socket_recv_all(p.server, buf, 5));
    EXPECT_EQ(std::string(buf, 5), "hello");

    // After the peer closed: recv gives 0, recv_all gives 0 after one wait.
    ASSERT_EQ(os_socket_send(p.client, "ab", 2), 2);
    ASSERT_EQ(os_socket_kill(p.client, 1), 1);
    // Four bytes are wanted and two arrive before the end, so the result is 0 and not a partial
    // count. Those two are consumed all the same, as the next recv shows.
    EXPECT_EQ(os_socket_recv_all(p.server, buf, 4), 0);
    EXPECT_EQ(os_socket_recv(p.server, buf, sizeof buf), 0);

    // Sending to a closed peer fails with EPIPE instead of a signal.
    os_socket_exit(p.client);
    // Cleared so that the destructor of TcpPair does not close the handle a second time.
    p.client = nullptr;
    int64_t r = 0;
    // The first send may still succeed, as the kernel takes the byte before the peer's reset
    // arrives. Hence the retry, and hence two possible errno values below.
    qv_wait_until([&] { return (r = os_socket_send(p.server, "x", 1)) < 0; });  // once the reset is in
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
}

TEST(OsSocket, SendAllRecvAllLarge) {
    Listener l;
    ASSERT_TRUE(l.make("127.0.0.1", 1));
    TcpPair p;
    ASSERT_TRUE(p.make(l, 1));
    const size_t n = 4 << 20;  // well beyond the socket buffers: both sides must wait
    std::vector<uint8_t> out(n), in(n);
    // The i * 7 part repeats every 256 bytes and i >> 9 adds one every 512, so shifted blocks do
    // not match: bytes 0 and 256 are 0, byte 512 is 1.
    for (size_t i = 0; i < n; i++) out[i] = (uint8_t)(i * 7 + (i >> 9));
    int got = 0;
    // Reading needs its own thread, since send_all cannot finish until the other end drains the
    // buffers.
    std::thread reader([&] { got = os_socket_recv_all(p.server, in.data(), n); });
    EXPECT_EQ(os_socket_send_all(p.client, out.data(), n), 1);
    // got and in belong to the reader until this join.
    reader.join();
    EXPECT_EQ(got, 1);
    EXPECT_TRUE(in == out);
    // Sending all of nothing counts as success, so the result is 1, where plain send gives 0.
    EXPECT_EQ(os_socket_send_all(p.client, out.data(), 0), 1);
}

TEST(OsSocket, ConnectRefused) {
    // A bound socket that does not listen keeps the port taken and refuses.
    os_socket holder = os_socket_init(OS_SOCKET_TYPE_TCP, 1);
    ASSERT_NE(holder, nullptr);
    os_ipaddr a = addr("127.0.0.1", 0);
    ASSERT_EQ(os_socket_bind(holder, &a), 1);
    os_ipaddr where;
    ASSERT_EQ(os_socket_local(holder, &where), 1);
    os_socket c = os_socket_init(OS_SOCKET_TYPE_TCP, 1);
    ASSERT_NE(c, nullptr);
    int r = os_socket_connect(c, &where);
    // A refusal can surface in two ways: the connect is pending and the wait reports it, or the
    // connect fails at once. Both must leave ECONNREFUSED in errno.
    if (r == 0) {
        // Cleared so that the value checked below comes from the wait.
        errno = 0;
        EXPECT_EQ(os_socket_wait(c, OS_SOCKET_WAIT_WRITE, 20000), -1);
        EXPECT_EQ(errno, ECONNREFUSED);
    } else {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(errno, ECONNREFUSED);
    }
    os_socket_exit(c);
    os_socket_exit(holder);
}

TEST(OsSocket, Ipv6AcceptStoresPeer) {
    Listener l;
    if (!l.make("::1", 2)) GTEST_SKIP() << "no IPv6 loopback";
    TcpPair p;
    ASSERT_TRUE(p.make(l, 2));
    os_ipaddr local;
    ASSERT_EQ(os_socket_local(p.client, &local), 1);
    EXPECT_EQ(os_ipaddr_family(&p.peer), 2);
    EXPECT_TRUE(os_ipaddr_ip_is_loopback(&p.peer));
    EXPECT_NE(os_ipaddr_port(&p.peer), 0);
    // The server's view of its peer must equal the client's own local address, port included.
    EXPECT_TRUE(os_ipaddr_is_equal(&p.peer, &local));
    os_ipaddr peer2;
    // Asking the accepted socket must give the same address that accept stored.
    ASSERT_EQ(os_socket_peer(p.server, &peer2), 1);
    EXPECT_TRUE(os_ipaddr_is_equal(&peer2, &local));
}

TEST(OsSocket, Controls) {
    os_socket s = os_socket_init(OS_SOCKET_TYPE_UDP, 1);
    ASSERT_NE(s, nullptr);
    // These controls answer 1 or 0. The membership rows fail for text that is no address and also
    // for a well-formed IPv6 address, as the socket is IPv4.
    struct Case {
        unsigned long code;
        intptr_t value;
        int want;
    } cases[] = {
        {OS_SOCKET_CTRL_SET_NOSIGNAL, 1, 0},
        {OS_SOCKET_CTRL_ADD_MEMBERSHIP, (intptr_t) "not.an.address", 0},
        {OS_SOCKET_CTRL_ADD_MEMBERSHIP, (intptr_t) "::1", 0},
        {OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE, 65536, 1},
        {OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE, 65536, 1},
        {OS_SOCKET_CTRL_SET_KEEPALIVE, 1, 1},
        {OS_SOCKET_CTRL_SET_TCP_NODELAY, 1, 0},  // no TCP option on a datagram socket
    };
    for (const auto &c : cases)
        EXPECT_EQ(os_socket_ctrl(s, c.code, c.value), c.want) << c.code;

    // The value argument carries a pointer whose target type depends on the control: int64_t for
    // buffer sizes, uint8_t for flags. A wrong width would overwrite neighbouring memory or leave
    // part of the result unset.
    int64_t size = 0;
    EXPECT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_GET_RECV_BUFF_SIZE, (intptr_t)&size), 1);
    // At least, not equal, because Linux doubles the requested size for its own bookkeeping.
    EXPECT_GE(size, 65536);
    uint8_t is_block = 9;
    ASSERT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_SET_BLOCK, 1), 1);
    ASSERT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_GET_BLOCK, (intptr_t)&is_block), 1);
    EXPECT_EQ(is_block, 1);
    ASSERT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_SET_BLOCK, 0), 1);
    ASSERT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_GET_BLOCK, (intptr_t)&is_block), 1);
    EXPECT_EQ(is_block, 0);

    // The refusals share the result 0 or null, so the log text is what shows which check stopped
    // each call.
    LogCapture cap;
    EXPECT_EQ(os_socket_ctrl(s, 99, 0), 0);
    EXPECT_TRUE(cap.has("unknown socket ctrl: 99"));
    EXPECT_EQ(os_socket_ctrl(s, OS_SOCKET_CTRL_GET_BLOCK, 0), 0);
    EXPECT_TRUE(cap.has("expr[is_block]"));
    EXPECT_EQ(os_socket_ctrl(nullptr, 0, 0), 0);
    EXPECT_TRUE(cap.has("expr[sock]"));
    EXPECT_EQ(os_socket_init(0x999, 1), nullptr);
    EXPECT_TRUE(cap.has("t >= 0 && p >= 0"));
    os_socket_exit(s);
}

TEST(OsSocket, ZeroSizeMakesNoCall) {
    // A handle of a descriptor that is not open: any system call would fail.
    os_socket bogus = OS_SOCKET_OF_FD(100000);
    char c = 0;
    EXPECT_EQ(os_socket_send(bogus, &c, 0), 0);
    EXPECT_EQ(os_socket_recv(bogus, &c, 0), 0);
    // One byte does reach the system and fails with EBADF, which shows that the zeros above came
    // without a call.
    EXPECT_EQ(os_socket_send(bogus, &c, 1), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(OsSocket, UdpAddressedAndVectors) {
    os_socket a = os_socket_init(OS_SOCKET_TYPE_UDP, 1);
    os_socket b = os_socket_init(OS_SOCKET_TYPE_UDP, 1);
    ASSERT_TRUE(a && b);
    // Port 0 is resolved at each bind, so both sockets can use the same address and still get
    // ports of their own.
    os_ipaddr any = addr("127.0.0.1", 0), wa, wb;
    ASSERT_EQ(os_socket_bind(a, &any), 1);
    ASSERT_EQ(os_socket_bind(b, &any), 1);
    ASSERT_EQ(os_socket_local(a, &wa), 1);
    ASSERT_EQ(os_socket_local(b, &wb), 1);

    char buf[32];
    os_ipaddr from;
    EXPECT_EQ(os_socket_urecv(b, &from, buf, sizeof buf), 0);  // nothing waiting
    ASSERT_EQ(os_socket_usend(a, &wb, "ping", 4), 4);
    ASSERT_EQ(os_socket_wait(b, OS_SOCKET_WAIT_READ, 20000), 1);
    ASSERT_EQ(os_socket_urecv(b, &from, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    EXPECT_TRUE(os_ipaddr_is_equal(&from, &wa));

    char h[3] = {'a', 'b', 'c'}, t[2] = {'d', 'e'};
    iovec out[2] = {{h, 3}, {t, 2}};
    // The 3 and 2 bytes leave as a single datagram of 5.
    ASSERT_EQ(os_socket_usendv(b, &wa, out, 2), 5);
    ASSERT_EQ(os_socket_wait(a, OS_SOCKET_WAIT_READ, 20000), 1);
    char r1[2], r2[8];
    // The receiving pieces are cut differently from the sent ones: r1 takes "ab" and r2 takes
    // "cde", leaving 5 of its 8 bytes unset.
    iovec in[2] = {{r1, 2}, {r2, 8}};
    // Cleared so that the match below can only come from this receive.
    os_ipaddr_clear(&from);
    ASSERT_EQ(os_socket_urecvv(a, &from, in, 2), 5);
    EXPECT_EQ(std::string(r1, 2) + std::string(r2, 3), "abcde");
    EXPECT_TRUE(os_ipaddr_is_equal(&from, &wb));

    LogCapture cap;
    os_ipaddr empty;
    os_ipaddr_clear(&empty);
    EXPECT_EQ(os_socket_usend(a, &empty, "x", 1), -1);
    EXPECT_EQ(os_socket_connect(a, &empty), -1);
    EXPECT_TRUE(cap.has("!os_ipaddr_is_empty(to)"));
    // No vectors at all is an error, unlike a zero size in plain send.
    EXPECT_EQ(os_socket_sendv(a, out, 0), -1);
    os_socket_exit(a);
    os_socket_exit(b);
}

TEST(OsSocket, UdpClient) {
    os_socket rx = os_socket_init(OS_SOCKET_TYPE_UDP, 1);
    ASSERT_NE(rx, nullptr);
    os_ipaddr any = addr("127.0.0.1", 0), where;
    ASSERT_EQ(os_socket_bind(rx, &any), 1);
    ASSERT_EQ(os_socket_local(rx, &where), 1);
    // The destination is given once, at opening, so os_udp_send takes no address.
    os_socket tx = os_udp_open("127.0.0.1", os_ipaddr_port(&where));
    ASSERT_NE(tx, nullptr);
    uint8_t is_block = 0;
    ASSERT_EQ(os_socket_ctrl(tx, OS_SOCKET_CTRL_GET_BLOCK, (intptr_t)&is_block), 1);
    EXPECT_EQ(is_block, 1);  // the client stays blocking
    EXPECT_EQ(os_udp_send(tx, "log", 3), 3);
    ASSERT_EQ(os_socket_wait(rx, OS_SOCKET_WAIT_READ, 20000), 1);
    char buf[8];
    EXPECT_EQ(os_socket_recv(rx, buf, sizeof buf), 3);
    EXPECT_EQ(os_udp_close(tx), 1);
    os_socket_exit(rx);
}

// Closing a unix socket leaves its file behind, so each test binds inside a fresh directory that
// is removed whole afterwards.
class OsSocketUnix : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = qv_test_mkdtemp("sock");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { ASSERT_TRUE(qv_test_rmtree(dir)); }
    std::string dir;
};

TEST_F(OsSocketUnix, StreamAndDatagram) {
    std::string path = dir + "/s";
    os_ipaddr where;
    os_ipaddr_clear(&where);
    ASSERT_TRUE(os_ipaddr_set(&where, path.c_str(), 80, 3));
    os_socket l = os_socket_init(OS_SOCKET_TYPE_TCP, 3);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(os_socket_bind(l, &where), 1);
    ASSERT_EQ(os_socket_listen(l, 4), 1);
    os_ipaddr local;
    ASSERT_EQ(os_socket_local(l, &local), 1);
    EXPECT_EQ(os_ipaddr_family(&local), 3);
    EXPECT_STREQ(os_ipaddr_unix(&local)->path, path.c_str());

    os_socket c = os_socket_init(OS_SOCKET_TYPE_TCP, 3);
    ASSERT_NE(c, nullptr);
    // Either 0 or 1 will do, pending or connected; the wait on the listener covers both.
    ASSERT_GE(os_socket_connect(c, &where), 0);
    ASSERT_EQ(os_socket_wait(l, OS_SOCKET_WAIT_READ, 20000), 1);
    os_ipaddr peer;
    os_socket s = os_socket_accept(l, &peer);
    ASSERT_NE(s, nullptr);
    // The client never bound a path, yet its family is still reported.
    EXPECT_EQ(os_ipaddr_family(&peer), 3);
    ASSERT_TRUE(os_socket_send_all(c, "unix!", 5));
    char buf[8];
    ASSERT_TRUE(os_socket_recv_all(s, buf, 5));
    EXPECT_EQ(std::string(buf, 5), "unix!");
    os_socket_exit(s);
    os_socket_exit(c);
    os_socket_exit(l);

    // Datagrams carry the sender's bound path.
    std::string pa = dir + "/da", pb = dir + "/db";
    os_ipaddr aa, ab;
    os_ipaddr_clear(&aa);
    os_ipaddr_clear(&ab);
    ASSERT_TRUE(os_ipaddr_unix_set_cstr(&aa, pa.c_str(), 0));
    ASSERT_TRUE(os_ipaddr_unix_set_cstr(&ab, pb.c_str(), 0));
    os_socket da = os_socket_init(OS_SOCKET_TYPE_UDP, 3), db = os_socket_init(OS_SOCKET_TYPE_UDP, 3);
    ASSERT_TRUE(da && db);
    // Both ends need a path: db to be reachable, da so that the receiver can name the sender.
    ASSERT_EQ(os_socket_bind(da, &aa), 1);
    ASSERT_EQ(os_socket_bind(db, &ab), 1);
    ASSERT_EQ(os_socket_usend(da, &ab, "dg", 2), 2);
    os_ipaddr from;
    ASSERT_EQ(os_socket_wait(db, OS_SOCKET_WAIT_READ, 20000), 1);
    ASSERT_EQ(os_socket_urecv(db, &from, buf, sizeof buf), 2);
    EXPECT_TRUE(os_ipaddr_is_equal(&from, &aa));
    os_socket_exit(da);
    os_socket_exit(db);
}

TEST(OsSocket, PairAndVectors) {
    os_socket pair[2];
    ASSERT_EQ(os_socket_pair(OS_SOCKET_TYPE_TCP, pair), 1);
    char a[2] = {'1', '2'}, b[3] = {'3', '4', '5'};
    iovec out[2] = {{a, 2}, {b, 3}};
    ASSERT_EQ(os_socket_sendv(pair[0], out, 2), 5);
    char r[5];
    // A stream keeps no vector boundaries, so 2 and 3 bytes arrive in one piece of 5.
    iovec in[1] = {{r, 5}};
    ASSERT_EQ(os_socket_wait(pair[1], OS_SOCKET_WAIT_READ, 20000), 1);
    ASSERT_EQ(os_socket_recvv(pair[1], in, 1), 5);
    EXPECT_EQ(std::string(r, 5), "12345");
    EXPECT_EQ(os_socket_recvv(pair[1], in, 1), 0);  // would block
    // Both ends are non-blocking: filling one never blocks the test.
    std::vector<char> chunk(65536, 'z');
    int64_t total = 0, got;
    while ((got = os_socket_send(pair[0], chunk.data(), chunk.size())) > 0) total += got;
    // The loop ended because the buffers were full, which is reported as 0 and not as a failure.
    EXPECT_EQ(got, 0);
    EXPECT_GT(total, 0);
    // Nobody reads from the other end, so there is still no room and a zero timeout answers 0 at
    // once.
    EXPECT_EQ(os_socket_wait(pair[0], OS_SOCKET_WAIT_WRITE, 0), 0);
    os_socket_exit(pair[0]);
    os_socket_exit(pair[1]);
}

}  // namespace

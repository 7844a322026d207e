// Socket channels, the TCP client and its proxies, against servers on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "libnet/libnet.h"
#include "libnet/net_sock.h"

namespace {

using clk = std::chrono::steady_clock;

// Whole milliseconds since t, rounded down. The steady clock keeps the measure free of changes to
// the system time.
static long ms_since(clk::time_point t) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t).count();
}

// Reads exactly n bytes from a blocking descriptor with a bounded wait.
static bool read_n(int fd, void *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        pollfd p = {fd, POLLIN, 0};
        // The 20 s bound holds for each wait, not for the whole read, so a peer that sends in
        // small pieces can stretch the total. With n == 0 the loop is skipped and the result is
        // true without touching the socket.
        if (poll(&p, 1, 20000) <= 0) return false;
        ssize_t r = recv(fd, (char *)buf + got, n - got, 0);
        // A closed peer or an error gives false, even if part of buf is already filled.
        if (r <= 0) return false;
        got += (size_t)r;
    }
    return true;
}

// Takes one byte at a time so that nothing behind the end mark is consumed: what follows it stays
// in the socket for the next reader, such as echo. On a time-out or a close it returns what came
// so far, so a caller can't tell from the call alone that the mark was found.
static std::string read_until(int fd, const std::string &end) {
    std::string s;
    char c;
    // The size test comes first because s.size() - end.size() would wrap around on a shorter
    // string. For "\r\n\r\n" the first comparison happens at four bytes.
    while (s.size() < 65536 && (s.size() < end.size() || s.compare(s.size() - end.size(), end.size(), end) != 0)) {
        if (!read_n(fd, &c, 1)) break;
        s += c;
    }
    return s;
}

// A one-connection server on an ephemeral port of 127.0.0.1; the handler runs in a
// thread with the accepted descriptor.
struct test_server {
    int lfd = -1;
    int port = 0;
    std::thread th;
    // Binding and listening are done before the constructor returns, so port is valid at once and
    // a client may connect before the thread reaches accept. The thread keeps this, so the object
    // must stay where it is until the thread is joined.
    explicit test_server(std::function<void(int)> handler) {
        lfd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed address asks for port 0, which makes the kernel choose a free one;
        // getsockname then reads back which.
        bind(lfd, (sockaddr *)&a, sizeof a);
        listen(lfd, 4);
        socklen_t len = sizeof a;
        getsockname(lfd, (sockaddr *)&a, &len);
        port = ntohs(a.sin_port);
        th = std::thread([this, handler] {
            pollfd p = {lfd, POLLIN, 0};
            // Without this limit a test whose client never connects would hang in the destructor's
            // join. In that case the handler doesn't run at all.
            if (poll(&p, 1, 5000) <= 0) return;
            int fd = accept(lfd, nullptr, nullptr);
            if (fd < 0) return;
            handler(fd);
            close(fd);
        });
    }
    // The join comes before the close because the thread still polls and accepts on lfd. Handlers
    // write to locals of the test by reference, so those must be declared before the server to
    // outlive its thread. A connection declared after the server is closed first, which ends a
    // handler that waits for its client.
    ~test_server() {
        if (th.joinable()) th.join();
        close(lfd);
    }
};

// Runs until the client closes or stays silent for 3 s, so a test must not pause longer than that
// between writes.
static void echo(int fd) {
    char buf[4096];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0) return;
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0) return;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; a SIGPIPE would end
        // the whole test program.
        send(fd, buf, (size_t)r, MSG_NOSIGNAL);
    }
}

// A port on which nothing listens.
static int closed_port() {
    // The kernel hands out a free port at bind, and the number is kept after the socket is gone.
    // No listen call is made, so a connect to it is refused as long as no other process takes the
    // port meanwhile.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Closes the channel on every way out of a test, including the early return of a failed ASSERT.
// The destructor also runs after an explicit net_close and after a failed open, so the tests rely
// on net_close accepting a channel with a null handle.
struct conn_guard {
    net_conn c;
    conn_guard() { memset(&c, 0, sizeof c); }
    ~conn_guard() { net_close(&c); }
};

}  // namespace

TEST(NetSock, OpensAnIpv6Literal) {
    // The proxy lookup falls back to http_proxy, so a value left in the environment could turn
    // this direct connect into a proxied one.
    unsetenv("http_proxy");
    int lfd = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (bind(lfd, (sockaddr *)&a, sizeof a) != 0) {
        close(lfd);
        GTEST_SKIP() << "no IPv6 loopback";
    }
    // There is no accept call: the kernel completes the handshake from the listen queue, which is
    // enough for the open to succeed.
    ASSERT_EQ(listen(lfd, 4), 0);
    socklen_t len = sizeof a;
    getsockname(lfd, (sockaddr *)&a, &len);
    std::string port = std::to_string(ntohs(a.sin6_port));
    conn_guard g;
    verr_info err{};
    ASSERT_EQ(net_open2(&g.c, ("tcp://[::1]:" + port + "?connect_timeout=2").c_str(), &err), 0) << err.msg;
    EXPECT_EQ(g.c.type, NET_SOCK_TYPE);
    close(lfd);
    // The three forms are a missing closing bracket, text between the bracket and the port's
    // colon, and a colon with no port after it.
    for (const char *bad : {"tcp://[::1", "tcp://[::1]x:80", "tcp://[::1]:"}) {
        conn_guard b;
        EXPECT_EQ(net_open2(&b.c, bad, &err), -1) << bad;
        EXPECT_STREQ(err.msg, "url syntax error") << bad;
    }
}

TEST(NetSock, OpenEchoLinesAndClose) {
    unsetenv("http_proxy");
    test_server srv(echo);
    conn_guard g;
    verr_info err{};
    std::string url = "tcp://127.0.0.1:" + std::to_string(srv.port) + "?read_timeout=2";
    ASSERT_EQ(net_open2(&g.c, url.c_str(), &err), 0) << err.msg;
    EXPECT_EQ(g.c.type, NET_SOCK_TYPE);
    // The query gives seconds and the channel keeps milliseconds: 2 becomes 2000.
    EXPECT_EQ(g.c.timeout_ms, 2000);
    // A large block goes out whole and comes back whole.
    std::string big(200000, 'x');
    // The letters repeat every 26 bytes, so a lost or swapped piece shows up in the final
    // comparison, which a block of one letter would hide.
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)('a' + i % 26);
    // Writing needs its own thread because the echo sends back while the block is still going out.
    // If one thread wrote all 200000 bytes before reading, the buffers in both directions could
    // fill and each side would wait for the other.
    std::thread writer([&] { EXPECT_EQ(net_write(&g.c, big.data(), (int)big.size()), (int)big.size()); });
    std::string back(big.size(), 0);
    int got = 0;
    while (got < (int)back.size()) {
        // Each call asks only for the space that is left, so a short read resumes at got and can't
        // run past the end of back.
        int r = net_read(&g.c, &back[got], (int)back.size() - got);
        if (r <= 0) break;
        got += r;
    }
    writer.join();
    EXPECT_EQ(got, (int)big.size());
    EXPECT_TRUE(back == big);

    // 11 is "abc\r\n" with 5 bytes plus "line2\n" with 6. The two reads below return 3 and 5,
    // since neither form of line end is counted or stored.
    EXPECT_EQ(net_printf(&g.c, "abc\r\nline2\n"), 11);
    char line[64];
    EXPECT_EQ(net_gets(&g.c, line, sizeof line), 3);
    EXPECT_STREQ(line, "abc");
    EXPECT_EQ(net_gets(&g.c, line, sizeof line), 5);
    EXPECT_STREQ(line, "line2");
    EXPECT_EQ(net_close(&g.c), 0);
    EXPECT_EQ(g.c.handle, nullptr);
}

TEST(NetSock, PeerCloseAndReadTimeout) {
    test_server srv([](int fd) {
        char b[40];
        memset(b, 'q', sizeof b);
        send(fd, b, sizeof b, MSG_NOSIGNAL);
        char c;
        // Holding the connection open here separates the two cases: the reads before the client's
        // byte end by time-out, the one after it by the close.
        read_n(fd, &c, 1);  // the client says when to close
    });
    conn_guard g;
    sock_conn_conf cf{};
    cf.connect_timeout_ms = 2000;
    verr_info err{};
    // The handle is set directly and type keeps the zero from the guard, so this test relies on
    // zero being accepted as a socket channel.
    g.c.handle = sock_tcp_connect("127.0.0.1", srv.port, &cf, &err);
    ASSERT_NE(g.c.handle, nullptr) << err.msg;
    g.c.timeout_ms = 500;
    char buf[100];
    // 40 bytes, then nothing: the read gives up after its timeout with what came.
    auto t0 = clk::now();
    EXPECT_EQ(net_read(&g.c, buf, 100), 40);
    long el = ms_since(t0);
    // The limit is 500 ms; 450 allows for timer rounding, and the wide upper bound only rules out
    // a hang on a loaded machine.
    EXPECT_GE(el, 450);
    EXPECT_LT(el, 10000);
    // A time-out leaves the channel usable, in contrast to the peer's close below: both reads
    // return 0, and disconnected is what tells them apart.
    EXPECT_EQ(g.c.disconnected, 0);
    t0 = clk::now();
    EXPECT_EQ(net_read(&g.c, buf, 10), 0);
    EXPECT_GE(ms_since(t0), 450);
    // The peer closes: the read returns at once and the handle is unusable.
    EXPECT_EQ(net_write(&g.c, "x", 1), 1);
    // With a 30 s time-out, a return within 15 s can only come from the close.
    g.c.timeout_ms = 30000;
    t0 = clk::now();
    EXPECT_EQ(net_read(&g.c, buf, 10), 0);
    EXPECT_LT(ms_since(t0), 15000);
    EXPECT_EQ(g.c.disconnected, 1);
    // The first read after the close reports end of file as 0; later reads and writes fail with
    // -1.
    EXPECT_EQ(net_read(&g.c, buf, 10), -1);
    EXPECT_EQ(net_write(&g.c, "x", 1), -1);
}

TEST(NetSock, CancelledReadFails) {
    test_server srv([](int fd) {
        char c;
        read_n(fd, &c, 1);
    });
    conn_guard g;
    sock_conn_conf cf{};
    cf.connect_timeout_ms = 2000;
    verr_info err{};
    g.c.handle = sock_tcp_connect("127.0.0.1", srv.port, &cf, &err);
    ASSERT_NE(g.c.handle, nullptr);
    // The server stays silent and the time-out is a minute, so an end within 30 s shows that the
    // flag stopped the read. A cancel gives -1, where a time-out without data gives 0.
    g.c.timeout_ms = 60000;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        g.c.cancel = 1;
    });
    char b[4];
    auto t0 = clk::now();
    EXPECT_EQ(net_read(&g.c, b, 4), -1);
    EXPECT_LT(ms_since(t0), 30000);
    // The thread must be finished before cancel is cleared, or it could set the flag again. The
    // write then goes through and releases the handler from its read.
    stopper.join();
    g.c.cancel = 0;
    net_write(&g.c, "x", 1);
}

TEST(NetSock, ConnectFailures) {
    sock_conn_conf cf{};
    // The limit is far above the 30 s checked below, so a refusal that was only noticed when the
    // time ran out would fail the test.
    cf.connect_timeout_ms = 60000;
    verr_info err{};
    auto t0 = clk::now();
    EXPECT_EQ(sock_tcp_connect("127.0.0.1", closed_port(), &cf, &err), nullptr);
    EXPECT_EQ(err.code, NET_ERR_REFUSED);
    EXPECT_STREQ(err.msg, "connection refused");
    EXPECT_LT(ms_since(t0), 30000);

    // A listener whose accept queue is full drops further handshakes, so a connect
    // to it stays in progress: the time limit and the cancel check end it.
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd, (sockaddr *)&a, sizeof a);
    listen(lfd, 0);
    socklen_t alen = sizeof a;
    getsockname(lfd, (sockaddr *)&a, &alen);
    std::vector<int> fillers;
    for (int i = 0; i < 4; i++) {
        // Non-blocking sockets let connect return at once even when the handshake can't finish.
        // They stay open until the end of the queue tests so that the queue remains full.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, (sockaddr *)&a, sizeof a);
        fillers.push_back(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int port = ntohs(a.sin_port);
    cf.connect_timeout_ms = 1000;
    // Clearing err keeps the code and message of the previous failure from satisfying the next
    // check.
    err = verr_info{};
    t0 = clk::now();
    os_socket s = sock_tcp_connect("127.0.0.1", port, &cf, &err);
    long el = ms_since(t0);
    if (s) {
        sock_close(s);  // the queue did not fill on this system
    } else {
        EXPECT_EQ(err.code, NET_ERR_TIMEOUT);
        EXPECT_STREQ(err.msg, "connection timeout");
        EXPECT_GE(el, 900);
        EXPECT_LT(el, 10000);

        net_cancel_check cc{0, nullptr, nullptr};
        // cf outlives cc, which belongs to this block, so the pointer is taken out again before
        // the block ends.
        cf.cancel_check = &cc;
        cf.connect_timeout_ms = 60000;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cc.stop = 1;
        });
        err = verr_info{};
        t0 = clk::now();
        EXPECT_EQ(sock_tcp_connect("127.0.0.1", port, &cf, &err), nullptr);
        el = ms_since(t0);
        stopper.join();
        EXPECT_EQ(err.code, NET_ERR_ABORTED);
        EXPECT_STREQ(err.msg, "connection aborted");
        EXPECT_LT(el, 30000);
        cf.cancel_check = nullptr;
    }
    for (int fd : fillers) close(fd);
    close(lfd);

    // The opener reports a failed connect; an ssl protocol is refused after it.
    unsetenv("http_proxy");
    net_conn c;
    memset(&c, 0, sizeof c);
    err = verr_info{};
    std::string url = "tcp://127.0.0.1:" + std::to_string(closed_port());
    EXPECT_EQ(net_open2(&c, url.c_str(), &err), -1);
    EXPECT_EQ(err.code, NET_ERR_REFUSED);
    test_server srv([](int fd) {
        char ch;
        read_n(fd, &ch, 1);
    });
    memset(&c, 0, sizeof c);
    err = verr_info{};
    url = "tcps://127.0.0.1:" + std::to_string(srv.port);
    // The server is listening, so this failure isn't one of connecting. The null handle checked
    // below shows that the socket wasn't left in c.
    EXPECT_EQ(net_open2(&c, url.c_str(), &err), -1);
    EXPECT_EQ(err.code, NET_ERR_NOT_SUPPORTED);
    EXPECT_STREQ(err.msg, "ssl support is not enabled");
    EXPECT_EQ(c.handle, nullptr);
}

// HTTP CONNECT: the request is recorded; the reply header and the first tunnel
// bytes come in one piece, and the tunnel bytes must survive the header.
TEST(NetProxy, HttpConnect) {
    // The ok field decides both whether the handler goes on to echo and whether a socket is
    // expected. The second row ends its header with "\r\n\r\r\n", and the tunnel must still begin
    // exactly at "hello". The last row sends 8 bytes and closes, which is too short for a status
    // line.
    struct row {
        const char *reply;
        const char *user;
        int ok;
        const char *msg;
    } rows[] = {
        {"HTTP/1.1 200 Connection established\r\nX: y\r\n\r\nhello", "", 1, ""},
        {"HTTP/1.0 200 OK\r\n\r\r\nhello", "bob", 1, ""},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "bob", 0, "proxy user or pwd error"},
        {"HTTP/1.1 503 Unavailable\r\n\r\n", "", 0, "proxy read return error"},
        {"HTTP/1.1", "", 0, "proxy recv len error"},
    };
    for (const auto &r : rows) {
        std::string request;
        test_server proxy([&](int fd) {
            request = read_until(fd, "\r\n\r\n");
            send(fd, r.reply, strlen(r.reply), MSG_NOSIGNAL);
            if (r.ok) echo(fd);
        });
        sock_conn_conf cf{};
        cf.connect_timeout_ms = 20000;
        cf.proxy.type = NET_PROXY_HTTP;
        strcpy(cf.proxy.host, "127.0.0.1");
        cf.proxy.port = proxy.port;
        strcpy(cf.proxy.user, r.user);
        strcpy(cf.proxy.pwd, r.user[0] ? "s3cret" : "");
        verr_info err{};
        os_socket s = sock_tcp_connect("example.org", 443, &cf, &err);
        if (!r.ok) {
            EXPECT_EQ(s, nullptr) << r.reply;
            EXPECT_STREQ(err.msg, r.msg) << r.reply;
            // Leaving the iteration destroys the server, which joins its thread before the next
            // row starts a new one.
            continue;
        }
        ASSERT_NE(s, nullptr) << err.msg;
        std::string want = "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n";
        if (r.user[0]) want += "Proxy-Authorization: Basic Ym9iOnMzY3JldA==\r\n";  // bob:s3cret
        // The request is complete by now because the handler answers only after it has read the
        // blank line. The target name stands in it unresolved.
        EXPECT_EQ(request, want + "\r\n");
        net_conn c;
        memset(&c, 0, sizeof c);
        c.handle = s;
        c.timeout_ms = 20000;
        char buf[6] = {0};
        EXPECT_EQ(net_read(&c, buf, 5), 5);
        EXPECT_STREQ(buf, "hello");
        net_close(&c);
    }
}

// The reply header is bounded in size, a cancel ends the wait for its end, and a
// line break in the target host is refused before anything is sent.
TEST(NetProxy, HttpConnectBoundsTheReply) {
    auto conf = [](int port, int timeout_ms) {
        sock_conn_conf cf{};
        cf.connect_timeout_ms = timeout_ms;
        cf.proxy.type = NET_PROXY_HTTP;
        strcpy(cf.proxy.host, "127.0.0.1");
        cf.proxy.port = port;
        return cf;
    };
    {
        // A header that ends, but only after 100 KB.
        std::string reply = "HTTP/1.1 200 OK\r\n";
        while (reply.size() < 100000) reply += "X-Pad: " + std::string(60, 'p') + "\r\n";
        // The padding lines have 69 bytes each. Starting from 17, the 1450th takes the header to
        // 100067 bytes, the first value not below 100000. The status is a valid 200, so only the
        // size can make the connect fail.
        reply += "\r\nhello";
        test_server proxy([&](int fd) {
            read_until(fd, "\r\n\r\n");
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            char ch;
            read_n(fd, &ch, 1);  // until the client closes
        });
        sock_conn_conf cf = conf(proxy.port, 5000);
        verr_info err{};
        EXPECT_EQ(sock_tcp_connect("example.org", 443, &cf, &err), nullptr);
        EXPECT_STREQ(err.msg, "proxy read return error");
    }
    {
        // A header that never ends: the cancel check stops the wait long before the
        // minute of time-out.
        std::atomic<bool> sent{false};
        test_server proxy([&](int fd) {
            read_until(fd, "\r\n\r\n");
            const char *part = "HTTP/1.1 200 OK\r\nX: y\r\n";
            send(fd, part, strlen(part), MSG_NOSIGNAL);
            // Set after the send, so the cancel comes only once the unfinished header is on its
            // way, not during the connect.
            sent = true;
            char ch;
            pollfd p = {fd, POLLIN, 0};
            // read_n would give up after 20 s and the handler would close, ending the client's
            // wait within the 30 s checked below even if the cancel did nothing. A minute rules
            // that out.
            poll(&p, 1, 60000);  // until the client closes
            recv(fd, &ch, 1, 0);
        });
        net_cancel_check cc{};
        sock_conn_conf cf = conf(proxy.port, 60000);
        cf.cancel_check = &cc;
        std::thread stopper([&] {
            while (!sent) std::this_thread::yield();
            cc.stop = 1;
        });
        verr_info err{};
        auto t0 = clk::now();
        EXPECT_EQ(sock_tcp_connect("example.org", 443, &cf, &err), nullptr);
        EXPECT_LT(ms_since(t0), 30000);
        stopper.join();
    }
    {
        std::string got;
        test_server proxy([&](int fd) {
            char b[256];
            pollfd p = {fd, POLLIN, 0};
            // Gives the client up to 2 s to send something; silence and a close both leave got
            // empty.
            ssize_t n = poll(&p, 1, 2000) > 0 ? recv(fd, b, sizeof b, 0) : 0;
            if (n > 0) got.assign(b, (size_t)n);
        });
        sock_conn_conf cf = conf(proxy.port, 1500);
        verr_info err{};
        // Copied into the CONNECT line as it is, this host would end that line early and add a
        // header of its own.
        EXPECT_EQ(sock_tcp_connect("example.org:443 HTTP/1.1\r\nX-Evil: 1\r\n", 443, &cf, &err), nullptr);
        EXPECT_EQ(err.code, NET_ERR_PARAM);
        // got may be read only after the handler has ended. If the client never connects, the join
        // takes the 5 s of the server's accept wait.
        proxy.th.join();
        proxy.th = std::thread();
        EXPECT_EQ(got, "");
    }
}

// SOCKS5: greeting, optional user/password, the request's address type.
TEST(NetProxy, Socks5) {
    // reply is the status byte to send, 0 being success. A negative value sends status 0 but cuts
    // the reply short.
    struct row {
        const char *host;
        int atype;
        const char *user;
        int reply;
        const char *msg;
    } rows[] = {
        {"127.0.0.1", 1, "", 0, ""},
        {"::1", 4, "", 0, ""},
        {"some.host.name", 3, "alice", 0, ""},
        {"127.0.0.1", 1, "", 5, "Connection refused!"},
        {"127.0.0.1", 1, "", 42, "proxy unkown error: 42"},
        {"127.0.0.1", 1, "", -1, "proxy read return error"},  // reply cut short after its head
    };
    for (const auto &r : rows) {
        int atype = -1;
        std::string auth;
        test_server proxy([&](int fd) {
            unsigned char b[600];
            // The greeting is a version, a count of methods, then that many method bytes. The
            // proxy takes a count of 2 as an offer of user and password and selects method 2,
            // otherwise method 0.
            if (!read_n(fd, b, 2) || !read_n(fd, b + 2, b[1])) return;
            bool want_auth = b[1] == 2;
            unsigned char sel[2] = {5, (unsigned char)(want_auth ? 2 : 0)};
            send(fd, sel, 2, MSG_NOSIGNAL);
            if (want_auth) {
                // Reads the name and, with the one extra byte, the length of the password behind
                // it. For "alice" b[1] is 5, so 6 bytes land in b[2] to b[7], b[7] holds 2, and
                // "pw" starts at b[8].
                if (!read_n(fd, b, 2) || !read_n(fd, b + 2, b[1] + 1u)) return;
                int ul = b[1];
                int pl = b[2 + ul];
                if (!read_n(fd, b + 3 + ul, (size_t)pl)) return;
                auth = std::string((char *)b + 2, (size_t)ul) + ":" + std::string((char *)b + 3 + ul, (size_t)pl);
                unsigned char ok[2] = {1, 0};
                send(fd, ok, 2, MSG_NOSIGNAL);
            }
            if (!read_n(fd, b, 4)) return;
            atype = b[3];
            // What remains is the address and a two-byte port: 4 + 2 for IPv4, 16 + 2 for IPv6. A
            // name has its own length byte first, so "some.host.name" with 14 letters leaves 16.
            size_t rest = atype == 1 ? 6 : atype == 4 ? 18 : 0;
            if (atype == 3) {
                if (!read_n(fd, b + 4, 1)) return;
                rest = b[4] + 2u;
            }
            if (!read_n(fd, b + 8, rest)) return;
            unsigned char rep[10] = {5, (unsigned char)(r.reply < 0 ? 0 : r.reply), 0, 1, 127, 0, 0, 1, 0, 80};
            // Six bytes are the four of the head and two of the IPv4 address, so the client runs
            // into the close while it waits for the rest.
            send(fd, rep, r.reply < 0 ? 6 : sizeof rep, MSG_NOSIGNAL);
        });
        sock_conn_conf cf{};
        cf.connect_timeout_ms = 20000;
        cf.proxy.type = NET_PROXY_SOCKS5;
        strcpy(cf.proxy.host, "127.0.0.1");
        cf.proxy.port = proxy.port;
        strcpy(cf.proxy.user, r.user);
        strcpy(cf.proxy.pwd, r.user[0] ? "pw" : "");
        verr_info err{};
        os_socket s = sock_tcp_connect(r.host, 80, &cf, &err);
        if (r.reply == 0) {
            EXPECT_NE(s, nullptr) << r.host << " " << err.msg;
            sock_close(s);
            if (r.user[0]) {
                EXPECT_EQ(auth, "alice:pw");
            }
        } else {
            EXPECT_EQ(s, nullptr);
            EXPECT_STREQ(err.msg, r.msg);
        }
        // Holds for the refused rows too, since the proxy reads the whole request before it
        // answers.
        EXPECT_EQ(atype, r.atype) << r.host;
    }

    // Lengths travel in one byte: a longer user is refused before anything is sent.
    size_t sent = 99;
    test_server proxy([&](int fd) {
        char b[16];
        pollfd p = {fd, POLLIN, 0};
        sent = poll(&p, 1, 2000) > 0 ? (size_t)recv(fd, b, sizeof b, 0) : 0;
    });
    sock_conn_conf cf{};
    cf.connect_timeout_ms = 20000;
    cf.proxy.type = NET_PROXY_SOCKS5;
    strcpy(cf.proxy.host, "127.0.0.1");
    cf.proxy.port = proxy.port;
    // 256 is the first length that doesn't fit in one byte.
    memset(cf.proxy.user, 'u', 256);
    verr_info err{};
    EXPECT_EQ(sock_tcp_connect("127.0.0.1", 80, &cf, &err), nullptr);
    EXPECT_EQ(err.code, NET_ERR_PARAM);
    proxy.th.join();
    proxy.th = std::thread();
    EXPECT_EQ(sent, 0u);  // closed without a byte
}

TEST(NetProxy, Socks4And4a) {
    struct row {
        const char *host;
        int grant;
        size_t len;  // request length
    } rows[] = {
        {"127.0.0.1", 0x5A, 8 + 4},        // "joe" + NUL
        {"255.255.255.255", 0x5A, 8 + 4 + 16},  // 4a: the host name follows
        {"127.0.0.1", 0x5B, 8 + 4},
    };
    for (const auto &r : rows) {
        std::string req;
        test_server proxy([&](int fd) {
            char b[256];
            // The whole request, and any byte sent beyond it before the reply.
            if (!read_n(fd, b, r.len)) return;
            // Takes without waiting what has already arrived beyond the expected length, so a
            // request that is too long fails the size check below.
            ssize_t more = recv(fd, b + r.len, sizeof b - r.len, MSG_DONTWAIT);
            req.assign(b, r.len + (more > 0 ? (size_t)more : 0));
            unsigned char rep[8] = {0, (unsigned char)r.grant, 0, 0, 0, 0, 0, 0};
            send(fd, rep, 8, MSG_NOSIGNAL);
        });
        sock_conn_conf cf{};
        cf.connect_timeout_ms = 20000;
        cf.proxy.type = NET_PROXY_SOCKS4;
        strcpy(cf.proxy.host, "127.0.0.1");
        cf.proxy.port = proxy.port;
        strcpy(cf.proxy.user, "joe");
        verr_info err{};
        // The two bytes of 0x1234 differ, so a port sent in the wrong byte order would show up in
        // the request.
        os_socket s = sock_tcp_connect(r.host, 0x1234, &cf, &err);
        EXPECT_EQ(s != nullptr, r.grant == 0x5A) << r.host << err.msg;
        // s is null in the row with 0x5B, so sock_close is also called with null here.
        sock_close(s);
        ASSERT_EQ(req.size(), r.len) << r.host;
        // Version 4, command 1 for connect, then the port. The lengths are given explicitly
        // because these literals contain NUL bytes, at which a plain string constructor would
        // stop.
        EXPECT_EQ(req.substr(0, 4), std::string("\x04\x01\x12\x34", 4));
        EXPECT_EQ(req.substr(8, 4), std::string("joe\0", 4));
        if (r.len > 12) {
            EXPECT_EQ(req.substr(4, 4), std::string("\0\0\0\x01", 4));
            EXPECT_EQ(req.substr(12), std::string("255.255.255.255\0", 16));
        }
    }
    {
        test_server proxy([](int fd) {
            char c;
            read_n(fd, &c, 1);
        });
        sock_conn_conf cf{};
        cf.connect_timeout_ms = 1000;
        cf.proxy.type = NET_PROXY_SOCKS4;
        strcpy(cf.proxy.host, "127.0.0.1");
        cf.proxy.port = proxy.port;
        verr_info err{};
        EXPECT_EQ(sock_tcp_connect("::1", 80, &cf, &err), nullptr);
        EXPECT_STREQ(err.msg, "SOCK4 does not support IPv6");
    }
    sock_conn_conf cf{};
    cf.connect_timeout_ms = 1000;
    cf.proxy.type = NET_PROXY_SOCKS4;
    strcpy(cf.proxy.host, "127.0.0.1");
    cf.proxy.port = closed_port();
    verr_info err{};
    EXPECT_EQ(sock_tcp_connect("127.0.0.1", 1, &cf, &err), nullptr);
    // Nothing listens on the proxy's port, so the code is that of the connect to the proxy, not of
    // the target.
    EXPECT_EQ(err.code, NET_ERR_REFUSED);
}

TEST(NetProxyConf, SaveLoadAndLookup) {
    // An array, because mkdtemp writes the chosen name over the six X characters.
    char dir[] = "/tmp/qvnet_proxyXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/proxy.ini";

    net_proxy p{};
    p.type = NET_PROXY_SOCKS5;
    strcpy(p.host, "10.1.2.3");
    p.port = 1080;
    strcpy(p.user, "ann");
    // The colon matters: it is also the separator between user and password in the URL checked
    // below, where it must come out unchanged.
    strcpy(p.pwd, "Pa:ss");
    ASSERT_EQ(conf_proxy_save(file.c_str(), "office", &p), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    FILE *f = fopen(file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char text[1024] = {0};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = 0;
    EXPECT_NE(strstr(text, "50613a7373"), nullptr) << text;  // "Pa:ss" in hex
    EXPECT_EQ(strstr(text, "Pa:ss"), nullptr);

    net_proxy q{};
    char url[8192];
    verr_info err{};
    ASSERT_EQ(conf_proxy_load(file.c_str(), "office", &q, url, &err), 0) << err.msg;
    EXPECT_EQ(q.type, NET_PROXY_SOCKS5);
    EXPECT_STREQ(q.host, "10.1.2.3");
    EXPECT_EQ(q.port, 1080);
    EXPECT_STREQ(q.pwd, "Pa:ss");
    EXPECT_STREQ(url, "socks5://ann:Pa:ss@10.1.2.3:1080");
    EXPECT_EQ(conf_proxy_load(file.c_str(), "home", &q, url, &err), -1);
    EXPECT_STREQ(err.msg, "proxy name [home] does not exist");

    // A bad hex password is reported without its text.
    f = fopen(file.c_str(), "a");
    fputs("[bad]\nproto=http\nip=1.2.3.4\nport=8080\nuser=x\npwd=zz12\n", f);
    fclose(f);
    EXPECT_EQ(conf_proxy_load(file.c_str(), "bad", &q, url, &err), -1);
    EXPECT_STREQ(err.msg, "proxy pwd [***] invalid");

    // The lookup: proxy URL first, then the named entry, then http_proxy, else none.
    setenv(NET_PROXY_FILE_ENV, file.c_str(), 1);
    unsetenv("http_proxy");
    // The lookup has three results: 1 when no proxy is configured, 0 when q was filled, and -1
    // when the chosen source is wrong.
    EXPECT_EQ(conf_proxy_get(nullptr, nullptr, &q, &err), 1);
    EXPECT_EQ(conf_proxy_get(nullptr, "office", &q, &err), 0);
    EXPECT_STREQ(q.user, "ann");
    EXPECT_EQ(conf_proxy_get("socks4://u:pw@127.0.0.1:1081", "office", &q, &err), 0);
    EXPECT_EQ(q.type, NET_PROXY_SOCKS4);
    EXPECT_EQ(q.port, 1081);
    EXPECT_STREQ(q.pwd, "pw");
    EXPECT_EQ(conf_proxy_get("ftp://127.0.0.1:21", nullptr, &q, &err), -1);
    // A missing port is an error; no default for the scheme is filled in.
    EXPECT_EQ(conf_proxy_get("http://127.0.0.1", nullptr, &q, &err), -1);
    EXPECT_STREQ(err.msg, "proxy port is empty");
    setenv("http_proxy", "http://me:pw@127.0.0.1:3128", 1);
    EXPECT_EQ(conf_proxy_get(nullptr, nullptr, &q, &err), 0);
    EXPECT_EQ(q.type, NET_PROXY_HTTP);
    EXPECT_EQ(q.port, 3128);
    // 99999 is above 65535, the largest port. A bad value in the environment is an error and isn't
    // treated as having no proxy.
    setenv("http_proxy", "http://127.0.0.1:99999", 1);
    EXPECT_EQ(conf_proxy_get(nullptr, nullptr, &q, &err), -1);
    EXPECT_STREQ(err.msg, "env url [http://127.0.0.1:99999] invalid");
    unsetenv("http_proxy");
    unsetenv(NET_PROXY_FILE_ENV);
    // A named entry needs the file, so without its variable the lookup fails, unlike the call
    // above that names nothing and gets 1.
    EXPECT_EQ(conf_proxy_get(nullptr, "office", &q, &err), -1);
    EXPECT_STREQ(err.msg, "%QV_ENV_PROXY_FILE% Is NULL");

    // The default file: list, index and rename.
    conf_proxy_set_file(file.c_str());
    char name[256];
    // Entries count from 1 in file order: "office" was saved first and "bad" appended after it, so
    // 9 lies past the end and gives an empty name.
    EXPECT_STREQ(conf_proxy_get_name(1, name), "office");
    EXPECT_STREQ(conf_proxy_get_name(9, name), "");
    // Saving under a new name replaces the old entry, which is why "office" can't be loaded
    // afterwards.
    EXPECT_EQ(conf_proxy_save_name("office", "branch", &p), 0);
    EXPECT_EQ(conf_proxy_load_name("office", url), -1);
    EXPECT_EQ(conf_proxy_load_name("branch", url), 0);
    conf_proxy_set_file("");
    unlink(file.c_str());
    rmdir(dir);
}

// The opener goes through the proxy named in its query.
TEST(NetProxy, OpenThroughProxyUrl) {
    unsetenv("http_proxy");
    test_server proxy([](int fd) {
        read_until(fd, "\r\n\r\n");
        const char ok[] = "HTTP/1.1 200 OK\r\n\r\n";
        // Leaves out the literal's closing NUL, which would otherwise enter the tunnel as its
        // first byte and end up in front of "ping".
        send(fd, ok, sizeof ok - 1, MSG_NOSIGNAL);
        echo(fd);
    });
    conn_guard g;
    verr_info err{};
    // The target's name is passed on to the proxy, which doesn't look it up, so the test needs no
    // name service.
    std::string url = "tcp://target.example:7?proxy_url=http://127.0.0.1:" + std::to_string(proxy.port);
    ASSERT_EQ(net_open2(&g.c, url.c_str(), &err), 0) << err.msg;
    EXPECT_EQ(net_write(&g.c, "ping\n", 5), 5);
    char line[16];
    EXPECT_EQ(net_gets(&g.c, line, sizeof line), 4);
    EXPECT_STREQ(line, "ping");
}

// Syslog client: message bytes over UDP and TCP receivers on 127.0.0.1, the priority
// values, the time-prefix skip, reconnects and the name lookups.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "lib/liblog/log_capture.h"
#include "liblog/liblog.h"
#include "liblog/lognet.h"
#include "libpal/comm/verr.h"
#include "common/wait_until.h"

namespace {

// Sends log lines to UDP and TCP sockets opened by the test and compares the received bytes with
// the expected syslog message. LogNetTest goes through a whole logger: open() sets the target and
// switches it on, line() writes, a receiver's take() returns the message, and unstamp() replaces
// the checked time stamp so that the text can equal expect(). The LogNet tests call the client
// part and its lookup functions directly. kWaitMs limits the wait in readable(), so a missing
// message ends in a failed comparison and not in a hang.
constexpr int kWaitMs = 3000;

// A socket bound to 127.0.0.1 on an ephemeral port.
int bind_loopback(int type, int *port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // The port in sa is 0, so the kernel picks a free one and getsockname reads it back. This lets
    // test runs go on side by side without port clashes.
    if (bind(fd, (sockaddr *)&sa, sizeof sa) != 0 || getsockname(fd, (sockaddr *)&sa, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(sa.sin_port);
    // The caller owns the descriptor. On failure the result is -1 and *port is not set.
    return fd;
}

// For a listening socket this means that a connection is waiting. A connection closed by the peer
// counts as readable too, so callers still check what recv returns.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kWaitMs) == 1;
}

// A failed bind leaves fd at -1, which the tests assert on before they use the port.
struct UdpReceiver {
    int fd = -1;
    int port = 0;
    UdpReceiver() { fd = bind_loopback(SOCK_DGRAM, &port); }
    ~UdpReceiver() {
        if (fd >= 0) close(fd);
    }
    // One datagram, or "<none>" when nothing came within the wait.
    std::string take() {
        if (!readable(fd)) return "<none>";
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n < 0 ? "<error>" : std::string(buf, (size_t)n);
    }
    // The full 100 ms pass whenever the check succeeds, so this wait is much shorter than kWaitMs.
    // A poll error does not count as quiet.
    bool quiet() {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 100) == 0;
    }
};

// Holds the listening socket and at most one accepted connection. take() accepts on demand, so
// after drop() it picks up the client's next connection.
struct TcpReceiver {
    int fd = -1;
    int port = 0;
    int conn = -1;
    TcpReceiver() {
        fd = bind_loopback(SOCK_STREAM, &port);
        // The backlog lets a client connect and send before accept is called, so a test can write
        // first and take afterwards in a single thread.
        if (fd >= 0) listen(fd, 4);
    }
    ~TcpReceiver() {
        drop();
        if (fd >= 0) close(fd);
    }
    void drop() {
        if (conn >= 0) close(conn);
        conn = -1;
    }
    // Closes the connection once the peer has taken its end (our FIN acknowledged),
    // so that the peer's next look at the socket finds it closed.
    void drop_seen() {
        if (conn < 0) return;
        // Sends the FIN but keeps the socket, so that its state can still be polled. It leaves
        // TCP_FIN_WAIT1 once the peer's side has acknowledged; closing at once would let the next
        // line race with the FIN.
        shutdown(conn, SHUT_WR);
        EXPECT_TRUE(qv_wait_until([&] {
            tcp_info ti{};
            socklen_t len = sizeof ti;
            return getsockopt(conn, IPPROTO_TCP, TCP_INFO, &ti, &len) == 0 && ti.tcpi_state != TCP_FIN_WAIT1;
        }));
        drop();
    }
    bool accept_one() {
        if (!readable(fd)) return false;
        conn = accept(fd, nullptr, nullptr);
        return conn >= 0;
    }
    // One NUL-terminated message (with its NUL), or "<none>".
    std::string take() {
        if (conn < 0 && !accept_one()) return "<none>";
        std::string out;
        char c;
        while (readable(conn) && recv(conn, &c, 1, 0) == 1) {
            out += c;
            if (c == 0) return out;
        }
        return "<none>";
    }
};

// Mirrors the host field expected in the message: "unknown" when there is no usable name, and at
// most 32 characters.
std::string host_name() {
    char name[256] = {0};
    gethostname(name, sizeof name - 1);
    std::string h = name;
    if (h.empty() || h == "(none)") h = "unknown";
    return h.substr(0, 32);
}

// The message with its stamp checked and replaced by "STAMP".
std::string unstamp(const std::string &msg) {
    // The minus sign is allowed because an unknown priority text is sent as <-1>. The day may be
    // padded with a space.
    static const std::regex stamp("^<(-?[0-9]+)>[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    std::smatch m;
    // A message without a proper stamp comes back marked, so the comparison fails and shows the
    // text received.
    if (!std::regex_search(msg, m, stamp)) return "bad stamp: " + msg;
    return "<" + m[1].str() + ">STAMP " + msg.substr((size_t)m.length(0));
}

// For value 14, tag "app" and line "hello" this gives "<14>STAMP host app[pid]: hello" and a NUL.
// The NUL is part of the message and is appended as a one-character string, since a "\0" literal
// would add nothing.
std::string expect(int value, const std::string &tag, const std::string &line) {
    return "<" + std::to_string(value) + ">STAMP " + host_name() + " " + tag + "[" +
           std::to_string(getpid()) + "]: " + line + std::string(1, '\0');
}

class LogNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = log2_ctx_new();
        ASSERT_NE(ctx, nullptr);
        log2_ioctl(ctx, LOG2_IOC_CONSOLE, (void *)0, 0);
        log2_ioctl(ctx, LOG2_IOC_LEVEL, (void *)8, 0);
        // The flags are replaced as a whole, so time is the only prefix left and the message text
        // can be compared exactly.
        log2_ioctl(ctx, LOG2_IOC_FLAGS, (void *)(intptr_t)LOG2_FLAG_TIME, 0);
    }
    void TearDown() override { log2_exit(ctx); }
    // Both steps are needed: the first sets the target, the second turns syslog output on. A
    // failed ASSERT leaves only this helper, and the test itself goes on.
    void open(const std::string &url) {
        ASSERT_EQ(log2_ioctl(ctx, LOG2_IOC_SYSLOG_OPEN, (void *)url.c_str(), 0), 0);
        ASSERT_EQ(log2_ioctl(ctx, LOG2_IOC_SYSLOG, (void *)1, 0), 0);
    }
    // The text comes without a newline; the logger adds it, which is why the expected bodies end
    // in one.
    void line(int level, const char *tag, const char *text) {
        log2_write(ctx, level | LOG2_F_NOEXIT, tag, __FILE__, __LINE__, __func__, text);
    }
    log2_ctx *ctx = nullptr;
};

// The value is 8 for the user facility plus the severity: level 6 gives 14 and level 3 gives 11.
// Level 8 has no severity of its own and shares 7, so 7 and 8 both give 15.
TEST_F(LogNetTest, UdpLevelsGivePriorityValues) {
    UdpReceiver rx;
    ASSERT_GE(rx.fd, 0);
    open("udp://127.0.0.1:" + std::to_string(rx.port));
    struct {
        int level;
        int value;
    } cases[] = {{6, 14}, {2, 10}, {3, 11}, {4, 12}, {5, 13}, {7, 15}, {8, 15}};
    for (auto c : cases) {
        line(c.level, "app", "hello");
        EXPECT_EQ(unstamp(rx.take()), expect(c.value, "app", "hello\n")) << "level " << c.level;
    }
    log2_info info;
    ASSERT_EQ(log2_get_info(ctx, &info), 0);
    EXPECT_EQ(std::string(info.syslog_url), "udp://127.0.0.1:" + std::to_string(rx.port));
}

TEST_F(LogNetTest, TimePrefixSkippedAndOtherPrefixesKept) {
    UdpReceiver rx;
    ASSERT_GE(rx.fd, 0);
    open("udp://127.0.0.1:" + std::to_string(rx.port));
    // The thread prefix holds the kernel's thread id, so the test asks for the same number.
    unsigned tid = (unsigned)syscall(SYS_gettid);
    struct {
        int flags;
        std::string body;
    } cases[] = {
        {LOG2_FLAG_TIME | LOG2_FLAG_TID, "[" + std::to_string(tid) + "] text\n"},
        {LOG2_FLAG_TIME_MS, "text\n"},
        {0, "text\n"},
    };
    // The message has its own stamp, so the logger's time prefix is left out in both forms while
    // the thread id stays. With no flags there is no prefix to skip, and the text must not lose
    // characters.
    for (auto &c : cases) {
        log2_ioctl(ctx, LOG2_IOC_FLAGS, (void *)(intptr_t)c.flags, 0);
        line(6, "t", "text");
        EXPECT_EQ(unstamp(rx.take()), expect(14, "t", c.body)) << "flags " << c.flags;
    }
}

TEST_F(LogNetTest, NullTagAndLongLineCut) {
    UdpReceiver rx;
    ASSERT_GE(rx.fd, 0);
    open("udp://127.0.0.1:" + std::to_string(rx.port));
    line(6, nullptr, "x");
    EXPECT_EQ(unstamp(rx.take()), expect(14, "<someone>", "x\n"));
    std::string longer(1000, 'y');
    line(6, "t", longer.c_str());
    // The body is cut to 800 characters, and the newline at its end goes with the rest.
    EXPECT_EQ(unstamp(rx.take()), expect(14, "t", std::string(800, 'y')));
}

TEST_F(LogNetTest, ClosedOrFailedOpenSendsNothing) {
    UdpReceiver rx;
    ASSERT_GE(rx.fd, 0);
    // The switch is on but no target has been opened, so the line below has nowhere to go.
    log2_ioctl(ctx, LOG2_IOC_SYSLOG, (void *)1, 0);
    line(6, "t", "before any open");
    // A port above 65535 does not parse: the target stays closed.
    std::string bad = "udp://127.0.0.1:99999";
    EXPECT_EQ(log2_ioctl(ctx, LOG2_IOC_SYSLOG_OPEN, (void *)bad.c_str(), 0), -1);
    line(6, "t", "after a failed open");
    // One check at the end covers both lines, as a datagram from either would still be queued.
    EXPECT_TRUE(rx.quiet());
}

TEST_F(LogNetTest, TcpSendsAndReconnectsAfterServerDrop) {
    TcpReceiver rx;
    ASSERT_GE(rx.fd, 0);
    open("tcp://127.0.0.1:" + std::to_string(rx.port));
    line(6, "net", "one");
    EXPECT_EQ(unstamp(rx.take()), expect(14, "net", "one\n"));
    line(3, "net", "two");
    // take() reads from the connection accepted for "one", so both lines have to use the same one.
    EXPECT_EQ(unstamp(rx.take()), expect(11, "net", "two\n"));
    // The server drops the connection: the next line goes out on a new one, not lost.
    rx.drop_seen();
    line(6, "net", "three");
    // drop_seen() cleared conn, so this take() has to accept a second connection from the client.
    EXPECT_EQ(unstamp(rx.take()), expect(14, "net", "three\n"));
}

TEST_F(LogNetTest, ReopenMovesToTheNewServer) {
    UdpReceiver a, b;
    ASSERT_GE(a.fd, 0);
    ASSERT_GE(b.fd, 0);
    open("udp://127.0.0.1:" + std::to_string(a.port));
    line(6, "t", "to a");
    EXPECT_EQ(unstamp(a.take()), expect(14, "t", "to a\n"));
    open("udp://127.0.0.1:" + std::to_string(b.port));
    line(6, "t", "to b");
    EXPECT_EQ(unstamp(b.take()), expect(14, "t", "to b\n"));
    // Shows that the second open replaced the first target and did not add to it.
    EXPECT_TRUE(a.quiet());
}

// Standalone part, without a logger.
struct Part {
    // The part starts as zeroed memory. The destructor closes it before the memory is freed.
    log_net *p = (log_net *)calloc(1, sizeof(log_net));
    ~Part() {
        log_net_close(p);
        free(p);
    }
};

TEST(LogNet, OpenStoresKindHostAndPort) {
    Part part;
    struct {
        const char *url;
        uint32_t kind;
        int port;
    } cases[] = {
        {"tcp://127.0.0.1:601", LOG_NET_KIND_TCP, 601},
        {"udp://127.0.0.1:514", LOG_NET_KIND_UDP, 514},
        {"TCP://127.0.0.1:700", LOG_NET_KIND_UDP, 700},  // only "tcp" exactly is TCP
        {"tcp://127.0.0.1", LOG_NET_KIND_TCP, 0},        // no port: the service default
    };
    for (auto c : cases) {
        // Nothing needs to listen on these ports: opening only stores the address and sets state
        // 1, and the connection is left to the first write. The same part is opened again for each
        // row, so a later open has to overwrite the earlier fields.
        ASSERT_EQ(log_net_open(part.p, c.url), 0) << c.url;
        EXPECT_EQ(part.p->kind, c.kind) << c.url;
        EXPECT_EQ(part.p->port, c.port) << c.url;
        EXPECT_STREQ(part.p->host, "127.0.0.1");
        EXPECT_EQ(part.p->state, 1u);
        EXPECT_STREQ(log_net_get_url(part.p), c.url);
    }
}

TEST(LogNet, UnreachableServerFailsAndRetriesNextLine) {
    int port = 0;
    // Binding also reserves the port, so no other program can start to listen there in the
    // meantime.
    int fd = bind_loopback(SOCK_STREAM, &port);  // bound but not listening: refused
    ASSERT_GE(fd, 0);
    Part part;
    std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(log_net_open(part.p, url.c_str()), 0);
    StderrCapture cap;
    EXPECT_LT(syslog_write(part.p, 6, "t", "lost\n", -1), 0);
    // State 2 marks the failed connection. The target stays open, and that is what lets the next
    // write try again.
    EXPECT_EQ(part.p->state, 2u);
    std::string err = cap.take();
    EXPECT_NE(err.find("failed to connect to 127.0.0.1 port " + std::to_string(port)), std::string::npos)
        << err;
    // Once the server listens, the next line connects and arrives.
    listen(fd, 4);
    // The first message to arrive is compared with "found", so "lost" was not kept and sent later.
    EXPECT_GT(syslog_write(part.p, 6, "t", "found\n", -1), 0);
    int conn = readable(fd) ? accept(fd, nullptr, nullptr) : -1;
    ASSERT_GE(conn, 0);
    std::string got;
    char c;
    while (readable(conn) && recv(conn, &c, 1, 0) == 1 && c) got += c;
    // The read loop stops at the NUL without storing it, so it is put back for the comparison.
    EXPECT_EQ(unstamp(got + '\0'), expect(14, "t", "found\n"));
    close(conn);
    close(fd);
}

// The value is the facility code plus the priority: local3.warning is 152 + 4 = 156, and "7" alone
// takes the user facility, 8 + 7 = 15. In daemon.none the priority adds nothing to 24. Unknown
// words are reported on standard error, yet the message still goes out with -1.
TEST(LogNet, PriorityTextsGiveValues) {
    UdpReceiver rx;
    ASSERT_GE(rx.fd, 0);
    int sock = syslog_open("127.0.0.1", std::to_string(rx.port).c_str(), LOG_NET_KIND_UDP);
    ASSERT_GT(sock, 0);
    StderrCapture cap;
    struct {
        const char *priority;
        int value;
        const char *err;
    } cases[] = {
        {"local3.warning", 156, ""},
        {"7", 15, ""},
        {"user.info", 14, ""},
        {"KERN.EMERG", 0, ""},
        {"daemon.none", 24, ""},
        {"bogus.info", -1, "unknown facility name: bogus"},
        {"user.loud", -1, "unknown priority name: loud"},
    };
    for (auto c : cases) {
        int n = syslog_send(nullptr, sock, c.priority, "t", "m");
        EXPECT_GT(n, 0) << c.priority;
        std::string got = rx.take();
        // The returned count is the size of the whole datagram, NUL included.
        EXPECT_EQ((int)got.size(), n) << c.priority;
        EXPECT_EQ(unstamp(got), expect(c.value, "t", "m")) << c.priority;
        std::string err = cap.take();
        if (*c.err) {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "") << c.priority;
        }
    }
    close(sock);
    EXPECT_EQ(syslog_send(nullptr, -1, "user.info", "t", "m"), -1);
}

// Names match in any letter case. A number is taken only when the table holds that code, so 152 is
// found and 153 is not. Trailing letters, an empty or null name and a number too large for an int
// all give -1.
TEST(LogNet, NameLookup) {
    struct {
        const char *name;
        const code_name *table;
        int code;
    } cases[] = {
        {"LOCAL3", g_syslog_facility_names, 152}, {"local7", g_syslog_facility_names, 184},
        {"152", g_syslog_facility_names, 152},    {"153", g_syslog_facility_names, -1},
        {"15x", g_syslog_facility_names, -1},     {"0", g_syslog_facility_names, 0},
        {"kern", g_syslog_facility_names, 0},     {"", g_syslog_facility_names, -1},
        {"99999999999", g_syslog_facility_names, -1},
        {"Warning", g_syslog_priority_names, 4},  {"panic", g_syslog_priority_names, 0},
        {"7", g_syslog_priority_names, 7},        {"8", g_syslog_priority_names, -1},
        {nullptr, g_syslog_priority_names, -1},
    };
    for (auto c : cases)
        EXPECT_EQ(syslog_name_2_code(c.name, c.table), c.code) << (c.name ? c.name : "(null)");
    const char *names[] = {"panic", "alert", "crit", "error", "warn", "notice", "info", "debug", "debug"};
    // Level 8 shares "debug" with 7; outside 0 to 8 the result is null, so a caller has to check
    // it before printing.
    for (int level = 0; level <= 8; level++) EXPECT_STREQ(syslog_level_name(level), names[level]);
    EXPECT_EQ(syslog_level_name(9), nullptr);
    EXPECT_EQ(syslog_level_name(-1), nullptr);
}

}  // namespace

#include "libnet/libnet.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// A memory channel preloaded with bytes.
struct mem_conn {
    net_conn conn;
    mem_conn() {
        memset(&conn, 0, sizeof conn);
        conn.type = NET_MEM_TYPE;
        conn.handle = net_mem_new();
    }
    explicit mem_conn(const std::string &bytes) : mem_conn() {
        net_write(&conn, bytes.data(), (int)bytes.size());
    }
    ~mem_conn() { net_close(&conn); }
};

TEST(NetGets, LinesFromMemoryChannel) {
    struct row {
        std::string in;
        int size;
        int want;
        const char *text;
    } rows[] = {
        {"abc\r\n", 64, 3, "abc"},
        {"\n", 64, 1, ""},
        {std::string("\0", 1), 64, 1, ""},
        {"", 64, 0, ""},
        {"a\rb\rc\n", 64, 3, "abc"},
        {"\r\n", 64, 1, ""},               // only carriage returns: an empty line
        {"abcdef\n", 4, -1, ""},           // does not fit
        {"abc\n", 4, 3, "abc"},            // just fits
        {std::string("ab\0cd\n", 6), 64, 2, "ab"},
        {"tail", 64, 4, "tail"},           // a memory buffer that runs dry ends the line
    };
    for (const auto &r : rows) {
        mem_conn m(r.in);
        char buf[64];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(net_gets(&m.conn, buf, r.size), r.want) << r.in;
        EXPECT_STREQ(buf, r.text) << r.in;
    }
}

TEST(NetGets, SuccessiveLinesAndGetz) {
    mem_conn m(std::string("one\ntwo\n", 8));
    char buf[32];
    EXPECT_EQ(net_gets(&m.conn, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "one");
    EXPECT_EQ(net_gets(&m.conn, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "two");
    EXPECT_EQ(net_gets(&m.conn, buf, sizeof buf), 0);

    mem_conn z(std::string("a\nb\0c\0", 6));
    EXPECT_EQ(net_getz(&z.conn, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "a\nb");
    EXPECT_EQ(net_getz(&z.conn, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "c");
}

// A scripted transport through the per-handle TLS procs: each read hands out the
// next chunk; an empty chunk is a wait that timed out.
std::vector<std::string> g_chunks;
size_t g_chunk_i;
std::string g_written;

int script_read(net_conn *, void *buf, int n) {
    if (g_chunk_i >= g_chunks.size()) return -1;
    std::string &c = g_chunks[g_chunk_i];
    int take = (int)std::min<size_t>((size_t)n, c.size());
    memcpy(buf, c.data(), (size_t)take);
    c.erase(0, (size_t)take);
    if (c.empty()) g_chunk_i++;
    return take;
}

int script_write(net_conn *, void *buf, int n) {
    g_written.append((const char *)buf, (size_t)n);
    return n;
}

TEST(NetGets, PauseInsideLineDoesNotSplitIt) {
    g_chunks = {"", "ab", "", "", "c\nnext\n"};
    g_chunk_i = 0;
    net_conn c;
    memset(&c, 0, sizeof c);
    c.type = NET_SOCK_TYPE;
    c.ssl = &c;
    net_set_ssl(&c, script_read, script_write);
    char buf[32];
    EXPECT_EQ(net_gets(&c, buf, sizeof buf), 0);  // nothing yet
    EXPECT_EQ(net_gets(&c, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(net_gets(&c, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "next");
    EXPECT_EQ(net_gets(&c, buf, sizeof buf), -1);  // transport error

    g_written.clear();
    EXPECT_EQ(net_printf(&c, "%s=%d", "x", 5), 3);
    EXPECT_EQ(net_put_end(&c), 1);
    EXPECT_EQ(g_written, std::string("x=5\0", 4));
}

TEST(NetReadFirst, ReadsRestAndRestoresTimeout) {
    g_chunks = {"a", "bcd"};
    g_chunk_i = 0;
    net_conn c;
    memset(&c, 0, sizeof c);
    c.type = NET_SOCK2_TYPE;
    c.ssl = &c;
    c.timeout_ms = 1000;
    net_set_ssl(&c, script_read, script_write);
    char buf[8] = {0};
    EXPECT_EQ(net_read_first(&c, buf, 4, 50), 4);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(c.timeout_ms, 1000);
    g_chunks = {""};
    g_chunk_i = 0;
    EXPECT_EQ(net_read_first(&c, buf, 4, 50), 0);
}

TEST(NetMem, EachWriteAfterReadStartsNewMessage) {
    net_mem *m = net_mem_new();
    ASSERT_NE(m, nullptr);
    char buf[16] = {0};
    EXPECT_EQ(net_mem_write(m, "ab", 2), 2);
    EXPECT_EQ(net_mem_write(m, "cd", 2), 2);
    EXPECT_EQ(net_mem_read(m, buf, 10), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(net_mem_read(m, buf, 10), 0);
    EXPECT_EQ(net_mem_write(m, "x", 1), 1);
    EXPECT_EQ(net_mem_read(m, buf, 10), 1);
    EXPECT_EQ(buf[0], 'x');

    // Growth past the first capacity keeps every byte.
    std::string big(10000, 'q');
    big[9999] = 'z';
    EXPECT_EQ(net_mem_write(m, big.data(), (int)big.size()), 10000);
    std::string back(10000, 0);
    EXPECT_EQ(net_mem_read(m, &back[0], 10000), 10000);
    EXPECT_EQ(back, big);
    net_mem_free(m);
}

TEST(NetDispatch, MissingHandlesAndClose) {
    net_conn c;
    char b[4];
    for (int type : {NET_SOCK_TYPE, NET_SOCK2_TYPE}) {
        memset(&c, 0, sizeof c);
        c.type = type;
        EXPECT_EQ(net_read(&c, b, 1), -1) << type;  // no socket
        EXPECT_EQ(net_write(&c, "x", 1), -1) << type;
        EXPECT_EQ(net_close(&c), 0) << type;
        EXPECT_EQ(net_write(&c, "x", 0), 0) << type;
    }
    // Pipe and serial rows without a handle fail instead of touching descriptor 0.
    for (int type : {NET_PIPE_SRV_TYPE, NET_PIPE_CLI_TYPE, NET_SERIAL_TYPE}) {
        memset(&c, 0, sizeof c);
        c.type = type;
        EXPECT_EQ(net_read(&c, b, 1), -1) << type;
        EXPECT_EQ(net_write(&c, "x", 1), -1) << type;
        EXPECT_EQ(net_write(&c, "x", 0), 0) << type;
    }
    memset(&c, 0, sizeof c);
    c.type = NET_PIPE_SRV_TYPE;
    EXPECT_LT(net_gets(&c, b, sizeof b), 0);

    memset(&c, 0, sizeof c);
    c.type = 9;
    EXPECT_EQ(net_read(&c, b, 1), -1);
    EXPECT_EQ(net_write(&c, "x", 1), -1);
    EXPECT_EQ(net_close(&c), -1);

    // A serial handle is not closed here.
    int fake = 0;
    memset(&c, 0, sizeof c);
    c.type = NET_SERIAL_TYPE;
    c.handle = &fake;
    c.disconnected = 1;
    EXPECT_EQ(net_close(&c), -1);
    EXPECT_EQ(c.handle, &fake);
    EXPECT_EQ(c.disconnected, 0);

    // A disconnected socket refuses transfers.
    memset(&c, 0, sizeof c);
    c.type = NET_SOCK_TYPE;
    c.disconnected = 1;
    EXPECT_EQ(net_read(&c, b, 1), -1);
    EXPECT_EQ(net_write(&c, "x", 1), -1);
}

TEST(NetOpen, MemoryHandleAndErrors) {
    verr_info err;
    net_conn c;
    memset(&c, 0, sizeof c);
    memset(&err, 0, sizeof err);
    ASSERT_EQ(net_open2(&c, "net://mem", &err), 0);
    EXPECT_EQ(c.type, NET_MEM_TYPE);
    ASSERT_NE(c.handle, nullptr);
    EXPECT_EQ(net_write(&c, "hi\n", 3), 3);
    char buf[8];
    EXPECT_EQ(net_gets(&c, buf, sizeof buf), 2);
    EXPECT_EQ(net_close(&c), 0);
    EXPECT_EQ(c.handle, nullptr);

    struct row {
        const char *url;
        int code;
        const char *msg;
    } rows[] = {
        {"ftp://host:21", NET_ERR_NOT_SUPPORTED, "unkouwn protocol"},
        {"no-scheme", NET_ERR_PARAM, "url syntax error"},
        {"tcp://:80", NET_ERR_PARAM, "url syntax error"},
        {"tcp://host:99999", NET_ERR_PARAM, "url syntax error"},
        {"tcp://host", NET_ERR_PARAM, "needs to specify the port"},
    };
    for (const auto &r : rows) {
        memset(&c, 0, sizeof c);
        memset(&err, 0, sizeof err);
        EXPECT_EQ(net_open2(&c, r.url, &err), -1) << r.url;
        EXPECT_EQ(err.code, r.code) << r.url;
        EXPECT_STREQ(err.msg, r.msg) << r.url;
    }

    // The read timeout of the query fills an unset handle timeout; out of range
    // gives the default.
    memset(&c, 0, sizeof c);
    net_open2(&c, "http://127.0.0.1:1/x?read_timeout=3", &err);
    EXPECT_EQ(c.timeout_ms, 3000);
    memset(&c, 0, sizeof c);
    net_open2(&c, "http://127.0.0.1:1/x?read_timeout=601", &err);
    EXPECT_EQ(c.timeout_ms, 15000);
    memset(&c, 0, sizeof c);
    EXPECT_EQ(net_open_timeout(&c, "net://mem?connect_timeout=1", 5000), 0);
    EXPECT_EQ(c.type, NET_MEM_TYPE);
    net_close(&c);
}

TEST(NetUrlMask, HidesPassword) {
    struct row {
        const char *in, *out;
    } rows[] = {
        {"tcp://user:secret@host:1/p?q=a@b", "tcp://user:***@host:1/p?q=a@b"},
        {"http://user@host/", "http://user:***@host/"},
        {"http://host:80/a@b", "http://host:80/a@b"},
        // A proxy URL in the query hides its password too.
        {"tcp://h:1?read_timeout=2&proxy_url=http://pu:ppw@px:3128&x=1#f",
         "tcp://h:1?read_timeout=2&proxy_url=http://pu:***@px:3128&x=1#f"},
        {"tcp://u:p@h:1?proxy_url=socks5://a:b@px:1080", "tcp://u:***@h:1?proxy_url=socks5://a:***@px:1080"},
    };
    for (const auto &r : rows) {
        char out[128];
        net_url_mask(r.in, out, sizeof out);
        EXPECT_STREQ(out, r.out);
    }
}

}  // namespace

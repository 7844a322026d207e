// Binary record packets: header, CRC-8, cipher, the receiver's checks in order, the
// envelope (cut records still travel), and the UDP target against a receiver on
// 127.0.0.1 that checks every envelope field.
#include "libbsv/bsv_net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log_hook_capture.h"
#include "libbsv/bsv_log.h"
#include "libbsv/bsv_value.h"
#include "libpal/hash/hash.h"
#include "libpal/libpal.h"
#include "libpal/tframe/app.h"
#include "liblog/liblog.h"
#include "liblog/logbsv.h"

namespace {

// The cipher switch is process-wide and only ever turned on: cases that look at
// clear packets need a process in which no earlier case switched it on.
#define NEED_CLEAR_PACKETS() \
    if (bsv_net_get_cipher()) GTEST_SKIP() << "cipher switched on by an earlier case"

// Fills the process-wide g_app, the source the envelope checks compare against. The values stay
// set for later cases, so a case that checks the host name sets its own first.
void set_identity(const char *host) {
    g_app.app_name = "qvsh";
    g_app.sys_id = 0x1122334455667788ull;
    g_app.boot_time = 1700000000;
    g_app.start_time = 1700000123;
    g_app.ver_id = 0x01000200;
    g_app.os_id = 2;
    g_app.arch_id = 2;
    snprintf(g_app.host_name, sizeof g_app.host_name, "%s", host);
}

// 0xF4 is the usual check value for the digits 1 to 9 of a CRC-8 with polynomial 0x07 and start
// value 0. A changed table or seed shows up here before the packet cases.
TEST(BsvNet, Crc8CheckValue) { EXPECT_EQ(hash_crc8("123456789", 9, 0), 0xF4); }

// The expected size adds up as 8 header bytes, 34 bytes of fixed envelope fields, 2 for "h" with
// its NUL, 20 of data and 1 CRC byte, which gives 65.
TEST(BsvNet, EnvelopeLayoutAndCrc) {
    NEED_CLEAR_PACKETS();
    set_identity("h");
    uint8_t rec[20];
    for (int i = 0; i < 20; i++) rec[i] = (uint8_t)(i + 1);
    uint8_t pkt[BSV_NET_MAX];
    int n = bsv_net_pack_env(pkt, 0, rec, sizeof rec);
    ASSERT_EQ(n, 65);
    EXPECT_EQ(memcmp(pkt, "bsv", 3), 0);
    EXPECT_EQ(pkt[3], 2);
    // Length and type are little-endian 16-bit fields, put together byte by byte so that the check
    // does not depend on the byte order of the host.
    EXPECT_EQ(pkt[4] | pkt[5] << 8, 65);
    EXPECT_EQ(pkt[6] | pkt[7] << 8, 5);
    // The CRC is the last byte and covers bytes 3 to 63: it leaves out the three magic bytes and
    // itself, hence 61 bytes for a packet of 65.
    EXPECT_EQ(pkt[64], hash_crc8(pkt + 3, 61, 0));
    EXPECT_EQ(bsv_parse_net_type(pkt, n), 5);
    bsv_env env;
    ASSERT_EQ(bsv_net_unpack_env(pkt, n, nullptr, &env), 0);
    EXPECT_EQ(env.sid, 0x1122334455667788ull);
    EXPECT_EQ(env.bid, 1700000000u);
    EXPECT_EQ(env.stime, 1700000123u);
    EXPECT_EQ(env.ver_id, 0x01000200u);
    EXPECT_EQ(env.app_id, 0);
    EXPECT_EQ(env.os_id, 2);
    EXPECT_EQ(env.arch_id, 2);
    EXPECT_EQ(env.type_id, 1);
    EXPECT_STREQ(env.hostname, "h");
    ASSERT_EQ(env.data_len, 20);
    EXPECT_EQ(memcmp(env.data, rec, 20), 0);
}

// Each case damages a fresh copy of one good packet and expects a particular log text, since -1
// alone would not tell which check refused it. The magic and version cases leave the CRC stale, so
// their messages show that both checks come before the CRC check.
TEST(BsvNet, ReceiverRefusesInOrder) {
    NEED_CLEAR_PACKETS();
    set_identity("host");
    uint8_t rec[40] = {0};
    uint8_t pkt[BSV_NET_MAX];
    int n = bsv_net_pack_env(pkt, 1, rec, sizeof rec);
    ASSERT_GT(n, 16);
    // byte is the offset to damage, with -1 for none. Flipping bit 0 turns 'b' (0x62) into 0x63,
    // and 0x10 turns version byte 2 into 0x12, of which the log reports the upper half, 1.
    struct {
        const char *name;
        int byte;
        uint8_t value;  // XORed in
        int len;        // 0: the packet's length
        const char *msg;
    } cases[] = {
        {"short", -1, 0, 15, "len=15 error: len<16 \n"},
        {"magic", 0, 0x01, 0, "magic 0x63-0x73-0x76 error\n"},
        {"version", 3, 0x10, 0, "ver=1 not supportd\n"},
        {"payload bit", 20, 0x04, 0, "crc check failed\n"},
        {"length", 4, 0x01, 0, ""},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> p(pkt, pkt + n);
        if (c.byte >= 0) p[c.byte] ^= c.value;
        int len = c.len ? c.len : n;
        if (!strcmp(c.name, "length")) {
            // A wrong length field with a CRC that matches it.
            p[n - 1] = hash_crc8(p.data() + 3, (uint64_t)(n - 4), 0);
            char msg[96];
            // The packet has 8 + 34 + 5 + 40 + 1 = 88 bytes, so its length fits the low byte at
            // offset 4. Flipping bit 0 there makes the field 89, which is n ^ 1.
            snprintf(msg, sizeof msg, "len=%d dlen=%d endian=0 error: len!=dlen\n", n, n ^ 1);
            LogCapture cap;
            EXPECT_EQ(bsv_parse_net_type(p.data(), len), -1);
            EXPECT_TRUE(cap.has(msg)) << c.name;
            continue;
        }
        LogCapture cap;
        EXPECT_EQ(bsv_parse_net_type(p.data(), len), -1) << c.name;
        EXPECT_TRUE(cap.has(c.msg)) << c.name;
    }
}

// Nothing here turns the cipher off again. When all cases share one process and run in the order
// written, the later ones that need clear packets are skipped, so they only do their work in a
// process of their own.
TEST(BsvNet, CipherLayer) {
    set_identity("h");
    bsv_net_set_cipher(1);
    uint8_t rec[30];
    memset(rec, 0x41, sizeof rec);
    uint8_t pkt[BSV_NET_MAX];
    int n = bsv_net_pack_env(pkt, 1, rec, sizeof rec);
    ASSERT_GT(n, 0);
    // A clear packet has 2 here; a ciphered one has 6, the same value with bit 4 added.
    EXPECT_EQ(pkt[3], 6);
    EXPECT_EQ(memmem(pkt, (size_t)n, rec, 8), nullptr);  // the payload is not in clear
    // Taken before the first parse, so that the try with another key starts from the bytes as they
    // were packed.
    std::vector<uint8_t> copy(pkt, pkt + n);
    EXPECT_EQ(bsv_parse_net_type(pkt, n), 5);
    bsv_env env;
    ASSERT_EQ(bsv_net_unpack_env(pkt, n, nullptr, &env), 0);
    EXPECT_EQ(memcmp(env.data, rec, sizeof rec), 0);
    // Another key cannot read it.
    ASSERT_EQ(bsv_net_set_key_hex("00112233445566778899aabbccddeeff"), 0);
    EXPECT_EQ(bsv_parse_net_type(copy.data(), n), -1);
    // A key is 32 hex digits, 16 bytes; four digits are refused.
    EXPECT_EQ(bsv_net_set_key_hex("0011"), -1);
    bsv_net_reset_key();

    // The key is a setting of the log configuration.
    log2_init_str("[log]\nbsvlog_key=0f0e0d0c0b0a09080706050403020100\n", nullptr);
    // Packed under the configured key. The parse must then fail with the default key and succeed
    // once the same hex text is set directly, which shows that both ways lead to the same key.
    n = bsv_net_pack_env(pkt, 1, rec, sizeof rec);
    copy.assign(pkt, pkt + n);
    bsv_net_reset_key();
    EXPECT_EQ(bsv_parse_net_type(pkt, n), -1);
    ASSERT_EQ(bsv_net_set_key_hex("0f0e0d0c0b0a09080706050403020100"), 0);
    EXPECT_EQ(bsv_parse_net_type(copy.data(), n), 5);
    // The key outlives the case, so it is put back for whatever runs next in this process.
    bsv_net_reset_key();
}

TEST(BsvNet, CutRecordStillFitsAndHostileEnvelopesRefused) {
    NEED_CLEAR_PACKETS();
    set_identity("hostname");
    std::vector<uint8_t> rec(1470, 'r');
    uint8_t pkt[BSV_NET_MAX];
    // Whole, this would take 8 + 34 + 9 + 1470 + 1 = 1522 bytes. The result is exactly
    // BSV_NET_MAX, so the record was shortened rather than the packet refused.
    int n = bsv_net_pack_env(pkt, 1, rec.data(), (int)rec.size());
    EXPECT_EQ(n, BSV_NET_MAX);
    EXPECT_EQ(pkt[n - 2], 0);  // the cut data ends in a NUL
    EXPECT_EQ(bsv_parse_net_type(pkt, n), 5);

    bsv_env env;
    // 30 bytes cannot hold the 8 header bytes and the 34 bytes of fixed fields.
    uint8_t shortp[30] = {'b', 's', 'v', 2};
    EXPECT_EQ(bsv_net_unpack_env(shortp, sizeof shortp, nullptr, &env), -1);
    // Long enough for the fixed fields, but the ten bytes after them hold no NUL, so the host name
    // has no end inside the packet.
    std::vector<uint8_t> nonul(BSV_NET_HDR + BSV_ENV_HEAD + 10, 'x');
    nonul[3] = 2;
    EXPECT_EQ(bsv_net_unpack_env(nonul.data(), (int)nonul.size(), nullptr, &env), -1);
}

TEST(BsvNet, IdentityTables) {
    EXPECT_STREQ(bsv_os_id_2_name("2"), "linux");
    EXPECT_STREQ(bsv_arch_id_2_name("2"), "x64");
    EXPECT_STREQ(bsv_arch_id_2_name("25"), "loongarch64");
    EXPECT_EQ(bsv_app_name_2_id("qvsh"), 0);
    EXPECT_EQ(bsv_app_name_2_id("qvagent"), 2);
    EXPECT_STREQ(bsv_app_id_2_name("2"), "qvagent");
    // An id without a name still gives printable text that carries the id, not a null pointer.
    EXPECT_STREQ(bsv_os_id_2_name("9"), "unkown(9)");
}

// ---- the UDP target ---------------------------------------------------------------

int bind_udp(int *port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one; test processes running side by
    // side do not collide.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr *)&sa, sizeof sa) != 0) return -1;
    socklen_t sl = sizeof sa;
    // Only after the bind is the chosen port known; it is read back here for the URL.
    getsockname(fd, (sockaddr *)&sa, &sl);
    *port = ntohs(sa.sin_port);
    return fd;
}

// One datagram, waiting at most ms; its bytes (empty on time-out).
std::vector<uint8_t> recv_one(int fd, int ms) {
    pollfd p = {fd, POLLIN, 0};
    // A time-out gives 0 and an error -1; both end as an empty vector, which the callers treat as
    // nothing received.
    if (poll(&p, 1, ms) != 1) return {};
    std::vector<uint8_t> b(8192);
    ssize_t n = recv(fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? (size_t)n : 0);
    return b;
}

// Gives each case its own receiver socket and its own log_bsv.
struct BsvUdp : ::testing::Test {
    log_bsv *part = (log_bsv *)pl_zalloc(sizeof(log_bsv));
    int port = 0;
    // Must stay below port: members are initialised in the order they are declared, and the other
    // way round port = 0 would wipe the number bind_udp stored.
    int fd = bind_udp(&port);
    void SetUp() override {
        ASSERT_GE(fd, 0);
        log_bsv_init(part);
        set_identity("rcv-host");
    }
    void TearDown() override {
        // Comes before pl_free, because the network hook refers to part until the close removes
        // it.
        log_bsv_close(part);
        pl_free(part);
        close(fd);
        bsv_reg_exit();
    }
};

TEST_F(BsvUdp, ReceiverChecksEveryEnvelopeField) {
    NEED_CLEAR_PACKETS();
    std::string url = "udp://127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(log_bsv_udp_open(part, url.c_str()), 0);
    EXPECT_STREQ(log_bsv_get_url(part), url.c_str());
    // Made at once after the open, probably before the socket: kept and still sent.
    bsv_write_log(6 | 0x400, "tag", "src/f.cc", 7, "fn", "first");
    std::vector<uint8_t> p = recv_one(fd, 10000);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[3], 2);
    ASSERT_EQ(bsv_parse_net_type(p.data(), (int)p.size()), 5);
    bsv_env env;
    ASSERT_EQ(bsv_net_unpack_env(p.data(), (int)p.size(), nullptr, &env), 0);
    EXPECT_EQ(env.sid, g_app.sys_id);
    EXPECT_EQ(env.bid, g_app.boot_time);
    EXPECT_EQ(env.stime, g_app.start_time);
    EXPECT_EQ(env.ver_id, g_app.ver_id);
    EXPECT_EQ(env.app_id, 0);
    EXPECT_EQ(env.os_id, 2);
    EXPECT_EQ(env.arch_id, 2);
    EXPECT_EQ(env.type_id, 1);
    EXPECT_STREQ(env.hostname, "rcv-host");
    bsv_log_rec r;
    ASSERT_EQ(bsv_log_unpack(env.data, env.data_len, nullptr, &r), 0);
    // The call passed 6 | 0x400; the record keeps the level without the flag.
    EXPECT_EQ(r.level, 6);
    EXPECT_STREQ(r.msg, "first");
    // The line number travels as text, like the other strings of the record.
    EXPECT_STREQ(r.line, "7");

    // Once the opener is done, every flagged call is sent; unflagged ones are not.
    for (int i = 0; i < 1000 && __atomic_load_n(&part->opening, __ATOMIC_ACQUIRE); i++) usleep(10000);
    ASSERT_EQ(part->opening, 0);
    // If this went out, it would reach the receiver ahead of the next record, and the check for
    // "second" would fail.
    bsv_write_log(6, "tag", "f", 1, "fn", "not sent");
    // 0x800 gets a record sent just as 0x400 does.
    bsv_write_log(3 | 0x800, "tag", "f", 1, "fn", "second");
    p = recv_one(fd, 10000);
    ASSERT_GT(bsv_parse_net_type(p.data(), (int)p.size()), 0);
    ASSERT_EQ(bsv_net_unpack_env(p.data(), (int)p.size(), nullptr, &env), 0);
    ASSERT_EQ(bsv_log_unpack(env.data, env.data_len, nullptr, &r), 0);
    EXPECT_STREQ(r.msg, "second");
}

// The udps scheme switches the process-wide cipher on by itself, so later cases that need clear
// packets are skipped in this process.
TEST_F(BsvUdp, UdpsCiphersAndDefaultPort) {
    std::string url = "udps://127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(log_bsv_udp_open(part, url.c_str()), 0);
    bsv_write_log(6 | 0x400, "tag", "f", 1, "fn", "secret");
    std::vector<uint8_t> p = recv_one(fd, 10000);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[3], 6);
    EXPECT_EQ(bsv_parse_net_type(p.data(), (int)p.size()), 5);

    log_bsv other;
    memset(&other, 0, sizeof other);
    log_bsv_init(&other);
    ASSERT_EQ(log_bsv_udp_open(&other, "udp://127.0.0.1"), 0);
    EXPECT_EQ(other.port, 514);
    log_bsv_close(&other);
    // 99999 is above 65535, the highest port, so the open fails at once instead of leaving it to
    // the opener.
    EXPECT_EQ(log_bsv_udp_open(&other, "udp://127.0.0.1:99999"), -1);
}

TEST_F(BsvUdp, CloseRemovesHookEvenWithoutSocket) {
    // An unresolvable host: the opener fails, the hook must still go with the close.
    ASSERT_EQ(log_bsv_udp_open(part, "udp://no-such-host.invalid:9"), 0);
    // TearDown closes the same part once more, so a second close has to be harmless.
    log_bsv_close(part);
    EXPECT_EQ(bsv_log_get_net_arg(), nullptr);
    // Has no result to check: a hook left behind would be called here with a closed part.
    bsv_write_log(6 | 0x400, "tag", "f", 1, "fn", "nowhere");
}

}  // namespace

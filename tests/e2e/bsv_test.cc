// Binary log records end to end: the UDP record target of a real qvsh run against a
// collector on 127.0.0.1, and a ".pcap" log file read back by tcpdump.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

// Checks binary log records byte by byte from outside the program that wrote them, once as a
// datagram and once as a capture file. le() reads n little-endian bytes from the highest down, so
// 00 02 00 01 gives 0x01000200. The UDP test binds its socket before the run, so the datagram
// waits there until the run has ended. The capture test needs tcpdump on the machine and also
// searches the raw file itself.
uint64_t le(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

TEST(BsvE2e, UdpTargetSendsEnvelopes) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, (sockaddr *)&sa, sizeof sa), 0);
    socklen_t sl = sizeof sa;
    // The port was left at 0, so bind picked a free one; it has to be read back before the URL can
    // be built.
    getsockname(fd, (sockaddr *)&sa, &sl);
    std::string url = "udp://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    std::string script = "mlog.init_conf('[log]\\nbsvlog=" + url + "\\n') mlog.trace(6 | 0x400, 'app', '', 'to the collector')";
    qv_result r = qv_run({"lua", "-e", script});
    EXPECT_EQ(r.status, 0) << r.err;

    pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    uint8_t b[2048];
    ssize_t n = recv(fd, b, sizeof b, 0);
    close(fd);
    // The fixed part takes 42 bytes and the host name starts right after it, so this check must
    // precede the reads below.
    ASSERT_GT(n, 42);
    EXPECT_EQ(memcmp(b, "bsv", 3), 0);
    EXPECT_EQ(b[3], 2);
    EXPECT_EQ(le(b + 4, 2), (uint64_t)n);
    EXPECT_EQ(le(b + 6, 2), 5u);
    EXPECT_EQ(le(b + 32, 4), 0x01000200u);  // ver_id 1.0.2.0
    EXPECT_EQ(le(b + 36, 2), 0u);           // app_id: not in the family table
    EXPECT_EQ(b[38], 2);                    // linux
    EXPECT_EQ(le(b + 40, 2), 1u);           // carries a log record
    char host[256];
    gethostname(host, sizeof host);
    EXPECT_STREQ((const char *)b + 42, host);
    // The record follows the host name's zero byte: with the host "ab" it starts at offset 45.
    const uint8_t *rec = b + 42 + strlen((const char *)b + 42) + 1;
    EXPECT_EQ(rec[20], 6);  // level
    std::string tail((const char *)rec + 21, (size_t)(b + n - 1 - (rec + 21)));
    EXPECT_EQ(tail.rfind("app", 0), 0u);
    // The explicit length 17 keeps the terminating zero in the searched text, so the message must
    // end there.
    EXPECT_NE(tail.find(std::string("to the collector\0", 17)), std::string::npos);
}

TEST(BsvE2e, PcapLogFileReadByTcpdump) {
    std::string dir = qv_tmpdir("bsv_pcap");
    std::string cap = dir + "/run.pcap";
    qv_result r = qv_run({"lua", "-e", "mlog.trace(4, 'disk', '', 'captured line')"}, {.env = {{"QV_LOG_FILE", cap}}});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string cmd = "tcpdump -n -r '" + cap + "' 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    EXPECT_EQ(pclose(f), 0) << out;
    EXPECT_NE(out.find("link-type 147"), std::string::npos) << out;
    // The packet of the call: pid, tid, level, then tag ... message.
    std::string file = qv_read_file(cap);
    // The tag is found together with its zero byte, and the level is the single byte just before
    // it.
    size_t at = file.find(std::string("disk\0", 5));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ((uint8_t)file[at - 1], 4);  // level
    EXPECT_NE(file.find(std::string("captured line\0", 14), at), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace

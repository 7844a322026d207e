// Capture files of binary records: link types, packets decoded field by field,
// appending, refusals, and the ".pcap" log file target read back by tcpdump.
#include "libbsvf/bsvf_pcap.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/log_hook_capture.h"
#include "common/tmp_dir.h"
#include "libbsv/bsv_log.h"
#include "liblog/liblog.h"

namespace {

typedef std::vector<uint8_t> bytes;

// A file that cannot be opened gives an empty vector, so the size checks of the callers catch it.
bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The cast matters for the top byte: without it the shift by 24 works on a signed int and can run
// into the sign bit.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// A log record of exactly len bytes (the message fills it up).
int make_record(uint8_t *rec, int len, const char *tag) {
    // Packing with an empty message gives the size of everything else, and the filler makes up the
    // rest. len must not be below that size, or the subtraction goes negative.
    int base = bsv_log_pack(rec, 5, tag, "f.cc", 3, "fn", "");
    std::string msg((size_t)(len - base), 'm');
    return bsv_log_pack(rec, 5, tag, "f.cc", 3, "fn", msg.c_str());
}

struct packet {
    uint32_t sec, usec, caplen, len;
    bytes data;
};

// The packets of a little-endian capture file after its global header.
std::vector<packet> packets_of(const bytes &f) {
    std::vector<packet> out;
    // 24 is the size of the global header and 16 that of a packet header; the loop ends when no
    // full packet header is left.
    for (size_t off = 24; off + 16 <= f.size();) {
        packet p{le32(&f[off]), le32(&f[off + 4]), le32(&f[off + 8]), le32(&f[off + 12]), {}};
        off += 16;
        p.data.assign(f.begin() + (long)off, f.begin() + (long)(off + p.caplen));
        off += p.caplen;
        out.push_back(p);
    }
    return out;
}

// dir is declared before path because path is built from it. The directory is removed in the
// destructor, after the case has closed its files.
struct BsvfPcap : ::testing::Test {
    std::string dir = qv_test_mkdtemp("bsvf");
    std::string path = dir + "/cap.pcap";
    ~BsvfPcap() override {
        bsv_reg_exit();
        qv_test_rmtree(dir);
    }
};

// The first 12 bytes of a record, its time, move into the packet header as seconds and
// microseconds. The other 88 of the 100 become the packet data.
TEST_F(BsvfPcap, RecordBecomesPacketFromBytesTwelve) {
    bsvf_pcap *w = bsvf_pcap_create(path.c_str(), 1);
    ASSERT_NE(w, nullptr);
    uint8_t rec[BSV_LOG_MAX];
    ASSERT_EQ(make_record(rec, 100, "tag"), 100);
    EXPECT_GT(bsvf_pcap_write(w, rec, 100), 0);
    {
        LogCapture cap;
        // Twelve bytes would leave a packet without data. The file size checked below shows that
        // the refused call wrote nothing.
        EXPECT_EQ(bsvf_pcap_write(w, rec, 12), -1);
        EXPECT_TRUE(cap.has("expr[len > 12]: assert failed"));
    }
    bsvf_pcap_close(w);

    bytes f = read_file(path);
    ASSERT_EQ(f.size(), 24u + 16 + 88);
    EXPECT_EQ(le32(&f[0]), 0xa1b2c3d4u);
    EXPECT_EQ(le32(&f[16]), 65536u);
    // Record type 1 maps to link type 147, the first of the range pcap reserves for private use;
    // the number is the type plus 146.
    EXPECT_EQ(le32(&f[20]), 147u);
    std::vector<packet> p = packets_of(f);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].sec, le32(rec));
    EXPECT_EQ(p[0].usec, le32(rec + 8));
    EXPECT_EQ(p[0].caplen, 88u);
    EXPECT_EQ(p[0].len, 88u);
    // The data starts at record offset 12, where the process id is stored.
    EXPECT_EQ(le32(&p[0].data[0]), (uint32_t)getpid());
    EXPECT_EQ(memcmp(p[0].data.data(), rec + 12, 88), 0);
}

TEST_F(BsvfPcap, TypesAndAppend) {
    EXPECT_EQ(bsvf_type_2_dlt(15), 161);
    {
        LogCapture cap;
        // 15 is still accepted above, as 161; 16 is refused before any file is made.
        EXPECT_EQ(bsvf_pcap_create(path.c_str(), 16), nullptr);
        EXPECT_TRUE(cap.has("type=16 error\n"));
    }
    bsvf_pcap *be = bsvf_pcap_create(path.c_str(), 2);
    ASSERT_NE(be, nullptr);
    bsvf_pcap_close(be);
    bytes f = read_file(path);
    ASSERT_EQ(f.size(), 24u);
    EXPECT_EQ(f[0], 0xa1);  // big-endian magic
    // The last byte of the global header. In a big-endian file it is the low byte of the link
    // type, 2 + 146 = 148.
    EXPECT_EQ(f[23], 148);

    uint8_t rec[BSV_LOG_MAX];
    int len = make_record(rec, 60, "tag");
    // The first round creates the file anew over the big-endian one, the second appends to it.
    for (int round = 0; round < 2; round++) {
        bsvf_pcap *w = round ? bsvf_pcap_append(path.c_str(), 1) : bsvf_pcap_create(path.c_str(), 1);
        ASSERT_NE(w, nullptr);
        bsvf_pcap_write(w, rec, len);
        bsvf_pcap_close(w);
    }
    f = read_file(path);
    // There is one global header and two packets of 16 + (60 - 12) bytes, 152 in all: appending
    // adds no second header.
    EXPECT_EQ(f.size(), 24u + 2 * (16 + 48));
    EXPECT_EQ(packets_of(f).size(), 2u);
}

TEST_F(BsvfPcap, LogFileTargetReadByTcpdump) {
    log2_ctx *ctx = log2_ctx_new();
    ASSERT_NE(ctx, nullptr);
    log2_ioctl(ctx, LOG2_IOC_LEVEL, (void *)8, 0);
    log2_ioctl(ctx, LOG2_IOC_CONSOLE, (void *)0, 0);
    ASSERT_EQ(log2_ioctl(ctx, LOG2_IOC_FILE_OPEN, (void *)path.c_str(), 0), 0);
    log2_ioctl(ctx, LOG2_IOC_FILE, (void *)1, 0);
    // A warning gets into the capture without a flag, while of the two info messages below only
    // the one with LOG2_F_RECORD does.
    log2_printf(ctx, LOG2_WARN, "disk", "src/x.cc", 12, "flush", "written %d", 3);
    log2_printf(ctx, LOG2_INFO | LOG2_F_RECORD, "tag", "y.cc", 4, "g", "record only");
    log2_printf(ctx, LOG2_INFO, "net", "z.cc", 5, "h", "no record");
    // Ends the logging before the file is read back.
    log2_exit(ctx);

    std::vector<packet> p = packets_of(read_file(path));
    ASSERT_EQ(p.size(), 2u);
    const uint8_t *d = p[0].data.data();
    EXPECT_EQ(le32(d), (uint32_t)getpid());
    EXPECT_EQ(le32(d + 4), (uint32_t)gettid());
    // Offsets here are those of the record less 12: the level at 20 is found at 8 and the first
    // string, at 21, is found at 9.
    EXPECT_EQ(d[8], LOG2_WARN);
    std::vector<std::string> strs;
    // Each step skips the string just stored and its NUL. The body runs before the step, so strs
    // is not empty when back() is called.
    for (size_t i = 9; i < p[0].data.size(); i += strs.back().size() + 1)
        strs.push_back(std::string((const char *)&p[0].data[i]));
    ASSERT_EQ(strs.size(), 6u);
    EXPECT_EQ(strs[0], "disk");
    EXPECT_EQ(strs[2], "src/x.cc");
    EXPECT_EQ(strs[3], "12");
    EXPECT_EQ(strs[4], "flush");
    EXPECT_EQ(strs[5], "written 3");
    EXPECT_EQ(p[1].data[8], LOG2_INFO);

    std::string cmd = "tcpdump -n -r '" + path + "' 2>/dev/null";
    FILE *f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int lines = 0;
    char buf[512];
    std::string out;
    while (fgets(buf, sizeof buf, f)) {
        // tcpdump prints user link types as a hex dump under one head line per packet.
        if (buf[0] != '\t' && buf[0] != ' ') lines++;
        out += buf;
    }
    // Also fails when tcpdump is not installed, since the shell then ends with a status other than
    // 0.
    EXPECT_EQ(pclose(f), 0);
    EXPECT_EQ(lines, 2) << out;
}

TEST_F(BsvfPcap, LogFileSizeLimitAppliesToCaptures) {
    log2_ctx *ctx = log2_ctx_new();
    log2_ioctl(ctx, LOG2_IOC_CONSOLE, (void *)0, 0);
    log2_ioctl(ctx, LOG2_IOC_FILE_SIZE, (void *)2048, 0);
    ASSERT_EQ(log2_ioctl(ctx, LOG2_IOC_FILE_OPEN, (void *)path.c_str(), 0), 0);
    std::string msg(200, 'z');
    // The message text alone comes to 40 x 200 = 8000 bytes, about four times the limit.
    for (int i = 0; i < 40; i++) log2_printf(ctx, LOG2_INFO, "tag", "f", i, "fn", "%s", msg.c_str());
    log2_exit(ctx);
    bytes f = read_file(path);
    // The 300 bytes on top of the limit leave room for about one packet of this size.
    EXPECT_LT(f.size(), 2048u + 300);
    // The file must still begin with a valid global header once the limit has been applied.
    EXPECT_EQ(le32(&f[20]), 147u);
}

}  // namespace

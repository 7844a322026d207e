// Binary log records: packing, the tap with its hooks, the channel registry, readers
// with rings and filters, and the log reader's text.
#include "libbsv/bsv_log.h"

#include <gtest/gtest.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libbsv/bsv_net.h"
#include "libbsv/bsv_value.h"
#include "libpal/comm/os_thread_name.h"
#include "libpal/libpal.h"

// The log channel itself, declared here so that a test can check its reader_count directly.
extern bsv_channel g_bsv_log_channel;

namespace {

// What one hook received: calls[i] and levels[i] belong to the same call.
struct hook_log {
    std::vector<std::vector<uint8_t>> calls;
    std::vector<int> levels;
};

// Copies the bytes so that they can be compared after the writing call has returned. The level is
// kept as passed, with its flag bits.
void record_hook(int level_arg, const void *data, int len, void *arg) {
    hook_log *h = (hook_log *)arg;
    h->levels.push_back(level_arg);
    h->calls.emplace_back((const uint8_t *)data, (const uint8_t *)data + len);
}

// Connects both hooks to recorders for each test. TearDown unhooks them before the recorders go
// away and empties the registry, so each test has to register the channels it needs.
struct BsvLog : ::testing::Test {
    hook_log net, raw;
    void SetUp() override {
        bsv_log_set_net_proc(record_hook, &net);
        bsv_log_set_raw_proc(record_hook, &raw);
    }
    void TearDown() override {
        bsv_log_set_net_proc(nullptr, nullptr);
        bsv_log_set_raw_proc(nullptr, nullptr);
        bsv_reg_exit();
    }
};

TEST_F(BsvLog, PackUnpackRoundTrip) {
    // The thread's name goes into the record, followed by an underscore and more, so the test
    // compares only the beginning.
    os_thread_name_set("worker");
    uint8_t rec[BSV_LOG_MAX];
    time_t before = time(nullptr);
    int len = bsv_log_pack(rec, 6, "tag", "a.cc", 42, "fn", "hello");
    bsv_log_rec r;
    ASSERT_EQ(bsv_log_unpack(rec, len, nullptr, &r), 0);
    EXPECT_GE((time_t)r.sec, before);
    EXPECT_LT(r.usec, 1000000u);
    EXPECT_EQ(r.pid, (uint32_t)getpid());
    EXPECT_EQ(r.level, 6);
    EXPECT_STREQ(r.tag, "tag");
    EXPECT_EQ(std::string(r.tid_name).rfind("worker_", 0), 0u) << r.tid_name;
    EXPECT_STREQ(r.file, "a.cc");
    EXPECT_STREQ(r.line, "42");
    EXPECT_STREQ(r.func, "fn");
    EXPECT_STREQ(r.msg, "hello");
    // The fixed head is followed by six strings, each with its terminator: tag (4), thread name,
    // file (5), line (3), function (3) and message (6). The line number travels as text.
    EXPECT_EQ(len, BSV_LOG_HEAD + (int)(4 + strlen(r.tid_name) + 1 + 5 + 3 + 3 + 6));

    uint8_t k[BSV_KLOG_MAX];
    // A null tag is packed as an empty string.
    int klen = bsv_klog_pack(k, 3, nullptr, "f", 1, "g", "m");
    ASSERT_EQ(bsv_klog_unpack(k, klen, nullptr, &r), 0);
    EXPECT_EQ(r.cpu_num, 1);
    EXPECT_EQ(r.irql, 2);
    EXPECT_EQ(r.level, 3);
    EXPECT_STREQ(r.tag, "");
    EXPECT_STREQ(r.msg, "m");
    // The name belongs to the thread, and the tests that follow run on the same one.
    os_thread_name_del();
}

TEST_F(BsvLog, LongMessageIsCutAndTerminated) {
    std::string msg(3000, 'x');
    uint8_t rec[BSV_LOG_MAX];
    int len = bsv_log_pack(rec, 6, "tag", "f.cc", 1, "fn", msg.c_str());
    EXPECT_EQ(len, 1470);
    EXPECT_EQ(rec[len - 1], 0);
    bsv_log_rec r;
    ASSERT_EQ(bsv_log_unpack(rec, len, nullptr, &r), 0);
    // The message must reach exactly to the record's last byte, the terminator: the cut falls in
    // the message, and no room is wasted.
    EXPECT_EQ(strlen(r.msg), (size_t)(rec + len - 1 - (const uint8_t *)r.msg));
    // A long early string leaves the later ones out.
    len = bsv_log_pack(rec, 6, msg.c_str(), "f.cc", 1, "fn", "m");
    EXPECT_EQ(len, 1470);
    ASSERT_EQ(bsv_log_unpack(rec, len, nullptr, &r), 0);
    EXPECT_STREQ(r.msg, "");
}

TEST_F(BsvLog, TapRoutesByTagAndFlags) {
    char err[BSV_ERR_SIZE];
    ASSERT_EQ(bsv_reg_log(), 0);
    // With no reader open, records tagged net and bsv reach neither hook.
    bsv_write_log(6, "net", "f", 1, "fn", "skipped");
    bsv_write_log(6, "bsv", "f", 1, "fn", "skipped");
    EXPECT_TRUE(net.calls.empty());
    EXPECT_TRUE(raw.calls.empty());

    bsv_reader *r = bsv_open("log", err);
    ASSERT_NE(r, nullptr) << err;
    bsv_write_log(6, "tag", "f", 1, "fn", "plain");
    EXPECT_TRUE(net.calls.empty());
    ASSERT_EQ(raw.calls.size(), 1u);
    // A plain level went to the raw hook alone. Either flag, 0x400 or 0x800, also sends the record
    // to the net hook, so in the end raw has three records and net two.
    bsv_write_log(6 | 0x400, "tag", "f", 1, "fn", "to net");
    bsv_write_log(6 | 0x800, "tag", "f", 1, "fn", "record only");
    ASSERT_EQ(net.calls.size(), 2u);
    EXPECT_EQ(net.levels[0], 6 | 0x400);
    EXPECT_EQ(raw.calls.size(), 3u);

    // The net packet is an envelope carrying the raw record.
    std::vector<uint8_t> pkt = net.calls[0];
    EXPECT_EQ(bsv_parse_net_type(pkt.data(), (int)pkt.size()), BSV_TYPE_ENV);
    bsv_env env;
    ASSERT_EQ(bsv_net_unpack_env(pkt.data(), (int)pkt.size(), nullptr, &env), 0);
    // The envelope names the channel by its type, the same 1 that bsv_get_info reports for the
    // log.
    EXPECT_EQ(env.type_id, 1);
    ASSERT_EQ(env.data_len, (int)raw.calls[1].size());
    EXPECT_EQ(memcmp(env.data, raw.calls[1].data(), raw.calls[1].size()), 0);

    uint8_t buf[8192];
    int64_t n = bsv_read(r, buf, sizeof buf);
    ASSERT_GT(n, 0);
    // In the ring each record is preceded by its length in two bytes, so the record itself starts
    // at buf + 2.
    uint16_t first;
    memcpy(&first, buf, 2);
    EXPECT_EQ(first, raw.calls[0].size());
    EXPECT_EQ(memcmp(buf + 2, raw.calls[0].data(), first), 0);
    // Empties the ring, which the comparison of read and written bytes below depends on.
    while (bsv_read(r, buf, sizeof buf) > 0) {
    }
    rbuf_stat st;
    ASSERT_EQ(bsv_get_stat(r, &st), 0);
    EXPECT_EQ(st.write_count, 3u);
    EXPECT_EQ(st.read_byte, st.write_byte);
    bsv_close(r);
}

TEST_F(BsvLog, OpenRingSizeUnknownNamesAndSlots) {
    char err[BSV_ERR_SIZE];
    ASSERT_EQ(bsv_reg_log(), 0);
    // Options follow the name after a question mark. The k stands for 1024, so 64k is 65536 bytes.
    bsv_reader *r = bsv_open("log?bsv_rbuf_size=64k", err);
    ASSERT_NE(r, nullptr) << err;
    EXPECT_EQ(r->ring->all_size, 65536u);
    bsv_info info;
    ASSERT_EQ(bsv_get_info(r, &info), 0);
    EXPECT_EQ(info.type, 1);
    EXPECT_EQ(info.max_rec, 1472u);
    EXPECT_STREQ(info.info, bsv_log_schema);
    // 0 means yes here, and -1 means that this is not an open reader.
    EXPECT_EQ(bsv_is_reader(r), 0);

    EXPECT_EQ(bsv_open("nolog", err), nullptr);
    EXPECT_STREQ(err, "name does not exist");

    std::vector<bsv_reader *> more;
    // With r already open, seven more fill the channel's eight reader slots, and the next open
    // must fail with a reason in err.
    for (int i = 0; i < 7; i++) {
        more.push_back(bsv_open("log?bsv_rbuf_size=8k", err));
        ASSERT_NE(more.back(), nullptr) << i;
    }
    EXPECT_EQ(bsv_open("log?bsv_rbuf_size=8k", err), nullptr);
    EXPECT_STREQ(err, "no free reader slot");
    EXPECT_EQ(g_bsv_log_channel.reader_count, 8u);
    for (bsv_reader *m : more) bsv_close(m);
    bsv_close(r);
    EXPECT_EQ(g_bsv_log_channel.reader_count, 0u);
    EXPECT_EQ(bsv_is_reader(r), -1);
}

TEST_F(BsvLog, NinthChannelIsRefused) {
    // The registered channels point into names, and both arrays stay in place until the registry
    // is emptied at the end.
    bsv_channel ch[9];
    std::string names[9];
    for (int i = 0; i < 9; i++) {
        names[i] = "ch" + std::to_string(i);
        ch[i] = {names[i].c_str(), "a-u8", 1, 0, 64, 2, 0, nullptr};
    }
    for (int i = 0; i < 8; i++) EXPECT_EQ(bsv_reg(&ch[i]), 0) << i;
    // Registering a channel again succeeds even with the registry full, because it takes no new
    // slot.
    EXPECT_EQ(bsv_reg(&ch[0]), 0);  // already registered
    EXPECT_EQ(bsv_reg(&ch[8]), -1);
    bsv_reg_exit();  // while the channels still live
}

TEST_F(BsvLog, FilterReadsFieldsThroughTheSchema) {
    char err[BSV_ERR_SIZE];
    ASSERT_EQ(bsv_reg_log(), 0);
    bsv_reader *all = bsv_open("log", err);
    bsv_reader *some = bsv_open("log", err);
    ASSERT_NE(some, nullptr);
    // One matching line is enough for a record to pass. Level 3 passes by the first line although
    // its tag is not disk; level 7 with DISK passes by the second, where case does not matter.
    ASSERT_EQ(bsv_set_filter(some, "level <= 4\ntag == disk\n"), 0);
    bsv_write_log(6, "tag", "f", 1, "fn", "dropped");
    bsv_write_log(3, "tag", "f", 1, "fn", "kept by level");
    bsv_write_log(7, "DISK", "f", 1, "fn", "kept by tag");
    bsv_disable(all);
    bsv_write_log(3, "tag", "f", 1, "fn", "not for the disabled one");
    rbuf_stat st;
    bsv_get_stat(some, &st);
    // Both counts are 3 but cover different records: the filtered reader misses the first, the
    // disabled one misses the last.
    EXPECT_EQ(st.write_count, 3u);
    bsv_get_stat(all, &st);
    EXPECT_EQ(st.write_count, 3u);
    // An operator the filter does not know is an error and not a line to skip.
    EXPECT_EQ(bsv_set_filter(some, "level ?? 4"), -1);
    bsv_close(all);
    bsv_close(some);
}

TEST_F(BsvLog, LogReaderTextAndStats) {
    bsv_log_reader *h = bsv_open_log();
    ASSERT_NE(h, nullptr);
    int level = 0;
    char text[4096];
    // An empty log reads as 0 and not as an error.
    EXPECT_EQ(bsv_read_log(h, &level, text, sizeof text), 0);
    // A record made at a known time: 14:03:07.123456 local time today.
    uint8_t rec[BSV_LOG_MAX];
    int len = bsv_log_pack(rec, 4, "disk", "f.cc", 9, "flush", "full");
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    tm.tm_hour = 14, tm.tm_min = 3, tm.tm_sec = 7;
    time_t at = mktime(&tm);
    // Overwrites the packed time. The record begins with the seconds in eight bytes, lowest byte
    // first, and the microseconds follow at offset 8.
    for (int i = 0; i < 8; i++) rec[i] = (uint8_t)((uint64_t)at >> (8 * i));
    uint32_t usec = 123456;
    memcpy(rec + 8, &usec, 4);
    // The record is put in directly, because bsv_write_log would pack a new one with the current
    // time.
    bsv_reader_write(h->reader->channel, rec, len);
    int n = bsv_read_log(h, &level, text, sizeof text);
    ASSERT_GT(n, 0);
    EXPECT_EQ(level, 4);
    char head[64];
    // The text shows milliseconds, cut from the microseconds: 123456 becomes 123. Level 4 is
    // printed as WARN.
    snprintf(head, sizeof head, "%04d-%02d-%02d 14:03:07.123 WARN  %d --- [", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, (int)getpid());
    EXPECT_EQ(std::string(text).rfind(head, 0), 0u) << text;
    EXPECT_NE(std::string(text).find("] disk flush(): full"), std::string::npos) << text;
    // A buffer too small for the text gets it cut and terminated.
    bsv_reader_write(h->reader->channel, rec, len);
    char small[16];
    // Of the 16 bytes one is kept for the terminator, and the result counts the characters
    // actually stored.
    EXPECT_EQ(bsv_read_log(h, &level, small, sizeof small), 15);
    EXPECT_EQ(strlen(small), 15u);

    char *stat = bsv_dump_log_stat(h);
    ASSERT_NE(stat, nullptr);
    // The record whose text was cut counts as read too, and nothing was dropped.
    EXPECT_NE(std::string(stat).find("write_count=2\nread_count=2\ndrop_count=0\n"), std::string::npos) << stat;
    pl_free(stat);
    EXPECT_EQ(bsv_close_log(h), 0);
}

TEST_F(BsvLog, RegistryExitFreesReaders) {
    char err[BSV_ERR_SIZE];
    ASSERT_EQ(bsv_reg_log(), 0);
    bsv_reader *r = bsv_open("log", err);
    ASSERT_NE(r, nullptr);
    bsv_reg_exit();
    // Emptying the registry also ends readers that are still open, so r no longer counts as one
    // although bsv_close was not called.
    EXPECT_EQ(bsv_is_reader(r), -1);
    bsv_close(r);  // already gone with the registry: nothing happens
}

}  // namespace

/*
 * Writes small capture files through the dumper calls and compares the bytes on disk with expected
 * layouts, in little-endian and big-endian order. Each test gets its own temporary directory from
 * the fixture, and most build their input with write_packets or a short dump loop, then read the
 * file back whole. The sizes rest on a 24-byte file header and a 16-byte header before each
 * packet's data. Besides the plain layout, the tests cover appending, cutting a file down to its
 * newer part, a damaged length field and pipe calls on a file dumper. A dumper is opened from a
 * header handle and closed before that handle.
 */
#include "libpal/mpcap/pcap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/log_hook_capture.h"
#include "common/tmp_dir.h"

namespace {

typedef std::vector<unsigned char> bytes;

// A file that cannot be opened gives an empty vector, so the size checks catch it.
bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct pcap_fixture : ::testing::Test {
    // dir must stay declared before path, because members are initialised in this order and path
    // is built from dir.
    std::string dir = qv_test_mkdtemp("pcap");
    std::string path = dir + "/cap.pcap";
    ~pcap_fixture() override { qv_test_rmtree(dir); }

    // Writes packets whose captured lengths are given, each filled with its index.
    void write_packets(int order, const std::vector<uint32_t> &lens) {
        pcap_header *h = pcap_open_dead(147, 65536, order);
        ASSERT_NE(h, nullptr);
        pcap_dumper *d = pcap_dump_open(h, path.c_str());
        ASSERT_NE(d, nullptr);
        for (size_t i = 0; i < lens.size(); i++) {
            bytes data(lens[i], (unsigned char)i);
            // The last length is one more than the captured length, so mixing up the two fields
            // would show in the bytes.
            pcap_pkthdr ph = {(uint32_t)(1000 + i), 5, lens[i], lens[i] + 1};
            EXPECT_EQ(pcap_dump(d, &ph, data.data()), (int)lens[i]);
        }
        // For one packet of 3 bytes the position is 24 + 16 + 3 = 43.
        EXPECT_EQ(pcap_dump_ftell(d), (int64_t)(24 + 16 * lens.size() + [&] {
                      size_t s = 0;
                      for (uint32_t l : lens) s += l;
                      return s;
                  }()));
        pcap_dump_close(d);
        pcap_close(h);
    }
};

TEST_F(pcap_fixture, HeaderBytesInBothOrders) {
    // The fields are the magic number, version 2.4, eight zero bytes, the length limit 65536
    // (0x00010000) and link type 147 (0x93).
    const bytes le = {0xd4, 0xc3, 0xb2, 0xa1, 0x02, 0x00, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                      0x00, 0x00, 0x01, 0x00, 0x93, 0x00, 0x00, 0x00};
    const bytes be = {0xa1, 0xb2, 0xc3, 0xd4, 0x00, 0x02, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0,
                      0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x93};
    write_packets(PCAP_ORDER_LE, {3});
    bytes f = read_file(path);
    ASSERT_EQ(f.size(), 24u + 16 + 3);
    EXPECT_EQ(bytes(f.begin(), f.begin() + 24), le);
    // 1000 is 0x3e8, stored as e8 03 00 00. Then come 5, the lengths 3 and 4, and three data bytes
    // of 0, the packet's index.
    const bytes pkt_le = {0xe8, 0x03, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes(f.begin() + 24, f.end()), pkt_le);

    write_packets(PCAP_ORDER_BE, {3});
    f = read_file(path);
    EXPECT_EQ(bytes(f.begin(), f.begin() + 24), be);
    const bytes pkt_be = {0, 0, 0x03, 0xe8, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(bytes(f.begin() + 24, f.end()), pkt_be);
}

TEST_F(pcap_fixture, AppendWritesHeaderOnlyIntoEmptyFile) {
    pcap_header *h = pcap_open_dead(150, 65536, PCAP_ORDER_LE);
    pcap_pkthdr ph = {1, 2, 2, 2};
    // The first round creates the file and its header; the second adds just a packet of 16 + 2
    // bytes, for 24 + 36 = 60 in total.
    for (int round = 0; round < 2; round++) {
        pcap_dumper *d = pcap_dump_open_append(h, path.c_str());
        ASSERT_NE(d, nullptr);
        pcap_dump(d, &ph, "ab");
        pcap_dump_close(d);
    }
    bytes f = read_file(path);
    EXPECT_EQ(f.size(), 24u + 2 * 18);
    EXPECT_EQ(f[0], 0xd4);
    EXPECT_EQ(f[24 + 18], 1);  // the second packet follows the first directly
    // The directory "no" does not exist, so the file cannot be created.
    EXPECT_EQ(pcap_dump_open_append(h, (dir + "/no/such").c_str()), nullptr);
    pcap_close(h);
}

// A file of 1000 bytes: packets of 16 + 80 bytes start at 24, 120, 216, ...
TEST_F(pcap_fixture, SizeLimitKeepsNewerHalf) {
    for (int order : {PCAP_ORDER_LE, PCAP_ORDER_BE}) {
        std::vector<uint32_t> lens(10, 80);
        // The sum comes to 0: ten packets end at 984, and a last packet with a header but no data
        // fills the file to 1000.
        lens.push_back(1000 - 24 - 10 * 96 - 16);  // pads the file to 1000 bytes
        write_packets(order, lens);
        bytes before = read_file(path);
        ASSERT_EQ(before.size(), 1000u);

        pcap_header *h = pcap_open_dead(147, 65536, order);
        pcap_dumper *d = pcap_dump_open_append(h, path.c_str());
        ASSERT_NE(d, nullptr);
        // A limit above the present size changes nothing.
        EXPECT_EQ(pcap_dump_set_fsize(d, 1001), 0);
        EXPECT_EQ(read_file(path), before);

        // Over the limit, the cut aims at half of it, 400. Packets start at 312 and 408, so the
        // one at 408 is the first kept and 24 + 592 = 616 bytes remain.
        EXPECT_EQ(pcap_dump_set_fsize(d, 800), 0);
        // The first packet at or after 400 starts at 408.
        bytes after = read_file(path);
        bytes want(before.begin(), before.begin() + 24);
        want.insert(want.end(), before.begin() + 408, before.end());
        EXPECT_EQ(after, want) << "order " << order;
        EXPECT_EQ(pcap_dump_ftell(d), (int64_t)want.size());

        // Writing goes on at the end of the cut file.
        pcap_pkthdr ph = {0, 0, 1, 1};
        pcap_dump(d, &ph, "z");
        pcap_dump_close(d);
        EXPECT_EQ(read_file(path).size(), want.size() + 17);
        pcap_close(h);
    }
}

TEST_F(pcap_fixture, SizeLimitWorksOnANewlyCreatedFile) {
    // The limit needs to read the file back, also when pcap_dump_open made it.
    pcap_header *h = pcap_open_dead(147, 65536, PCAP_ORDER_LE);
    pcap_dumper *d = pcap_dump_open(h, path.c_str());
    ASSERT_NE(d, nullptr);
    bytes data(80, 7);
    for (int i = 0; i < 20; i++) {
        pcap_pkthdr ph = {(uint32_t)i, 0, 80, 80};
        pcap_dump(d, &ph, data.data());
    }
    // 24 + 20 * 96 = 1944 bytes, well over the limit of 1000 set next.
    ASSERT_EQ(pcap_dump_ftell(d), 24 + 20 * 96);
    EXPECT_EQ(pcap_dump_set_fsize(d, 1000), 0);
    // The first packet at or after 500 starts at 24 + 5 * 96 = 504.
    EXPECT_EQ(read_file(path).size(), (size_t)(24 + 15 * 96));
    pcap_dump_close(d);
    pcap_close(h);
}

TEST_F(pcap_fixture, BrokenLengthLeavesFileAlone) {
    write_packets(PCAP_ORDER_LE, {10, 5000});
    bytes f = read_file(path);
    // The second packet starts at 24 + 16 + 10 = 50 and its captured length sits 8 bytes in. 5000
    // is 88 13 00 00 on disk; changing the lowest and highest byte makes it 0x7f0013ff.
    f[24 + 16 + 10 + 8] = 0xff;  // the second packet's captured length now runs past the end
    f[24 + 16 + 10 + 11] = 0x7f;
    {
        // The inner scope closes the stream, so the bytes are on disk before the dumper opens the
        // file.
        std::ofstream o(path, std::ios::binary | std::ios::trunc);
        o.write((const char *)f.data(), (std::streamsize)f.size());
    }
    pcap_header *h = pcap_open_dead(147, 65536, PCAP_ORDER_LE);
    pcap_dumper *d = pcap_dump_open_append(h, path.c_str());
    LogCapture cap;
    // The search for a cut point near 500 has to step over the packet at 50, whose length cannot
    // be right. The call fails before it changes the file.
    EXPECT_EQ(pcap_dump_set_fsize(d, 1000), -1);
    EXPECT_TRUE(cap.has("file error offset=50 fsize=" + std::to_string(f.size()) + "\n"));
    pcap_dump_close(d);
    EXPECT_EQ(read_file(path), f);
    pcap_close(h);
}

TEST_F(pcap_fixture, PipeOperationsRefuseFileDumpers) {
    pcap_header *h = pcap_open_dead(147, 65536, PCAP_ORDER_LE);
    pcap_dumper *d = pcap_dump_open(h, path.c_str());
    ASSERT_NE(d, nullptr);
    // The refusals leave the dumper usable, so it is closed in the normal way.
    EXPECT_EQ(pcap_dump_pipe_reset(d), -1);
    EXPECT_EQ(pcap_dump_pipe_disconnect(d), -1);
    pcap_dump_close(d);
    pcap_close(h);
}

}  // namespace

// System information: descriptions, MAC address lists and kinds, hardware text, memory
// text, CPU load, adapters.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "libpal/basic/vec.h"
#include "libpal/hash/hash.h"
#include "libpal/libpal.h"
#include "libpal/os/os_sysinfo.h"

namespace {

// Standard output redirected into a temporary file while the object lives.
class StdoutCapture {
  public:
    StdoutCapture() {
        // Text already buffered is flushed first, or it would end up in the temporary file and not
        // on the real output.
        fflush(stdout);
        file_ = tmpfile();
        // The duplicate keeps the real output open while descriptor 1 points to the file; the
        // destructor needs it to switch back.
        saved_ = dup(1);
        dup2(fileno(file_), 1);
    }
    ~StdoutCapture() {
        // Remaining text is flushed while descriptor 1 still points to the file. Only then is the
        // output restored and the file closed.
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        fclose(file_);
    }
    std::string text() {
        fflush(stdout);
        std::string out;
        char buf[4096];
        ssize_t n;
        // Descriptor 1 shares its file offset with file_. pread takes its own offset and leaves
        // the shared one alone, so later output is still appended in the right place.
        for (off_t off = 0; (n = pread(fileno(file_), buf, sizeof buf, off)) > 0; off += n)
            out.append(buf, (size_t)n);
        return out;
    }

  private:
    FILE *file_ = nullptr;
    int saved_ = -1;
};

// Copies the values and leaves the list with the caller, who still has to free it. A null list
// becomes an empty vector.
std::vector<uint64_t> to_vector(vec_u64 *v) {
    std::vector<uint64_t> out;
    if (v)
        for (uint64_t i = 0; i < v->count; i++) out.push_back(v->data[i]);
    return out;
}

}  // namespace

TEST(OsSysinfoMac, BytesToNumberAndParse) {
    const uint8_t b[9] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    // The first byte is the most significant. Nine bytes are provided so that the refused length 9
    // still lies within the array.
    EXPECT_EQ(os_mac_to_u64(b, 6), 0x001122334455ull);
    EXPECT_EQ(os_mac_to_u64(b, 8), 0x0011223344556677ull);
    EXPECT_EQ(os_mac_to_u64(b, 5), 0u);
    EXPECT_EQ(os_mac_to_u64(b, 9), 0u);

    uint8_t out[6];
    // Upper and lower case hex digits are both accepted, and the bytes keep the order of the text.
    ASSERT_EQ(os_mac_parse("00:aa:BB:cc:dd:ee", out), 0);
    EXPECT_EQ(os_mac_to_u64(out, 6), 0x00aabbccddeeull);
    EXPECT_EQ(os_mac_parse("00:aa:bb", out), -1);
    EXPECT_EQ(os_mac_parse("zz:aa:bb:cc:dd:ee", out), -1);
    EXPECT_EQ(os_mac_parse(nullptr, out), -1);
}

TEST(OsSysinfoMac, ListKindsAndHardwareText) {
    DIR *d = opendir("/sys/class/net");
    if (!d) GTEST_SKIP() << "no /sys/class/net here";
    closedir(d);
    vec_u64 *list = os_mac_list();
    ASSERT_NE(list, nullptr);
    std::vector<uint64_t> v = to_vector(list);
    vec_u64_free(list);
    // A value above 0xffffff has a nonzero bit in the first three of its six bytes.
    for (uint64_t m : v) EXPECT_GT(m, 0xffffffu);  // the loopback's zero address is left out

    // An empty list stands for address 0, which is also what the getters must return then.
    uint64_t first = v.empty() ? 0 : v[0];
    uint64_t lo = v.empty() ? 0 : *std::min_element(v.begin(), v.end());
    uint64_t hi = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    EXPECT_EQ(os_mac_get(OS_MAC_FIRST), first);
    EXPECT_EQ(os_mac_get_first(), first);
    EXPECT_EQ(os_sysinfo_get_mac(), first);
    EXPECT_EQ(os_mac_get(OS_MAC_MIN), lo);
    EXPECT_EQ(os_mac_get_min(), lo);
    EXPECT_EQ(os_mac_get(OS_MAC_MAX), hi);
    EXPECT_EQ(os_mac_get_max(), hi);
    // 7 is not one of the three kinds used above, and it gives 0 instead of an address.
    EXPECT_EQ(os_mac_get(7), 0u);

    char want[32];
    // The number is printed without leading zeros or colons, so 00:11:22:33:44:55 becomes
    // "1122334455".
    snprintf(want, sizeof want, "%llx", (unsigned long long)first);
    EXPECT_STREQ(os_get_hw_info(), want);  // "0" with only the loopback

    // Machine id: MD5 of the text, a tab and the MD5 of the hardware text.
    char hw[MD5_HEX_SIZE], id[MD5_HEX_SIZE];
    md5_str_hex(want, hw);
    md5_str_hex((std::string("box") + "\t" + hw).c_str(), id);
    EXPECT_STREQ(os_get_machine_id("box"), id);
    // Each result is copied before the next call, so the comparison does not rely on the returned
    // pointers.
    std::string a = os_get_machine_id("a"), b = os_get_machine_id("b");
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    std::string longer(600, 'z');
    // The cut applies to the joined text. With 600 characters in front, the tab and the hardware
    // hash fall off entirely, so long texts with the same first 511 bytes share one id.
    md5_str_hex(longer.substr(0, 511).c_str(), id);  // cut at 511 bytes
    EXPECT_STREQ(os_get_machine_id(longer.c_str()), id);
}

TEST(OsSysinfoMac, UpInterfacesThroughIoctls) {
    vec_u64 *list = os_mac_get_all2();
    // The list may be empty, for instance with only the loopback up; the loop then checks nothing.
    for (uint64_t m : to_vector(list)) EXPECT_GT(m, 0xffffffu);
    vec_u64_free(list);
}

TEST(OsSysinfo, CpuUsagePercent) {
    struct {
        uint64_t idle, total;
        double want;
        uint64_t idle_after;
    } cases[] = {
        {25, 100, 75.0, 25},
        {0, 200, 100.0, 0},
        {100, 100, 0.0, 100},
        {0, 0, 0.0, 0},
        {150, 100, 0.0, 100},  // idle above total is lowered in the record
    };
    // Usage is the share of time not idle: 25 idle of 100 gives 75 percent. A total of 0 gives 0.0
    // without a division, and 150 idle of 100 is first lowered to 100.
    for (auto &c : cases) {
        os_cpu_times t = {c.idle, c.total};
        EXPECT_DOUBLE_EQ(os_cpu_usage_percent(&t), c.want) << c.idle << "/" << c.total;
        EXPECT_EQ(t.idle, c.idle_after);
    }
    EXPECT_EQ(os_cpu_usage_percent(nullptr), 0.0);
}

TEST(OsSysinfo, DescriptionsAndMemoryText) {
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    std::string m = u.machine;
    // Names such as i386 and i686 have four characters, start with i and end in 6, and are
    // reported as x86. Others, such as x86_64, stay as they are.
    std::string arch = (m.size() == 4 && m[0] == 'i' && m[3] == '6') ? "x86" : m;
    EXPECT_EQ(std::string(os_get_arch()), arch);
    // This compares pointers, not texts: both calls must return the same storage.
    EXPECT_EQ(os_get_arch(), os_get_arch());  // cached

    char info[256];
    ASSERT_EQ(os_get_info(info, sizeof info), 0);
    // Position 0 means that the text begins with the system and node names; the rest is left open.
    EXPECT_EQ(std::string(info).find(std::string(u.sysname) + " " + u.nodename + " "), 0u);
    // os_get_info leaves a blank at the end, while os_get_info_str returns the text without it.
    EXPECT_EQ(info[strlen(info) - 1], ' ');
    std::string trimmed = os_get_info_str();
    EXPECT_FALSE(trimmed.empty());
    EXPECT_NE(trimmed.back(), ' ');

    int n = os_get_cpu_count();
    EXPECT_GE(n, 1);
    std::string cpu = os_get_cpu_info();
    std::string tail = " [" + std::to_string(n) + " Core]";
    // The sizes are unsigned, so a text shorter than the tail would wrap the position used below.
    // With 8 processors the tail is " [8 Core]".
    ASSERT_GE(cpu.size(), tail.size());
    EXPECT_EQ(cpu.substr(cpu.size() - tail.size()), tail);
    EXPECT_NE(os_get_distro()[0], 0);

    std::string mem = os_get_mem_info();
    std::string ps = " PS=" + std::to_string(sysconf(_SC_PAGESIZE));
    ASSERT_GT(mem.size(), ps.size());
    EXPECT_EQ(mem.substr(mem.size() - ps.size()), ps);

    char host[128];
    // The call returns the caller's own buffer, so the pointers are compared.
    EXPECT_EQ(os_get_host_name(host, sizeof host), host);
    EXPECT_NE(host[0], 0);
    // Linux uses "(none)" as the node name when no host name has been set, so it must not be
    // passed on as a real one.
    EXPECT_STRNE(host, "(none)");
}

// The active address is the one getifaddrs gives first: IPv4, not 127.0.0.1.
TEST(OsSysinfoAdapter, ActiveIpIsGetifaddrsFirst) {
    std::string want;
    struct ifaddrs *list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    // The walk stops at the first match, because the order of the list decides which address
    // counts as active.
    for (struct ifaddrs *a = list; a && want.empty(); a = a->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before the family is
        // read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char host[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &((struct sockaddr_in *)a->ifa_addr)->sin_addr, host, sizeof host);
        if (strcmp(host, "127.0.0.1") != 0) want = host;
    }
    freeifaddrs(list);
    // The old content shows whether a failed call clears the buffer: without a usable address,
    // want is empty and ip must be empty too.
    char ip[64] = "junk";
    EXPECT_EQ(os_adapter_get_active_ip(ip, sizeof ip), want.empty() ? -1 : 0);
    EXPECT_EQ(std::string(ip), want);
}

TEST(OsSysinfoAdapter, ActiveIpAndListing) {
    char ip[64] = "junk";
    int r = os_adapter_get_active_ip(ip, sizeof ip);
    if (r == 0) {
        EXPECT_STRNE(ip, "127.0.0.1");
        EXPECT_TRUE(std::regex_match(ip, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"))) << ip;
    } else {
        EXPECT_STREQ(ip, "");
    }
    char ip2[64];
    // Both functions must agree on the result and, on success, on the address.
    EXPECT_EQ(os_get_active_ip(ip2, sizeof ip2), r);
    if (r == 0) {
        EXPECT_STREQ(ip2, ip);
    }

    std::string out;
    {
        // The inner block limits the redirection. The text is copied to out before the capture
        // ends, and the checks on it run with the real output restored.
        StdoutCapture cap;
        EXPECT_EQ(os_adapter_show(), 0);
        out = cap.text();
    }
    std::regex head("[^ ]+ +(AF_PACKET \\(17\\)|AF_INET \\(2\\)|AF_INET6 \\(10\\)|\\?\\?\\? \\([0-9]+\\))");
    std::regex addr("\t\taddress: <[^>]+>");
    size_t pos = 0;
    int heads = 0;
    while (pos < out.size()) {
        size_t e = out.find('\n', pos);
        // Each line, the last one included, must end in a newline. Stopping here also keeps npos
        // out of the arithmetic below.
        ASSERT_NE(e, std::string::npos);
        std::string line = out.substr(pos, e - pos);
        EXPECT_TRUE(std::regex_match(line, head) || std::regex_match(line, addr)) << line;
        // The match counts as 1 or 0, so address lines do not add to the number of headings.
        heads += std::regex_match(line, head);
        pos = e + 1;
    }
    EXPECT_GT(heads, 0);  // at least the loopback
}

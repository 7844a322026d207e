// Facts about the machine: memory, host name, MAC addresses.
#include "libpal/os/os_sysinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "libpal/basic/vec.h"
#include "libpal/hash/hash.h"
#include "libpal/libpal.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"

// Collects facts that describe or identify the machine from sysconf, uname, /proc, /etc, sysfs and
// the kernel's network interfaces. The first hardware address found in sysfs becomes a number,
// then a hex text, and its MD5 hash is mixed into the machine id. Texts returned as const char
// pointers mostly live in static buffers owned here: some are filled once and kept, others are
// rewritten by each call. No lock guards these buffers, so threads that share them need their own
// ordering. Numeric queries such as the memory size return 0 when the system gives no answer.
uint64_t os_get_phys_mem_size(void) {
    long pages = sysconf(_SC_PHYS_PAGES);
    long psize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || psize <= 0) return 0;
    return (uint64_t)pages * (uint64_t)psize;
}

// Writes into buf, cut to len, and returns buf. A failed uname, an empty name and the kernel's
// "(none)" for an unset name all give "none".
char *os_get_host_name(char *buf, uint64_t len) {
    struct utsname u;
    const char *name = "";
    if (uname(&u) == 0) name = u.nodename;
    char tmp[65];
    str_safecopy2(tmp, sizeof tmp, name);
    if (tmp[0] == 0 || strcmp(tmp, "(none)") == 0) str_safecopy2(tmp, sizeof tmp, "none");
    str_safecopy2(buf, len, tmp);
    return buf;
}

// The first byte becomes the most significant: 00:11:22:33:44:55 gives 0x1122334455. Eight bytes
// fill the result exactly; a longer input would push out the leading ones and is refused with 0.
uint64_t os_mac_to_u64(const uint8_t *bytes, int n) {
    if (n < 6 || n > 8) return 0;
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | bytes[i];
    return v;
}

// The first six bytes of an address text in the colon form.
static int mac_scan(const char *text, uint8_t *bytes) {
    unsigned b[6];
    // The %x conversions store whole unsigned ints, so they cannot write into the byte array
    // directly. Text after the sixth part, such as the newline in a sysfs file, is ignored.
    if (sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return -1;
    // Reached only when all six parts were read, so a failed parse leaves the caller's bytes
    // unchanged.
    for (int i = 0; i < 6; i++) bytes[i] = (uint8_t)b[i];
    return 0;
}

int os_mac_parse(const char *text, uint8_t *bytes) {
    if (!text || !bytes) return -1;
    return mac_scan(text, bytes);
}

// Walks "/sys/class/net" in directory order and hands each address above 0xffffff to
// the list, or, without a list, stops at the first one and returns it. -1 when the
// directory cannot be opened. Each address file is opened relative to the directory.
static int64_t mac_walk(vec_u64 *list) {
    DIR *d = opendir("/sys/class/net");
    if (!d) return -1;
    int dfd = dirfd(d);
    int64_t first = 0;
    struct dirent *e;
    while ((e = readdir(d)) != nullptr) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        char path[512];
        snprintf(path, sizeof path, "%s/address", e->d_name);
        int fd = openat(dfd, path, O_RDONLY | O_CLOEXEC);
        // Entries without a readable address file are passed over and do not end the walk.
        if (fd < 0) continue;
        char text[64];
        // One byte is kept free for the terminator that mac_scan needs.
        ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0) continue;
        text[n] = 0;
        uint8_t bytes[6];
        if (mac_scan(text, bytes) != 0) continue;
        uint64_t v = os_mac_to_u64(bytes, 6);
        // Drops addresses whose first three bytes are all zero, among them the all-zero one of the
        // loopback device. 00:00:00:12:34:56 is 0x123456 and is skipped; 00:00:01:00:00:00 is
        // 0x1000000 and is kept.
        if (v <= 0xffffff) continue;
        if (!list) {
            // Six bytes need only 48 bits, so the value stays positive and cannot be confused with
            // the -1 for a failed open.
            first = (int64_t)v;
            break;
        }
        // When the list cannot grow, the walk ends and the addresses gathered so far are kept.
        if (vec_u64_push_back(list, v) != 0) break;
    }
    closedir(d);
    return first;
}

// The caller frees the list with vec_u64_free. A machine without usable addresses gives an empty
// list; null means that the list could not be made or the directory not opened.
vec_u64 *os_mac_list(void) {
    vec_u64 *list = vec_u64_new(0);
    if (!list) return nullptr;
    if (mac_walk(list) < 0) {
        vec_u64_free(list);
        return nullptr;
    }
    return list;
}

// Returns 0 for an unknown kind, for a failure and when there is no address; the filter in
// mac_walk ensures that no real result is 0. Minimum and maximum do not depend on the directory
// order, while the first address does.
uint64_t os_mac_get(int kind) {
    if (kind == OS_MAC_FIRST) {
        // The first address needs no list, nor the files after it.
        int64_t v = mac_walk(nullptr);
        return v > 0 ? (uint64_t)v : 0;
    }
    if (kind != OS_MAC_MIN && kind != OS_MAC_MAX) return 0;
    vec_u64 *list = os_mac_list();
    if (!list) return 0;
    uint64_t r = 0;
    for (uint64_t i = 0; i < list->count; i++) {
        uint64_t v = list->data[i];
        // The first element sets the starting value. Starting from 0 would make the minimum 0
        // every time.
        if (i == 0) r = v;
        else if (kind == OS_MAC_MIN && v < r) r = v;
        else if (kind == OS_MAC_MAX && v > r) r = v;
    }
    vec_u64_free(list);
    return r;
}

uint64_t os_mac_get_first(void) { return os_mac_get(OS_MAC_FIRST); }
uint64_t os_mac_get_min(void) { return os_mac_get(OS_MAC_MIN); }
uint64_t os_mac_get_max(void) { return os_mac_get(OS_MAC_MAX); }
uint64_t os_sysinfo_get_mac(void) { return os_mac_get_first(); }

static char g_os_hw_info[256];

// Lower-case hex without leading zeros: 00:11:22:33:44:55 gives "1122334455", and no address gives
// "0". The directory is walked again and the buffer rewritten on each call.
const char *os_get_hw_info(void) {
    snprintf(g_os_hw_info, sizeof g_os_hw_info, "%llx", (unsigned long long)os_mac_get_first());
    return g_os_hw_info;
}

static char g_os_machine_id[MD5_HEX_SIZE];

// Hashes the caller's text, a tab and the hash of the hardware text. The same text gives the same
// id as long as the first listed hardware address stays the same. Null counts as an empty text,
// and the result is overwritten by the next call.
const char *os_get_machine_id(const char *text) {
    char hw[MD5_HEX_SIZE];
    md5_str_hex(os_get_hw_info(), hw);
    char joined[512];
    snprintf(joined, sizeof joined, "%s\t%s", text ? text : "", hw);
    md5_str_hex(joined, g_os_machine_id);
    return g_os_machine_id;
}

/* ---- descriptions ---- */

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include "liblog/liblog.h"
#include "libpal/string/str_tool.h"

#define SYSINFO_TAG "pal"

// For these caches an empty text, or a count of -1, means not yet determined.
static char g_os_info_str[256];
static char g_os_distro[64];
static char g_os_arch[16];
static char g_os_cpu_info[256];
static int g_os_cpu_count = -1;

int os_get_info(char *buf, uint64_t len) {
    struct utsname u;
    if (!buf || !len) return -1;
    buf[0] = 0;
    if (uname(&u) != 0) {
        LOG2_AT(LOG2_DBG | LOG2_F_ERRNO, SYSINFO_TAG, "uname error: ");
        return -1;
    }
    // The last field is empty and leaves a blank at the end, which os_get_info_str trims. A text
    // longer than the buffer is cut and still returns 0.
    snprintf(buf, len, "%s %s %s %s %s %s", u.sysname, u.nodename, u.release, u.version,
             u.machine, "");
    return 0;
}

const char *os_get_info_str(void) {
    // A failed uname leaves the buffer empty, so the next call tries again.
    if (!g_os_info_str[0]) {
        os_get_info(g_os_info_str, sizeof g_os_info_str);
        str_trim(g_os_info_str);
    }
    return g_os_info_str;
}

// The value of DISTRIB_DESCRIPTION in an lsb-release text: 0 when found.
static int distro_from_lsb(const char *text, char *out, uint64_t size) {
    const char *p = text;
    while (p && *p) {
        const char *e = strchr(p, '\n');
        size_t n = e ? (size_t)(e - p) : strlen(p);
        char line[512];
        // The line is split in a copy, which leaves the text intact; anything beyond 511 bytes is
        // cut.
        if (n >= sizeof line) n = sizeof line - 1;
        memcpy(line, p, n);
        line[n] = 0;
        char *eq = strchr(line, '=');
        if (eq) {
            *eq = 0;
            str_trim(line);
            if (strcmp(line, "DISTRIB_DESCRIPTION") == 0) {
                char *v = str_trim(eq + 1);
                size_t vl = strlen(v);
                // Quotes are removed only as a matching pair. The length test keeps a lone quote
                // character from counting as both ends.
                if (vl >= 2 && (v[0] == '"' || v[0] == '\'') && v[vl - 1] == v[0]) {
                    v[vl - 1] = 0;
                    v++;
                }
                // The first line with this key decides. An empty value, or one that does not fit,
                // counts as not found and lets the caller try its next source.
                return str_safecopy(out, size, v) == 0 && out[0] ? 0 : -1;
            }
        }
        p = e ? e + 1 : nullptr;
    }
    return -1;
}

static char *sysinfo_load_text(const char *path) {
    FILE *f = fopen(path, "r");
    if (!f) return nullptr;
    // Shared by all calls and not to be freed: each load overwrites the text before it, so a
    // caller must finish with one file before loading another. At most 8191 bytes are read.
    static char text[8192];
    size_t n = fread(text, 1, sizeof text - 1, f);
    text[n] = 0;
    fclose(f);
    return text;
}

// Tries /etc/lsb-release, then the whole trimmed text of /etc/redhat-release, then a fixed text.
// That last text is cached too, so a system with neither file is not searched again.
const char *os_get_distro(void) {
    if (g_os_distro[0]) return g_os_distro;
    char *t = sysinfo_load_text("/etc/lsb-release");
    if (t && distro_from_lsb(t, g_os_distro, sizeof g_os_distro) == 0) return g_os_distro;
    t = sysinfo_load_text("/etc/redhat-release");
    if (t) {
        str_trim(t);
        if (str_safecopy(g_os_distro, sizeof g_os_distro, t) == 0 && g_os_distro[0])
            return g_os_distro;
    }
    str_safecopy2(g_os_distro, sizeof g_os_distro, "unkown linux");
    return g_os_distro;
}

const char *os_get_arch(void) {
    if (g_os_arch[0]) return g_os_arch;
    struct utsname u;
    if (uname(&u) != 0) {
        LOG2_AT(LOG2_DBG | LOG2_F_ERRNO, SYSINFO_TAG, "uname error: ");
        // Returned without filling the cache, so a later call asks uname again.
        return "unkown";
    }
    const char *m = u.machine;
    // Turns i386, i486, i586 and i686 into "x86" by looking only at the length and the first and
    // last characters. Other names, such as x86_64, pass unchanged.
    if (strlen(m) == 4 && m[0] == 'i' && m[3] == '6') m = "x86";
    str_safecopy2(g_os_arch, sizeof g_os_arch, m);
    return g_os_arch;
}

// Prefers the processors online, then those configured, then 1, so callers may divide by the
// result. The first answer is kept, and processors switched on or off later do not change it.
int os_get_cpu_count(void) {
    if (g_os_cpu_count > 0) return g_os_cpu_count;
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n <= 0) n = sysconf(_SC_NPROCESSORS_CONF);
    if (n <= 0) n = 1;
    g_os_cpu_count = (int)n;
    return g_os_cpu_count;
}

const char *os_get_cpu_info(void) {
    if (g_os_cpu_info[0]) return g_os_cpu_info;
    unsigned cores = (unsigned)os_get_cpu_count();
    char model[200] = "";
    FILE *f = fopen("/proc/cpuinfo", "r");
    if (f) {
        char line[1024];
        while (fgets(line, sizeof line, f)) {
            char *colon = strchr(line, ':');
            // Blank lines between processors have no colon and are skipped.
            if (!colon) continue;
            *colon = 0;
            // The first "model name" line speaks for all processors, and reading stops there. The
            // key is trimmed because a tab stands between it and the colon.
            if (strcmp(str_trim(line), "model name") == 0) {
                str_safecopy2(model, sizeof model, str_trim(colon + 1));
                break;
            }
        }
        fclose(f);
    }
    // Gives a text such as "Model X [4 Core]". Where /proc/cpuinfo has no such line the other form
    // is used, still with the count.
    if (model[0]) snprintf(g_os_cpu_info, sizeof g_os_cpu_info, "%s [%u Core]", model, cores);
    else snprintf(g_os_cpu_info, sizeof g_os_cpu_info, "unkown cpu [%u Core]", cores);
    return g_os_cpu_info;
}

/* ---- adapters ---- */

// The active address from the kernel's list of IPv4 addresses alone (getifaddrs also
// asks for every link with its counters, which costs most of its time): the first one
// that is not 127.0.0.1, in the order getifaddrs lists them, each the address's local
// one when it has one (point-to-point) as getifaddrs gives it. 0, -1 when there is none,
// -2 when the kernel cannot be asked.
static int adapter_active_ipv4_nl(char *buf, uint64_t size) {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -2;
    struct {
        struct nlmsghdr nh;
        struct ifaddrmsg ifa;
    } req;
    memset(&req, 0, sizeof req);
    req.nh.nlmsg_len = sizeof req;
    req.nh.nlmsg_type = RTM_GETADDR;
    // The dump flag asks for all IPv4 addresses instead of a single one, and the answer may arrive
    // in several messages.
    req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.nh.nlmsg_seq = 1;
    req.ifa.ifa_family = AF_INET;
    // A zero port id, left by the memset, addresses the kernel itself.
    struct sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &req, sizeof req, 0, (struct sockaddr *)&kernel, sizeof kernel) < 0) {
        close(fd);
        return -2;
    }
    // Room for the largest message batch a dump sends (up to 32 KB).
    enum { MSGS_SIZE = 32768 };
    char *msgs = (char *)pl_malloc(MSGS_SIZE);
    if (!msgs) {
        close(fd);
        return -2;
    }
    // Stays -1 while nothing is found, becomes 0 on success and -2 on a kernel or socket error.
    // The caller treats the two failures differently.
    int r = -1;
    for (int done = 0; !done && r != 0;) {
        ssize_t n = recv(fd, msgs, MSGS_SIZE, 0);
        if (n < 0 && errno == EINTR) continue;
        // An empty read is an error as well: a dump ends with NLMSG_DONE, so stopping without it
        // would pass off a partial list as complete.
        if (n <= 0) {
            r = -2;
            break;
        }
        int left = (int)n;
        for (struct nlmsghdr *h = (struct nlmsghdr *)msgs; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                done = 1;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                r = -2;
                done = 1;
                break;
            }
            if (h->nlmsg_type != RTM_NEWADDR) continue;
            struct ifaddrmsg *ifa = (struct ifaddrmsg *)NLMSG_DATA(h);
            if (ifa->ifa_family != AF_INET) continue;
            const void *addr = nullptr, *local = nullptr;
            int alen = (int)IFA_PAYLOAD(h);
            for (struct rtattr *a = IFA_RTA(ifa); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
                // A value shorter than an IPv4 address is passed over, because inet_ntop reads
                // four bytes whatever the attribute holds.
                if (RTA_PAYLOAD(a) < sizeof(struct in_addr)) continue;
                if (a->rta_type == IFA_ADDRESS) addr = RTA_DATA(a);
                else if (a->rta_type == IFA_LOCAL) local = RTA_DATA(a);
            }
            // On a point-to-point link IFA_ADDRESS is the peer's end, so the local address must
            // win whichever order the attributes come in.
            const void *p = local ? local : addr;
            char host[INET_ADDRSTRLEN];
            if (!p || !inet_ntop(AF_INET, p, host, sizeof host)) continue;
            if (strcmp(host, "127.0.0.1") == 0) continue;
            // An address that does not fit is skipped and a shorter one may still be taken. On
            // success the break leaves the message loop, and r being 0 ends the outer one.
            if (str_safecopy(buf, size, host) == 0) {
                r = 0;
                break;
            }
        }
    }
    pl_free(msgs);
    close(fd);
    return r;
}

int os_adapter_get_active_ip(char *buf, uint64_t size) {
    if (!buf || !size) return -1;
    buf[0] = 0;
    int nl = adapter_active_ipv4_nl(buf, size);
    // Only -2 leads to the slower getifaddrs path. A -1 is a valid answer from the kernel that
    // there is no address, and asking again would bring nothing new.
    if (nl != -2) return nl;
    buf[0] = 0;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, SYSINFO_TAG, "getifaddrs error: ");
        return -1;
    }
    int r = -1;
    for (struct ifaddrs *a = list; a && r != 0; a = a->ifa_next) {
        // Interfaces may be listed without an address.
        if (!a->ifa_addr) continue;
        int fam = a->ifa_addr->sa_family;
        if (fam != AF_INET && fam != AF_INET6) continue;
        char host[NI_MAXHOST];
        socklen_t len = fam == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
        int e = getnameinfo(a->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (e != 0) {
            LOG_ERR(SYSINFO_TAG, "getnameinfo() failed: %s\n", gai_strerror(e));
            continue;
        }
        if (strcmp(host, "127.0.0.1") == 0) continue;
        struct in_addr v4;
        // IPv6 entries are turned into text above but fail this test, so the result is an IPv4
        // address on this path too.
        if (inet_pton(AF_INET, host, &v4) != 1) continue;
        if (str_safecopy(buf, size, host) == 0) r = 0;
    }
    freeifaddrs(list);
    return r;
}

int os_get_active_ip(char *buf, uint64_t size) { return os_adapter_get_active_ip(buf, size); }

int os_adapter_show(void) {
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, SYSINFO_TAG, "getifaddrs error: ");
        return -1;
    }
    for (struct ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        int fam = a->ifa_addr->sa_family;
        const char *name = fam == AF_PACKET ? "AF_PACKET"
                           : fam == AF_INET ? "AF_INET"
                           : fam == AF_INET6 ? "AF_INET6"
                                             : "???";
        printf("%-8s %s (%d)\n", a->ifa_name ? a->ifa_name : "", name, fam);
        // Other families, such as AF_PACKET, get only their heading line, since getnameinfo is
        // used here for IP addresses alone.
        if (fam != AF_INET && fam != AF_INET6) continue;
        char host[NI_MAXHOST];
        socklen_t len = fam == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
        int e = getnameinfo(a->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (e != 0) {
            LOG_ERR(SYSINFO_TAG, "getnameinfo() failed: %s\n", gai_strerror(e));
            continue;
        }
        printf("\t\taddress: <%s>\n", host);
    }
    // Brings the listing out at once even when stdout is a pipe or a file and therefore fully
    // buffered.
    fflush(stdout);
    freeifaddrs(list);
    return 0;
}

/* ---- interface ioctls ---- */

vec_u64 *os_mac_get_all2(void) {
    // The socket carries no traffic; it only gives the interface ioctls a descriptor to work on.
    // Unlike os_mac_list, this way covers only interfaces that are up and that SIOCGIFCONF lists,
    // which are those with an IPv4 address.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return nullptr;
    // Room for 16 entries. The kernel fills no more than ifc_len allows and sets it to the bytes
    // used, from which the count is derived.
    struct ifreq reqs[16];
    struct ifconf ifc;
    memset(reqs, 0, sizeof reqs);
    ifc.ifc_len = sizeof reqs;
    ifc.ifc_req = reqs;
    vec_u64 *list = nullptr;
    if (ioctl(sock, SIOCGIFCONF, &ifc) != 0) {
        LOG2_AT(LOG2_VERB | LOG2_F_ERRNO, SYSINFO_TAG, "ioctl: SIOCGIFCONF error: ");
        close(sock);
        return nullptr;
    }
    int count = ifc.ifc_len / (int)sizeof(struct ifreq);
    LOG_VERB(SYSINFO_TAG, "interface num is intrface=%d\n", count);
    if (count <= 0) {
        close(sock);
        return nullptr;
    }
    list = vec_u64_new(0);
    // Runs from the last entry to the first, so the list is in reverse order. The test of list
    // covers a failed allocation: the loop is skipped and null is returned after the socket is
    // closed.
    for (int i = count - 1; i >= 0 && list; i--) {
        struct ifreq r;
        // Each ioctl writes its answer into the same union in the request, over the one before,
        // while the name stays. Flags, IP address and hardware address must therefore each be used
        // before the next call.
        memcpy(&r, &reqs[i], sizeof r);
        r.ifr_name[IFNAMSIZ - 1] = 0;
        LOG_VERB(SYSINFO_TAG, "net device %s\n", r.ifr_name);
        if (ioctl(sock, SIOCGIFFLAGS, &r) != 0) {
            LOG2_AT(LOG2_VERB | LOG2_F_ERRNO, SYSINFO_TAG, "ioctl %s SIOCGIFFLAGS error: ", r.ifr_name);
            continue;
        }
        if (!(r.ifr_flags & IFF_UP)) {
            LOG_VERB(SYSINFO_TAG, "interface status is DOWN\n");
            continue;
        }
        LOG_VERB(SYSINFO_TAG, "interface status is UP\n");
        // The IP address is only logged, so a failure here does not keep the hardware address from
        // being collected.
        if (ioctl(sock, SIOCGIFADDR, &r) != 0) {
            LOG2_AT(LOG2_VERB | LOG2_F_ERRNO, SYSINFO_TAG, "ioctl %s SIOCGIFADDR error: ", r.ifr_name);
        } else {
            char ip[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &((struct sockaddr_in *)&r.ifr_addr)->sin_addr, ip, sizeof ip);
            LOG_VERB(SYSINFO_TAG, "ip=%s\n", ip);
        }
        if (ioctl(sock, SIOCGIFHWADDR, &r) != 0) {
            LOG2_AT(LOG2_VERB | LOG2_F_ERRNO, SYSINFO_TAG, "ioctl %s SIOCGIFHWADDR error: ", r.ifr_name);
            continue;
        }
        const uint8_t *hw = (const uint8_t *)r.ifr_hwaddr.sa_data;
        LOG_VERB(SYSINFO_TAG, "%02x:%02x:%02x:%02x:%02x:%02x\n", hw[0], hw[1], hw[2], hw[3], hw[4],
                 hw[5]);
        uint64_t v = os_mac_to_u64(hw, 6);
        // The same lower limit as in mac_walk, so both ways leave out the same addresses.
        if (v > 0xffffff) vec_u64_push_back(list, v);
    }
    close(sock);
    return list;
}

/* ---- memory and CPU load ---- */

static char g_os_mem_info[128];

const char *os_get_mem_info(void) {
    // Values already held in the library's globals are preferred, and the system is asked only
    // when they are unset. The text is built anew on each call into one static buffer.
    uint64_t mem = g_pl_phys_mem_size ? g_pl_phys_mem_size : os_get_phys_mem_size();
    unsigned ps = g_pl_page_size > 0 ? (unsigned)g_pl_page_size : (unsigned)sysconf(_SC_PAGESIZE);
    char size[32];
    str_size_human_buf(mem, 0, size, sizeof size);
    snprintf(g_os_mem_info, sizeof g_os_mem_info, "%s PS=%u", size, ps);
    return g_os_mem_info;
}

double os_cpu_usage_percent(os_cpu_times *times) {
    if (!times || times->total == 0) return 0;
    // Limits idle in the caller's own structure, so the change is visible after the call. It keeps
    // the difference from falling below zero and the result within 0 to 100.
    if (times->idle > times->total) times->idle = times->total;
    // A total of 200 with 50 idle gives 150 / 200 * 100 = 75.0. The casts are needed, as an
    // integer division would cut the share to 0 or 1.
    return (double)(times->total - times->idle) / (double)times->total * 100.0;
}

// Facts about the machine: memory, host name, MAC addresses.
#include "libpal/os/os_sysinfo.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "libpal/string/str_safe.h"

uint64_t os_get_phys_mem_size(void) {
    long pages = sysconf(_SC_PHYS_PAGES);
    long psize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || psize <= 0) return 0;
    return (uint64_t)pages * (uint64_t)psize;
}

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

uint64_t os_mac_to_u64(const uint8_t *bytes, int n) {
    if (n < 6 || n > 8) return 0;
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | bytes[i];
    return v;
}

uint64_t os_mac_get_first(void) {
    DIR *d = opendir("/sys/class/net");
    if (!d) return 0;
    uint64_t found = 0;
    struct dirent *e;
    while (!found && (e = readdir(d)) != nullptr) {
        if (e->d_name[0] == '.') continue;
        char path[512];
        snprintf(path, sizeof path, "/sys/class/net/%s/address", e->d_name);
        FILE *f = fopen(path, "r");
        if (!f) continue;
        unsigned b[6];
        if (fscanf(f, "%02x:%02x:%02x:%02x:%02x:%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6) {
            uint8_t bytes[6];
            for (int i = 0; i < 6; i++) bytes[i] = (uint8_t)b[i];
            uint64_t v = os_mac_to_u64(bytes, 6);
            if (v > 0xffffff) found = v;
        }
        fclose(f);
    }
    closedir(d);
    return found;
}

/* ---- descriptions ---- */

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "liblog/liblog.h"
#include "libpal/string/str_tool.h"

#define SYSINFO_TAG "pal"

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
    snprintf(buf, len, "%s %s %s %s %s %s", u.sysname, u.nodename, u.release, u.version,
             u.machine, "");
    return 0;
}

const char *os_get_info_str(void) {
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
                if (vl >= 2 && (v[0] == '"' || v[0] == '\'') && v[vl - 1] == v[0]) {
                    v[vl - 1] = 0;
                    v++;
                }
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
    static char text[8192];
    size_t n = fread(text, 1, sizeof text - 1, f);
    text[n] = 0;
    fclose(f);
    return text;
}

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
        return "unkown";
    }
    const char *m = u.machine;
    if (strlen(m) == 4 && m[0] == 'i' && m[3] == '6') m = "x86";
    str_safecopy2(g_os_arch, sizeof g_os_arch, m);
    return g_os_arch;
}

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
            if (!colon) continue;
            *colon = 0;
            if (strcmp(str_trim(line), "model name") == 0) {
                str_safecopy2(model, sizeof model, str_trim(colon + 1));
                break;
            }
        }
        fclose(f);
    }
    if (model[0]) snprintf(g_os_cpu_info, sizeof g_os_cpu_info, "%s [%u Core]", model, cores);
    else snprintf(g_os_cpu_info, sizeof g_os_cpu_info, "unkown cpu [%u Core]", cores);
    return g_os_cpu_info;
}

/* ---- adapters ---- */

int os_adapter_get_active_ip(char *buf, uint64_t size) {
    if (!buf || !size) return -1;
    buf[0] = 0;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, SYSINFO_TAG, "getifaddrs error: ");
        return -1;
    }
    int r = -1;
    for (struct ifaddrs *a = list; a && r != 0; a = a->ifa_next) {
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
        if (inet_pton(AF_INET, host, &v4) != 1) continue;
        if (str_safecopy(buf, size, host) == 0) r = 0;
    }
    freeifaddrs(list);
    return r;
}

int os_get_active_ip(char *buf, uint64_t size) { return os_adapter_get_active_ip(buf, size); }

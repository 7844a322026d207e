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

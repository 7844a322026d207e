// Network addresses: texts, parsers, comparisons, socket-address conversion and lookups.
//
// Map of this file:
//   IPv4 / IPv6 / unix     text forms and parsers of each family
//   tagged address         the family-tagged record: parse "host:port" forms, compare, copy
//   system socket addresses  conversion to and from struct sockaddr
//   name lookups           getaddrinfo and getnameinfo wrappers
#include "libpal/network/os_addr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/un.h>

#include "libpal/os/os_panic.h"
#include "liblog/liblog.h"

// Converts addresses between text, raw bytes, the tagged record and struct sockaddr. The record's
// family byte holds the family number and a flag telling whether an address is present; a record
// can therefore have a family and a port but no address, and the union is meaningful when the flag
// is set. Parsers fill local values and commit them after the whole text is accepted. IPv4 and
// IPv4-mapped IPv6 are treated as one address by the comparison and are converted into each other
// in place by the accessors. Name lookups go through the same sockaddr conversions as the rest.
#define TAG "pal"

// First 12 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d); the IPv4 address takes the
// remaining 4. It serves both to recognise such addresses and to build them.
static const uint8_t k_v4_mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

/* ---- IPv4 ---- */

void os_ipv4_clear(os_ipv4 *ipv4) {
    PL_ASSERT_RET(TAG, ipv4, );
    memset(ipv4->addr, 0, sizeof ipv4->addr);
}

int os_ipv4_is_any(const os_ipv4 *ipv4) {
    PL_ASSERT_RET(TAG, ipv4, 0);
    return (ipv4->addr[0] | ipv4->addr[1] | ipv4->addr[2] | ipv4->addr[3]) == 0;
}

int os_ipv4_is_loopback(const os_ipv4 *ipv4) {
    PL_ASSERT_RET(TAG, ipv4, 0);
    return ipv4->addr[0] == 127 && ipv4->addr[1] == 0 && ipv4->addr[2] == 0 && ipv4->addr[3] == 1;
}

int os_ipv4_is_equal(const os_ipv4 *a, const os_ipv4 *b) {
    PL_ASSERT_RET(TAG, a && b, 0);
    return memcmp(a->addr, b->addr, 4) == 0;
}

char *os_ipv4_cstr(const os_ipv4 *ipv4, char *buf, int maxn) {
    PL_ASSERT_RET(TAG, ipv4 && buf, nullptr);
    PL_ASSERT_RET(TAG, maxn >= OS_IPV4_CSTR_MAXN, nullptr);
    snprintf(buf, (size_t)maxn, "%u.%u.%u.%u", ipv4->addr[0], ipv4->addr[1], ipv4->addr[2],
             ipv4->addr[3]);
    return buf;
}

// Dotted decimal: four groups of at most 255; an empty group reads 0.
int os_ipv4_cstr_set(os_ipv4 *ipv4, const char *text) {
    // The target may be null, which turns the call into a pure syntax check; text may not.
    PL_ASSERT_RET(TAG, text, 0);
    uint8_t out[4];
    int groups = 0;
    unsigned value = 0;
    for (const char *p = text;; p++) {
        unsigned char c = (unsigned char)*p;
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            // Checking after each digit also keeps value from overflowing on long digit runs:
            // "300" goes 3, 30, 300 and is refused at the third digit.
            if (value > 255) return 0;
        } else if (c == '.' || c == 0) {
            // Tested before the store, so a fifth group, as in "1.2.3.4.5", cannot write past out.
            // The terminating zero closes the last group just as a dot closes the others.
            if (groups >= 4) return 0;
            out[groups++] = (uint8_t)value;
            value = 0;
            if (c == 0) break;
        } else {
            return 0;
        }
    }
    if (groups != 4) return 0;
    if (ipv4) memcpy(ipv4->addr, out, 4);
    return 1;
}

int os_ipv4_cstr_same_net(const char *ip, const char *mask, const char *other) {
    PL_ASSERT_RET(TAG, ip && mask && other, -1);
    os_ipv4 a, m, b;
    if (!os_ipv4_cstr_set(&a, ip) || !os_ipv4_cstr_set(&m, mask) || !os_ipv4_cstr_set(&b, other))
        return -1;
    for (int i = 0; i < 4; i++)
        if ((a.addr[i] & m.addr[i]) != (b.addr[i] & m.addr[i])) return 0;
    return 1;
}

/* ---- IPv6 ---- */

void os_ipv6_clear(os_ipv6 *ipv6) {
    PL_ASSERT_RET(TAG, ipv6, );
    memset(ipv6, 0, sizeof *ipv6);
}

int os_ipv6_is_any(const os_ipv6 *ipv6) {
    PL_ASSERT_RET(TAG, ipv6, 0);
    for (int i = 0; i < 16; i++)
        if (ipv6->addr[i]) return 0;
    return 1;
}

int os_ipv6_is_loopback(const os_ipv6 *ipv6) {
    PL_ASSERT_RET(TAG, ipv6, 0);
    for (int i = 0; i < 15; i++)
        if (ipv6->addr[i]) return 0;
    return ipv6->addr[15] == 1;
}

int os_ipv6_is_linklocal(const os_ipv6 *ipv6) {
    PL_ASSERT_RET(TAG, ipv6, 0);
    // The prefix is 10 bits long, so the top two bits of the second byte count: fe80 up to febf
    // match, since 0xbf & 0xc0 is 0x80. The site-local test below differs in those two bits alone
    // and takes fec0 to feff.
    return ipv6->addr[0] == 0xfe && (ipv6->addr[1] & 0xc0) == 0x80;
}

int os_ipv6_is_sitelocal(const os_ipv6 *ipv6) {
    PL_ASSERT_RET(TAG, ipv6, 0);
    return ipv6->addr[0] == 0xfe && (ipv6->addr[1] & 0xc0) == 0xc0;
}

int os_ipv6_is_multicast(const os_ipv6 *ipv6) {
    PL_ASSERT_RET(TAG, ipv6, 0);
    return ipv6->addr[0] == 0xff;
}

int os_ipv6_is_mc_linklocal(const os_ipv6 *ipv6) {
    PL_ASSERT_RET(TAG, ipv6, 0);
    // The low four bits of the second byte are the multicast scope, and 2 is link-local. The flag
    // bits above them are ignored, so ff12:: matches as well as ff02::.
    return ipv6->addr[0] == 0xff && (ipv6->addr[1] & 0x0f) == 2;
}

// Link-local addresses are only meaningful together with their interface.
static int ipv6_scoped(const os_ipv6 *ipv6) {
    return os_ipv6_is_linklocal(ipv6) || os_ipv6_is_mc_linklocal(ipv6);
}

int os_ipv6_is_equal(const os_ipv6 *a, const os_ipv6 *b) {
    PL_ASSERT_RET(TAG, a && b, 0);
    if (memcmp(a->addr, b->addr, 16) != 0) return 0;
    // The 16 bytes are known to be equal here, so testing a for scope covers b too. For addresses
    // that are not link-local a differing scope_id is ignored.
    if (ipv6_scoped(a) && a->scope_id != b->scope_id) return 0;
    return 1;
}

char *os_ipv6_cstr(const os_ipv6 *ipv6, char *buf, int maxn) {
    PL_ASSERT_RET(TAG, ipv6 && buf, nullptr);
    PL_ASSERT_RET(TAG, maxn >= OS_IPV6_CSTR_MAXN, nullptr);
    const uint8_t *a = ipv6->addr;
    // Groups are written in full, without "::" shortening: ::1 becomes
    // 0000:0000:0000:0000:0000:0000:0000:0001, and fe80::1 with scope 3 ends in 0001%3. Text
    // compared with this output must have the same form.
    int n = snprintf(buf, (size_t)maxn, "%04x:%04x:%04x:%04x:%04x:%04x:%04x:%04x",
                     (a[0] << 8) | a[1], (a[2] << 8) | a[3], (a[4] << 8) | a[5],
                     (a[6] << 8) | a[7], (a[8] << 8) | a[9], (a[10] << 8) | a[11],
                     (a[12] << 8) | a[13], (a[14] << 8) | a[15]);
    if (ipv6_scoped(ipv6)) snprintf(buf + n, (size_t)(maxn - n), "%%%u", ipv6->scope_id);
    return buf;
}

static int hex_val(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The scope after '%': decimal digits give the id, anything else 0.
static uint32_t parse_scope(const char *p) {
    uint64_t v = 0;
    for (; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
        // The 64-bit accumulator is checked after each digit, so it cannot wrap before a value
        // above 32 bits is turned into 0. An interface name such as "eth0" is not resolved and
        // gives 0 as well.
        if (v > 0xffffffffu) return 0;
    }
    return (uint32_t)v;
}

// General form: hex groups separated by ':', at most one "::", an optional "%scope".
static int ipv6_parse_general(const char *text, os_ipv6 *out) {
    // Groups are collected in reading order, and gap remembers how many came before "::". The
    // zeros are put in after the loop, when the number of groups is known. The output is written
    // at the very end, so refused text leaves it unchanged.
    uint16_t groups[8];
    int n = 0;       // groups read
    int gap = -1;    // index where "::" stands
    uint32_t scope = 0;
    const char *p = text;
    if (p[0] == ':') {
        // A leading ':' is valid only as the first half of "::". Taking both here lets the loop
        // assume that it starts at a group, a '%' or the end.
        if (p[1] != ':') return 0;
        gap = 0;
        p += 2;
        if (*p == ':') return 0;
    }
    while (*p) {
        if (*p == '%') {
            if (!p[1]) return 0;
            scope = parse_scope(p + 1);
            break;
        }
        // One group.
        uint32_t v = 0;
        int digits = 0;
        int h;
        while ((h = hex_val((unsigned char)*p)) >= 0) {
            v = (v << 4) | (uint32_t)h;
            // The limit is on the value, not on the number of digits, so extra leading zeros as in
            // "00001" are accepted.
            if (v > 0xffff) return 0;
            digits++;
            p++;
        }
        // No digits means a character that cannot start a group. The count is checked before the
        // store because groups has eight entries.
        if (!digits || n >= 8) return 0;
        groups[n++] = (uint16_t)v;
        // Goes back to the loop head, which ends on the terminator and handles '%' in one place.
        if (*p == 0 || *p == '%') continue;
        if (*p != ':') return 0;
        p++;
        if (*p == ':') {
            if (gap >= 0) return 0;  // a second "::"
            gap = n;
            p++;
            if (*p == ':') return 0;  // three colons
        } else if (*p == 0 || *p == '%') {
            return 0;  // a single trailing ':'
        }
    }
    uint8_t bytes[16];
    memset(bytes, 0, sizeof bytes);
    if (gap >= 0) {
        // For "fe80::1" n is 2 and gap is 1, so tail is 1 and zeros is 6. The first group fills
        // bytes 0 and 1, and the last goes to group 1 + 6 + 0 = 7, which is bytes 14 and 15.
        if (n > 7) return 0;  // "::" must stand for at least one zero group
        int tail = n - gap;
        int zeros = 8 - n;
        for (int i = 0; i < gap; i++) {
            bytes[2 * i] = (uint8_t)(groups[i] >> 8);
            bytes[2 * i + 1] = (uint8_t)groups[i];
        }
        for (int i = 0; i < tail; i++) {
            int at = gap + zeros + i;
            bytes[2 * at] = (uint8_t)(groups[gap + i] >> 8);
            bytes[2 * at + 1] = (uint8_t)groups[gap + i];
        }
    } else {
        if (n != 8) return 0;
        for (int i = 0; i < 8; i++) {
            bytes[2 * i] = (uint8_t)(groups[i] >> 8);
            bytes[2 * i + 1] = (uint8_t)groups[i];
        }
    }
    memcpy(out->addr, bytes, 16);
    out->scope_id = scope;
    return 1;
}

int os_ipv6_cstr_set(os_ipv6 *ipv6, const char *text) {
    PL_ASSERT_RET(TAG, text, 0);
    os_ipv6 tmp;
    memset(&tmp, 0, sizeof tmp);
    os_ipv4 v4;
    // The dotted forms are tried first because the general parser does not know '.'. When the rest
    // is not dotted decimal, as in "::ffff:102:304", both attempts fail and the text goes on to
    // ipv6_parse_general.
    if (strncasecmp(text, "::ffff:", 7) == 0 && os_ipv4_cstr_set(&v4, text + 7)) {
        memcpy(tmp.addr, k_v4_mapped_prefix, 12);
        memcpy(tmp.addr + 12, v4.addr, 4);
    } else if (strncmp(text, "::", 2) == 0 && os_ipv4_cstr_set(&v4, text + 2)) {
        memcpy(tmp.addr + 12, v4.addr, 4);
    } else if (!ipv6_parse_general(text, &tmp)) {
        return 0;
    }
    if (ipv6) *ipv6 = tmp;
    return 1;
}

/* ---- unix ---- */

void os_unixaddr_clear(os_unixaddr *un) {
    PL_ASSERT_RET(TAG, un, );
    memset(un->path, 0, sizeof un->path);
}

int os_unixaddr_is_abstract(const os_unixaddr *un) {
    PL_ASSERT_RET(TAG, un, 0);
    return un->is_abstract != 0;
}

int os_unixaddr_is_equal(const os_unixaddr *a, const os_unixaddr *b) {
    PL_ASSERT_RET(TAG, a && b, 0);
    return strncmp(a->path, b->path, sizeof a->path) == 0;
}

char *os_unixaddr_cstr(const os_unixaddr *un, char *buf, int maxn) {
    PL_ASSERT_RET(TAG, un && buf, nullptr);
    PL_ASSERT_RET(TAG, maxn >= OS_UNIXADDR_CSTR_MAXN, nullptr);
    // The length is capped one below the array size, so a path that fills the whole array still
    // leaves room for the terminator. The abstract flag is not visible in the text.
    size_t n = strnlen(un->path, sizeof un->path - 1);
    memcpy(buf, un->path, n);
    buf[n] = 0;
    return buf;
}

int os_unixaddr_cstr_set(os_unixaddr *un, const char *path, int is_abstract) {
    PL_ASSERT_RET(TAG, un && path, 0);
    un->is_abstract = is_abstract ? 1 : 0;
    memset(un->path, 0, sizeof un->path);
    size_t n = strnlen(path, sizeof un->path);
    // A length equal to the array size means that no room is left for the terminator. The path has
    // already been zeroed at this point, so a refused text leaves it empty; for an accepted one
    // those zeros terminate the copy.
    if (n >= sizeof un->path) return 0;
    memcpy(un->path, path, n);
    return 1;
}

/* ---- tagged address ---- */

static inline int fam(const os_ipaddr *a) { return a->family & OS_IPADDR_FAMILY_MASK; }
static inline int has_ip(const os_ipaddr *a) { return (a->family & OS_IPADDR_FLAG_SET) != 0; }
// Rewrites the whole family byte, so number and flag change together. Callers that want to keep
// the flag must pass has_ip themselves.
static inline void set_fam(os_ipaddr *a, int family, int set) {
    a->family = (uint8_t)((family & OS_IPADDR_FAMILY_MASK) | (set ? OS_IPADDR_FLAG_SET : 0));
}

void os_ipaddr_clear(os_ipaddr *ipaddr) {
    PL_ASSERT_RET(TAG, ipaddr, );
    memset(ipaddr, 0, sizeof *ipaddr);
}

void os_ipaddr_ip_clear(os_ipaddr *ipaddr) {
    PL_ASSERT_RET(TAG, ipaddr, );
    // Drops the flag alone: family, port and the old union bytes remain, and readers must check
    // has_ip before using the union.
    ipaddr->family &= (uint8_t)~OS_IPADDR_FLAG_SET;
}

void os_ipaddr_copy(os_ipaddr *dst, const os_ipaddr *src) {
    PL_ASSERT_RET(TAG, dst && src, );
    if (dst == src) return;
    if (!has_ip(src)) {
        dst->port = src->port;
        dst->family = (uint8_t)((dst->family & OS_IPADDR_FLAG_SET) | fam(src));
    } else if (fam(src) == OS_IPADDR_FAMILY_IPV4) {
        dst->port = src->port;
        dst->family = src->family;
        dst->u.ipv4 = src->u.ipv4;
    } else {
        *dst = *src;
    }
}

// Looks at the flag alone, like os_ipaddr_ip_is_empty, so a record with a port but no address
// counts as empty.
int os_ipaddr_is_empty(const os_ipaddr *ipaddr) {
    PL_ASSERT_RET(TAG, ipaddr, 1);
    return !has_ip(ipaddr);
}

int os_ipaddr_ip_is_empty(const os_ipaddr *ipaddr) {
    PL_ASSERT_RET(TAG, ipaddr, 1);
    return !has_ip(ipaddr);
}

int os_ipaddr_ip_is_any(const os_ipaddr *ipaddr) {
    PL_ASSERT_RET(TAG, ipaddr, 0);
    // A missing address counts as the wildcard, in line with os_sockaddr_load, which leaves the
    // address bytes zero for it. A unix path that is set never does.
    if (!has_ip(ipaddr)) return 1;
    switch (fam(ipaddr)) {
    case OS_IPADDR_FAMILY_IPV4: return os_ipv4_is_any(&ipaddr->u.ipv4);
    case OS_IPADDR_FAMILY_IPV6: return os_ipv6_is_any(&ipaddr->u.ipv6);
    default: return 0;
    }
}

int os_ipaddr_ip_is_loopback(const os_ipaddr *ipaddr) {
    PL_ASSERT_RET(TAG, ipaddr, 0);
    if (!has_ip(ipaddr)) return 0;
    switch (fam(ipaddr)) {
    case OS_IPADDR_FAMILY_IPV4: return os_ipv4_is_loopback(&ipaddr->u.ipv4);
    case OS_IPADDR_FAMILY_IPV6: return os_ipv6_is_loopback(&ipaddr->u.ipv6);
    default: return 0;
    }
}

// Succeeds for mapped addresses only, and copies their last four bytes. With a null ipv4 it is
// just the test.
int os_ipaddr_ipv6_to_ipv4(const os_ipv6 *ipv6, os_ipv4 *ipv4) {
    PL_ASSERT_RET(TAG, ipv6, 0);
    if (memcmp(ipv6->addr, k_v4_mapped_prefix, 12) != 0) return 0;
    if (ipv4) memcpy(ipv4->addr, ipv6->addr + 12, 4);
    return 1;
}

int os_ipaddr_ip_is_equal(const os_ipaddr *a, const os_ipaddr *b) {
    PL_ASSERT_RET(TAG, a && b, 0);
    // Two records without an address are equal whatever their families are; one with and one
    // without are not.
    if (!has_ip(a) && !has_ip(b)) return 1;
    if (!has_ip(a) || !has_ip(b)) return 0;
    int fa = fam(a), fb = fam(b);
    if (fa == fb) {
        switch (fa) {
        case OS_IPADDR_FAMILY_IPV4: return os_ipv4_is_equal(&a->u.ipv4, &b->u.ipv4);
        case OS_IPADDR_FAMILY_IPV6: return os_ipv6_is_equal(&a->u.ipv6, &b->u.ipv6);
        case OS_IPADDR_FAMILY_UNIX: return os_unixaddr_is_equal(&a->u.un, &b->u.un);
        default: return 0;
        }
    }
    const os_ipaddr *v4 = fa == OS_IPADDR_FAMILY_IPV4 ? a : fb == OS_IPADDR_FAMILY_IPV4 ? b : nullptr;
    const os_ipaddr *v6 = fa == OS_IPADDR_FAMILY_IPV6 ? a : fb == OS_IPADDR_FAMILY_IPV6 ? b : nullptr;
    if (!v4 || !v6) return 0;
    os_ipv4 mapped;
    return os_ipaddr_ipv6_to_ipv4(&v6->u.ipv6, &mapped) && os_ipv4_is_equal(&mapped, &v4->u.ipv4);
}

int os_ipaddr_is_equal(const os_ipaddr *a, const os_ipaddr *b) {
    PL_ASSERT_RET(TAG, a && b, 0);
    return a->port == b->port && os_ipaddr_ip_is_equal(a, b);
}

char *os_ipaddr_ip_cstr(const os_ipaddr *ipaddr, char *buf, int maxn) {
    PL_ASSERT_FATAL(TAG, ipaddr && buf);
    int f = fam(ipaddr);
    // Unlike os_ipaddr_cstr, this needs a family even when no address is set, because the family
    // picks both the placeholder text and the minimal buffer size.
    PL_ASSERT_FATAL(TAG, f != OS_IPADDR_FAMILY_NONE);
    switch (f) {
    case OS_IPADDR_FAMILY_IPV4:
        PL_ASSERT_FATAL(TAG, maxn >= OS_IPV4_CSTR_MAXN);
        if (!has_ip(ipaddr)) {
            snprintf(buf, (size_t)maxn, "0.0.0.0");
            return buf;
        }
        return os_ipv4_cstr(&ipaddr->u.ipv4, buf, maxn);
    case OS_IPADDR_FAMILY_IPV6:
        PL_ASSERT_FATAL(TAG, maxn >= OS_IPV6_CSTR_MAXN);
        if (!has_ip(ipaddr)) {
            // The placeholder is the short "::", while a stored all-zero address is printed by
            // os_ipv6_cstr as eight full groups.
            snprintf(buf, (size_t)maxn, "::");
            return buf;
        }
        return os_ipv6_cstr(&ipaddr->u.ipv6, buf, maxn);
    case OS_IPADDR_FAMILY_UNIX:
        PL_ASSERT_FATAL(TAG, maxn >= OS_UNIXADDR_CSTR_MAXN);
        if (!has_ip(ipaddr)) {
            memset(buf, 0, (size_t)maxn);
            return buf;
        }
        return os_unixaddr_cstr(&ipaddr->u.un, buf, maxn);
    default:
        PL_ASSERT_FATAL(TAG, f <= OS_IPADDR_FAMILY_UNIX);
        return nullptr;
    }
}

char *os_ipaddr_cstr(const os_ipaddr *ipaddr, char *buf, int maxn) {
    PL_ASSERT_RET(TAG, ipaddr && buf, nullptr);
    PL_ASSERT_RET(TAG, maxn >= OS_IPADDR_CSTR_MAXN, nullptr);
    if (!has_ip(ipaddr)) {
        // The placeholder is fixed: a port or family stored without an address does not show up in
        // it.
        snprintf(buf, (size_t)maxn, "0.0.0.0:0");
        return buf;
    }
    int f = fam(ipaddr);
    if (f == OS_IPADDR_FAMILY_UNIX) {
        PL_ASSERT_RET(TAG, maxn >= OS_UNIXADDR_CSTR_MAXN, nullptr);
        return os_unixaddr_cstr(&ipaddr->u.un, buf, maxn);
    }
    char ip[OS_IPV6_CSTR_MAXN];
    if (f == OS_IPADDR_FAMILY_IPV6)
        os_ipv6_cstr(&ipaddr->u.ipv6, ip, sizeof ip);
    else if (f == OS_IPADDR_FAMILY_IPV4)
        os_ipv4_cstr(&ipaddr->u.ipv4, ip, sizeof ip);
    else
        snprintf(ip, sizeof ip, "0.0.0.0");
    // Brackets separate the IPv6 colons from the port colon, as in
    // [fe80:0000:0000:0000:0000:0000:0000:0001%3]:80.
    int v6 = f == OS_IPADDR_FAMILY_IPV6;
    snprintf(buf, (size_t)maxn, "%s%s%s:%u", v6 ? "[" : "", ip, v6 ? "]" : "", ipaddr->port);
    return buf;
}

// The text of os_ipaddr_cstr without the port. IPv6 texts hold ':' themselves, so
// the cut is at the colon that precedes the port; a unix path has no port at all.
char *os_ipaddr_host_cstr(const os_ipaddr *ipaddr, char *buf, int maxn) {
    if (!os_ipaddr_cstr(ipaddr, buf, maxn)) return nullptr;
    if (has_ip(ipaddr) && fam(ipaddr) == OS_IPADDR_FAMILY_UNIX) return buf;
    // The last colon is the one before the port, since the port is digits. For IPv6 the brackets
    // stay in the result.
    char *colon = strrchr(buf, ':');
    if (colon) *colon = 0;
    return buf;
}

int os_ipaddr_ip_cstr_set(os_ipaddr *ipaddr, const char *text, int family) {
    if (!text) {
        PL_ASSERT_RET(TAG, ipaddr, 0);
        // Null text means "this family, no address yet": the flag is cleared and the port is kept.
        set_fam(ipaddr, family, 0);
        return 1;
    }
    os_ipv4 v4;
    os_ipv6 v6;
    os_unixaddr un;
    int f = family;
    switch (family) {
    case OS_IPADDR_FAMILY_IPV4:
        if (!os_ipv4_cstr_set(&v4, text)) return 0;
        break;
    case OS_IPADDR_FAMILY_IPV6:
        if (!os_ipv6_cstr_set(&v6, text)) return 0;
        break;
    case OS_IPADDR_FAMILY_UNIX:
        if (!os_unixaddr_cstr_set(&un, text, 0)) return 0;
        break;
    case OS_IPADDR_FAMILY_NONE:
        // Without a given family IPv4 is tried before IPv6. A unix path is never guessed, so text
        // that is neither is refused.
        if (os_ipv4_cstr_set(&v4, text))
            f = OS_IPADDR_FAMILY_IPV4;
        else if (os_ipv6_cstr_set(&v6, text))
            f = OS_IPADDR_FAMILY_IPV6;
        else
            return 0;
        break;
    default: return 0;
    }
    // Everything above worked on locals, so refused text leaves the record untouched, and a null
    // record makes this a validity check. The write goes by f, which holds the detected family
    // when none was given.
    if (!ipaddr) return 1;
    if (f == OS_IPADDR_FAMILY_IPV4)
        ipaddr->u.ipv4 = v4;
    else if (f == OS_IPADDR_FAMILY_IPV6)
        ipaddr->u.ipv6 = v6;
    else
        ipaddr->u.un = un;
    set_fam(ipaddr, f, 1);
    return 1;
}

int os_ipaddr_is_ipv4_cstr(const char *text) {
    // Null text is caught here because os_ipaddr_ip_cstr_set would take it as a request to clear
    // the record, and there is no record.
    return text ? os_ipaddr_ip_cstr_set(nullptr, text, OS_IPADDR_FAMILY_IPV4) : 0;
}

int os_ipaddr_is_ipv6_cstr(const char *text) {
    return text ? os_ipaddr_ip_cstr_set(nullptr, text, OS_IPADDR_FAMILY_IPV6) : 0;
}

int os_ipaddr_ip_bin_set(os_ipaddr *ipaddr, const void *bytes, int size, int family) {
    PL_ASSERT_RET(TAG, ipaddr, 0);
    if (family != OS_IPADDR_FAMILY_IPV4 && family != OS_IPADDR_FAMILY_IPV6) return 0;
    if (!bytes) {
        set_fam(ipaddr, family, 0);
        return 1;
    }
    if (family == OS_IPADDR_FAMILY_IPV4) {
        if (size != 4) return 0;
        memcpy(ipaddr->u.ipv4.addr, bytes, 4);
    } else {
        if (size != 16) return 0;
        // Raw bytes carry no scope, and the union may still hold one from an earlier address.
        ipaddr->u.ipv6.scope_id = 0;
        memcpy(ipaddr->u.ipv6.addr, bytes, 16);
    }
    set_fam(ipaddr, family, 1);
    return 1;
}

int os_ipaddr_bin_set(os_ipaddr *ipaddr, const void *bytes, int size, uint16_t port, int family) {
    PL_ASSERT_RET(TAG, ipaddr, 0);
    // The port is stored before the bytes are checked, so it changes even when the result is 0.
    ipaddr->port = port;
    return os_ipaddr_ip_bin_set(ipaddr, bytes, size, family);
}

int os_ipaddr_set(os_ipaddr *ipaddr, const char *text, uint16_t port, int family) {
    PL_ASSERT_RET(TAG, ipaddr, 0);
    // Unix addresses have no port, so the argument is dropped for them.
    ipaddr->port = family == OS_IPADDR_FAMILY_UNIX ? 0 : port;
    return os_ipaddr_ip_cstr_set(ipaddr, text, family);
}

void os_ipaddr_ip_set(os_ipaddr *ipaddr, const os_ipaddr *other) {
    PL_ASSERT_RET(TAG, ipaddr, );
    if (!other) {
        os_ipaddr_ip_clear(ipaddr);
        return;
    }
    if (ipaddr == other) return;
    uint16_t port = ipaddr->port;
    // The family byte brings the flag along, so copying from a record without an address also
    // leaves this one without. The port stays as it was.
    ipaddr->family = other->family;
    ipaddr->u = other->u;
    ipaddr->port = port;
}

os_ipv4 *os_ipaddr_ipv4(os_ipaddr *ipaddr) {
    PL_ASSERT_RET(TAG, ipaddr, nullptr);
    if (!has_ip(ipaddr)) return nullptr;
    if (fam(ipaddr) == OS_IPADDR_FAMILY_IPV4) return &ipaddr->u.ipv4;
    if (fam(ipaddr) != OS_IPADDR_FAMILY_IPV6) return nullptr;
    // This accessor can change the record: a mapped IPv6 address is turned into IPv4 in place, so
    // os_ipaddr_family gives a different answer afterwards. Other IPv6 addresses give null and
    // stay as they are. The returned pointer is into the record itself.
    os_ipv4 v4;
    if (!os_ipaddr_ipv6_to_ipv4(&ipaddr->u.ipv6, &v4)) return nullptr;
    memset(&ipaddr->u, 0, sizeof ipaddr->u);
    ipaddr->u.ipv4 = v4;
    set_fam(ipaddr, OS_IPADDR_FAMILY_IPV4, 1);
    return &ipaddr->u.ipv4;
}

static void ipv4_to_mapped(os_ipaddr *ipaddr) {
    // The IPv4 bytes share the union with the result, so they are saved before it is zeroed.
    // Zeroing also sets the scope to 0. The family byte is left to the caller.
    os_ipv4 v4 = ipaddr->u.ipv4;
    memset(&ipaddr->u, 0, sizeof ipaddr->u);
    memcpy(ipaddr->u.ipv6.addr, k_v4_mapped_prefix, 12);
    memcpy(ipaddr->u.ipv6.addr + 12, v4.addr, 4);
}

os_ipv6 *os_ipaddr_ipv6(os_ipaddr *ipaddr) {
    PL_ASSERT_RET(TAG, ipaddr, nullptr);
    if (!has_ip(ipaddr)) return nullptr;
    if (fam(ipaddr) == OS_IPADDR_FAMILY_IPV6) return &ipaddr->u.ipv6;
    if (fam(ipaddr) != OS_IPADDR_FAMILY_IPV4) return nullptr;
    ipv4_to_mapped(ipaddr);
    set_fam(ipaddr, OS_IPADDR_FAMILY_IPV6, 1);
    return &ipaddr->u.ipv6;
}

os_unixaddr *os_ipaddr_unix(os_ipaddr *ipaddr) {
    PL_ASSERT_RET(TAG, ipaddr, nullptr);
    if (!has_ip(ipaddr) || fam(ipaddr) != OS_IPADDR_FAMILY_UNIX) return nullptr;
    return &ipaddr->u.un;
}

int os_ipaddr_ipv4_set(os_ipaddr *ipaddr, const os_ipv4 *ipv4) {
    PL_ASSERT_RET(TAG, ipaddr, 0);
    // Null is allowed and drops the address, which still counts as success; the IPv6 and unix
    // setters refuse null.
    if (!ipv4) {
        os_ipaddr_ip_clear(ipaddr);
        return 1;
    }
    ipaddr->u.ipv4 = *ipv4;
    set_fam(ipaddr, OS_IPADDR_FAMILY_IPV4, 1);
    return 1;
}

int os_ipaddr_ipv6_set(os_ipaddr *ipaddr, const os_ipv6 *ipv6) {
    PL_ASSERT_RET(TAG, ipaddr && ipv6, 0);
    ipaddr->u.ipv6 = *ipv6;
    set_fam(ipaddr, OS_IPADDR_FAMILY_IPV6, 1);
    return 1;
}

int os_ipaddr_unix_set(os_ipaddr *ipaddr, const os_unixaddr *un) {
    PL_ASSERT_RET(TAG, ipaddr && un, 0);
    ipaddr->u.un = *un;
    // The copied array may be full, so its last byte is forced to zero to keep the path
    // terminated.
    ipaddr->u.un.path[sizeof un->path - 1] = 0;
    set_fam(ipaddr, OS_IPADDR_FAMILY_UNIX, 1);
    return 1;
}

int os_ipaddr_unix_set_cstr(os_ipaddr *ipaddr, const char *path, int is_abstract) {
    PL_ASSERT_RET(TAG, ipaddr && path, 0);
    os_unixaddr un;
    if (!os_unixaddr_cstr_set(&un, path, is_abstract)) return 0;
    ipaddr->u.un = un;
    ipaddr->port = 0;
    set_fam(ipaddr, OS_IPADDR_FAMILY_UNIX, 1);
    return 1;
}

int os_ipaddr_family(const os_ipaddr *ipaddr) {
    PL_ASSERT_RET(TAG, ipaddr, 0);
    return fam(ipaddr);
}

uint16_t os_ipaddr_port(const os_ipaddr *ipaddr) {
    PL_ASSERT_RET(TAG, ipaddr, 0);
    return ipaddr->port;
}

void os_ipaddr_port_set(os_ipaddr *ipaddr, uint16_t port) {
    PL_ASSERT_RET(TAG, ipaddr, );
    ipaddr->port = port;
}

void os_ipaddr_family_set(os_ipaddr *ipaddr, int family) {
    PL_ASSERT_RET(TAG, ipaddr, );
    PL_ASSERT_RET(TAG, family >= 0 && family <= OS_IPADDR_FAMILY_UNIX, );
    int old = fam(ipaddr);
    if (family == OS_IPADDR_FAMILY_NONE) {
        // Removing the family also removes the address, since the flag means nothing without a
        // family.
        set_fam(ipaddr, 0, 0);
        return;
    }
    // A change between a unix path and an IP family is treated as fatal because neither can be
    // expressed as the other. A record without a family may take on any.
    if (old != OS_IPADDR_FAMILY_NONE && old != family)
        PL_ASSERT_FATAL(TAG, (old == OS_IPADDR_FAMILY_UNIX) == (family == OS_IPADDR_FAMILY_UNIX));
    // The bytes are rewritten while the family byte still says IPv4; has_ip below then reads the
    // unchanged flag. Without an address there is nothing to convert.
    if (old == OS_IPADDR_FAMILY_IPV4 && family == OS_IPADDR_FAMILY_IPV6 && has_ip(ipaddr))
        ipv4_to_mapped(ipaddr);
    set_fam(ipaddr, family, has_ip(ipaddr));
}

/* ---- system socket addresses ---- */

int os_sockaddr_load(struct sockaddr_storage *saddr, const os_ipaddr *ipaddr) {
    PL_ASSERT_RET(TAG, saddr && ipaddr, 0);
    memset(saddr, 0, sizeof *saddr);
    int f = fam(ipaddr);
    PL_ASSERT_FATAL(TAG, f != OS_IPADDR_FAMILY_NONE);
    int set = has_ip(ipaddr);
    if (f == OS_IPADDR_FAMILY_IPV4) {
        sockaddr_in *in = (sockaddr_in *)saddr;
        in->sin_family = AF_INET;
        in->sin_port = htons(ipaddr->port);
        // The storage was zeroed above, so skipping the copy leaves the wildcard address. A record
        // with only a family and a port can thus be used for binding to all interfaces.
        if (set && !os_ipv4_is_any(&ipaddr->u.ipv4))
            memcpy(&in->sin_addr, ipaddr->u.ipv4.addr, 4);
        return (int)sizeof *in;
    }
    if (f == OS_IPADDR_FAMILY_IPV6) {
        sockaddr_in6 *in6 = (sockaddr_in6 *)saddr;
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(ipaddr->port);
        if (set && !os_ipv6_is_any(&ipaddr->u.ipv6)) {
            memcpy(&in6->sin6_addr, ipaddr->u.ipv6.addr, 16);
            // The scope is passed on for link-local addresses alone, the same rule by which
            // os_ipv6_is_equal compares it and os_ipv6_cstr prints it.
            if (ipv6_scoped(&ipaddr->u.ipv6)) in6->sin6_scope_id = ipaddr->u.ipv6.scope_id;
        }
        return (int)sizeof *in6;
    }
    PL_ASSERT_FATAL(TAG, f == OS_IPADDR_FAMILY_UNIX);
    sockaddr_un *addru = (sockaddr_un *)saddr;
    addru->sun_family = AF_UNIX;
    if (set) {
        size_t n = strnlen(ipaddr->u.un.path, sizeof ipaddr->u.un.path);
        if (ipaddr->u.un.is_abstract) {
            // An abstract name starts at sun_path[1], behind a zero byte that marks it, so it has
            // one byte less room than a file path. Both checks are strict, which leaves a zero
            // after the text; a path that is too long gives 0 instead of a length.
            PL_ASSERT_RET(TAG, n < sizeof(addru->sun_path) - 1, 0);
            memcpy(addru->sun_path + 1, ipaddr->u.un.path, n);
        } else {
            PL_ASSERT_RET(TAG, n < sizeof(addru->sun_path), 0);
            memcpy(addru->sun_path, ipaddr->u.un.path, n);
        }
    }
    return (int)sizeof *addru;
}

int os_sockaddr_save(os_ipaddr *ipaddr, const struct sockaddr_storage *saddr) {
    PL_ASSERT_RET(TAG, ipaddr && saddr, 0);
    // Clearing first means that a refused address leaves an empty record rather than the old one,
    // and it provides the zero that ends the copied unix path.
    os_ipaddr_clear(ipaddr);
    switch (saddr->ss_family) {
    case AF_INET: {
        const sockaddr_in *in = (const sockaddr_in *)saddr;
        ipaddr->port = ntohs(in->sin_port);
        memcpy(ipaddr->u.ipv4.addr, &in->sin_addr, 4);
        set_fam(ipaddr, OS_IPADDR_FAMILY_IPV4, 1);
        return (int)sizeof *in;
    }
    case AF_INET6: {
        const sockaddr_in6 *in6 = (const sockaddr_in6 *)saddr;
        ipaddr->port = ntohs(in6->sin6_port);
        memcpy(ipaddr->u.ipv6.addr, &in6->sin6_addr, 16);
        if (ipv6_scoped(&ipaddr->u.ipv6)) ipaddr->u.ipv6.scope_id = in6->sin6_scope_id;
        set_fam(ipaddr, OS_IPADDR_FAMILY_IPV6, 1);
        return (int)sizeof *in6;
    }
    case AF_UNIX: {
        const sockaddr_un *addru = (const sockaddr_un *)saddr;
        // Two leading zero bytes mean an unnamed socket, not an abstract one; it is stored as a
        // unix address with an empty path and the flag set.
        int abstract = addru->sun_path[0] == 0 && addru->sun_path[1] != 0;
        const char *p = abstract ? addru->sun_path + 1 : addru->sun_path;
        size_t room = abstract ? sizeof(addru->sun_path) - 1 : sizeof(addru->sun_path);
        size_t n = strnlen(p, room);
        // No terminator was found within the array, so the path is refused.
        if (n >= room) return 0;
        ipaddr->u.un.is_abstract = (uint8_t)abstract;
        memcpy(ipaddr->u.un.path, p, n);
        set_fam(ipaddr, OS_IPADDR_FAMILY_UNIX, 1);
        return (int)sizeof *addru;
    }
    default:
        PL_ASSERT_FATAL(TAG, saddr->ss_family == AF_INET || saddr->ss_family == AF_INET6 ||
                                 saddr->ss_family == AF_UNIX);
        return 0;
    }
}

/* ---- name lookups ---- */

int os_addrinfo_addr(const char *name, os_ipaddr *addr) {
    PL_ASSERT_RET(TAG, name && addr, 0);
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // The record is input as well as output: its family restricts the lookup, and its port is
    // carried into the result. A family other than IPv4 or IPv6 leaves the choice to the resolver.
    int f = fam(addr);
    hints.ai_family = f == OS_IPADDR_FAMILY_IPV4 ? AF_INET : f == OS_IPADDR_FAMILY_IPV6 ? AF_INET6
                                                                                      : AF_UNSPEC;
    // Fixing one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    char service[8];
    snprintf(service, sizeof service, "%u", addr->port);
    addrinfo *res = nullptr;
    // The port goes in as the service because os_sockaddr_save replaces the whole record, port
    // included, with what the result holds. Eight bytes are enough for "65535". A failed lookup
    // returns before the record is touched.
    if (getaddrinfo(name, addr->port ? service : nullptr, &hints, &res) != 0 || !res) return 0;
    int ok = 0;
    for (addrinfo *ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage ss;
        memset(&ss, 0, sizeof ss);
        memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
        // The first usable IPv4 or IPv6 entry wins and the later ones are not looked at. It is
        // copied out, so the list can be freed afterwards.
        ok = os_sockaddr_save(addr, &ss) > 0;
        break;
    }
    freeaddrinfo(res);
    return ok;
}

char *os_addrinfo_name(const os_ipaddr *addr, char *name, int maxn) {
    PL_ASSERT_RET(TAG, addr && name && maxn > 0, nullptr);
    PL_ASSERT_RET(TAG, fam(addr) != OS_IPADDR_FAMILY_NONE, nullptr);
    sockaddr_storage ss;
    int len = os_sockaddr_load(&ss, addr);
    if (len <= 0) return nullptr;
    // NI_NAMEREQD makes the call fail when the address has no name, where it would otherwise write
    // the numeric text, so a non-null result is a real name.
    if (getnameinfo((const sockaddr *)&ss, (socklen_t)len, name, (socklen_t)maxn, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return nullptr;
    return name;
}

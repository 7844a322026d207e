// Network addresses: IPv4, IPv6 and local (unix) addresses, the tagged address
// os_ipaddr that holds any of them with a port, their texts and parsers,
// comparisons, conversion to and from system socket addresses, and name lookups.
#pragma once

#include <stdint.h>
#include <sys/socket.h>

// Smallest buffer each text function accepts.
#define OS_IPV4_CSTR_MAXN 16
#define OS_IPV6_CSTR_MAXN 60
#define OS_UNIXADDR_CSTR_MAXN 108
#define OS_IPADDR_CSTR_MAXN 80

// Address family codes (shared with the socket layer).
#define OS_IPADDR_FAMILY_NONE 0
#define OS_IPADDR_FAMILY_IPV4 1
#define OS_IPADDR_FAMILY_IPV6 2
#define OS_IPADDR_FAMILY_UNIX 3

#define OS_IPADDR_FAMILY_MASK 0x7f  // family code in the low 7 bits
#define OS_IPADDR_FLAG_SET 0x80     // top bit: an address is set

#define OS_UNIXADDR_PATH_MAX 108

// Network byte order: addr[0] is the first dotted number.
struct os_ipv4 {
    uint8_t addr[4];
};

struct os_ipv6 {
    uint32_t scope_id;
    uint8_t addr[16];
};

struct os_unixaddr {
    uint8_t is_abstract;
    char path[OS_UNIXADDR_PATH_MAX];  // NUL-terminated
};

struct os_ipaddr {
    uint8_t family;  // family code | OS_IPADDR_FLAG_SET
    uint16_t port;   // host order; 0 for unix
    union {
        os_ipv4 ipv4;
        os_ipv6 ipv6;
        os_unixaddr un;
    } u;
};

// IPv4.
void os_ipv4_clear(os_ipv4 *ipv4);
int os_ipv4_is_any(const os_ipv4 *ipv4);
int os_ipv4_is_loopback(const os_ipv4 *ipv4);
int os_ipv4_is_equal(const os_ipv4 *a, const os_ipv4 *b);
char *os_ipv4_cstr(const os_ipv4 *ipv4, char *buf, int maxn);
int os_ipv4_cstr_set(os_ipv4 *ipv4, const char *text);  // ipv4 may be null (check only)
// 1 when ip and other are equal under mask, 0 when not, -1 when a text is no IPv4 address.
int os_ipv4_cstr_same_net(const char *ip, const char *mask, const char *other);

// IPv6.
void os_ipv6_clear(os_ipv6 *ipv6);
int os_ipv6_is_any(const os_ipv6 *ipv6);
int os_ipv6_is_loopback(const os_ipv6 *ipv6);
int os_ipv6_is_linklocal(const os_ipv6 *ipv6);
int os_ipv6_is_sitelocal(const os_ipv6 *ipv6);
int os_ipv6_is_multicast(const os_ipv6 *ipv6);
int os_ipv6_is_mc_linklocal(const os_ipv6 *ipv6);
int os_ipv6_is_equal(const os_ipv6 *a, const os_ipv6 *b);
char *os_ipv6_cstr(const os_ipv6 *ipv6, char *buf, int maxn);  // full eight-group form
int os_ipv6_cstr_set(os_ipv6 *ipv6, const char *text);       // ipv6 may be null (check only)

// Unix.
void os_unixaddr_clear(os_unixaddr *un);
int os_unixaddr_is_abstract(const os_unixaddr *un);
int os_unixaddr_is_equal(const os_unixaddr *a, const os_unixaddr *b);
char *os_unixaddr_cstr(const os_unixaddr *un, char *buf, int maxn);
int os_unixaddr_cstr_set(os_unixaddr *un, const char *path, int is_abstract);

// Tagged address.
void os_ipaddr_clear(os_ipaddr *ipaddr);
void os_ipaddr_ip_clear(os_ipaddr *ipaddr);
void os_ipaddr_copy(os_ipaddr *dst, const os_ipaddr *src);
int os_ipaddr_is_empty(const os_ipaddr *ipaddr);
int os_ipaddr_ip_is_empty(const os_ipaddr *ipaddr);
int os_ipaddr_ip_is_any(const os_ipaddr *ipaddr);
int os_ipaddr_ip_is_loopback(const os_ipaddr *ipaddr);
int os_ipaddr_ip_is_equal(const os_ipaddr *a, const os_ipaddr *b);
int os_ipaddr_is_equal(const os_ipaddr *a, const os_ipaddr *b);
char *os_ipaddr_ip_cstr(const os_ipaddr *ipaddr, char *buf, int maxn);
char *os_ipaddr_cstr(const os_ipaddr *ipaddr, char *buf, int maxn);
// The address text without its port: "10.0.0.1", "[...]" for IPv6, the path for unix.
char *os_ipaddr_host_cstr(const os_ipaddr *ipaddr, char *buf, int maxn);
int os_ipaddr_ip_cstr_set(os_ipaddr *ipaddr, const char *text, int family);
int os_ipaddr_is_ipv4_cstr(const char *text);
int os_ipaddr_is_ipv6_cstr(const char *text);
int os_ipaddr_ip_bin_set(os_ipaddr *ipaddr, const void *bytes, int size, int family);
int os_ipaddr_bin_set(os_ipaddr *ipaddr, const void *bytes, int size, uint16_t port, int family);
int os_ipaddr_set(os_ipaddr *ipaddr, const char *text, uint16_t port, int family);
void os_ipaddr_ip_set(os_ipaddr *ipaddr, const os_ipaddr *other);
os_ipv4 *os_ipaddr_ipv4(os_ipaddr *ipaddr);
os_ipv6 *os_ipaddr_ipv6(os_ipaddr *ipaddr);
os_unixaddr *os_ipaddr_unix(os_ipaddr *ipaddr);
int os_ipaddr_ipv4_set(os_ipaddr *ipaddr, const os_ipv4 *ipv4);
int os_ipaddr_ipv6_set(os_ipaddr *ipaddr, const os_ipv6 *ipv6);
int os_ipaddr_unix_set(os_ipaddr *ipaddr, const os_unixaddr *un);
int os_ipaddr_unix_set_cstr(os_ipaddr *ipaddr, const char *path, int is_abstract);
int os_ipaddr_family(const os_ipaddr *ipaddr);
uint16_t os_ipaddr_port(const os_ipaddr *ipaddr);
void os_ipaddr_port_set(os_ipaddr *ipaddr, uint16_t port);
void os_ipaddr_family_set(os_ipaddr *ipaddr, int family);
int os_ipaddr_ipv6_to_ipv4(const os_ipv6 *ipv6, os_ipv4 *ipv4);

// System socket addresses: the length of the filled address (16, 28, 110) or 0.
int os_sockaddr_load(struct sockaddr_storage *saddr, const os_ipaddr *ipaddr);
int os_sockaddr_save(os_ipaddr *ipaddr, const struct sockaddr_storage *saddr);

// Name lookups.
int os_addrinfo_addr(const char *name, os_ipaddr *addr);
char *os_addrinfo_name(const os_ipaddr *addr, char *name, int maxn);

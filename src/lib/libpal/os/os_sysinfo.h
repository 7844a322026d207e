// Facts about the machine: descriptions, memory, host name, MAC addresses, adapters.
#pragma once

#include <stdint.h>

struct vec_u64;

uint64_t os_get_phys_mem_size(void);                // physical pages x page size
char *os_get_host_name(char *buf, uint64_t len);    // node name; "" and "(none)" -> "none"
const char *os_get_mem_info(void);                  // "%s PS=%u": memory size, page size

// MAC addresses as 64-bit numbers (six bytes big-endian); up to 0xffffff counts as none.
// A new list of the addresses in /sys/class/net (directory order), or null when that
// directory cannot be opened. Freed with vec_u64_free.
vec_u64 *os_mac_list(void);
#define OS_MAC_FIRST 0
#define OS_MAC_MIN 1
#define OS_MAC_MAX 2
uint64_t os_mac_get(int kind);                      // 0 when there is no address
uint64_t os_mac_get_first(void);
uint64_t os_mac_get_min(void);
uint64_t os_mac_get_max(void);
uint64_t os_sysinfo_get_mac(void);                  // os_mac_get_first
// Addresses of the interfaces that are up, through the interface ioctls; null when
// the socket or the interface list is missing.
vec_u64 *os_mac_get_all2(void);
uint64_t os_mac_to_u64(const uint8_t *bytes, int n);  // 6..8 bytes, else 0
// Six hex bytes of the colon form "00:11:22:33:44:55" into bytes: 0, or -1.
int os_mac_parse(const char *text, uint8_t *bytes);

// "%llx" of os_mac_get_first (a static text rewritten by each call).
const char *os_get_hw_info(void);
// MD5 hex of "%s\t%s" of text and the MD5 hex of the hardware text (at most 511
// bytes): 32 lower-case hex digits in a static text rewritten by each call.
const char *os_get_machine_id(const char *text);

// Descriptions (cached texts are owned here and filled on first use).
int os_get_info(char *buf, uint64_t len);    // uname fields joined by blanks; 0 or -1
const char *os_get_info_str(void);           // os_get_info, trimmed
const char *os_get_distro(void);             // DISTRIB_DESCRIPTION, redhat-release, "unkown linux"
const char *os_get_arch(void);               // uname machine ("i?86" as "x86"), "unkown"
int os_get_cpu_count(void);                  // online, else configured processors, else 1
const char *os_get_cpu_info(void);           // "%s [%u Core]" from /proc/cpuinfo

// The first IPv4 address of the interface list that is not 127.0.0.1; 0, or -1 (buf empty).
int os_adapter_get_active_ip(char *buf, uint64_t size);
int os_get_active_ip(char *buf, uint64_t size);
// Prints every interface address to standard output: 0, or -1 when the list is missing.
int os_adapter_show(void);

// CPU times for os_cpu_usage_percent.
struct os_cpu_times {
    uint64_t idle;
    uint64_t total;
};
// (total - idle) / total x 100; 0 for a zero total. An idle time above the total is
// first lowered to the total in the record.
double os_cpu_usage_percent(os_cpu_times *times);

// Facts about the machine: memory, host name, MAC addresses.
#pragma once

#include <stdint.h>

uint64_t os_get_phys_mem_size(void);
char *os_get_host_name(char *buf, uint64_t len);
uint64_t os_mac_get_first(void);
uint64_t os_mac_to_u64(const uint8_t *bytes, int n);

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

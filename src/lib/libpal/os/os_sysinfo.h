// Facts about the machine: memory, host name, MAC addresses.
#pragma once

#include <stdint.h>

uint64_t os_get_phys_mem_size(void);
char *os_get_host_name(char *buf, uint64_t len);
uint64_t os_mac_get_first(void);
uint64_t os_mac_to_u64(const uint8_t *bytes, int n);

// The process-wide thread-name map: every log line's thread label.
#pragma once

#include <stdint.h>

int os_thread_name_init(void);
void os_thread_name_exit(void);
int os_thread_name_set(const char *name);
char *os_thread_name_get(char *buf, uint64_t len);
int os_thread_name_del(void);

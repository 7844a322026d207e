// Descriptor copy loop of the applets (descriptors of the platform's table).
#pragma once

#include <stdint.h>

// Copies from src to dst (negative dst: read and discard). size 0: until end of input;
// a negative size: its absolute value, and reading goes on after a write error.
// Bytes copied, or -1 after a reported "read error" or "write error".
int64_t ap_full_fd_action(int src, int dst, int64_t size);
int64_t ap_copyfd_eof(int src, int dst);
int64_t ap_copyfd_size(int src, int dst, int64_t size);  // 0 copies nothing
// Dies with "short read" when fewer bytes come (and silently after a failed loop).
void ap_copyfd_exact_size(int src, int dst, int64_t size);

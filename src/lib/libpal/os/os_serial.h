// Serial lines: raw access to a serial device at one of a fixed list of baud
// rates. The handle is the plain descriptor of the device; 0 means failure.
#pragma once

// Opens path (O_RDWR|O_NOCTTY, then blocking), sets the speed for a baud rate of
// 38400, 19200, 9600, 4800, 2400, 1200 or 300 and puts the line into raw 8-bit mode
// (reads return once the line has been quiet for 0.1 s). The descriptor, or 0.
int os_serial_open(const char *path, int baud);
// Waits up to timeout_ms for the first byte, then reads until size bytes are in or
// the line goes quiet. Bytes read, 0 when nothing came in time, -1 on error.
int os_serial_read(int fd, void *buf, int size, int timeout_ms);
// Writes everything: size, or -1 on a write error.
int os_serial_write(int fd, const void *data, int size);
void os_serial_close(int fd);

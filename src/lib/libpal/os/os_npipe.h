// Named-pipe channels: a two-way byte channel between two local processes made
// of two FIFOs, "/tmp/N_0" (client to server) and "/tmp/N_1" (server to client).
// The bytes are raw; the opens block until the other side opens its end.
#pragma once

#include <stdint.h>

struct os_name_pipe_srv {
    char *path0;  // "/tmp/N_0", read by the server
    char *path1;  // "/tmp/N_1", written by the server
    int rfd;      // -1 until connected
    int wfd;      // -1 until connected
};

struct os_name_pipe_cli {
    int wfd;  // write end of "_0"
    int rfd;  // read end of "_1"
};

// Creates both FIFOs (mode 0666; an existing FIFO is kept) and keeps their names.
// Null when the name is unusable (empty, holds "/" or "..") or on allocation failure.
os_name_pipe_srv *os_name_pipe_srv_open(const char *name);
// Opens "_0" for reading, then "_1" for writing; each blocks until the client opens
// the other end. 0 or -1 ("open [%s] error: " logged).
int os_name_pipe_srv_wait_connect(os_name_pipe_srv *srv);
// Connects first when not yet connected (blocking; the time-out is not used); 1 or 0.
int os_name_pipe_srv_is_connected(os_name_pipe_srv *srv, int timeout_ms);
// Blocking read (the time-out is not used): bytes, 0 at end of file, -1 on error.
int os_name_pipe_srv_read(os_name_pipe_srv *srv, void *buf, int size, int timeout_ms);
int os_name_pipe_srv_write(os_name_pipe_srv *srv, const void *data, int size);
int os_name_pipe_srv_disconnect(os_name_pipe_srv *srv);  // -1: not offered
int os_name_pipe_srv_is_closed(os_name_pipe_srv *srv);   // 0
// Closes what is open and frees the server; the FIFO files stay.
void os_name_pipe_srv_close(os_name_pipe_srv *srv);

// Opens "_0" for writing (blocks until the server reads it), then "_1" for reading.
// Null on failure with nothing left open.
os_name_pipe_cli *os_name_pipe_cli_open(const char *name);
int os_name_pipe_cli_read(os_name_pipe_cli *cli, void *buf, int size, int timeout_ms);
int os_name_pipe_cli_write(os_name_pipe_cli *cli, const void *data, int size);
void os_name_pipe_cli_close(os_name_pipe_cli *cli);

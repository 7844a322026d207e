// Test helper: a shell session whose channel is a memory buffer.
#pragma once

#include <string.h>

#include <string>

#include "libnet/libnet.h"
#include "libsh/libsh.h"

struct mem_session {
    libsh_ctx ctx;
    net_conn conn;
    mem_session() {
        memset(&ctx, 0, sizeof ctx);
        memset(&conn, 0, sizeof conn);
        conn.type = NET_MEM_TYPE;
        conn.handle = net_mem_new();
        ctx.io = &conn;
        ctx.printf = libsh_printf;
        ctx.write = libsh_write;
        ctx.write_end = libsh_write_end;
    }
    ~mem_session() { net_close(&conn); }
    mem_session(const mem_session &) = delete;
    mem_session &operator=(const mem_session &) = delete;
    int run(const std::string &line) { return libsh_exec_line(&ctx, line.c_str()); }
    // Everything written so far; the buffer starts empty again.
    std::string take() {
        std::string out;
        char buf[4096];
        int n;
        while ((n = net_read(&conn, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
        return out;
    }
    // Runs a line and returns its output.
    std::string out(const std::string &line, int *status = nullptr) {
        int st = run(line);
        if (status) *status = st;
        return take();
    }
};

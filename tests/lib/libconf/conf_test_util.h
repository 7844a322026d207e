// Test helpers: a fresh directory per test, whole-file reads and writes.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "libpal/vfile/qvfile.h"

inline std::string conf_tmpdir() {
    const char *base = getenv("QV_TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    mkdir(root.c_str(), 0755);
    std::string tmpl = root + "/conf_XXXXXX";
    char *d = mkdtemp(tmpl.data());
    return d ? std::string(d) : root;
}

inline std::string conf_read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void conf_write(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// What a writer puts into a stream, through a temporary file.
template <typename F>
std::string conf_capture_stream(F fn) {
    qvfile_stream *f = qvtmpfile();
    fn(f);
    qvfflush(f);
    qvrewind(f);
    std::string out;
    char buf[4096];
    int64_t n;
    while ((n = qvfread(buf, 1, sizeof buf, f)) > 0) out.append(buf, (size_t)n);
    qvfclose(f);
    return out;
}

// Test helpers: a fresh directory per test, whole-file reads and writes.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "libpal/vfile/qvfile.h"
#include "common/file_io.h"
#include "common/tmp_dir.h"

inline std::string conf_tmpdir() { return qv_test_mkdtemp("conf"); }

inline std::string conf_read(const std::string &path) { return qv_test_read_file(path); }

inline bool conf_write(const std::string &path, const std::string &data) {
    return qv_test_write_file(path, data);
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

// Test helpers: whole-file read and write, in binary.
#pragma once

#include <stdio.h>

#include <string>

// The file's bytes; "" when it cannot be read.
inline std::string qv_test_read_file(const std::string &path) {
    std::string out;
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp) return out;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out.append(buf, n);
    fclose(fp);
    return out;
}

// Creates or truncates the file with the data; false when that fails.
inline bool qv_test_write_file(const std::string &path, const std::string &data) {
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) return false;
    bool ok = fwrite(data.data(), 1, data.size(), fp) == data.size();
    return fclose(fp) == 0 && ok;
}

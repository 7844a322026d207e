// Test helper: private temporary directories under $QV_TEST_TMP (or /tmp).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

// Makes a new directory named PREFIX_XXXXXX; "" when that fails.
inline std::string qv_test_mkdtemp(const std::string &prefix) {
    const char *base = getenv("QV_TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    mkdir(root.c_str(), 0755);
    std::string tmpl = root + "/" + prefix + "_XXXXXX";
    char *d = mkdtemp(&tmpl[0]);
    return d ? std::string(d) : std::string();
}

// Removes a directory made by qv_test_mkdtemp with everything in it.
inline bool qv_test_rmtree(const std::string &dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return !ec;
}

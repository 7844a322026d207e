// Collects the log lines made while a test runs, through the logger's override hook.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "liblog/liblog.h"

// Hooks the logger for the lifetime of an object and formats the lines it receives into one static
// list that tests search with has(). The hook has no object to write to, so the list is shared by
// all instances: constructing a second capture clears the first one's lines, and destroying either
// removes the hook.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        log2_set_hook(nullptr, hook);
    }
    ~LogCapture() { log2_set_hook(nullptr, nullptr); }
    static std::vector<std::string> &lines() {
        static std::vector<std::string> v;
        return v;
    }
    bool has(const std::string &text) const {
        for (const auto &l : lines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

private:
    static int hook(int, const char *, const char *, int, const char *, int, const char *fmt,
                     va_list args) {
        // A line longer than 2047 characters is cut to fit, so has() cannot find text beyond that
        // point.
        char buf[2048];
        va_list ap;
        va_copy(ap, args);
        vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        lines().push_back(buf);
        return 0;
    }
};

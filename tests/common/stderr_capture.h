// Test helper: sends descriptor 2 into a temporary file while it lives; text() ends the
// capture and returns what came. Works for writes that bypass the C library's stderr.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <string>

class qv_stderr_capture {
public:
    qv_stderr_capture() {
        fflush(stderr);
        file_ = tmpfile();
        if (file_) {
            saved_ = dup(2);
            dup2(fileno(file_), 2);
        }
    }
    ~qv_stderr_capture() {
        restore();
        if (file_) fclose(file_);
    }
    qv_stderr_capture(const qv_stderr_capture &) = delete;
    qv_stderr_capture &operator=(const qv_stderr_capture &) = delete;

    std::string text() {
        restore();
        std::string r;
        if (!file_) return r;
        rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0) r.append(buf, n);
        return r;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    FILE *file_ = nullptr;
    int saved_ = -1;
};

// Test helper: standard error redirected into a temporary file.
#pragma once

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class StderrCapture {
public:
    StderrCapture() {
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(STDERR_FILENO);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        fclose(file_);
    }
    // Everything written since the last take; the capture starts empty again.
    std::string take() {
        int fd = fileno(file_);
        struct stat st;
        fstat(fd, &st);
        std::string out((size_t)st.st_size, '\0');
        ssize_t n = pread(fd, out.data(), out.size(), 0);
        out.resize(n > 0 ? (size_t)n : 0);
        if (ftruncate(fd, 0) != 0) out += "<truncate failed>";
        lseek(fd, 0, SEEK_SET);
        return out;
    }

private:
    FILE *file_ = nullptr;
    int saved_ = -1;
};

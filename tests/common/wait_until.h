// Test helper: waits on a condition instead of a fixed sleep. The bound is generous
// so that only a real fault reaches it, also on a loaded machine.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

// Polls pred() every millisecond until it holds (true) or bound_ms passed (the last
// check decides).
template <class Pred>
bool qv_wait_until(Pred pred, int bound_ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// Threads of this process (the entries of /proc/self/task), -1 when unknown: a
// thread that was started detached is gone once the count is back.
inline int qv_thread_count() {
    DIR *d = opendir("/proc/self/task");
    if (!d) return -1;
    int n = 0;
    while (struct dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// Runs the built qvsh with arguments, environment and standard input and
// collects its standard output, standard error and exit status.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

struct qv_result {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

struct qv_opts {
    std::string input;                          // written to standard input
    std::map<std::string, std::string> env;     // added to (or replacing in) the environment
    std::vector<std::string> unset;             // removed from the environment
    std::string cwd;                            // working directory ("" keeps the current one)
    int timeout_s = 60;
};

qv_result qv_run(const std::vector<std::string> &args, const qv_opts &opts = {});

// A fresh, empty directory for one test.
std::string qv_tmpdir(const std::string &name);
std::string qv_read_file(const std::string &path);
void qv_write_file(const std::string &path, const std::string &data);

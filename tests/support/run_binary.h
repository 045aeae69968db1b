#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

// How one run of a program differs from the test's own process.
struct RunOptions {
    std::string cwd;                                         // empty: the test's working directory
    std::map<std::string, std::optional<std::string>> env;   // set (value) or unset (nullopt)
    std::string stdin_data;                                  // written to standard input, then closed
    std::optional<unsigned> umask;
    bool close_stdout = false; // start the program with descriptor 1 closed
    bool close_stderr = false; // start the program with descriptor 2 closed
    std::string stdout_file;   // non-empty: standard output goes to this file (e.g. /dev/full)
    bool stdout_reader_gone = false; // standard output is a pipe whose reading end is closed
    bool stdout_nonblocking = false; // the program's end of the standard output pipe is O_NONBLOCK
    bool stderr_reader_gone = false; // standard error is a pipe whose reading end is closed
    bool stderr_nonblocking = false; // the program's end of the standard error pipe is O_NONBLOCK
    // The test starts reading standard output and standard error only after this long, so that
    // the pipes fill up.
    std::optional<std::chrono::milliseconds> stdout_read_delay;
    // Kill the program (SIGKILL, status 137) when it has not ended by then; none: wait for ever.
    std::optional<std::chrono::milliseconds> timeout;
    // Limit on the program's address space (RLIMIT_AS), in bytes; none: the test's own.
    std::optional<unsigned long> address_space_limit;
    // When the suite runs as root, run as this user and group instead (k_unprivileged_id, say).
    std::optional<unsigned> user;
};

struct RunResult {
    int status = -1;     // exit status, or 128 + signal number
    std::string out;     // standard output (empty when closed)
    std::string err;     // standard error (empty when closed)
};

// The built kestrune binary, from the KESTRUNE_BIN environment variable that CTest sets.
const std::string& kestrune_binary();

// Runs a program to its end with standard output and standard error captured.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// Runs the built kestrune with these arguments (without the program name).
RunResult run_kestrune(const std::vector<std::string>& args, const RunOptions& options = {});

} // namespace kestrune::testing

/*
 * Runs a program as a child on three pipes, shaping its environment, descriptors, working
 * directory, umask, address-space limit and user from RunOptions before exec. The parent feeds
 * stdin_data and drains both output pipes in one poll loop, so a child blocked on a full pipe is
 * never waited on while the test blocks too, and kills the child once the timeout passes. The loop
 * ends when both output pipes reach end of file and input is done; then the status is collected.
 */
#include "support/run_binary.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/unprivileged.h"

extern char** environ;

namespace kestrune::testing {
namespace {

// Copies this process's environment into a map, then applies options.env: a value replaces or
// adds, nullopt removes. Entries without '=' are dropped, and the result comes out sorted by name.
std::vector<std::string> child_environment(const RunOptions& options) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            merged[name] = *value;
        } else {
            merged.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : merged) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers aim into each string's own buffer, so `strings` must stay alive and unchanged while
// they are used; the trailing null ends the list for execve.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

// Points `fd` at a pipe without a reader, so every write to it fails with a broken pipe, whatever
// the timing.
bool reader_gone(int fd) {
    int broken[2];
    // Both original ends are closed after dup2, leaving fd as the only writer and no reader
    // anywhere.
    if (::pipe(broken) != 0 || ::dup2(broken[1], fd) < 0) {
        return false;
    }
    ::close(broken[0]);
    ::close(broken[1]);
    return true;
}

bool make_nonblocking(int fd) { return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0; }

} // namespace

const std::string& kestrune_binary() {
    // Read on the first call; when the variable is missing the exception escapes and a later call
    // tries again, because a throwing static initializer leaves the static uninitialised.
    static const std::string path = [] {
        const char* value = std::getenv("KESTRUNE_BIN");
        if (value == nullptr) {
            throw std::runtime_error("KESTRUNE_BIN is not set; run the tests through ctest");
        }
        return std::string(value);
    }();
    return path;
}

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
    // A child that exits before reading its input must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> arg_pointers = pointers(args);
    std::vector<char*> env_pointers = pointers(env);

    // Another user may not be able to reach the program through its path (a checkout
    // under root's home); a descriptor opened now lets the child run it all the same.
    int program = -1;
    if (options.user && ::geteuid() == 0) {
        program = ::open(arg_pointers[0], O_PATH | O_CLOEXEC);
        if (program < 0) {
            throw std::runtime_error("cannot open " + argv[0]);
        }
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // dup2 gives descriptors 0, 1 and 2 without close-on-exec while the O_CLOEXEC originals close
    // at exec; the steps below then replace or close 1 and 2 in this order, each acting on what
    // the earlier ones left, and a failed step exits with 126.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (options.close_stdout) {
            ::close(1);
        }
        if (!options.stdout_file.empty()) {
            const int file = ::open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (file < 0 || ::dup2(file, 1) < 0) {
                ::_exit(126);
            }
            ::close(file);
        }
        if ((options.stdout_reader_gone && !reader_gone(1)) || (options.stderr_reader_gone && !reader_gone(2))) {
            ::_exit(126);
        }
        if ((options.stdout_nonblocking && !make_nonblocking(1)) || (options.stderr_nonblocking && !make_nonblocking(2))) {
            ::_exit(126);
        }
        if (options.close_stderr) {
            ::close(2);
        }
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
            ::_exit(126);
        }
        if (options.umask) {
            ::umask(*options.umask);
        }
        if (options.address_space_limit) {
            // Soft and hard limits are set alike, so the program cannot raise its own limit again.
            const rlimit limit{*options.address_space_limit, *options.address_space_limit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) {
                ::_exit(126);
            }
        }
        ::signal(SIGPIPE, SIG_DFL);
        // SIGPIPE was put back to default just above because an ignored disposition survives exec.
        // Here 125 means giving up root failed and 127 that exec failed.
        if (program >= 0) {
            if (!become_user(*options.user)) {
                ::_exit(125);
            }
            ::fexecve(program, arg_pointers.data(), env_pointers.data());
            ::_exit(127);
        }
        ::execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        ::_exit(127);
    }
    if (program >= 0) {
        ::close(program);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    RunResult result;
    std::size_t written = 0;
    int stdin_fd = in[1];
    // With nothing to send, input closes at once and the program reads end of file immediately.
    if (options.stdin_data.empty()) {
        ::close(stdin_fd);
        stdin_fd = -1;
    }
    bool out_open = true;
    bool err_open = true;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options.timeout) {
        deadline = std::chrono::steady_clock::now() + *options.timeout;
    }
    // Sleeping before the first poll lets the program write until the pipes are full, so its
    // writes block, or fail when non-blocking.
    if (options.stdout_read_delay) {
        std::this_thread::sleep_for(*options.stdout_read_delay);
    }
    while (out_open || err_open || stdin_fd >= 0) {
        pollfd fds[3];
        int count = 0;
        if (out_open) fds[count++] = {out[0], POLLIN, 0};
        if (err_open) fds[count++] = {err[0], POLLIN, 0};
        if (stdin_fd >= 0) fds[count++] = {stdin_fd, POLLOUT, 0};
        int wait_ms = -1;
        if (deadline) {
            // Rounded up so poll never wakes just short of the deadline: 1500.3 ms left waits 1501
            // ms; a deadline already passed gives 0, so poll returns 0 at once.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const int ready = ::poll(fds, static_cast<nfds_t>(count), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        if (ready == 0) {
            // Out of time: the killed program's pipes close, which ends this loop.
            ::kill(pid, SIGKILL);
            // Without the reset every later poll would time out at once and kill again; with it,
            // poll waits for the pipes to close.
            deadline.reset();
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == stdin_fd) {
                // Writes as much of the rest as the pipe takes; a failed write (EPIPE once the
                // program stops reading, since SIGPIPE is ignored here) or the last byte closes
                // input.
                const ssize_t n = ::write(stdin_fd, options.stdin_data.data() + written,
                                          options.stdin_data.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 || written == options.stdin_data.size()) {
                    ::close(stdin_fd);
                    stdin_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            // End of file, or a read error other than EINTR, stops polling that pipe; EINTR leaves
            // it for the next pass.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (fds[i].fd == out[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (fds[i].fd == out[0] ? out_open : err_open) = false;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit 3 gives 3; death by SIGKILL (9), as from the timeout, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult run_kestrune(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{kestrune_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, options);
}

} // namespace kestrune::testing

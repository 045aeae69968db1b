#include "support/unprivileged.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

bool running_as_root() { return ::geteuid() == 0; }

// Writes all of `text` to `fd`, as far as the pipe lets it.
void write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

// Reads `fd` to its end.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Gives `path` and everything below it to the unprivileged user when running as root; the
// first failure, or an empty text.
std::string hand_over(const std::string& path) {
    if (!running_as_root()) {
        return {};
    }
    namespace fs = std::filesystem;
    const auto give = [](const fs::path& entry) -> std::string {
        if (::lchown(entry.c_str(), k_unprivileged_id, k_unprivileged_id) != 0) {
            return "cannot give " + entry.string() + " to uid " + std::to_string(k_unprivileged_id) + ": " +
                   std::strerror(errno);
        }
        return {};
    };
    std::string failure = give(path);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(path, error);
         failure.empty() && !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        failure = give(it->path());
    }
    if (failure.empty() && error) {
        failure = path + ": " + error.message();
    }
    return failure;
}

struct ChildRun {
    int status = -1; // raw wait status
    std::string text;
};

// Forks a child that becomes the unprivileged user and runs `body`; what the body returns
// comes back through a pipe. Exit status 0 means the body ran, 125 that root could not be
// given up (the pipe then carries the reason).
ChildRun run_in_child(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return {-1, std::string("pipe2: ") + std::strerror(errno)};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return {-1, std::string("fork: ") + std::strerror(errno)};
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        if (!become_unprivileged_user()) {
            write_all(pipe_fds[1], std::string("cannot become uid ") + std::to_string(k_unprivileged_id) +
                                       ": " + std::strerror(errno));
            ::_exit(125);
        }
        write_all(pipe_fds[1], body());
        // No destructors, no gtest teardown: the parent owns every shared resource.
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    ChildRun run;
    run.text = read_all(pipe_fds[0]);
    ::close(pipe_fds[0]);
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

} // namespace

std::optional<std::string> permission_tests_impossible() {
    if (!running_as_root()) {
        return std::nullopt;
    }
    // Probed once: whether the user exists in this user namespace and the temporary directory
    // is reachable for it do not change while the suite runs.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        const TempDir dir;
        if (std::string failure = hand_over(dir.path()); !failure.empty()) {
            return "the suite runs as root and " + failure;
        }
        const std::string probe = dir / "probe";
        const ChildRun run = run_in_child([&probe] {
            const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                return "the temporary directory is out of reach for uid " + std::to_string(k_unprivileged_id) +
                       ": " + std::strerror(errno);
            }
            ::close(fd);
            return std::string();
        });
        if (run.status < 0) {
            return "cannot start a child: " + run.text;
        }
        if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0 || !run.text.empty()) {
            return "the suite runs as root and " +
                   (run.text.empty() ? std::string("the unprivileged child failed") : run.text);
        }
        return std::nullopt;
    }();
    return reason;
}

void hand_to_unprivileged_user(const std::string& path) {
    const std::string failure = hand_over(path);
    ASSERT_EQ(failure, "");
}

bool become_user(unsigned id) {
    if (!running_as_root()) {
        return true;
    }
    // The groups go first: once the user id has changed, the process may no longer change them.
    return ::setgroups(0, nullptr) == 0 && ::setgid(id) == 0 && ::setuid(id) == 0;
}

bool become_unprivileged_user() { return become_user(k_unprivileged_id); }

std::string run_unprivileged(const std::function<std::string()>& body) {
    if (!running_as_root()) {
        return body();
    }
    const ChildRun run = run_in_child(body);
    if (run.status < 0 || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
        ADD_FAILURE() << "the unprivileged child failed (wait status " << run.status << "): " << run.text;
        return {};
    }
    return run.text;
}

} // namespace kestrune::testing

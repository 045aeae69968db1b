#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace kestrune::platform {
namespace {

constexpr std::size_t k_read_chunk = 64 * 1024;

struct SignalName {
    int number;
    std::string_view name;
};

// Built from the system's own constants, so the numbers are right on every Linux architecture.
constexpr SignalName k_signal_names[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},
    {SIGILL, "SIGILL"},       {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"},
    {SIGBUS, "SIGBUS"},       {SIGFPE, "SIGFPE"},       {SIGKILL, "SIGKILL"},
    {SIGUSR1, "SIGUSR1"},     {SIGSEGV, "SIGSEGV"},     {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"},     {SIGTERM, "SIGTERM"},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
    {SIGCHLD, "SIGCHLD"},     {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"},
    {SIGTSTP, "SIGTSTP"},     {SIGTTIN, "SIGTTIN"},     {SIGTTOU, "SIGTTOU"},
    {SIGURG, "SIGURG"},       {SIGXCPU, "SIGXCPU"},     {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},     {SIGWINCH, "SIGWINCH"},
    {SIGIO, "SIGIO"},
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"},
#endif
    {SIGSYS, "SIGSYS"},
};

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The spawn attributes and file actions, destroyed on every path out of `Child::start`.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool has_actions = false;
    bool has_attributes = false;

    ~SpawnSetup() {
        if (has_actions) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (has_attributes) {
            posix_spawnattr_destroy(&attributes);
        }
    }
};

// Both ends of a pipe, closed unless handed on.
struct Pipe {
    int read = -1;
    int write = -1;

    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }

    IoResult<void> open() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return Unexpected{IoError::last()};
        }
        read = ends[0];
        write = ends[1];
        return {};
    }
};

IoResult<void> check_spawn(int code) {
    if (code != 0) {
        return Unexpected{IoError::from_errno(code)};
    }
    return {};
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

} // namespace

bool ExitStatus::success() const { return WIFEXITED(m_wait_status) && WEXITSTATUS(m_wait_status) == 0; }

std::optional<int> ExitStatus::code() const {
    if (WIFEXITED(m_wait_status)) {
        return WEXITSTATUS(m_wait_status);
    }
    return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
    if (WIFSIGNALED(m_wait_status)) {
        return WTERMSIG(m_wait_status);
    }
    return std::nullopt;
}

bool ExitStatus::core_dumped() const { return WIFSIGNALED(m_wait_status) && WCOREDUMP(m_wait_status); }

std::string ExitStatus::description() const {
    if (const auto exit_code = code()) {
        return "exit status: " + std::to_string(*exit_code);
    }
    if (const auto number = signal()) {
        std::string text = "signal: " + std::to_string(*number);
        if (const std::string_view name = signal_name(*number); !name.empty()) {
            text += " (";
            text += name;
            text += ")";
        }
        if (core_dumped()) {
            text += " (core dumped)";
        }
        return text;
    }
    // waitpid() is never asked about stopped children, so this shows only a hand-made status.
    return "wait status: " + std::to_string(m_wait_status);
}

std::string_view signal_name(int signal) {
    for (const SignalName& entry : k_signal_names) {
        if (entry.number == signal) {
            return entry.name;
        }
    }
    return {};
}

IoResult<Child> Child::start(const Command& command, Input input, Output output) {
    if (command.argv.empty()) {
        return Unexpected{IoError::described("no program to run")};
    }
    // Arguments reach the system as C strings; an embedded NUL would silently cut one short.
    for (const std::string& argument : command.argv) {
        if (holds_nul(argument)) {
            return Unexpected{IoError::described("nul byte found in provided data")};
        }
    }
    if (holds_nul(command.directory)) {
        return Unexpected{IoError::described("nul byte found in provided data")};
    }

    SpawnSetup setup;
    TRY(check_spawn(posix_spawn_file_actions_init(&setup.actions)));
    setup.has_actions = true;
    TRY(check_spawn(posix_spawnattr_init(&setup.attributes)));
    setup.has_attributes = true;

    // The tool ignores SIGPIPE and SIGXFSZ for itself; children must not inherit that.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    TRY(check_spawn(posix_spawnattr_setsigdefault(&setup.attributes, &defaults)));
    TRY(check_spawn(posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF)));

    // Every pipe end is close-on-exec; dup2 onto 0, 1 and 2 clears that flag for the child's
    // copies only, so no other descriptor of the tool leaks into the child.
    Pipe in;
    Pipe out;
    Pipe err;
    if (input == Input::Pipe) {
        TRY(in.open());
        TRY(check_spawn(posix_spawn_file_actions_adddup2(&setup.actions, in.read, STDIN_FILENO)));
    } else if (input == Input::Null) {
        TRY(check_spawn(posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)));
    }
    if (output == Output::Capture) {
        TRY(out.open());
        TRY(err.open());
        TRY(check_spawn(posix_spawn_file_actions_adddup2(&setup.actions, out.write, STDOUT_FILENO)));
        TRY(check_spawn(posix_spawn_file_actions_adddup2(&setup.actions, err.write, STDERR_FILENO)));
    }
    // The directory change comes last among the actions and before the program is looked up,
    // so "./tool" is found in the child's working directory.
    if (!command.directory.empty()) {
        TRY(check_spawn(posix_spawn_file_actions_addchdir_np(&setup.actions, command.directory.c_str())));
    }

    std::vector<char*> argv;
    argv.reserve(command.argv.size() + 1);
    for (const std::string& argument : command.argv) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    // glibc reports a failed exec of the child as the return value, not as a child that exits.
    TRY(check_spawn(::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ)));

    Child child;
    child.m_pid = pid;
    std::swap(child.m_stdin, in.write);
    std::swap(child.m_stdout, out.read);
    std::swap(child.m_stderr, err.read);
    if (child.m_stdin >= 0) {
        // Written through poll(), so a full pipe never blocks collecting captured output.
        ::fcntl(child.m_stdin, F_SETFL, ::fcntl(child.m_stdin, F_GETFL) | O_NONBLOCK);
    }
    return child;
}

Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_stdin(std::exchange(other.m_stdin, -1)),
      m_stdout(std::exchange(other.m_stdout, -1)),
      m_stderr(std::exchange(other.m_stderr, -1)),
      m_out(std::move(other.m_out)),
      m_err(std::move(other.m_err)) {}

Child::~Child() {
    close_fd(m_stdin);
    close_fd(m_stdout);
    close_fd(m_stderr);
    if (m_pid > 0) {
        // Never blocks: a child still running is left alone.
        int status = 0;
        ::waitpid(m_pid, &status, WNOHANG);
    }
}

void Child::close_input() { close_fd(m_stdin); }

IoResult<void> Child::write_input(std::string_view bytes) {
    if (m_stdin < 0) {
        return Unexpected{IoError::from_errno(EBADF)};
    }
    auto written = pump(&bytes);
    close_input();
    return written;
}

IoResult<ExitStatus> Child::wait() {
    close_input();
    TRY(pump(nullptr));
    m_out.clear();
    m_err.clear();
    return reap();
}

IoResult<CapturedOutput> Child::wait_with_output() {
    close_input();
    TRY(pump(nullptr));
    TRY_ASSIGN(const ExitStatus status, reap());
    return CapturedOutput{status, std::move(m_out), std::move(m_err)};
}

IoResult<void> Child::pump(std::string_view* input) {
    char buffer[k_read_chunk];
    for (;;) {
        const bool writing = input != nullptr && !input->empty();
        if (input != nullptr && !writing) {
            return {};
        }
        pollfd fds[3];
        nfds_t count = 0;
        if (writing) {
            fds[count++] = {m_stdin, POLLOUT, 0};
        }
        if (m_stdout >= 0) {
            fds[count++] = {m_stdout, POLLIN, 0};
        }
        if (m_stderr >= 0) {
            fds[count++] = {m_stderr, POLLIN, 0};
        }
        if (count == 0) {
            return {};
        }
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Unexpected{IoError::last()};
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == m_stdin) {
                // POLLERR here means the reader has gone; write() then reports EPIPE.
                const ssize_t n = ::write(m_stdin, input->data(), input->size());
                if (n < 0) {
                    if (errno == EINTR || errno == EAGAIN) {
                        continue;
                    }
                    return Unexpected{IoError::last()};
                }
                input->remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                return Unexpected{IoError::last()};
            }
            if (n == 0) {
                close_fd(fds[i].fd == m_stdout ? m_stdout : m_stderr);
                continue;
            }
            (fds[i].fd == m_stdout ? m_out : m_err).append(buffer, static_cast<std::size_t>(n));
        }
    }
}

IoResult<ExitStatus> Child::reap() {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return Unexpected{IoError::last()};
        }
    }
    m_pid = -1;
    return ExitStatus(status);
}

IoResult<ExitStatus> run_inherited(const Command& command) {
    TRY_ASSIGN(Child child, Child::start(command, Input::Inherit, Output::Inherit));
    return child.wait();
}

IoResult<CapturedOutput> run_captured(const Command& command) {
    TRY_ASSIGN(Child child, Child::start(command, Input::Null, Output::Capture));
    return child.wait_with_output();
}

} // namespace kestrune::platform

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/fs.h"

namespace kestrune::platform {

// How a child process ended, as the system reports it.
class ExitStatus {
public:
    // A status word as waitpid() returns it for a child that has ended.
    explicit ExitStatus(int wait_status) : m_wait_status(wait_status) {}

    // Whether the child exited normally with status 0.
    bool success() const;
    // The exit code of a normal exit; none when a signal ended the child.
    std::optional<int> code() const;
    // The signal that ended the child; none after a normal exit.
    std::optional<int> signal() const;
    // Whether the system wrote a core dump when a signal ended the child.
    bool core_dumped() const;

    // "exit status: 3", "signal: 9 (SIGKILL)" or "signal: 6 (SIGABRT) (core dumped)".
    std::string description() const;

private:
    int m_wait_status;
};

// The conventional name of a Linux signal number ("SIGKILL"); empty when it has none.
std::string_view signal_name(int signal);

// What a child is started with. The environment is always the tool's own, unchanged.
struct Command {
    // The program, then its arguments, each passed as it stands, without a shell. A program
    // without "/" is looked up along PATH; one with "/" is taken relative to `directory`.
    std::vector<std::string> argv;
    // The child's working directory; empty keeps the tool's own.
    std::string directory;
};

// Where a child's standard input comes from.
enum class Input {
    Inherit, // the tool's own standard input
    Null,    // the null device, so the child reads an empty stream
    Pipe,    // a pipe that `Child::write_input` fills and then closes
};

// Where a child's standard output and standard error go.
enum class Output {
    Inherit, // straight to the tool's own streams: flush what the tool holds back for them first
    Capture, // both collected in full by `Child::wait_with_output`
};

// Everything a captured child wrote, and how it ended.
struct CapturedOutput {
    ExitStatus status;
    std::string out;
    std::string err;
};

// One running child process. Each child starts with the broken-pipe signal at its default, even
// though the tool itself ignores it. A child that is dropped without being waited for is left
// running on its own (it is only reaped when it has already ended).
class Child {
public:
    // Starts the command. A failure to start, an exec failure included, comes back as the
    // system's error: a missing program is "No such file or directory (os error 2)".
    [[nodiscard]] static IoResult<Child> start(const Command& command, Input input, Output output);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) = delete;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return m_pid; }

    // Writes `bytes` whole to the child's standard input (which must be `Input::Pipe`) and closes
    // it, so the child sees the end of its input. Captured output is collected meanwhile, so a
    // child that writes before it reads cannot block. The pipe is closed on failure too; a child
    // that ended without reading gives "Broken pipe (os error 32)".
    [[nodiscard]] IoResult<void> write_input(std::string_view bytes);

    // Waits for the child to end, with no time limit. With `Output::Capture` the output is
    // collected first and dropped.
    [[nodiscard]] IoResult<ExitStatus> wait();

    // Collects both output streams to their end (the output must be `Output::Capture`), then
    // waits for the child to end.
    [[nodiscard]] IoResult<CapturedOutput> wait_with_output();

private:
    Child() = default;

    // Moves bytes between the tool and the child's pipes until the input is written (when
    // `input` is given) or, without input, until both output streams have ended.
    IoResult<void> pump(std::string_view* input);
    IoResult<ExitStatus> reap();
    void close_input();

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    std::string m_out;
    std::string m_err;
};

// Runs a command to its end with every standard stream inherited: a declared check.
[[nodiscard]] IoResult<ExitStatus> run_inherited(const Command& command);

// Runs a command to its end with standard input empty and both output streams captured: `git`
// and the release manifest command.
[[nodiscard]] IoResult<CapturedOutput> run_captured(const Command& command);

} // namespace kestrune::platform

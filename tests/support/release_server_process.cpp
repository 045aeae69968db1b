/*
 * Starts the release server executable as a child whose standard input and output are pipes to the
 * test, learns its port from the first line it prints, and stops it by closing its input; the
 * constructor blocks until that line arrives, the destructor until the child has exited.
 */
#include "support/release_server_process.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::testing {

ReleaseServerProcess::ReleaseServerProcess() {
    const char* binary = std::getenv("KESTRUNE_RELEASE_SERVER");
    if (binary == nullptr) {
        throw std::runtime_error("KESTRUNE_RELEASE_SERVER is not set; run the tests through ctest");
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    m_pid = ::fork();
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // In the child, dup2 makes the pipe ends descriptors 0 and 1 without close-on-exec, while the
    // O_CLOEXEC originals close at exec; status 127 marks a failed exec.
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execl(binary, binary, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_stdin = in[1];
    m_stdout = out[0];

    std::string line;
    char c = 0;
    // Reads one byte at a time, so nothing past the newline is taken from the pipe; end of file
    // before it, as after a failed exec, throws.
    while (line.find('\n') == std::string::npos) {
        const ssize_t got = ::read(m_stdout, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw std::runtime_error(std::string("the release server did not start: ") + binary);
        }
        line.push_back(c);
    }
    m_port = std::atoi(line.c_str());
}

ReleaseServerProcess::~ReleaseServerProcess() {
    // The end of its standard input tells the server to stop.
    ::close(m_stdin);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(m_stdout);
}

std::string ReleaseServerProcess::url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

} // namespace kestrune::testing

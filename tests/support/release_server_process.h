#pragma once

#include <string>
#include <sys/types.h>

namespace kestrune::testing {

// The loopback release server executable (from KESTRUNE_RELEASE_SERVER, set by CTest), started
// for one test: it is told to stop and waited for when the object goes away.
class ReleaseServerProcess {
public:
    ReleaseServerProcess();
    ReleaseServerProcess(const ReleaseServerProcess&) = delete;
    ReleaseServerProcess& operator=(const ReleaseServerProcess&) = delete;
    ~ReleaseServerProcess();

    int port() const { return m_port; }
    // "http://127.0.0.1:{port}"
    std::string url() const;

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_port = 0;
};

} // namespace kestrune::testing

#pragma once

#include <string>

namespace kestrune::platform {

// An I/O failure: an operating-system error number, or a fixed description of a failure that
// our own reading and writing layer found without one.
class IoError {
public:
    IoError() = default;

    // The failure the operating system reported with this error number.
    static IoError from_errno(int code);
    // The failure of the current `errno`.
    static IoError last();
    // A failure without an error number, e.g. "stream did not contain valid UTF-8".
    static IoError described(std::string description);
    // Memory ran out while the data was being held: "out of memory", as the HTTP client says it.
    static IoError out_of_memory();

    // The same failure, said of `subject`: its text then reads "{subject}: {text}".
    IoError about(std::string subject) const;

    // The error number, or 0 when the failure has none.
    int code() const { return m_code; }

    // "No such file or directory (os error 2)", or the fixed description, after the subject.
    std::string text() const;

private:
    int m_code = 0;
    std::string m_description;
    std::string m_subject;
};

// The C library's description of an error number, without the number.
std::string describe_errno(int code);

} // namespace kestrune::platform

#pragma once

#include <string>
#include <string_view>

namespace kestrune::testing {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes away.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& path() const { return m_path; }
    // The directory joined with a relative path.
    std::string operator/(std::string_view relative) const;

    // Writes a file below the directory, creating missing parents.
    void write(std::string_view relative, std::string_view content) const;
    // Reads a file below the directory; fails the test when it cannot be read.
    std::string read(std::string_view relative) const;
    bool exists(std::string_view relative) const;

private:
    std::string m_path;
};

} // namespace kestrune::testing

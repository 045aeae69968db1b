#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace kestrune::platform {

// Incremental SHA-256 (FIPS 180-4) over OpenSSL's libcrypto.
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    void update(std::string_view bytes);
    // The 32-byte digest; the object cannot be updated afterwards.
    std::array<std::uint8_t, 32> finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// The SHA-256 of a file's content as 64 lower-case hexadecimal characters, read through a
// fixed buffer so memory stays flat however large the file is.
IoResult<std::string> sha256_file_hex(const std::string& path);

// Lower-case hexadecimal text of bytes, most significant nibble first.
std::string to_hex(const std::uint8_t* bytes, std::size_t size);

} // namespace kestrune::platform

#include "platform/sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include "platform/descriptor.h"

namespace kestrune::platform {

namespace {

// Looked up once for the whole process: OpenSSL otherwise looks the algorithm up again in its
// providers for every digest started, which costs more than hashing a short text.
const EVP_MD* sha256_algorithm() {
    static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm;
}

} // namespace

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    m_state->context = EVP_MD_CTX_new();
    const EVP_MD* algorithm = sha256_algorithm();
    if (m_state->context == nullptr || algorithm == nullptr ||
        EVP_DigestInit_ex2(m_state->context, algorithm, nullptr) != 1) {
        throw std::runtime_error("OpenSSL could not start a SHA-256 digest");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(m_state->context); }

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(m_state->context, bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("OpenSSL SHA-256 update failed");
    }
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(m_state->context, digest.data(), &size) != 1 || size != digest.size()) {
        throw std::runtime_error("OpenSSL SHA-256 final failed");
    }
    return digest;
}

std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(k_digits[bytes[i] >> 4]);
        text.push_back(k_digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    const auto digest = hash.finish();
    return to_hex(digest.data(), digest.size());
}

IoResult<std::string> sha256_file_hex(const std::string& path) {
    TRY_ASSIGN(const char* name, system_path(path));
    const FileDescriptor fd(::open(name, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return Unexpected{IoError::last()};
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hash;
    std::vector<char> buffer(256 * 1024);
    TRY(read_to_end(fd.get(), buffer, [&hash](std::string_view chunk) { hash.update(chunk); }));
    const auto digest = hash.finish();
    return to_hex(digest.data(), digest.size());
}

} // namespace kestrune::platform

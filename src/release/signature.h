#pragma once

#include <string>
#include <string_view>

#include "platform/crypto.h"
#include "records/error.h"

namespace kestrune::release {

// The exact text a release signature covers: the domain tag and the five fields, each after a
// single line feed, inserted unchanged, with no line feed at the end.
std::string signed_message(std::string_view application, std::string_view version, std::string_view source_commit,
                           std::string_view artifact_sha256, std::string_view evidence_sha256);

// The Base64 signature text (88 characters) of `message` under the key pair of `seed`; the same
// seed and message always give the same text.
std::string sign_release(const platform::Ed25519Seed& seed, std::string_view message);

// Checks a Base64 signature text over `message` against a Base64 public key text. Malformed key
// or signature texts are signing-key errors; a signature that does not verify is "release
// signature verification failed".
[[nodiscard]] records::Result<void> verify_signature(std::string_view public_key, std::string_view signature,
                                                     std::string_view message);

} // namespace kestrune::release

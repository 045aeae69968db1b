#pragma once

#include <string>
#include <string_view>

#include "records/error.h"

namespace kestrune::records {

// The release signing key file: an Ed25519 key pair as Base64 texts. The reader accepts any
// texts; whether they make a usable key is for the caller that signs with it to judge.
struct KeyFile {
    std::string algorithm;  // "Ed25519"
    std::string public_key; // the 32-byte public key, Base64
    std::string secret_key; // the 32-byte secret seed, Base64

    // The file's text: pretty JSON, members in declaration order, no final line feed.
    std::string serialize() const;
    // Reads a key file's complete content; any failure is an Error::Json.
    static Result<KeyFile> deserialize(std::string_view bytes);

    friend bool operator==(const KeyFile&, const KeyFile&) = default;
};

} // namespace kestrune::records

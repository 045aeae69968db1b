#include "release/signature.h"

#include <algorithm>

#include "formats/base64.h"

namespace kestrune::release {
namespace {

constexpr std::string_view k_domain_tag = "kestrune-release-v1";

} // namespace

std::string signed_message(std::string_view application, std::string_view version, std::string_view source_commit,
                           std::string_view artifact_sha256, std::string_view evidence_sha256) {
    std::string message;
    message.reserve(k_domain_tag.size() + application.size() + version.size() + source_commit.size() +
                    artifact_sha256.size() + evidence_sha256.size() + 5);
    message += k_domain_tag;
    for (const std::string_view field : {application, version, source_commit, artifact_sha256, evidence_sha256}) {
        message += '\n';
        message += field;
    }
    return message;
}

std::string sign_release(const platform::Ed25519Seed& seed, std::string_view message) {
    return formats::base64_encode(platform::ed25519_sign(seed, message));
}

records::Result<void> verify_signature(std::string_view public_key, std::string_view signature,
                                       std::string_view message) {
    using records::Error;

    auto key_bytes = formats::base64_decode(public_key);
    if (!key_bytes) {
        return Unexpected{Error::signing_key(std::move(key_bytes).error())};
    }
    platform::Ed25519PublicKey key{};
    if (key_bytes->size() != key.size()) {
        return Unexpected{Error::signing_key("public key must be 32 bytes")};
    }
    std::copy(key_bytes->begin(), key_bytes->end(), key.begin());

    auto signature_bytes = formats::base64_decode(signature);
    if (!signature_bytes) {
        return Unexpected{Error::signing_key(std::move(signature_bytes).error())};
    }
    platform::Ed25519Signature raw_signature{};
    if (signature_bytes->size() != raw_signature.size()) {
        return Unexpected{Error::signing_key("signature must be 64 bytes")};
    }
    std::copy(signature_bytes->begin(), signature_bytes->end(), raw_signature.begin());

    // libcrypto takes any 32 bytes as a key and only fails the check later, so a key that names
    // no curve point is told apart here.
    if (!platform::ed25519_point_decodes(key)) {
        return Unexpected{Error::signing_key("signature error: Cannot decompress Edwards point")};
    }
    if (!platform::ed25519_verify(key, raw_signature, message)) {
        return Unexpected{Error::message("release signature verification failed")};
    }
    return {};
}

} // namespace kestrune::release

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/random.h>
#include <sys/types.h>

#include "formats/expected.h"

namespace kestrune::platform {

// The 32-byte Ed25519 secret seed from which a key pair is derived.
using Ed25519Seed = std::array<std::uint8_t, 32>;
// The 32-byte encoding of an Ed25519 public key (the compressed point A).
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
// An Ed25519 signature: the 32 bytes of R followed by the 32 bytes of S.
using Ed25519Signature = std::array<std::uint8_t, 64>;

// The public key of the key pair derived from `seed`.
Ed25519PublicKey ed25519_public_key(const Ed25519Seed& seed);

// The deterministic PureEd25519 signature (no context, no pre-hashing) of `message`.
Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::string_view message);

// Whether `signature` verifies `message` under `public_key` by the cofactorless equation: S must
// be below the group order, R must equal the computed encoding byte for byte, and small-order
// keys and R are not refused. A key that decodes to no point never verifies.
bool ed25519_verify(const Ed25519PublicKey& public_key, const Ed25519Signature& signature,
                    std::string_view message);

// Whether some curve point has this encoding. Decoding is lenient: a y-coordinate at or above
// the field prime is reduced, and a sign bit set on x = 0 is ignored.
bool ed25519_point_decodes(const Ed25519PublicKey& public_key);

// The system call that fills a buffer with random bytes, as getrandom(2) does; tests pass
// stand-ins that fail.
using RandomSource = ssize_t (*)(void* buffer, std::size_t length, unsigned int flags);

// A fresh seed from the operating system's secure random source, filled in one request. The
// error is the source's own description: the C library's text for an error number, "OS Error:
// {number}" for a number without one, or a fixed text for a failure without any.
Expected<Ed25519Seed, std::string> random_seed(RandomSource source = &::getrandom);

} // namespace kestrune::platform

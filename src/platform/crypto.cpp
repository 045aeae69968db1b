#include "platform/crypto.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <stdexcept>

namespace kestrune::platform {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BnCtxFree {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
struct BnFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Bignum = std::unique_ptr<BIGNUM, BnFree>;

// libcrypto fails these calls only when it cannot allocate memory; that is an internal failure
// of the tool, not an outcome a caller could act on.
void require(bool ok, const char* what) {
    if (!ok) {
        ERR_clear_error();
        throw std::runtime_error(std::string("OpenSSL could not ") + what);
    }
}

Pkey private_key(const Ed25519Seed& seed) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    require(key != nullptr, "load an Ed25519 seed");
    return key;
}

MdCtx new_md_ctx() {
    MdCtx context(EVP_MD_CTX_new());
    require(context != nullptr, "allocate a digest context");
    return context;
}

Bignum new_bignum() {
    Bignum number(BN_new());
    require(number != nullptr, "allocate a big number");
    return number;
}

// An empty string_view may carry a null pointer, and libcrypto does not promise to accept one
// even with a zero length.
const unsigned char* message_bytes(std::string_view message) {
    static const unsigned char k_empty = 0;
    return message.empty() ? &k_empty : reinterpret_cast<const unsigned char*>(message.data());
}

} // namespace

Ed25519PublicKey ed25519_public_key(const Ed25519Seed& seed) {
    const Pkey key = private_key(seed);
    Ed25519PublicKey public_key{};
    std::size_t size = public_key.size();
    require(EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &size) == 1 && size == public_key.size(),
            "derive an Ed25519 public key");
    return public_key;
}

Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::string_view message) {
    const Pkey key = private_key(seed);
    const MdCtx context = new_md_ctx();
    // No digest: Ed25519 hashes the message itself, and a one-shot call is the only form it takes.
    require(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1, "start Ed25519 signing");
    Ed25519Signature signature{};
    std::size_t size = signature.size();
    require(EVP_DigestSign(context.get(), signature.data(), &size, message_bytes(message), message.size()) == 1 &&
                size == signature.size(),
            "make an Ed25519 signature");
    return signature;
}

bool ed25519_verify(const Ed25519PublicKey& public_key, const Ed25519Signature& signature,
                    std::string_view message) {
    const Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    require(key != nullptr, "load an Ed25519 public key");
    const MdCtx context = new_md_ctx();
    require(EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1,
            "start Ed25519 verification");
    const int verdict = EVP_DigestVerify(context.get(), signature.data(), signature.size(), message_bytes(message),
                                         message.size());
    // A signature that does not verify may leave a reason in the thread's error queue.
    ERR_clear_error();
    return verdict == 1;
}

bool ed25519_point_decodes(const Ed25519PublicKey& public_key) {
    // The point (x, y) lies on -x^2 + y^2 = 1 + d x^2 y^2, so x^2 = u / v with u = y^2 - 1 and
    // v = d y^2 + 1. Some x exists exactly when u v is a square modulo p (v is never zero), which
    // Euler's criterion decides: (u v)^((p - 1) / 2) is 0 or 1. The sign bit only picks between
    // x and -x, so it plays no part, just as when libcrypto decodes the key.
    const BnCtx context(BN_CTX_new());
    require(context != nullptr, "allocate a big-number context");
    BN_CTX* ctx = context.get();
    const Bignum p_owner = new_bignum(), d_owner = new_bignum(), y_owner = new_bignum(), u_owner = new_bignum(),
                 v_owner = new_bignum(), e_owner = new_bignum(), r_owner = new_bignum();
    BIGNUM* p = p_owner.get();
    BIGNUM* d = d_owner.get();
    BIGNUM* y = y_owner.get();
    BIGNUM* u = u_owner.get();
    BIGNUM* v = v_owner.get();
    BIGNUM* e = e_owner.get();
    BIGNUM* r = r_owner.get();
    const BIGNUM* one = BN_value_one();
    const char* what = "decode an Edwards point";

    // p = 2^255 - 19 and d = -121665 / 121666 mod p
    require(BN_set_bit(p, 255) == 1 && BN_sub_word(p, 19) == 1, what);
    require(BN_set_word(e, 121666) == 1 && BN_mod_inverse(d, e, p, ctx) != nullptr, what);
    require(BN_set_word(e, 121665) == 1 && BN_mod_mul(d, d, e, p, ctx) == 1, what);
    require(BN_mod_sub(d, p, d, p, ctx) == 1, what);

    // y is the low 255 bits, little-endian; values at or above p are reduced like any other.
    Ed25519PublicKey y_bytes = public_key;
    y_bytes[31] &= 0x7F;
    require(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y) != nullptr, what);
    require(BN_nnmod(y, y, p, ctx) == 1, what);

    require(BN_mod_sqr(y, y, p, ctx) == 1, what);
    require(BN_mod_sub(u, y, one, p, ctx) == 1, what);
    require(BN_mod_mul(v, d, y, p, ctx) == 1 && BN_mod_add(v, v, one, p, ctx) == 1, what);
    require(BN_mod_mul(u, u, v, p, ctx) == 1, what);
    require(BN_sub(e, p, one) == 1 && BN_rshift1(e, e) == 1, what);
    require(BN_mod_exp(r, u, e, p, ctx) == 1, what);
    return BN_is_zero(r) || BN_is_one(r);
}

Expected<Ed25519Seed, std::string> random_seed(RandomSource source) {
    Ed25519Seed seed{};
    for (;;) {
        errno = 0;
        const ssize_t got = source(seed.data(), seed.size(), 0);
        if (got == static_cast<ssize_t>(seed.size())) {
            return seed;
        }
        if (got >= 0) {
            // A request this small is filled whole or not at all, so a short one means the
            // source misbehaves; its bytes are not used.
            OPENSSL_cleanse(seed.data(), seed.size());
            return Unexpected{std::string("unexpected situation")};
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error <= 0) {
            return Unexpected{std::string("errno: did not return a positive value")};
        }
        if (const char* description = strerrordesc_np(error)) {
            return Unexpected{std::string(description)};
        }
        return Unexpected{"OS Error: " + std::to_string(error)};
    }
}

} // namespace kestrune::platform

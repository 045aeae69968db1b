#include "platform/crypto.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

#include "support/hex.h"

namespace kestrune::platform {
namespace {

using testing::array_from_hex;

// RFC 8032 section 7.1, TEST 2: a one-byte message.
constexpr std::string_view k_seed_hex = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
constexpr std::string_view k_public_hex = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
constexpr std::string_view k_signature_hex =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";
constexpr std::string_view k_message = "\x72";

TEST(Ed25519, DerivesTheKnownKeyAndSignatureFromASeed) {
    const auto seed = array_from_hex<Ed25519Seed>(k_seed_hex);
    EXPECT_EQ(ed25519_public_key(seed), array_from_hex<Ed25519PublicKey>(k_public_hex));
    EXPECT_EQ(ed25519_sign(seed, k_message), array_from_hex<Ed25519Signature>(k_signature_hex));
}

TEST(Ed25519, VerifiesOnlyTheExactMessageKeyAndSignature) {
    const auto key = array_from_hex<Ed25519PublicKey>(k_public_hex);
    const auto signature = array_from_hex<Ed25519Signature>(k_signature_hex);
    EXPECT_TRUE(ed25519_verify(key, signature, k_message));
    EXPECT_FALSE(ed25519_verify(key, signature, "\x73"));
    EXPECT_FALSE(ed25519_verify(key, signature, ""));

    auto other_key = key;
    other_key[0] ^= 0x01;
    EXPECT_FALSE(ed25519_verify(other_key, signature, k_message));

    for (const std::size_t byte : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}}) {
        SCOPED_TRACE(byte);
        auto changed = signature;
        changed[byte] ^= 0x01;
        EXPECT_FALSE(ed25519_verify(key, changed, k_message));
    }
}

TEST(Ed25519, SignsTheEmptyMessage) {
    const auto seed = array_from_hex<Ed25519Seed>(k_seed_hex);
    const auto signature = ed25519_sign(seed, "");
    EXPECT_TRUE(ed25519_verify(ed25519_public_key(seed), signature, ""));
    EXPECT_FALSE(ed25519_verify(ed25519_public_key(seed), signature, std::string_view("\0", 1)));
}

TEST(Ed25519, DecodesAPointExactlyWhenOneHasTheEncoding) {
    // Which y-coordinates lie on the curve was worked out independently with Euler's criterion.
    struct Case {
        const char* name;
        std::string_view hex;
        bool decodes;
    };
    const Case cases[] = {
        {"y = 0", "0000000000000000000000000000000000000000000000000000000000000000", true},
        {"y = 1, the identity", "0100000000000000000000000000000000000000000000000000000000000000", true},
        {"y = 2", "0200000000000000000000000000000000000000000000000000000000000000", false},
        {"y = 3", "0300000000000000000000000000000000000000000000000000000000000000", true},
        {"y = 7", "0700000000000000000000000000000000000000000000000000000000000000", false},
        {"y = 8", "0800000000000000000000000000000000000000000000000000000000000000", false},
        {"y = 11", "0b00000000000000000000000000000000000000000000000000000000000000", false},
        {"y = 2 with the sign bit", "0200000000000000000000000000000000000000000000000000000000000080", false},
        {"x = 0 with the sign bit set", "0100000000000000000000000000000000000000000000000000000000000080", true},
        {"y = p reduces to 0", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
        {"y = p + 1 reduces to 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", true},
        {"y = p + 2 reduces to 2", "efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        {"y = 2^255 - 1 reduces to 18", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
        {"base point", "5866666666666666666666666666666666666666666666666666666666666666", true},
        {"a real public key", k_public_hex, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ed25519_point_decodes(array_from_hex<Ed25519PublicKey>(c.hex)), c.decodes);
    }
}

// Stand-ins for getrandom(2). A plain function pointer carries no state, so they share these.
int g_calls = 0;
int g_fail_with = 0;

ssize_t interrupted_once(void* buffer, std::size_t length, unsigned int) {
    if (++g_calls == 1) {
        errno = EINTR;
        return -1;
    }
    std::memset(buffer, 0xA5, length);
    return static_cast<ssize_t>(length);
}

ssize_t failing(void*, std::size_t, unsigned int) {
    ++g_calls;
    errno = g_fail_with;
    return -1;
}

ssize_t short_fill(void*, std::size_t length, unsigned int) {
    ++g_calls;
    return static_cast<ssize_t>(length - 1);
}

TEST(RandomSeed, FillsAFreshSeedFromTheSystem) {
    const auto first = random_seed();
    const auto second = random_seed();
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_NE(*first, *second);
}

TEST(RandomSeed, RetriesAnInterruptedRequest) {
    g_calls = 0;
    const auto seed = random_seed(&interrupted_once);
    ASSERT_TRUE(seed.has_value()) << seed.error();
    EXPECT_EQ(g_calls, 2);
    Ed25519Seed want{};
    want.fill(0xA5);
    EXPECT_EQ(*seed, want);
}

TEST(RandomSeed, ReportsTheSourcesOwnDescription) {
    struct Case {
        const char* name;
        RandomSource source;
        int error_number;
        std::string want;
    };
    const Case cases[] = {
        {"error number with a description", &failing, EIO, "Input/output error"},
        {"not implemented", &failing, ENOSYS, "Function not implemented"},
        {"error number without a description", &failing, 4000, "OS Error: 4000"},
        {"failure without an error number", &failing, 0, "errno: did not return a positive value"},
        {"short fill", &short_fill, 0, "unexpected situation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls = 0;
        g_fail_with = c.error_number;
        const auto seed = random_seed(c.source);
        ASSERT_FALSE(seed.has_value());
        EXPECT_EQ(seed.error(), c.want);
        EXPECT_EQ(g_calls, 1);
    }
}

} // namespace
} // namespace kestrune::platform

#include "release/signature.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "formats/base64.h"
#include "support/corpus.h"
#include "support/hex.h"

namespace kestrune::release {
namespace {

using formats::base64_encode;
using testing::array_from_hex;
using testing::from_hex;

const std::string k_digest_a(64, 'a');
const std::string k_digest_b(64, 'b');

// RFC 8032 section 7.1, TEST 1.
const auto k_seed = array_from_hex<platform::Ed25519Seed>(
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const std::string k_public_key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

TEST(SignedMessage, JoinsTheTagAndFieldsWithLineFeeds) {
    const std::string message = signed_message("app", "1.0.0", "abc", k_digest_a, k_digest_b);
    EXPECT_EQ(message, "kestrune-release-v1\napp\n1.0.0\nabc\n" + k_digest_a + "\n" + k_digest_b);
    EXPECT_EQ(message.size(), 163u);

    // Fields go in unchanged: nothing trimmed or escaped, and an empty one leaves an empty line.
    EXPECT_EQ(signed_message(" owner/app ", "1.0\n", "", "", "D"), "kestrune-release-v1\n owner/app \n1.0\n\n\n\nD");
}

TEST(SignRelease, IsDeterministicBase64ThatVerifies) {
    const std::string message = signed_message("app", "1.0.0", "abc", k_digest_a, k_digest_b);
    const std::string signature = sign_release(k_seed, message);
    EXPECT_EQ(signature, sign_release(k_seed, message));
    ASSERT_EQ(signature.size(), 88u);
    EXPECT_EQ(signature.substr(86), "==");
    EXPECT_TRUE(verify_signature(k_public_key, signature, message).has_value());
}

TEST(SignRelease, AFreshKeyFromTheSystemSignsAndVerifies) {
    const auto seed = platform::random_seed();
    ASSERT_TRUE(seed.has_value()) << seed.error();
    const std::string public_key = base64_encode(platform::ed25519_public_key(*seed));
    const std::string message = signed_message("app", "2.0.0", "c0ffee", k_digest_a, k_digest_b);
    const auto verified = verify_signature(public_key, sign_release(*seed, message), message);
    EXPECT_TRUE(verified.has_value()) << verified.error().render();
}

// Adds the group order L to the S half of a signature, little-endian.
std::string with_order_added_to_s(std::string signature) {
    // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
    const std::string order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum =
            static_cast<unsigned char>(signature[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
        signature[32 + i] = static_cast<char>(sum & 0xFF);
        carry = sum >> 8;
    }
    return signature;
}

TEST(VerifySignature, FailsAtTheFirstBrokenRuleWithItsText) {
    const std::string message = signed_message("app", "1.0.0", "abc", k_digest_a, k_digest_b);
    const std::string signature = sign_release(k_seed, message);
    const std::string raw_signature = *formats::base64_decode(signature);
    const std::string other_key = base64_encode(platform::ed25519_public_key(
        array_from_hex<platform::Ed25519Seed>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb")));
    // y = 2: no curve point has this encoding.
    const std::string off_curve_key = base64_encode(std::string(1, '\x02') + std::string(31, '\0'));

    std::string changed_message = message;
    changed_message[28] = '1'; // version 1.0.1
    const std::string failed = "release signature verification failed";
    const std::string decoder = "invalid signing key: Invalid symbol 10, offset ";
    struct Case {
        const char* name;
        std::string public_key;
        std::string signature;
        std::string message;
        std::string want;
    };
    const Case cases[] = {
        {"key with a line feed", k_public_key + "\n", signature, message, decoder + "44."},
        {"key of 31 bytes, before the signature is read", base64_encode(std::string(31, 'k')), "!", message,
         "invalid signing key: public key must be 32 bytes"},
        {"key of 33 bytes", base64_encode(std::string(33, 'k')), signature, message,
         "invalid signing key: public key must be 32 bytes"},
        {"empty key", "", signature, message, "invalid signing key: public key must be 32 bytes"},
        {"signature with a line feed", k_public_key, signature + "\n", message, decoder + "88."},
        {"signature not padded", k_public_key, signature.substr(0, 86), message, "invalid signing key: Invalid padding"},
        {"signature of 63 bytes", k_public_key, base64_encode(raw_signature.substr(0, 63)), message,
         "invalid signing key: signature must be 64 bytes"},
        {"empty signature", k_public_key, "", message, "invalid signing key: signature must be 64 bytes"},
        {"off-curve key with a short signature", off_curve_key, "", message,
         "invalid signing key: signature must be 64 bytes"},
        {"off-curve key", off_curve_key, signature, message,
         "invalid signing key: signature error: Cannot decompress Edwards point"},
        {"another key", other_key, signature, message, failed},
        {"one message byte changed", k_public_key, signature, changed_message, failed},
        {"S plus the group order", k_public_key, base64_encode(with_order_added_to_s(raw_signature)), message, failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto verified = verify_signature(c.public_key, c.signature, c.message);
        ASSERT_FALSE(verified.has_value());
        EXPECT_EQ(verified.error().render(), c.want);
    }
}

nlohmann::json read_corpus(const std::filesystem::path& path) {
    std::ifstream file(path);
    EXPECT_TRUE(file.good()) << "cannot read " << path;
    return nlohmann::json::parse(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(Conformance, Rfc8032Vectors) {
    REQUIRE_CORPUS(vectors, "rfc8032");
    const nlohmann::json corpus = read_corpus(vectors / "ed25519_rfc8032_7_1.json");
    ASSERT_FALSE(corpus.at("vectors").empty());
    for (const auto& vector : corpus.at("vectors")) {
        SCOPED_TRACE(vector.at("name").get<std::string>());
        const auto seed = array_from_hex<platform::Ed25519Seed>(vector.at("secret_key").get<std::string>());
        const std::string message = from_hex(vector.at("message").get<std::string>());
        const std::string public_key = vector.at("public_key_b64");
        const std::string signature = vector.at("signature_b64");
        EXPECT_EQ(*formats::base64_decode(vector.at("secret_key_b64").get<std::string>()),
                  from_hex(vector.at("secret_key").get<std::string>()));
        EXPECT_EQ(base64_encode(platform::ed25519_public_key(seed)), public_key);
        EXPECT_EQ(sign_release(seed, message), signature);
        const auto verified = verify_signature(public_key, signature, message);
        EXPECT_TRUE(verified.has_value()) << verified.error().render();
    }
}

// The verdict of verify_signature in the vocabulary of the edge-case oracle.
std::string verdict_of(const records::Result<void>& verified) {
    if (verified.has_value()) {
        return "accept";
    }
    const std::string text = verified.error().render();
    if (text == "release signature verification failed") {
        return "reject";
    }
    if (text == "invalid signing key: signature error: Cannot decompress Edwards point") {
        return "decompress";
    }
    if (text == "invalid signing key: signature must be 64 bytes") {
        return "length";
    }
    return "unexpected error: " + text;
}

TEST(Conformance, Ed25519EdgeCases) {
    REQUIRE_CORPUS(edge, "ed25519-edge");
    const nlohmann::json cases = read_corpus(edge / "vectors.json");
    ASSERT_FALSE(cases.empty());
    std::map<std::string, int> matched_by_expectation;
    int matched = 0;
    for (const auto& c : cases) {
        const std::string source = c.at("source");
        SCOPED_TRACE(source + " " + c.at("id").dump());
        // Keys are decoded leniently, as libcrypto decodes them, so undecided cases take the
        // lenient answer every time.
        const std::string expect = c.at("expect");
        const std::string want = expect == "either" ? c.at("either").at("lenient").get<std::string>() : expect;
        const std::string public_key = base64_encode(from_hex(c.at("public_key_hex").get<std::string>()));
        const std::string signature = base64_encode(from_hex(c.at("signature_hex").get<std::string>()));
        const std::string message = from_hex(c.at("message_hex").get<std::string>());
        const std::string got = verdict_of(verify_signature(public_key, signature, message));
        EXPECT_EQ(got, want);
        if (got == want) {
            ++matched;
            ++matched_by_expectation[expect == "either" ? "either (" + want + ")" : expect];
        }
    }
    std::ostringstream summary;
    summary << matched << " of " << cases.size() << " verdicts match (";
    for (const auto& [expect, count] : matched_by_expectation) {
        summary << expect << " " << count << (expect == std::prev(matched_by_expectation.end())->first ? "" : ", ");
    }
    summary << ")";
    ::testing::Test::RecordProperty("verdicts", summary.str());
    std::cout << summary.str() << '\n';
    EXPECT_EQ(matched, static_cast<int>(cases.size()));
}

} // namespace
} // namespace kestrune::release

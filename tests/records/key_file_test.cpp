#include "records/key_file.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace kestrune::records {
namespace {

const KeyFile k_key{
    .algorithm = "Ed25519",
    .public_key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=",
    .secret_key = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=",
};

TEST(KeyFileWrite, FiveLinesOf156Bytes) {
    const std::string text = k_key.serialize();
    EXPECT_EQ(text, "{\n"
                    "  \"algorithm\": \"Ed25519\",\n"
                    "  \"public_key\": \"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\",\n"
                    "  \"secret_key\": \"nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=\"\n"
                    "}");
    EXPECT_EQ(text.size(), 156u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

TEST(KeyFileRead, AnyLayoutOfTheSameContentReadsTheSame) {
    const std::string pub = R"("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")";
    const std::string sec = R"("nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=")";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"as written", k_key.serialize()},
        {"final line feed", k_key.serialize() + "\n"},
        {"reordered and compact", R"({"secret_key":)" + sec + R"(,"public_key":)" + pub + R"(,"algorithm":"Ed25519"})"},
        {"extra members of every kind",
         "{\"comment\": {\"a\": [null, 1.5, {\"b\": []}]}, \"algorithm\": \"Ed25519\", \"n\": -3,\n\t\"public_key\": " +
             pub + ", \"secret_key\": " + sec + ", \"t\": true}"},
        {"escaped key and value", R"({"\u0061lgorithm": "Ed\u0032\u00355\u00319", "public_key": )" + pub +
                                      R"(, "secret_key": )" + sec + "}"},
        {"array form", "[\"Ed25519\", " + pub + ", " + sec + "]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = KeyFile::deserialize(c.text);
        ASSERT_TRUE(key.has_value()) << key.error().render();
        EXPECT_EQ(*key, k_key);
    }
}

TEST(KeyFileRead, AcceptsAnyTextsForTheCallerToJudge) {
    auto key = KeyFile::deserialize(R"({"algorithm": "ed25519", "public_key": "", "secret_key": "not base64"})");
    ASSERT_TRUE(key.has_value()) << key.error().render();
    EXPECT_EQ(*key, (KeyFile{"ed25519", "", "not base64"}));
}

TEST(KeyFileRead, FailuresNameTheProblemAndWhereReadingStopped) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"empty file", "", "invalid JSON: EOF while parsing a value at line 1 column 0"},
        {"missing secret key", "{\n  \"algorithm\": \"Ed25519\",\n  \"public_key\": \"x\"\n}",
         "invalid JSON: missing field `secret_key` at line 4 column 1"},
        {"first missing in declaration order", R"({"algorithm": "Ed25519"})",
         "invalid JSON: missing field `public_key` at line 1 column 24"},
        {"repeated algorithm with equal values", R"({"algorithm": "Ed25519", "algorithm": "Ed25519"})",
         "invalid JSON: duplicate field `algorithm` at line 1 column 36"},
        {"null public key", R"({"algorithm": "Ed25519", "public_key": null})",
         "invalid JSON: invalid type: null, expected a string at line 1 column 43"},
        {"array of two", R"(["Ed25519", "x"])",
         "invalid JSON: invalid length 2, expected struct KeyFile with 3 elements at line 1 column 16"},
        {"array of four", R"(["a", "b", "c", "d"])", "invalid JSON: trailing characters at line 1 column 17"},
        {"second object", "{\"algorithm\": \"a\", \"public_key\": \"b\", \"secret_key\": \"c\"}\n{}",
         "invalid JSON: trailing characters at line 2 column 1"},
        {"a string", R"("Ed25519")", "invalid JSON: invalid type: string \"Ed25519\", expected struct KeyFile at line 1 column 9"},
        {"number key", R"({"algorithm": "a", 1: 2})", "invalid JSON: key must be a string at line 1 column 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = KeyFile::deserialize(c.text);
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().render(), c.want);
    }
}

} // namespace
} // namespace kestrune::records

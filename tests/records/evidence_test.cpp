#include "records/evidence.h"

#include <gtest/gtest.h>

namespace kestrune::records {
namespace {

Evidence one_input_one_check() {
    return Evidence{
        .schema_version = 1,
        .project = "demo",
        .version = "0.1.0",
        .source_commit = "uncommitted",
        .generated_at_unix = 1700000000,
        .inputs = {{"kestrune.toml", "ab12"}},
        .checks = {CheckEvidence{.name = "unit", .command = {"true"}, .success = true}},
        .accepted = true,
    };
}

constexpr std::string_view k_one_input_one_check = R"({
  "schema_version": 1,
  "project": "demo",
  "version": "0.1.0",
  "source_commit": "uncommitted",
  "generated_at_unix": 1700000000,
  "inputs": {
    "kestrune.toml": "ab12"
  },
  "checks": [
    {
      "name": "unit",
      "command": [
        "true"
      ],
      "success": true
    }
  ],
  "accepted": true
})";

std::string read_error(std::string_view bytes) {
    auto evidence = Evidence::deserialize(bytes);
    return evidence ? "read fine" : evidence.error().render();
}

// `text` with the first `from` replaced by `to`.
std::string edited(std::string_view text, std::string_view from, std::string_view to) {
    std::string result(text);
    const std::size_t at = result.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return result.replace(at, from.size(), to);
}

TEST(EvidenceWrite, TwentyLinesInDeclarationOrderWithoutFinalLineFeed) {
    const std::string bytes = one_input_one_check().serialize();
    EXPECT_EQ(bytes, k_one_input_one_check);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 19);
    auto back = Evidence::deserialize(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().render();
    EXPECT_EQ(*back, one_input_one_check());
}

TEST(EvidenceWrite, EscapesTextsAndOrdersInputsByBytes) {
    Evidence evidence = one_input_one_check();
    evidence.project = "say \"hi\"\\\t\xC3\xA9\x01";
    evidence.inputs = {{"a.txt", "2"}, {"B.txt", "1"}};
    evidence.checks.clear();
    evidence.accepted = false;
    const std::string bytes = evidence.serialize();
    EXPECT_NE(bytes.find(R"("project": "say \"hi\"\\\t)" "\xC3\xA9" R"(\u0001",)"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\"inputs\": {\n    \"B.txt\": \"1\",\n    \"a.txt\": \"2\"\n  },\n  \"checks\": [],"),
              std::string::npos)
        << bytes;
    auto back = Evidence::deserialize(bytes);
    ASSERT_TRUE(back.has_value()) << back.error().render();
    EXPECT_EQ(*back, evidence);

    evidence.inputs.clear();
    EXPECT_NE(evidence.serialize().find("\"inputs\": {},"), std::string::npos);
    EXPECT_EQ(Evidence::deserialize(evidence.serialize())->inputs.size(), 0u);
}

TEST(EvidenceRead, AcceptsWhatTheWriterNeverProduces) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"unknown member skipped", edited(k_one_input_one_check, "\"accepted\"", "\"note\": [1, {\"x\": []}],\n  \"accepted\"")},
        {"later schema version", edited(k_one_input_one_check, "\"schema_version\": 1", "\"schema_version\": 2")},
        {"surrounding white space", "\r\n\t " + std::string(k_one_input_one_check) + "\n"},
        {"array form", R"([1, "demo", "0.1.0", "uncommitted", 1700000000, {"kestrune.toml": "ab12"},
                           [["unit", ["true"], true]], true])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto evidence = Evidence::deserialize(c.bytes);
        ASSERT_TRUE(evidence.has_value()) << evidence.error().render();
        Evidence want = one_input_one_check();
        want.schema_version = evidence->schema_version;
        EXPECT_EQ(*evidence, want);
    }
}

TEST(EvidenceRead, InputsMayComeInAnyOrderAndTheLastRepeatWins) {
    const std::string bytes =
        edited(k_one_input_one_check, R"("kestrune.toml": "ab12")", R"("z": "1", "a": "2", "z": "3")");
    auto evidence = Evidence::deserialize(bytes);
    ASSERT_TRUE(evidence.has_value()) << evidence.error().render();
    const std::map<std::string, std::string> want = {{"a", "2"}, {"z", "3"}};
    EXPECT_EQ(evidence->inputs, want);
}

TEST(EvidenceRead, FailuresNameTheProblemAndWhereReadingStopped) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string want;
    };
    const std::string_view e = k_one_input_one_check;
    const Case cases[] = {
        {"empty file", "", "invalid JSON: EOF while parsing a value at line 1 column 0"},
        {"missing field on the closing brace", edited(e, "],\n  \"accepted\": true", "]"),
         "invalid JSON: missing field `accepted` at line 19 column 1"},
        {"first missing field in declaration order", R"({"checks": []})",
         "invalid JSON: missing field `schema_version` at line 1 column 14"},
        {"duplicate field at its key", edited(e, "\"version\"", "\"project\""),
         "invalid JSON: duplicate field `project` at line 4 column 11"},
        {"text after the document", std::string(e) + " x", "invalid JSON: trailing characters at line 20 column 3"},
        {"not a record", "null", "invalid JSON: invalid type: null, expected struct Evidence at line 1 column 4"},
        {"boolean as a string", edited(e, "\"accepted\": true", "\"accepted\": \"true\""),
         "invalid JSON: invalid type: string \"true\", expected a boolean at line 19 column 20"},
        {"negative schema version", edited(e, "\"schema_version\": 1", "\"schema_version\": -1"),
         "invalid JSON: invalid value: integer `-1`, expected u32 at line 2 column 22"},
        {"schema version beyond 32 bits", edited(e, "\"schema_version\": 1", "\"schema_version\": 4294967296"),
         "invalid JSON: invalid value: integer `4294967296`, expected u32 at line 2 column 30"},
        {"time with a fraction", edited(e, "1700000000", "1.5"),
         "invalid JSON: invalid type: floating point `1.5`, expected u64 at line 6 column 26"},
        {"time with an exponent", edited(e, "1700000000", "1e3"),
         "invalid JSON: invalid type: floating point `1000.0`, expected u64 at line 6 column 26"},
        {"time beyond 64 bits", edited(e, "1700000000", "18446744073709551616"),
         "invalid JSON: invalid type: floating point `18446744073709551616.0`, expected u64 at line 6 column 43"},
        {"project as a number", edited(e, "\"demo\"", "7"),
         "invalid JSON: invalid type: integer `7`, expected a string at line 3 column 14"},
        {"inputs as an array", edited(e, "{\n    \"kestrune.toml\": \"ab12\"\n  }", "[]"),
         "invalid JSON: invalid type: sequence, expected a map at line 7 column 14"},
        {"input digest as a boolean", edited(e, "\"ab12\"", "false"),
         "invalid JSON: invalid type: boolean `false`, expected a string at line 8 column 26"},
        {"checks as an object", edited(e, "\"checks\": [", "\"checks\": {\"a\": [1]}, \"x\": ["),
         "invalid JSON: invalid type: map, expected a sequence at line 10 column 22"},
        {"check as null", edited(e, "\"checks\": [", "\"checks\": [null, "),
         "invalid JSON: invalid type: null, expected struct CheckEvidence at line 10 column 17"},
        {"check command as a string", edited(e, "[\n        \"true\"\n      ]", "\"true\""),
         "invalid JSON: invalid type: string \"true\", expected a sequence at line 13 column 23"},
        {"check missing success", edited(e, ",\n      \"success\": true", ""),
         "invalid JSON: missing field `success` at line 16 column 5"},
        {"check repeated name", edited(e, "\"command\"", "\"name\""),
         "invalid JSON: duplicate field `name` at line 13 column 12"},
        {"short array form", R"([1, "demo"])",
         "invalid JSON: invalid length 2, expected struct Evidence with 8 elements at line 1 column 11"},
        {"long check array form", R"([1, "p", "v", "c", 0, {}, [["n", [], true, 4]], true])",
         "invalid JSON: trailing characters at line 1 column 44"},
        {"syntax error inside a skipped member", edited(e, "\"accepted\"", "\"note\": [1,],\n  \"accepted\""),
         "invalid JSON: trailing comma at line 19 column 14"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_error(c.bytes), c.want);
    }
}

} // namespace
} // namespace kestrune::records

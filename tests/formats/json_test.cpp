#include "formats/json/reader.h"
#include "formats/json/value.h"
#include "formats/json/writer.h"

#include <gtest/gtest.h>
#include <limits>

#include "platform/fs.h"
#include "support/corpus.h"

namespace kestrune::formats::json {
namespace {

std::string parse_error(std::string_view input) {
    auto value = parse(input);
    if (value) {
        return "parsed: " + render_compact_sorted(*value);
    }
    return value.error().text();
}

TEST(JsonParse, SyntaxErrorsCarryMessageAndPosition) {
    struct Case {
        const char* name;
        std::string input;
        std::string want;
    };
    const Case cases[] = {
        {"empty input", "", "EOF while parsing a value at line 1 column 0"},
        {"only white space", " \n\t", "EOF while parsing a value at line 2 column 1"},
        {"not a value", "x", "expected value at line 1 column 1"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"second value", "{}\n{}", "trailing characters at line 2 column 1"},
        {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
        {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"missing comma in object", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"missing comma in array", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"trailing comma in array", "[1,]", "trailing comma at line 1 column 4"},
        {"trailing comma in object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"unclosed array", "[1", "EOF while parsing a list at line 1 column 2"},
        {"unclosed object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"unclosed string", "\"abc", "EOF while parsing a string at line 1 column 4"},
        {"bad literal", "[nul]", "invalid literal at line 1 column 5"},
        {"line feed inside a string", "[\"a\nb\"]", "control character found while parsing a string at line 2 column 0"},
        {"unknown escape", "\"\\x\"", "invalid escape at line 1 column 3"},
        {"short unicode escape", "\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"lone high surrogate", "\"\\ud800x\"", "unpaired surrogate in hex escape at line 1 column 7"},
        {"lone low surrogate", "\"\\udc00\"", "unpaired surrogate in hex escape at line 1 column 7"},
        {"invalid UTF-8", "\"a\xFFz\"", "invalid UTF-8 in string at line 1 column 3"},
        {"leading zero", "01", "invalid number at line 1 column 2"},
        {"bare minus", "-x", "invalid number at line 1 column 2"},
        {"fraction without digits", "1.e5", "invalid number at line 1 column 3"},
        {"double beyond range", "-1e400", "number out of range at line 1 column 6"},
        {"column counts bytes after the last line feed", "[\n  \"\xC3\xA9\",\n  tru ]",
         "invalid literal at line 3 column 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_error(c.input), c.want);
    }
}

TEST(JsonParse, NestingStopsPast128Levels) {
    EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')).has_value());
    EXPECT_EQ(parse_error(std::string(129, '[') + std::string(129, ']')),
              "recursion limit exceeded at line 1 column 129");
    EXPECT_EQ(parse_error("{\"a\":" + std::string(100000, '[')), "recursion limit exceeded at line 1 column 133");
}

// The compact writer shows what the tree holds: numbers keep their kind, keys are sorted.
TEST(JsonParse, ValuesRoundTripThroughTheCompactWriter) {
    struct Case {
        const char* name;
        std::string input;
        std::string want;
    };
    const Case cases[] = {
        {"literals", " [true, false, null] ", "[true,false,null]"},
        {"largest unsigned", "18446744073709551615", "18446744073709551615"},
        {"beyond 64 bits becomes a double", "18446744073709551616", "18446744073709551616.0"},
        {"most negative signed", "-9223372036854775808", "-9223372036854775808"},
        {"below signed range becomes a double", "-9223372036854775809", "-9223372036854775808.0"},
        {"negative zero keeps its sign", "-0", "-0.0"},
        {"fraction and exponent", "[1.5, 2.0, 1E2, 1e-7, 0.1]", "[1.5,2.0,100.0,1e-7,0.1]"},
        {"underflow reads as zero", "[1e-400, -0.00000e-999]", "[0.0,-0.0]"},
        {"escapes decoded and written back", R"("\"\\\/\b\f\n\r\t\u0001\u00e9\ud83d\ude00")",
         "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\xC3\xA9\xF0\x9F\x98\x80\""},
        {"keys sorted at every depth", R"({"b":{"z":1,"a":2},"a":[{"y":0,"B":1}],"":0})",
         R"({"":0,"a":[{"B":1,"y":0}],"b":{"a":2,"z":1}})"},
        {"repeated key keeps its last value", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {"empty containers", "{\"a\":{},\"b\":[]}", "{\"a\":{},\"b\":[]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_error(c.input), "parsed: " + c.want);
    }
}

TEST(JsonParse, NumbersReadAsTheirKind) {
    const auto value = parse(R"([7, -7, 7.5, 9223372036854775808])");
    ASSERT_TRUE(value.has_value());
    const Value::Array& n = *value->as_array();
    EXPECT_EQ(n[0].as_u64(), 7u);
    EXPECT_EQ(n[0].as_i64(), 7);
    EXPECT_EQ(n[1].as_u64(), std::nullopt);
    EXPECT_EQ(n[1].as_i64(), -7);
    EXPECT_EQ(n[2].kind(), Value::Kind::Float);
    EXPECT_EQ(n[2].as_f64(), 7.5);
    EXPECT_EQ(n[2].as_u64(), std::nullopt);
    EXPECT_EQ(n[3].as_i64(), std::nullopt);
}

TEST(JsonValue, SetReplacesInPlaceAndFindWalksObjectsOnly) {
    auto manifest = parse(R"({"application":"tool","spec_functions":[{"provenance":{"path":"src/a.rs"}}]})");
    ASSERT_TRUE(manifest.has_value());
    manifest->set("application", "acme/tool");
    manifest->set("signature", nullptr);
    Value* provenance = (*manifest->find("spec_functions")->as_array())[0].find("provenance");
    ASSERT_NE(provenance, nullptr);
    EXPECT_EQ(*provenance->find_string("path"), "src/a.rs");
    provenance->set("source_url", "https://example.org/blob/abc/src/a.rs");
    EXPECT_EQ(render_pretty(*manifest), R"({
  "application": "acme/tool",
  "spec_functions": [
    {
      "provenance": {
        "path": "src/a.rs",
        "source_url": "https://example.org/blob/abc/src/a.rs"
      }
    }
  ],
  "signature": null
})");
    EXPECT_EQ(manifest->find("application")->find("x"), nullptr);
    EXPECT_EQ(manifest->find_string("spec_functions"), nullptr);
}

TEST(JsonWriter, PrettyFormKeepsInsertionOrderAndWritesEmptyContainersInline) {
    Value inner = Value::object();
    inner.set("z", Value::array());
    inner.set("a", Value::object());
    Value doc = Value::object();
    doc.set("list", Value(Value::Array{"x", 1, false}));
    doc.set("inner", std::move(inner));
    EXPECT_EQ(render_pretty(doc), "{\n  \"list\": [\n    \"x\",\n    1,\n    false\n  ],\n  \"inner\": {\n"
                                  "    \"z\": [],\n    \"a\": {}\n  }\n}");
    EXPECT_EQ(render_pretty(Value::object()), "{}");
    EXPECT_EQ(render_compact_sorted(doc), R"({"inner":{"a":{},"z":[]},"list":["x",1,false]})");
}

TEST(JsonWriter, TextObjectIsWrittenAsThePrettyFormWritesTheSameObject) {
    struct Case {
        const char* name;
        std::vector<TextMember> members;
    };
    const Case cases[] = {
        {"no members", {}},
        {"one member", {{"key", "value"}}},
        {"order kept, escapes and invalid UTF-8",
         {{"z", "line\nbreak \"quoted\""}, {"a", "caf\xc3\xa9 \xff"}, {"", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value object = Value::object();
        for (const TextMember& member : c.members) {
            object.set(std::string(member.key), member.text);
        }
        EXPECT_EQ(render_pretty_text_object(c.members), render_pretty(object));
    }
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"quotation mark and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"named controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other controls in lower-case hex", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"delete, solidus and non-ASCII unchanged", "\x7f/\xC3\xA9\xE2\x82\xAC", "\"\x7f/\xC3\xA9\xE2\x82\xAC\""},
        {"invalid UTF-8 becomes U+FFFD", "a\xFF\xC3", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render_compact_sorted(Value(c.text)), c.want);
    }
}

TEST(JsonWriter, NumbersInShortestRoundTripForm) {
    EXPECT_EQ(render_compact_sorted(Value(Value::Array{0, -1, std::uint64_t{18446744073709551615u}, 0.1,
                                                       1e300, 3.0, std::numeric_limits<double>::infinity()})),
              "[0,-1,18446744073709551615,0.1,1e300,3.0,null]");
}

// The shared JSON conformance suite: every y_ file parses, every n_ file is rejected with a
// positioned message, and i_ files are free either way but must not crash the reader.
TEST(JsonTestSuite, AcceptsTheValidAndRejectsTheInvalid) {
    REQUIRE_CORPUS(suite, "json-test-suite");
    const std::string folder = (suite / "test_parsing").string();
    auto entries = platform::list_directory(folder);
    ASSERT_TRUE(entries.has_value()) << folder << ": " << entries.error().text();
    int accepted = 0;
    int rejected = 0;
    int free_either_way = 0;
    for (const platform::DirectoryEntry& entry : *entries) {
        if (!entry.name.ends_with(".json")) {
            continue;
        }
        SCOPED_TRACE(entry.name);
        auto bytes = platform::read_file(folder + "/" + entry.name);
        ASSERT_TRUE(bytes.has_value());
        auto value = parse(*bytes);
        if (entry.name.starts_with("y_")) {
            EXPECT_TRUE(value.has_value()) << value.error().text();
            ++accepted;
        } else if (entry.name.starts_with("n_")) {
            ASSERT_FALSE(value.has_value()) << render_compact_sorted(*value);
            EXPECT_TRUE(value.error().position.has_value());
            ++rejected;
        } else if (entry.name.starts_with("i_")) {
            ++free_either_way;
        }
    }
    // Guards against a suite that silently went missing or moved.
    EXPECT_EQ(accepted, 95);
    EXPECT_EQ(rejected, 188);
    EXPECT_EQ(free_either_way, 35);
}

} // namespace
} // namespace kestrune::formats::json

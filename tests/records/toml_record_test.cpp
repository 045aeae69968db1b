#include "records/toml_record.h"

#include <gtest/gtest.h>

#include "formats/toml/parser.h"

namespace kestrune::records {
namespace {

// A record with every kind of field, so that the mapper is tested apart from the tool's records.
struct Inner {
    std::string name; // also read from `label`
    std::uint32_t count = 7;
    std::optional<std::string> owner; // a positional array must reach it
    std::optional<std::string> note;  // none when a positional array ends before it
};

struct Sample {
    std::string title;
    std::string path;
    std::uint32_t count = 3;
    std::vector<std::string> tags;
    std::optional<Inner> inner;
    std::vector<Inner> inners;
};

constexpr FieldDescription k_inner_fields[] = {
    field<&Inner::name, TextField>("name", Presence::Required).with_alias("label"),
    field<&Inner::count, U32Field>("count", Presence::Defaulted),
    field<&Inner::owner, OptionalField<TextField>>("owner", Presence::Optional),
    field<&Inner::note, OptionalField<TextField>>("note", Presence::Optional).defaults_positionally(),
};
constexpr RecordDescription k_inner{"Inner", k_inner_fields};

constexpr FieldDescription k_sample_fields[] = {
    field<&Sample::title, TextField>("title", Presence::Required),
    field<&Sample::path, PathField>("path", Presence::Required),
    field<&Sample::count, U32Field>("count", Presence::Defaulted),
    field<&Sample::tags, ListField<TextField>>("tags", Presence::Defaulted),
    field<&Sample::inner, OptionalField<RecordField<Inner, k_inner>>>("inner", Presence::Optional),
    field<&Sample::inners, ListField<RecordField<Inner, k_inner>>>("inners", Presence::Defaulted),
};
constexpr RecordDescription k_sample{"Sample", k_sample_fields};

TomlResult<Sample> read(std::string_view text) { return read_document_as<Sample>(text, k_sample); }

const std::string k_head = "title = \"t\"\npath = \"p\"\n";

TEST(TomlRecord, ReadsEveryFieldKind) {
    const std::string text = k_head + "count = 4294967295\n"
                                      "tags = ['a', \"b\"]\n"
                                      "ignored = 1979-05-27\n"
                                      "Title = 5\n"
                                      "inner = { label = \"i\", note = \"n\" }\n"
                                      "inners = [[\"p\", 1, \"o\"], [\"q\", 2, \"o\", \"n\", {}]]\n"
                                      "[unknown.table]\n"
                                      "[[unknown_array]]\n";
    const TomlResult<Sample> sample = read(text);
    ASSERT_TRUE(sample.has_value()) << sample.error().report();
    EXPECT_EQ(sample->title, "t");
    EXPECT_EQ(sample->path, "p");
    EXPECT_EQ(sample->count, 4294967295u);
    EXPECT_EQ(sample->tags, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(sample->inner.has_value());
    EXPECT_EQ(sample->inner->name, "i");
    EXPECT_EQ(sample->inner->count, 7u);
    EXPECT_EQ(sample->inner->note, "n");
    EXPECT_EQ(sample->inner->owner, std::nullopt);
    ASSERT_EQ(sample->inners.size(), 2u);
    EXPECT_EQ(sample->inners[0].name, "p");
    EXPECT_EQ(sample->inners[0].owner, "o");
    EXPECT_EQ(sample->inners[0].note, std::nullopt);
    EXPECT_EQ(sample->inners[1].count, 2u);
    EXPECT_EQ(sample->inners[1].note, "n");

    const TomlResult<Sample> defaults = read(k_head);
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->count, 3u);
    EXPECT_TRUE(defaults->tags.empty());
    EXPECT_FALSE(defaults->inner.has_value());
}

TEST(TomlRecord, FailsWithTheTextLocationAndKeyPathOfTheFirstProblem) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
        std::string underlined; // the source text at the error's location
        std::vector<std::string> key_path;
    };
    const Case cases[] = {
        {"missing field at the root", "path = \"p\"", "missing field `title`", "", {}},
        {"wrong type reported before a missing field", "title = 5", "invalid type: integer `5`, expected a string", "5",
         {"title"}},
        {"path expected", "title = \"t\"\npath = 1", "invalid type: integer `1`, expected path string", "1", {"path"}},
        {"field names are case-sensitive", "Title = \"t\"\npath = \"p\"", "missing field `title`", "", {}},
        {"alias after its key", k_head + "[inner]\nname = \"a\"\nlabel = \"b\"", "duplicate field `name`", "[inner]",
         {"inner"}},
        {"key after its alias", k_head + "[inner]\nlabel = \"a\"\nname = \"b\"", "duplicate field `name`", "[inner]",
         {"inner"}},
        {"u32 above its range", k_head + "count = 4294967296", "invalid value: integer `4294967296`, expected u32",
         "4294967296", {"count"}},
        {"u32 below its range", k_head + "count = -1", "invalid value: integer `-1`, expected u32", "-1", {"count"}},
        {"u32 from a float", k_head + "count = 1.0", "invalid type: floating point `1.0`, expected u32", "1.0",
         {"count"}},
        {"u32 from a string", k_head + "count = \"1\"", "invalid type: string \"1\", expected u32", "\"1\"", {"count"}},
        {"list from a single table", k_head + "[tags]\n", "invalid type: map, expected a sequence", "[tags]", {"tags"}},
        {"list element of the wrong type", k_head + "tags = [\"a\", 2]", "invalid type: integer `2`, expected a string",
         "2", {"tags"}},
        {"record from a string", k_head + "inner = \"x\"", "invalid type: string \"x\", expected struct Inner", "\"x\"",
         {"inner"}},
        {"record from a date-time", k_head + "inner = 1979-05-27", "missing field `name`", "1979-05-27", {"inner"}},
        {"record from an inline table", k_head + "inner = { count = 1 }", "missing field `name`", "{ count = 1 }",
         {"inner"}},
        {"record from a table made by a dotted key", k_head + "inner.count = 1", "missing field `name`", "inner",
         {"inner"}},
        {"positional array too short", k_head + "inner = [\"n\"]", "invalid length 2, expected struct Inner with 4 elements",
         "[\"n\"]", {"inner"}},
        {"empty positional array", k_head + "inner = []", "invalid length 0, expected struct Inner with 4 elements", "[]",
         {"inner"}},
        {"positional element of the wrong type", k_head + "inner = [1]", "invalid type: integer `1`, expected a string",
         "1", {"inner"}},
        {"array of tables read positionally", k_head + "[[inner]]\nname = \"a\"",
         "invalid type: map, expected a string", "[[inner]]", {"inner"}},
        {"list element missing a field", k_head + "inners = [{ label = \"a\" }, { count = 1 }]", "missing field `name`",
         "{ count = 1 }", {"inners"}},
        {"key path runs through nested records", k_head + "[[inners]]\nname = 1", "invalid type: integer `1`, expected a string",
         "1", {"inners", "name"}},
        {"first bad entry in document order", k_head + "count = -1\n[[inners]]\nname = 1\n[inner]\n",
         "invalid value: integer `-1`, expected u32", "-1", {"count"}},
        {"later table, earlier array of tables", k_head + "[[inners]]\nname = 1\n[inner]\n[[inners]]\n",
         "invalid type: integer `1`, expected a string", "1", {"inners", "name"}},
        {"syntax error underlines one character", "title = \xC3\xA9", "expected a value", "\xC3\xA9", {}},
        {"syntax error at the end underlines nothing", "title = ", "expected a value", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TomlResult<Sample> sample = read(c.text);
        ASSERT_FALSE(sample.has_value());
        const TomlError& error = sample.error();
        EXPECT_EQ(error.message, c.message);
        ASSERT_TRUE(error.location.has_value());
        EXPECT_EQ(c.text.substr(error.location->start, error.location->end - error.location->start), c.underlined);
        EXPECT_EQ(error.key_path, c.key_path);
        ASSERT_NE(error.source, nullptr);
        EXPECT_EQ(*error.source, c.text);
    }
}

TEST(TomlRecord, FoundTextTellsWhatStandsInTheDocument) {
    struct Case {
        const char* name;
        std::string value; // a TOML value, read as `v = {value}`
        std::string want;
    };
    const Case cases[] = {
        {"string", R"("a\"b\\c\nd\te'")", R"(string "a\"b\\c\nd\te'")"},
        {"control character", R"("\u0001")", R"(string "\u{1}")"},
        {"delete", R"("\u007F")", R"(string "\u{7f}")"},
        // U+009B opens a terminal control sequence, like ESC [.
        {"C1 control characters", R"("\u0080\u009B\u009f")", R"(string "\u{80}\u{9b}\u{9f}")"},
        {"C1 control character written raw", "\"a\xC2\x9B" "b\"", R"(string "a\u{9b}b")"},
        {"printable characters beside them stay", "\"\xC2\xA0\xC2\xBF\xC3\xA9\"",
         "string \"\xC2\xA0\xC2\xBF\xC3\xA9\""},
        {"integer", "-12", "integer `-12`"},
        {"float with an exponent", "1e3", "floating point `1000.0`"},
        {"float with a fraction", "1.5", "floating point `1.5`"},
        {"small float", "1e-7", "floating point `0.0000001`"},
        {"large float", "1.5e20", "floating point `150000000000000000000.0`"},
        {"negative zero", "-0.0", "floating point `-0.0`"},
        {"infinity", "-inf", "floating point `-inf`"},
        {"not a number", "nan", "floating point `NaN`"},
        {"boolean", "false", "boolean `false`"},
        {"inline table", "{}", "map"},
        {"date-time", "07:32:00", "map"},
        {"array", "[1]", "sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "v = " + c.value;
        const auto document = formats::toml::parse(text);
        ASSERT_TRUE(document.has_value()) << document.error().message;
        EXPECT_EQ(found_text(*document->root().find("v")), c.want);
    }
}

} // namespace
} // namespace kestrune::records

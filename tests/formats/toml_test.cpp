#include "formats/toml/parser.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/fs.h"
#include "support/corpus.h"

namespace kestrune::formats::toml {
namespace {

using nlohmann::json;

// ---- reader -----------------------------------------------------------------------------------

// The value at a path of keys; a number steps into an array.
const Value& at(const Table& root, const std::vector<std::string>& path) {
    const Value* value = nullptr;
    const Table* table = &root;
    for (const std::string& key : path) {
        if (value != nullptr && value->as_array() != nullptr) {
            value = &value->as_array()->items().at(std::stoul(key));
        } else {
            value = table->find(key);
        }
        if (value == nullptr) {
            throw std::runtime_error("no value at " + key);
        }
        table = value->as_table();
    }
    return *value;
}

std::string_view spanned(std::string_view text, Span span) { return text.substr(span.start, span.end - span.start); }

TEST(TomlReader, EveryValueKnowsWhereItWasWritten) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> path;
        std::string want;
    };
    const Case cases[] = {
        {"string with its quotes", "a = \"x\\ty\" # note", {"a"}, "\"x\\ty\""},
        {"multi-line string", "a = \"\"\"\nhi\"\"\"\n", {"a"}, "\"\"\"\nhi\"\"\""},
        {"integer", "a = 5 # five", {"a"}, "5"},
        {"date-time", "a = 1979-05-27T07:32:00Z\n", {"a"}, "1979-05-27T07:32:00Z"},
        {"array and its elements", "a = [ 1, [2] ]", {"a"}, "[ 1, [2] ]"},
        {"nested array", "a = [ 1, [2] ]", {"a", "1"}, "[2]"},
        {"inline table", "a = { b = 1 }", {"a"}, "{ b = 1 }"},
        {"table header from bracket to bracket", "[ project ]\nname = 1\n", {"project"}, "[ project ]"},
        {"array of tables at its first header", "[[c]]\n[[ c ]]\n", {"c"}, "[[c]]"},
        {"each element at its own header", "[[c]]\n[[ c ]]\n", {"c", "1"}, "[[ c ]]"},
        {"table named by a deeper header", "[a.b]\n", {"a"}, "a"},
        {"named, then defined by its own header", "[a.b]\n[a]\n", {"a"}, "[a]"},
        {"table made by a dotted key", "x.y = 1\n", {"x"}, "x"},
        {"offsets count the byte-order mark", "\xEF\xBB\xBF" "a = 1", {"a"}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseResult<Document> document = parse(c.text);
        ASSERT_TRUE(document.has_value()) << document.error().message;
        EXPECT_EQ(spanned(c.text, at(document->root(), c.path).span()), c.want);
    }
    const std::string quoted = "\"quoted key\" = 1";
    const ParseResult<Document> document = parse(quoted);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->root().entries()[0].key, "quoted key");
    EXPECT_EQ(spanned(quoted, document->root().entries()[0].key_span), "\"quoted key\"");
    EXPECT_EQ(parse("\xEF\xBB\xBF" "a = 1")->root().entries()[0].value.span().start, 7u);
}

TEST(TomlReader, EntriesKeepTheOrderInWhichTheirKeysFirstAppear) {
    const std::string text = "z.y = 1\n"
                             "b = 2\n"
                             "z.x = 3\n"
                             "[release]\n"
                             "[[checks]]\n"
                             "[project]\n"
                             "[[checks]]\n"
                             "[a.b]\n";
    const ParseResult<Document> document = parse(text);
    ASSERT_TRUE(document.has_value()) << document.error().message;
    auto keys = [](const Table& table) {
        std::vector<std::string_view> names;
        for (const Entry& entry : table.entries()) {
            names.push_back(entry.key);
        }
        return names;
    };
    const Table& root = document->root();
    EXPECT_EQ(keys(root), (std::vector<std::string_view>{"z", "b", "release", "checks", "project", "a"}));
    EXPECT_EQ(keys(*at(root, {"z"}).as_table()), (std::vector<std::string_view>{"y", "x"}));
    EXPECT_EQ(at(root, {"checks"}).as_array()->items().size(), 2u);
}

TEST(TomlReader, ValuesSurviveMovesOfTheirDocumentAndContainers) {
    // Tables long enough to be indexed, inside an array whose elements are moved while it is read.
    std::string wide = "{";
    for (int i = 0; i < 20; ++i) {
        wide += (i == 0 ? "k" : ", k") + std::to_string(i) + " = " + std::to_string(i);
    }
    wide += "}";
    const std::string first = "a = [" + wide + ", " + wide + ", " + wide + "]\ns = \"x\\ty\"\n";
    const std::string second = "b = 1\n";
    ParseResult<Document> document = parse(second);
    ASSERT_TRUE(document.has_value());
    document = parse(first);
    ASSERT_TRUE(document.has_value());
    Document moved = std::move(*document);
    for (const Value& table : at(moved.root(), {"a"}).as_array()->items()) {
        const Value* value = table.as_table()->find("k17");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(*value->as_integer(), 17);
    }
    EXPECT_EQ(*at(moved.root(), {"s"}).as_string(), "x\ty");
}

TEST(TomlReader, RefusesWithAMessageAndTheOffsetWhereReadingStopped) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
        std::size_t offset;
    };
    std::string hundred_keys;
    for (int i = 0; i < 100; ++i) {
        hundred_keys += "k" + std::to_string(i) + " = 1\n";
    }
    const std::size_t k50 = hundred_keys.size();
    hundred_keys += "k50 = 2\n";
    const std::string deep_dotted = [] {
        std::string key = "a";
        for (std::size_t i = 0; i <= k_max_depth; ++i) {
            key += ".a";
        }
        return key + " = 1";
    }();
    const Case cases[] = {
        {"key twice in the root", "a = 1\na = 2", "duplicate key `a` in document root", 6},
        {"key twice in a table", "[t]\na = 1\na = 2", "duplicate key `a` in table `t`", 10},
        {"dotted key twice", "[t]\nx.a = 1\nx.a = 2", "duplicate key `a` in table `t.x`", 14},
        {"key twice in an inline table", "t = { a = 1, a = 2 }", "duplicate key `a` in table `t`", 13},
        {"long table, served by its index", hundred_keys, "duplicate key `k50` in document root", k50},
        {"table header twice", "[t]\n[t]", "duplicate key `t` in document root", 5},
        {"nested header twice", "[a.b]\n[a.b]", "duplicate key `b` in table `a`", 9},
        {"header over a dotted-key table", "a.b = 1\n[a]", "duplicate key `a` in document root", 9},
        {"array of tables over an inline array", "a = []\n[[a]]", "duplicate key `a` in document root", 9},
        {"dotted key through an integer", "a = 1\na.b = 2", "dotted key `a` attempted to extend non-table type (integer)",
         6},
        {"header through a string", "a = \"s\"\n[a.b]", "dotted key `a` attempted to extend non-table type (string)", 9},
        {"dotted key into an inline table", "a = {}\na.b = 1",
         "dotted key `a` attempted to extend non-table type (inline table)", 7},
        {"dotted key into an array", "x = 0\na.b = [1]\na.b.c = 1",
         "dotted key `a.b` attempted to extend non-table type (array)", 18},
        {"unterminated string stops at the end", "a = \"abc", "unterminated string", 8},
        {"unknown escape", "a = \"\\q\"", "invalid escape sequence", 5},
        {"invalid UTF-8", "a = \"\xFF\"", "invalid UTF-8", 5},
        {"missing value after a byte-order mark", "\xEF\xBB\xBF" "a = ", "expected a value", 7},
        {"text after a value", "a = 1 b = 2", "expected newline", 6},
        {"129 nested arrays", "a = " + std::string(129, '[') + std::string(129, ']'), "nesting is deeper than 128 levels",
         4 + 128},
        {"100,000 opening brackets", "a = " + std::string(100'000, '['), "nesting is deeper than 128 levels", 4 + 128},
        {"129 nested inline tables", "a = " + [] {
             std::string text;
             for (int i = 0; i < 129; ++i) {
                 text += "{b = ";
             }
             return text;
         }(),
         "nesting is deeper than 128 levels", 4 + 128 * 5},
        {"dotted key naming 129 nested tables", deep_dotted, "nesting is deeper than 128 levels", 2 * 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseResult<Document> document = parse(c.text);
        ASSERT_FALSE(document.has_value());
        EXPECT_EQ(document.error().message, c.message);
        EXPECT_EQ(document.error().offset, c.offset);
    }
    // The deepest nesting allowed still reads.
    const std::string deepest = "a = " + std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse(deepest).has_value());
}

// ---- toml-test harness -------------------------------------------------------------------------

std::string two(int value) {
    return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

std::string date_text(const Date& date) {
    return two(date.year / 100) + two(date.year % 100) + "-" + two(date.month) + "-" + two(date.day);
}

std::string time_text(const Time& time) {
    std::string text = two(time.hour) + ":" + two(time.minute) + ":" + two(time.second);
    if (time.nanosecond != 0) {
        const std::string digits = std::to_string(time.nanosecond);
        text += "." + std::string(9 - digits.size(), '0') + digits;
    }
    return text;
}

std::string float_text(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

json tagged(const std::string& type, std::string value) { return json{{"type", type}, {"value", std::move(value)}}; }

json to_tagged(const Value& value);

json to_tagged(const Table& table) {
    json object = json::object();
    for (const Entry& entry : table.entries()) {
        object[std::string(entry.key)] = to_tagged(entry.value);
    }
    return object;
}

// The tagged JSON form of a value, as the conformance suite writes its expectations.
json to_tagged(const Value& value) {
    switch (value.type()) {
    case Type::String: return tagged("string", std::string(*value.as_string()));
    case Type::Integer: return tagged("integer", std::to_string(*value.as_integer()));
    case Type::Float: return tagged("float", float_text(*value.as_float()));
    case Type::Boolean: return tagged("bool", *value.as_boolean() ? "true" : "false");
    case Type::LocalDate: return tagged("date-local", date_text(*value.as_datetime()->date));
    case Type::LocalTime: return tagged("time-local", time_text(*value.as_datetime()->time));
    case Type::LocalDateTime: {
        const DateTime& moment = *value.as_datetime();
        return tagged("datetime-local", date_text(*moment.date) + "T" + time_text(*moment.time));
    }
    case Type::OffsetDateTime: {
        const DateTime& moment = *value.as_datetime();
        const int offset = *moment.offset_minutes;
        std::string zone = "Z";
        if (offset != 0) {
            zone = std::string(offset < 0 ? "-" : "+") + two(std::abs(offset) / 60) + ":" + two(std::abs(offset) % 60);
        }
        return tagged("datetime", date_text(*moment.date) + "T" + time_text(*moment.time) + zone);
    }
    case Type::Array: {
        json items = json::array();
        for (const Value& item : value.as_array()->items()) {
            items.push_back(to_tagged(item));
        }
        return items;
    }
    case Type::Table: return to_tagged(*value.as_table());
    }
    return nullptr;
}

bool is_scalar(const json& node) {
    return node.is_object() && node.size() == 2 && node.contains("type") && node.contains("value") &&
           node["type"].is_string() && node["value"].is_string();
}

long long days_from_civil(long long year, unsigned month, unsigned day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

// A date-time text as comparable numbers: seconds (shifted to UTC when an offset is given) and
// nanoseconds. Separators are normalised the way the suite allows them to differ.
std::pair<long long, long> moment_of(std::string text) {
    for (char& c : text) {
        c = c == 't' || c == ' ' ? 'T' : c == 'z' ? 'Z' : c;
    }
    long long seconds = 0;
    std::size_t pos = 0;
    if (text.size() >= 10 && text[4] == '-') {
        seconds = days_from_civil(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2))) * 86400;
        pos = text.size() > 10 ? 11 : 10;
    }
    long nanos = 0;
    if (pos + 8 <= text.size()) {
        seconds += std::stoi(text.substr(pos, 2)) * 3600 + std::stoi(text.substr(pos + 3, 2)) * 60 + std::stoi(text.substr(pos + 6, 2));
        pos += 8;
        if (pos < text.size() && text[pos] == '.') {
            long scale = 100'000'000;
            for (++pos; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
                nanos += (text[pos] - '0') * scale;
                scale /= 10;
            }
        }
        if (pos < text.size() && text[pos] != 'Z') {
            const int sign = text[pos] == '-' ? -1 : 1;
            seconds -= sign * (std::stoi(text.substr(pos + 1, 2)) * 3600 + std::stoi(text.substr(pos + 4, 2)) * 60);
        }
    }
    return {seconds, nanos};
}

double double_of(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Compares the decoded document with the expectation, as the suite's own runner does: tables as
// maps, arrays in order, floats numerically, date-times as points in time.
void compare(const json& want, const json& got, const std::string& where, std::vector<std::string>& problems) {
    if (is_scalar(want)) {
        if (!is_scalar(got) || want["type"] != got["type"]) {
            problems.push_back(where + ": want " + want.dump() + ", got " + got.dump());
            return;
        }
        const std::string type = want["type"];
        const std::string a = want["value"];
        const std::string b = got["value"];
        bool same = a == b;
        if (type == "float") {
            const double x = double_of(a);
            const double y = double_of(b);
            same = (std::isnan(x) && std::isnan(y)) || x == y;
        } else if (type == "bool") {
            same = a == b;
        } else if (type.starts_with("datetime") || type.ends_with("-local")) {
            same = moment_of(a) == moment_of(b);
        }
        if (!same) {
            problems.push_back(where + ": want " + a + ", got " + b);
        }
        return;
    }
    if (want.is_array()) {
        if (!got.is_array() || got.size() != want.size()) {
            problems.push_back(where + ": want " + want.dump() + ", got " + got.dump());
            return;
        }
        for (std::size_t i = 0; i < want.size(); ++i) {
            compare(want[i], got[i], where + "[" + std::to_string(i) + "]", problems);
        }
        return;
    }
    if (!got.is_object() || is_scalar(got) || got.size() != want.size()) {
        problems.push_back(where + ": want " + want.dump() + ", got " + got.dump());
        return;
    }
    for (const auto& [key, item] : want.items()) {
        if (!got.contains(key)) {
            problems.push_back(where + ": missing key " + key);
            continue;
        }
        compare(item, got[key], where + "." + key, problems);
    }
}

TEST(TomlConformance, DecodesEveryValidCaseAndRefusesEveryInvalidOne) {
    REQUIRE_CORPUS(suite, "toml-test");
    const std::string root = suite.string();
    auto manifest = platform::read_file(root + "/files-toml-1.0.0");
    ASSERT_TRUE(manifest.has_value()) << "cannot read " << root << "/files-toml-1.0.0";

    std::size_t valid = 0;
    std::size_t valid_passed = 0;
    std::size_t invalid = 0;
    std::size_t invalid_passed = 0;
    std::istringstream lines(*manifest);
    for (std::string path; std::getline(lines, path);) {
        if (!path.ends_with(".toml")) {
            continue;
        }
        SCOPED_TRACE(path);
        auto text = platform::read_file(root + "/" + path);
        ASSERT_TRUE(text.has_value());
        const ParseResult<Document> document = parse(*text);
        if (path.starts_with("invalid/")) {
            ++invalid;
            invalid_passed += document.has_value() ? 0 : 1;
            EXPECT_FALSE(document.has_value()) << "accepted an invalid document";
            continue;
        }
        ++valid;
        if (!document.has_value()) {
            ADD_FAILURE() << "refused: " << document.error().message << " at byte " << document.error().offset;
            continue;
        }
        auto expected = platform::read_file(root + "/" + path.substr(0, path.size() - 5) + ".json");
        ASSERT_TRUE(expected.has_value());
        std::vector<std::string> problems;
        compare(json::parse(*expected), to_tagged(document->root()), "", problems);
        for (const std::string& problem : problems) {
            ADD_FAILURE() << problem;
        }
        valid_passed += problems.empty() ? 1 : 0;
    }
    std::printf("toml-test 1.0.0: valid %zu/%zu, invalid %zu/%zu\n", valid_passed, valid, invalid_passed, invalid);
    EXPECT_EQ(valid, 210u);
    EXPECT_EQ(invalid, 499u);
}

} // namespace
} // namespace kestrune::formats::toml

#include "records/error.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <memory>

#include "platform/fs.h"

namespace kestrune::records {
namespace {

TEST(ErrorRender, EachKindHasItsPrefix) {
    struct Case {
        const char* name;
        Error error;
        std::string want;
    };
    const Case cases[] = {
        {"message", Error::message("check 'unit' failed"), "check 'unit' failed"},
        {"io", Error(platform::IoError::from_errno(ENOENT)), "I/O error: No such file or directory (os error 2)"},
        {"io without number", Error(platform::IoError::described("stream did not contain valid UTF-8")),
         "I/O error: stream did not contain valid UTF-8"},
        {"io about a file", Error(platform::IoError::from_errno(EEXIST).about("cannot take the install lock ./.t.lock")),
         "I/O error: cannot take the install lock ./.t.lock: File exists (os error 17)"},
        {"json with position", Error(formats::json::JsonError{"trailing characters", formats::json::Position{3, 7}}),
         "invalid JSON: trailing characters at line 3 column 7"},
        {"json wrapping an io failure",
         Error(formats::json::JsonError{platform::IoError::from_errno(ENOSPC).text(), std::nullopt}),
         "invalid JSON: No space left on device (os error 28)"},
        {"http", Error::http("server returned 404: gone"), "HTTP request failed: server returned 404: gone"},
        {"signing key", Error::signing_key("unsupported algorithm"), "invalid signing key: unsupported algorithm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.render(), c.want);
    }
}

TEST(ErrorRender, ReadingInvalidUtf8AsTextIsAnIoError) {
    char name[] = "/tmp/kestrune-error-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::write_file(name, "\xFF").has_value());
    auto text = platform::read_text_file(name);
    ::unlink(name);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(Error(text.error()).render(), "I/O error: stream did not contain valid UTF-8");
}

TomlError located(std::string source, std::size_t start, std::size_t end, std::string message) {
    return TomlError{std::move(message), ByteRange{start, end}, {}, std::make_shared<const std::string>(std::move(source))};
}

TEST(TomlErrorReport, QuotesTheLineAndUnderlinesTheLocation) {
    struct Case {
        const char* name;
        TomlError error;
        std::string want;
    };
    const std::string config = "schema_version = 1\n\n[project]\nname = 5\nversion = \"1\"\n";
    std::string twelve_lines;
    for (int i = 1; i < 12; ++i) {
        twelve_lines += "# line\n";
    }
    twelve_lines += "key = true\n";
    const Case cases[] = {
        {"value on line 4", located(config, 37, 38, "invalid type: integer `5`, expected a string"),
         "TOML parse error at line 4, column 8\n"
         "  |\n"
         "4 | name = 5\n"
         "  |        ^\n"
         "invalid type: integer `5`, expected a string\n"},
        {"empty text at the root", located("", 0, 0, "missing field `project`"),
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | \n"
         "  | ^\n"
         "missing field `project`\n"},
        {"header underlined", located(config, 20, 29, "missing field `version`"),
         "TOML parse error at line 3, column 1\n"
         "  |\n"
         "3 | [project]\n"
         "  | ^^^^^^^^^\n"
         "missing field `version`\n"},
        {"line 12 widens the gutter", located(twelve_lines, 77, 80, "bad"),
         "TOML parse error at line 12, column 1\n"
         "   |\n"
         "12 | key = true\n"
         "   | ^^^\n"
         "bad\n"},
        {"past the end still gets one caret", located("a = 1", 9, 9, "unexpected end"),
         "TOML parse error at line 1, column 10\n"
         "  |\n"
         "1 | a = 1\n"
         "  |          ^\n"
         "unexpected end\n"},
        {"multi-byte characters before the location count once", located("k = \"\xC3\xA9\xC3\xA9\" x", 12, 13, "m"),
         "TOML parse error at line 1, column 11\n"
         "  |\n"
         "1 | k = \"\xC3\xA9\xC3\xA9\" x\n"
         "  |           ^\n"
         "m\n"},
        {"location at a multi-byte character counts bytes", located("k = \xC3\xA9\xC3\xA9", 6, 8, "m"),
         "TOML parse error at line 1, column 7\n"
         "  |\n"
         "1 | k = \xC3\xA9\xC3\xA9\n"
         "  |       ^^\n"
         "m\n"},
        {"no location", TomlError{"plain", std::nullopt, {"project", "name"}, nullptr}, "plain\nin `project.name`\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.report(), c.want);
    }
    // The twelve-line case: the carets are limited by the span of the location.
    EXPECT_EQ(twelve_lines.substr(77, 3), "key");
}

TEST(TomlErrorRender, BeginsWithTheReportAndEndsWithALineFeed) {
    const std::string rendered = Error(located("x", 0, 1, "m")).render();
    EXPECT_EQ(rendered.rfind("invalid kestrune.toml: TOML parse error at line ", 0), 0u);
    EXPECT_EQ(rendered.back(), '\n');
}

} // namespace
} // namespace kestrune::records

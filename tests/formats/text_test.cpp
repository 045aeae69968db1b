#include "formats/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune::formats {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpartOnce) {
    struct Case {
        const char* name;
        std::string input;
        std::string want;
    };
    const Case cases[] = {
        {"valid text", "a\xC3\xA9z", "a\xC3\xA9z"},
        {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
        {"two continuations", "\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"truncated three-byte character", "\xE2\x82z", "\xEF\xBF\xBDz"},
        {"truncated at the end", "a\xF0\x9F\x98", "a\xEF\xBF\xBD"},
        {"overlong lead", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"invalid lead byte", "\xFF", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lossy_utf8(c.input), c.want);
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.want);
    }
}

TEST(TrimUnicodeWhitespace, RemovesWhiteSpaceCharactersAtBothEnds) {
    struct Case {
        const char* name;
        std::string input;
        std::string want;
    };
    const Case cases[] = {
        {"ascii", " \t\n name \r\n", "name"},
        {"no-break space and ideographic space", "\xC2\xA0name\xE3\x80\x80", "name"},
        {"next line and line separator", "\xC2\x85x\xE2\x80\xA8", "x"},
        {"inner space stays", " a b ", "a b"},
        {"only white space", " \xE2\x80\x83 ", ""},
        {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"non-ASCII ends stay", "\xC3\xA9x\xC3\xA9", "\xC3\xA9x\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_unicode_whitespace(c.input), c.want);
    }
}

TEST(EqualsIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool want;
    };
    const Case cases[] = {
        {"x-gzip", "X-GZIP", true},
        {"Content-Encoding", "content-encoding", true},
        {"", "", true},
        {"gzip", "gzip ", false},
        {"\xc3\xa9", "\xc3\x89", false}, // é and É: only ASCII folds
        {"[", "{", false},                 // 0x5b and 0x7b differ by the case bit but are no letters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.want);
    }
}

TEST(Join, PutsTheSeparatorBetweenEachTwoParts) {
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        const char* want;
    };
    const Case cases[] = {
        {"none", {}, ""},
        {"one", {"a"}, "a"},
        {"several", {"a", "b", "c"}, "a, b, c"},
        {"empty parts keep their separators", {"", "b", ""}, ", b, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(join(c.parts, ", "), c.want);
    }
    EXPECT_EQ(join(std::vector<std::string_view>{"x", "y"}, "."), "x.y");
}

TEST(JoinPath, PutsOneSlashBetweenUnlessTheBaseIsEmptyOrEndsWithOne) {
    struct Case {
        const char* base;
        const char* relative;
        const char* want;
    };
    const Case cases[] = {
        {".", "kestrune.toml", "./kestrune.toml"},
        {"src/", "a.rs", "src/a.rs"},
        {"src//", "a.rs", "src//a.rs"},
        {"", "a.rs", "a.rs"},
        {"/srv/app", ".", "/srv/app/."},
        {"./.", "kestrune.toml", "././kestrune.toml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.relative);
        EXPECT_EQ(join_path(c.base, c.relative), c.want);
    }
}

TEST(ResolvePath, KeepsAbsolutePathsAndJoinsRelativeOnes) {
    EXPECT_EQ(resolve_path(".", ".kestrune/signing-key.json"), "./.kestrune/signing-key.json");
    EXPECT_EQ(resolve_path("/srv/app", "/tmp/k.json"), "/tmp/k.json");
    EXPECT_EQ(resolve_path("/srv/app", "keys/release.json"), "/srv/app/keys/release.json");
}

} // namespace
} // namespace kestrune::formats

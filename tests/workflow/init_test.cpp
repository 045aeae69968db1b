#include "workflow/init.h"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include "platform/fs.h"
#include "records/config.h"
#include "records/specification.h"
#include "support/release_fixture.h"
#include "support/temp_dir.h"

namespace kestrune::workflow {
namespace {

using testing::TempDir;

TEST(InitProjectName, LastPlainComponentOfTheTargetElseTheDefault) {
    struct Case {
        const char* name;
        std::string target;
        std::optional<std::string> given;
        std::string want;
    };
    const Case cases[] = {
        {"both defaults", "./.", std::nullopt, "my-project"},
        {"subdirectory", "./demo", std::nullopt, "demo"},
        {"absolute root with default path", "/srv/app/.", std::nullopt, "app"},
        {"trailing slashes and dots", "./a//b/././/", std::nullopt, "b"},
        {"parent", "./..", std::nullopt, "my-project"},
        {"ends in a parent", "/srv/app/..", std::nullopt, "my-project"},
        {"file-system root", "//.", std::nullopt, "my-project"},
        {"three dots are a name", "./...", std::nullopt, "..."},
        {"hidden name", "./.config", std::nullopt, ".config"},
        {"invalid UTF-8 replaced", "./a\xff" "b", std::nullopt, "a\xef\xbf\xbd" "b"},
        {"given name unchecked", "./demo", "", ""},
        {"given name wins", "./demo", "My App", "My App"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(project_name(c.target, c.given), c.want);
    }
}

TEST(InitProjectName, EscapedAsTheBodyOfATomlBasicString) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"plain", "demo", "demo"},
        {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        {"short escapes", "\b\n\f\r", "\\b\\n\\f\\r"},
        {"tab stays", "a\tb", "a\tb"},
        {"other controls in upper-case hex", std::string("\0\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001F\\u007F"},
        {"non-ASCII stays", "caf\xc3\xa9 \xe2\x80\xa8", "caf\xc3\xa9 \xe2\x80\xa8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toml_basic_string_body(c.text), c.want);
    }
}

TEST(InitStarterFiles, TextsByteForByte) {
    const std::string configuration = configuration_template("my-project");
    EXPECT_EQ(configuration, "schema_version = 1\n"
                             "\n"
                             "[project]\n"
                             "name = \"my-project\"\n"
                             "version = \"0.1.0\"\n"
                             "spec_paths = [\"specs/kestrune.toml\"]\n"
                             "source_paths = [\"src\"]\n"
                             "\n"
                             "[[checks]]\n"
                             "name = \"tests\"\n"
                             "command = [\"cargo\", \"test\"]\n");
    EXPECT_EQ(configuration_template("").size(), 173u);
    EXPECT_EQ(configuration_template("a\"").size(), 173u + 3);

    EXPECT_EQ(k_specification_guide.size(), 673u);
    EXPECT_TRUE(k_specification_guide.starts_with("# Specifications\n\nDescribe the complete behavior"));
    EXPECT_TRUE(k_specification_guide.ends_with("they are not expected to hand-write\n"
                                                "all of those implementations.\n"));

    const std::string specification = specification_template("my-project");
    EXPECT_EQ(specification,
              "schema_version = 1\n"
              "application = \"my-project\"\n"
              "release = \"0.1.0\"\n"
              "purpose = \"Parse and validate the application's external input.\"\n"
              "[[function]]\n"
              "name = \"parse_input\"\n"
              "purpose = \"Turn untrusted bytes into one validated application record.\"\n"
              "signature = \"fn(&[u8]) -> Result<Record, ParseError>\"\n"
              "inputs = [\"untrusted input bytes\"]\n"
              "outputs = [\"one validated record\"]\n"
              "errors = [\"InvalidInput\", \"Unsupported\"]\n"
              "requirements = [\n"
              "  \"Reject truncated input.\",\n"
              "  \"Reject fields larger than the documented limit.\",\n"
              "  \"Return the same record for every accepted implementation.\"\n"
              "]\n"
              "\n"
              "[[function.examples]]\n"
              "name = \"small valid record\"\n"
              "given = \"a complete record containing one field whose declared size matches its bytes\"\n"
              "expect = \"Ok with that one validated field\"\n"
              "\n"
              "[[function.examples]]\n"
              "name = \"truncated field\"\n"
              "given = \"a field that declares four bytes but contains only three\"\n"
              "expect = \"Err(InvalidInput)\"\n");
    EXPECT_EQ(specification_template("").size(), 879u);
}

TEST(InitGitignore, AddsTheStateDirectoryLineUnlessALineAlreadyNamesIt) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> want; // nothing: the file is left alone
    };
    const Case cases[] = {
        {"empty", "", ".kestrune/\n"},
        {"no final line feed", "target", "target\n.kestrune/\n"},
        {"final line feed", "target\n", "target\n.kestrune/\n"},
        {"CRLF file without final line feed", "target\r\n*.o", "target\r\n*.o\n.kestrune/\n"},
        {"without the slash", ".kestrune", ".kestrune\n.kestrune/\n"},
        {"anchored", "/.kestrune/", "/.kestrune/\n.kestrune/\n"},
        {"a path below it", ".kestrune/cache\n", ".kestrune/cache\n.kestrune/\n"},
        {"present", "target\n.kestrune/\n", std::nullopt},
        {"present as the last line without line feed", "target\n.kestrune/", std::nullopt},
        {"surrounded by spaces", "  .kestrune/  \n", std::nullopt},
        {"ended by CRLF", "target\r\n.kestrune/\r\n", std::nullopt},
        {"Unicode white space around it", "\xc2\xa0.kestrune/\xe3\x80\x80\t\n", std::nullopt},
        {"invalid UTF-8 kept", "\xff\xfe" "bin", "\xff\xfe" "bin\n.kestrune/\n"},
        {"invalid UTF-8 elsewhere, present", "\xff\n.kestrune/\n", std::nullopt},
        {"invalid UTF-8 on the same line", ".kestrune/\xff\n", ".kestrune/\xff\n.kestrune/\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gitignore_with_state_directory(c.content), c.want);
    }
}

TEST(Init, StarterFilesReadBackWithTheNameUnchanged) {
    struct Case {
        const char* name;
        std::string project_name;
    };
    std::string every_control;
    for (char c = 0; c < 0x20; ++c) {
        every_control += c;
    }
    every_control += '\x7f';
    const Case cases[] = {
        {"from the directory", "my-project"},
        {"quote and backslash", "a \"quoted\" \\ name\\"},
        {"line feed and carriage return", "two\r\nlines\n"},
        {"every control character", every_control},
        {"non-ASCII", "caf\xc3\xa9 \xf0\x9f\x90\xa6 \xe2\x80\xa8"},
        {"looks like TOML", "x\"\nversion = \"9\" # '''"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::ostringstream out;
        auto result = init(dir.path(), Init{"my-project", c.project_name}, out);
        ASSERT_TRUE(result.has_value()) << result.error().render();

        auto config = records::load(dir / "my-project");
        ASSERT_TRUE(config.has_value()) << config.error().render();
        EXPECT_EQ(config->project.name, c.project_name);
        EXPECT_EQ(config->project.version, "0.1.0");
        EXPECT_EQ(config->project.spec_paths, std::vector<std::string>{"specs/kestrune.toml"});
        EXPECT_EQ(config->project.source_paths, std::vector<std::string>{"src"});
        ASSERT_EQ(config->checks.size(), 1u);
        EXPECT_EQ(config->checks[0].name, "tests");
        EXPECT_EQ(config->checks[0].command, (std::vector<std::string>{"cargo", "test"}));
        EXPECT_FALSE(config->release.has_value());

        auto text = platform::read_text_file(dir / "my-project/specs/kestrune.toml");
        ASSERT_TRUE(text.has_value()) << text.error().text();
        auto specification = records::BehavioralSpecification::deserialize(*text);
        ASSERT_TRUE(specification.has_value()) << specification.error().report();
        EXPECT_EQ(specification->application, c.project_name);
        EXPECT_EQ(specification->release, "0.1.0");
        ASSERT_EQ(specification->function.size(), 1u);
        EXPECT_EQ(specification->function[0].name, "parse_input");
        EXPECT_EQ(specification->function[0].requirements.size(), 3u);
        ASSERT_EQ(specification->function[0].examples.size(), 2u);
        EXPECT_EQ(specification->function[0].examples[1].expect, "Err(InvalidInput)");
    }
}

TEST(Init, StarterFilesGetTheUsualBitsLessTheUmask) {
    struct Case {
        mode_t umask;
        mode_t want;
    };
    const Case cases[] = {{022, 0644}, {077, 0600}, {0, 0666}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.umask);
        TempDir dir;
        std::ostringstream out;
        const mode_t previous = ::umask(c.umask);
        auto result = init(dir.path(), Init{".", std::nullopt}, out);
        ::umask(previous);
        ASSERT_TRUE(result.has_value()) << result.error().render();
        for (const char* starter : {"kestrune.toml", "specs/README.md", "specs/kestrune.toml"}) {
            SCOPED_TRACE(starter);
            EXPECT_EQ(testing::mode_of(dir / starter), c.want);
        }
    }
}

TEST(Init, GitignoreThatCannotBeReadStopsBeforeItIsWritten) {
    TempDir dir;
    dir.write(".gitignore/keep", "x");
    std::ostringstream out;
    auto result = init(dir.path(), Init{".", std::nullopt}, out);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().render(), "I/O error: Is a directory (os error 21)");
    EXPECT_EQ(dir.read(".gitignore/keep"), "x");
    EXPECT_EQ(out.str(), "");
}

TEST(Init, AnythingAtTheConfigurationPathCountsAsExisting) {
    TempDir dir;
    dir.write("kestrune.toml/keep", "");
    std::ostringstream out;
    auto result = init(dir.path(), Init{".", "x"}, out);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().render(), dir.path() + "/./kestrune.toml already exists");
    EXPECT_FALSE(dir.exists("specs/kestrune.toml"));
    EXPECT_FALSE(dir.exists(".gitignore"));
}

} // namespace
} // namespace kestrune::workflow

#include "records/config.h"

#include <gtest/gtest.h>

#include "workflow/init.h"

#include "support/temp_dir.h"

namespace kestrune::records {
namespace {

const std::string k_project = "[project]\nname = \"demo\"\nversion = \"1.0\"\n";

// The configuration that a new project starts with.
const std::string k_starter = workflow::configuration_template("my-project");

TEST(ConfigDeserialize, ReadsEveryField) {
    const std::string text = "schema_version = 1\n"
                             "description = \"ignored\"\n"
                             "[project]\n"
                             "name = \"demo\"\n"
                             "version = \"1.0\"\n"
                             "repository = \"https://example.org/demo\"\n"
                             "spec_paths = [\"specs\", '/abs/spec.toml']\n"
                             "source_paths = [\"src\"]\n"
                             "Name = 5\n"
                             "[[checks]]\n"
                             "name = \"unit\"\n"
                             "command = [\"make\", \"test\"]\n"
                             "[[checks]]\n"
                             "name = \"lint\"\n"
                             "command = []\n"
                             "[release]\n"
                             "manifest_command = [\"scripts/manifest\"]\n"
                             "artifact = \"build/demo\"\n"
                             "artifact_name = \"demo\"\n"
                             "[other]\n"
                             "x = 1\n";
    const auto config = Config::deserialize(text);
    ASSERT_TRUE(config.has_value()) << config.error().report();
    EXPECT_EQ(config->schema_version, 1u);
    EXPECT_EQ(config->project.name, "demo");
    EXPECT_EQ(config->project.version, "1.0");
    EXPECT_EQ(config->project.repository, "https://example.org/demo");
    EXPECT_EQ(config->project.spec_paths, (std::vector<std::string>{"specs", "/abs/spec.toml"}));
    EXPECT_EQ(config->project.source_paths, (std::vector<std::string>{"src"}));
    ASSERT_EQ(config->checks.size(), 2u);
    EXPECT_EQ(config->checks[0].name, "unit");
    EXPECT_EQ(config->checks[0].command, (std::vector<std::string>{"make", "test"}));
    EXPECT_EQ(config->checks[1].name, "lint");
    EXPECT_TRUE(config->checks[1].command.empty());
    ASSERT_TRUE(config->release.has_value());
    EXPECT_EQ(config->release->manifest_command, (std::vector<std::string>{"scripts/manifest"}));
    EXPECT_EQ(config->release->artifact, "build/demo");
    EXPECT_EQ(config->release->artifact_name, "demo");
}

TEST(ConfigDeserialize, AbsentKeysTakeTheirDefaults) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t checks;
        bool release;
    };
    const Case cases[] = {
        {"only the project", k_project, 0, false},
        {"empty checks", "checks = []\n" + k_project, 0, false},
        {"project in positional form", "project = [\"demo\", \"1.0\", \"repo\"]\n", 0, false},
        {"check in positional form", "checks = [[\"unit\", [\"make\"]]]\n" + k_project, 1, false},
        {"release in positional form without its name", "release = [[\"m\"], \"a\"]\n" + k_project, 0, true},
        {"starter configuration", k_starter, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = Config::deserialize(c.text);
        ASSERT_TRUE(config.has_value()) << config.error().report();
        EXPECT_EQ(config->schema_version, 1u);
        EXPECT_EQ(config->checks.size(), c.checks);
        EXPECT_EQ(config->release.has_value(), c.release);
        if (config->release) {
            EXPECT_EQ(config->release->artifact_name, std::nullopt);
        }
        if (c.text == k_project) {
            EXPECT_EQ(config->project.repository, std::nullopt);
            EXPECT_TRUE(config->project.spec_paths.empty());
            EXPECT_TRUE(config->project.source_paths.empty());
        }
    }
    const auto escaped = Config::deserialize("[project]\nname = \"a\\\"b\\\\c\\nd\\u0001\"\nversion = \"1\"\n");
    ASSERT_TRUE(escaped.has_value());
    EXPECT_EQ(escaped->project.name, "a\"b\\c\nd\x01");
}

TEST(ConfigDeserialize, ReportsTheFirstProblemWithItsLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string report;
    };
    std::string twelfth_line;
    for (int i = 1; i < 12; ++i) {
        twelfth_line += "# comment\n";
    }
    twelfth_line += "project = 5\n";
    const Case cases[] = {
        {"integer where a text belongs", "schema_version = 1\n\n[project]\nname = 5\nversion = \"1\"\n",
         "TOML parse error at line 4, column 8\n"
         "  |\n"
         "4 | name = 5\n"
         "  |        ^\n"
         "invalid type: integer `5`, expected a string\n"},
        {"empty text", "",
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | \n"
         "  | ^\n"
         "missing field `project`\n"},
        {"no project table, whatever the first line holds", "schema_version = 1\n[other]\nx = 1\n",
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | schema_version = 1\n"
         "  | ^\n"
         "missing field `project`\n"},
        {"project without version underlines its header", "schema_version = 1\n[project]\nname = \"demo\"\n",
         "TOML parse error at line 2, column 1\n"
         "  |\n"
         "2 | [project]\n"
         "  | ^^^^^^^^^\n"
         "missing field `version`\n"},
        {"project without name and version", "[project]\n",
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | [project]\n"
         "  | ^^^^^^^^^\n"
         "missing field `name`\n"},
        {"misspelt key counts as absent", "[project]\nName = \"demo\"\nversion = \"1\"\n",
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | [project]\n"
         "  | ^^^^^^^^^\n"
         "missing field `name`\n"},
        {"release without artifact", k_project + "[release]\nmanifest_command = [\"m\"]\n",
         "TOML parse error at line 4, column 1\n"
         "  |\n"
         "4 | [release]\n"
         "  | ^^^^^^^^^\n"
         "missing field `artifact`\n"},
        {"negative schema version", "schema_version = -1\n" + k_project,
         "TOML parse error at line 1, column 18\n"
         "  |\n"
         "1 | schema_version = -1\n"
         "  |                  ^^\n"
         "invalid value: integer `-1`, expected u32\n"},
        {"single checks table", k_project + "[checks]\nname = \"unit\"\n",
         "TOML parse error at line 4, column 1\n"
         "  |\n"
         "4 | [checks]\n"
         "  | ^^^^^^^^\n"
         "invalid type: map, expected a sequence\n"},
        {"number among spec paths", "[project]\nname = \"d\"\nversion = \"1\"\nspec_paths = [\"a\", 3]\n",
         "TOML parse error at line 4, column 20\n"
         "  |\n"
         "4 | spec_paths = [\"a\", 3]\n"
         "  |                    ^\n"
         "invalid type: integer `3`, expected path string\n"},
        {"number in a command", k_project + "[[checks]]\nname = \"unit\"\ncommand = [\"make\", 3]\n",
         "TOML parse error at line 6, column 20\n"
         "  |\n"
         "6 | command = [\"make\", 3]\n"
         "  |                    ^\n"
         "invalid type: integer `3`, expected a string\n"},
        {"array where a text belongs underlines the array", "[project]\nname = \"d\"\nversion = [\"1\"]\n",
         "TOML parse error at line 3, column 11\n"
         "  |\n"
         "3 | version = [\"1\"]\n"
         "  |           ^^^^^\n"
         "invalid type: sequence, expected a string\n"},
        {"release written before a bad check is reported first",
         k_project + "[release]\nmanifest_command = []\n[[checks]]\nname = 1\n",
         "TOML parse error at line 4, column 1\n"
         "  |\n"
         "4 | [release]\n"
         "  | ^^^^^^^^^\n"
         "missing field `artifact`\n"},
        {"a bad check written before the release is reported first",
         k_project + "[[checks]]\nname = \"a\"\ncommand = []\n[release]\n[[checks]]\ncommand = []\n",
         "TOML parse error at line 8, column 1\n"
         "  |\n"
         "8 | [[checks]]\n"
         "  | ^^^^^^^^^^\n"
         "missing field `name`\n"},
        {"short positional check", "checks = [[\"unit\"]]\n" + k_project,
         "TOML parse error at line 1, column 11\n"
         "  |\n"
         "1 | checks = [[\"unit\"]]\n"
         "  |           ^^^^^^^^\n"
         "invalid length 1, expected struct Check with 2 elements\n"},
        {"short positional project", "project = [\"demo\", \"1.0\"]\n",
         "TOML parse error at line 1, column 11\n"
         "  |\n"
         "1 | project = [\"demo\", \"1.0\"]\n"
         "  |           ^^^^^^^^^^^^^^^\n"
         "invalid length 2, expected struct Project with 5 elements\n"},
        {"line 12 widens the gutter", twelfth_line,
         "TOML parse error at line 12, column 11\n"
         "   |\n"
         "12 | project = 5\n"
         "   |           ^\n"
         "invalid type: integer `5`, expected struct Project\n"},
        {"key written twice", "[project]\nname = \"a\"\nname = \"b\"\n",
         "TOML parse error at line 3, column 1\n"
         "  |\n"
         "3 | name = \"b\"\n"
         "  | ^\n"
         "duplicate key `name` in table `project`\n"},
        {"syntax error at the end of a line", "[project]\nname = \nversion = \"1\"\n",
         "TOML parse error at line 2, column 8\n"
         "  |\n"
         "2 | name = \n"
         "  |        ^\n"
         "expected a value\n"},
        {"syntax error past the end of the text", "[project]\nname = ",
         "TOML parse error at line 2, column 8\n"
         "  |\n"
         "2 | name = \n"
         "  |        ^\n"
         "expected a value\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = Config::deserialize(c.text);
        ASSERT_FALSE(config.has_value());
        EXPECT_EQ(config.error().report(), c.report);
    }
}

TEST(ConfigLoad, ReadsKestruneTomlInTheProjectRoot) {
    const testing::TempDir dir;
    dir.write("kestrune.toml", k_starter);
    for (const std::string& root : {dir.path(), dir.path() + "/"}) {
        SCOPED_TRACE(root);
        const Result<Config> config = load(root);
        ASSERT_TRUE(config.has_value()) << config.error().render();
        EXPECT_EQ(config->project.name, "my-project");
        EXPECT_EQ(config->project.spec_paths, (std::vector<std::string>{"specs/kestrune.toml"}));
        EXPECT_EQ(config->checks[0].command, (std::vector<std::string>{"cargo", "test"}));
    }
}

TEST(ConfigLoad, FailsWithTheErrorOfItsKind) {
    struct Case {
        const char* name;
        std::string content; // empty: no file at all
        bool directory = false;
        Error::Kind kind;
        std::string rendered;
    };
    const Case cases[] = {
        {"no file", "", false, Error::Kind::Io, "I/O error: No such file or directory (os error 2)"},
        {"a directory in its place", "", true, Error::Kind::Io, "I/O error: Is a directory (os error 21)"},
        {"bytes that are not UTF-8", "\xFF" + k_project, false, Error::Kind::Io,
         "I/O error: stream did not contain valid UTF-8"},
        {"schema version 2", "schema_version = 2\n" + k_project, false, Error::Kind::Message,
         "unsupported schema version 2"},
        {"schema version 0", "schema_version = 0\n" + k_project, false, Error::Kind::Message,
         "unsupported schema version 0"},
        {"integer where a text belongs", "schema_version = 1\n\n[project]\nname = 5\nversion = \"1\"\n", false,
         Error::Kind::Toml,
         "invalid kestrune.toml: TOML parse error at line 4, column 8\n"
         "  |\n"
         "4 | name = 5\n"
         "  |        ^\n"
         "invalid type: integer `5`, expected a string\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir dir;
        if (c.directory) {
            dir.write("kestrune.toml/inside", "");
        } else if (!c.content.empty()) {
            dir.write("kestrune.toml", c.content);
        }
        const Result<Config> config = load(dir.path());
        ASSERT_FALSE(config.has_value());
        EXPECT_EQ(config.error().kind(), c.kind);
        EXPECT_EQ(config.error().render(), c.rendered);
    }
}

} // namespace
} // namespace kestrune::records

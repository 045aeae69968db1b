#include "workflow/specification_loading.h"

#include <functional>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrune::workflow {
namespace {

using records::BehavioralSpecification;
using records::FunctionSpecification;
using testing::TempDir;

// A specification that passes every check; `application` tells the files apart.
std::string spec_text(const std::string& application) {
    return "schema_version = 1\n"
           "application = \"" + application + "\"\n"
           "release = \"0.1.0\"\n"
           "purpose = \"p\"\n"
           "[[function]]\n"
           "name = \"f\"\n"
           "purpose = \"p\"\n"
           "signature = \"s\"\n"
           "inputs = [\"i\"]\n"
           "outputs = [\"o\"]\n"
           "errors = []\n"
           "requirements = [\"r\"]\n"
           "[[function.examples]]\n"
           "name = \"e\"\n"
           "given = \"g\"\n"
           "expect = \"x\"\n";
}

records::Config config_with(std::vector<std::string> spec_paths) {
    records::Config config;
    config.project.spec_paths = std::move(spec_paths);
    return config;
}

std::vector<std::string> loaded_paths(const std::vector<LoadedSpecification>& loaded) {
    std::vector<std::string> paths;
    for (const LoadedSpecification& spec : loaded) {
        paths.push_back(spec.path);
    }
    return paths;
}

TEST(LoadSpecifications, ListsInPathOrderOnceAndKeepsOnlyTomlFiles) {
    TempDir dir;
    dir.write("specs/b.toml", spec_text("b"));
    dir.write("specs/a.toml", spec_text("a"));
    dir.write("specs/a/x.toml", spec_text("x"));
    // Never read: none of these has the extension "toml".
    dir.write("specs/c.TOML", "not toml [");
    dir.write("specs/.toml", "not toml [");
    dir.write("specs/d.txt", "not toml [");
    dir.write("specs/e.toml.bak", "not toml [");

    const auto loaded = load_specifications(dir.path(), config_with({"specs", "specs/a.toml", "specs/./b.toml"}));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().render();
    // Component order: "specs/a/x.toml" before "specs/a.toml"; the file named twice comes once.
    EXPECT_EQ(loaded_paths(*loaded), (std::vector<std::string>{"specs/a/x.toml", "specs/a.toml", "specs/b.toml"}));
    EXPECT_EQ((*loaded)[1].text, spec_text("a"));
    EXPECT_EQ((*loaded)[1].specification.application, "a");
}

TEST(LoadSpecifications, TextIsKeptExactlyAsRead) {
    TempDir dir;
    const std::string text = "\xEF\xBB\xBF" + spec_text("a") + "\r\n  \n";
    dir.write("a.toml", text);
    const auto loaded = load_specifications(dir.path(), config_with({"a.toml"}));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().render();
    EXPECT_EQ((*loaded)[0].text, text);
}

TEST(LoadSpecifications, Failures) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> spec_paths;
        std::string want;
    };
    const Case cases[] = {
        {"no entries", {}, {}, "spec_paths contains no TOML behavioral specification"},
        {"no TOML file", {{"notes.txt", "n"}}, {"notes.txt"}, "spec_paths contains no TOML behavioral specification"},
        {"every entry is listed before any file is read",
         {{"specs/a.toml", "broken ["}},
         {"specs", "missing"},
         "spec input missing does not exist"},
        {"not UTF-8", {{"specs/a.toml", "purpose = \"\xFF\"\n"}}, {"specs"},
         "I/O error: stream did not contain valid UTF-8"},
        {"not a specification",
         {{"specs/a.toml", "schema_version = 1\napplication = \"a\"\nrelease = 5\npurpose = \"p\"\n"}},
         {"specs"},
         "specs/a.toml is not a valid Kestrune behavioral specification: "
         "TOML parse error at line 3, column 11\n"
         "  |\n"
         "3 | release = 5\n"
         "  |           ^\n"
         "invalid type: integer `5`, expected a string\n"},
        {"the project root lists the configuration file too",
         {{"kestrune.toml", "[project]\nname = \"n\"\n"}, {"specs/a.toml", spec_text("a")}},
         {"."},
         "./kestrune.toml is not a valid Kestrune behavioral specification: "
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | [project]\n"
         "  | ^\n"
         "missing field `schema_version`\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& [path, content] : c.files) {
            dir.write(path, content);
        }
        const auto loaded = load_specifications(dir.path(), config_with(c.spec_paths));
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().render(), c.want);
    }
}

TEST(ValidateSpecification, FirstFailingCheckGivesItsMessage) {
    TempDir dir;
    dir.write("a.toml", spec_text("a"));
    const auto loaded = load_specifications(dir.path(), config_with({"a.toml"}));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().render();
    const BehavioralSpecification valid = (*loaded)[0].specification;
    ASSERT_TRUE(validate_specification(valid).has_value());

    using Change = std::function<void(BehavioralSpecification&, FunctionSpecification&)>;
    struct Case {
        const char* name;
        Change change;
        std::string want; // empty: passes
    };
    const Case cases[] = {
        {"schema version", [](auto& s, auto&) { s.schema_version = 2; },
         "unsupported behavioral specification schema version 2"},
        {"schema version before application", [](auto& s, auto&) { s.schema_version = 0; s.application = ""; },
         "unsupported behavioral specification schema version 0"},
        {"blank application", [](auto& s, auto&) { s.application = "   "; },
         "the specification requires a non-empty application"},
        {"Unicode white space only", [](auto& s, auto&) { s.release = "\xE2\x80\x83\t\xC2\x85"; },
         "the specification requires a non-empty release"},
        {"blank purpose", [](auto& s, auto&) { s.purpose = "\n"; }, "the specification requires a non-empty purpose"},
        {"no function", [](auto& s, auto&) { s.function.clear(); },
         "the specification must declare at least one [[function]]"},
        {"blank name, shown untrimmed", [](auto&, auto& f) { f.name = " "; }, "function ' ' requires a non-empty name"},
        {"blank function purpose", [](auto&, auto& f) { f.purpose = ""; }, "function 'f' requires a non-empty purpose"},
        {"blank signature", [](auto&, auto& f) { f.signature = ""; }, "function 'f' requires a non-empty signature"},
        {"no inputs", [](auto&, auto& f) { f.inputs.clear(); }, "function 'f' requires one or more non-empty inputs"},
        {"a blank output", [](auto&, auto& f) { f.outputs = {"ok", " "}; },
         "function 'f' requires one or more non-empty outputs"},
        {"no requirements", [](auto&, auto& f) { f.requirements.clear(); },
         "function 'f' requires one or more non-empty requirements"},
        {"a blank error name", [](auto&, auto& f) { f.errors = {"Invalid", ""}; },
         "function 'f' contains an empty error name"},
        {"no examples", [](auto&, auto& f) { f.examples.clear(); },
         "function 'f' needs at least one [[function.examples]] with given and expect values"},
        {"blank example name", [](auto&, auto& f) { f.examples[0].name = " "; },
         "function 'f' has an incomplete behavioral example"},
        {"blank given", [](auto&, auto& f) { f.examples[0].given = ""; },
         "function 'f' has an incomplete behavioral example"},
        {"blank expect", [](auto&, auto& f) { f.examples[0].expect = ""; },
         "function 'f' has an incomplete behavioral example"},
        {"checks run in order", [](auto&, auto& f) { f.examples.clear(); f.inputs.clear(); },
         "function 'f' requires one or more non-empty inputs"},
        {"the second function is checked too",
         [](auto& s, auto& f) {
             FunctionSpecification second = f;
             second.name = "g";
             second.signature = "";
             s.function.push_back(second);
         },
         "function 'g' requires a non-empty signature"},
        {"errors may be empty", [](auto&, auto& f) { f.errors.clear(); }, ""},
        {"text around a value is fine", [](auto& s, auto& f) { s.application = " a "; f.inputs = {"\ti"}; }, ""},
        {"repeated names pass",
         [](auto& s, auto& f) {
             f.examples.push_back(f.examples[0]);
             const FunctionSpecification copy = f;
             s.function.push_back(copy);
         },
         ""},
        {"external references are not checked", [](auto& s, auto&) { s.external_references = {"", " "}; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BehavioralSpecification spec = valid;
        FunctionSpecification& function = spec.function[0];
        c.change(spec, function);
        const auto result = validate_specification(spec);
        if (c.want.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error().render();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().render(), c.want);
        }
    }
}

} // namespace
} // namespace kestrune::workflow

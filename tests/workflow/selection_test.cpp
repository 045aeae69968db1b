#include "workflow/selection.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>

#include "platform/sha256.h"
#include "support/temp_dir.h"

namespace kestrune::workflow {
namespace {

using testing::TempDir;
using Names = std::vector<std::string>;

LoadedSpecification loaded(std::string path, std::string text, const Names& function_names) {
    LoadedSpecification spec;
    spec.path = std::move(path);
    spec.text = std::move(text);
    for (const std::string& name : function_names) {
        records::FunctionSpecification function;
        function.name = name;
        spec.specification.function.push_back(function);
    }
    return spec;
}

TEST(SelectFunctions, LoadOrderThenFileOrder) {
    const std::vector<LoadedSpecification> specs = {
        loaded("specs/a.toml", "", {"parse", "a", "b"}),
        loaded("specs/b.toml", "", {"b", "parse", "parse"}),
    };
    struct Case {
        const char* name;
        Names requested;
        std::vector<std::pair<std::size_t, std::size_t>> want; // (file, function) indices
    };
    const Case cases[] = {
        {"everything, duplicates included", {}, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}},
        {"command-line order plays no part", {"b", "a"}, {{0, 1}, {0, 2}, {1, 0}}},
        {"a repeated request selects once", {"parse", "parse"}, {{0, 0}, {1, 1}, {1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto selection = select_functions(specs, c.requested);
        ASSERT_TRUE(selection.has_value()) << selection.error().render();
        ASSERT_EQ(selection->size(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            const auto [file, function] = c.want[i];
            EXPECT_EQ((*selection)[i].specification, &specs[file].specification);
            EXPECT_EQ((*selection)[i].function, &specs[file].specification.function[function]);
        }
    }
}

TEST(SelectFunctions, Failures) {
    const std::vector<LoadedSpecification> specs = {loaded("a.toml", "", {"parse"})};
    struct Case {
        Names requested;
        std::string want;
    };
    const Case cases[] = {
        {{"missing"}, "no functions found for the requested functions: missing"},
        {{"a", "b", "a"}, "no functions found for the requested functions: a, b, a"},
        {{" parse"}, "no functions found for the requested functions:  parse"},
        {{"Parse"}, "no functions found for the requested functions: Parse"},
        {{"parse", "missing", "other"}, "function 'missing' is not declared in the specification"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        const auto selection = select_functions(specs, c.requested);
        ASSERT_FALSE(selection.has_value());
        EXPECT_EQ(selection.error().render(), c.want);
    }
}

TEST(SpecificationHashes, OneDigestPerPathOfItsText) {
    const std::vector<LoadedSpecification> specs = {loaded("specs/a.toml", "one", {}), loaded("b.toml", "two", {})};
    const SpecificationHashes hashes = specification_hashes(specs);
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes.at("specs/a.toml"), platform::sha256_hex("one"));
    // Keys compare by components.
    EXPECT_EQ(hashes.at("specs//a.toml"), platform::sha256_hex("one"));
    EXPECT_EQ(hashes.at("b.toml"), "3fc4ccfe745870e2c0d99f71f30ff0656c8dedd41cc1d7d3d376b0dbe685e2f3");
}

TEST(EnsureSpecificationsUnchanged, CatchesEveryChangeToALoadedFileOnly) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> agent;
        std::string want; // empty: passes
    };
    const Case cases[] = {
        {"untouched", [](const TempDir&) {}, ""},
        {"rewritten with the same bytes", [](const TempDir& dir) { dir.write("specs/a.toml", "first"); }, ""},
        {"a new specification beside them", [](const TempDir& dir) { dir.write("specs/extra.toml", "new"); }, ""},
        {"edited", [](const TempDir& dir) { dir.write("specs/b.toml", "second\n"); },
         "the coding agent changed specification specs/b.toml; restore or review it before continuing"},
        {"rewritten as bytes that are not UTF-8", [](const TempDir& dir) { dir.write("specs/a.toml", "\xFF\xFE"); },
         "the coding agent changed specification specs/a.toml; restore or review it before continuing"},
        {"deleted", [](const TempDir& dir) { std::remove((dir / "specs/a.toml").c_str()); },
         "I/O error: No such file or directory (os error 2)"},
        {"the first changed file in load order is named",
         [](const TempDir& dir) {
             dir.write("specs/b.toml", "changed");
             dir.write("specs/a.toml", "changed");
         },
         "the coding agent changed specification specs/a.toml; restore or review it before continuing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("specs/a.toml", "first");
        dir.write("specs/b.toml", "second");
        const std::vector<LoadedSpecification> specs = {loaded("specs/a.toml", "first", {}),
                                                        loaded("specs/b.toml", "second", {})};
        const SpecificationHashes hashes = specification_hashes(specs);
        c.agent(dir);
        const auto result = ensure_specifications_unchanged(dir.path(), specs, hashes);
        if (c.want.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error().render();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().render(), c.want);
        }
    }
}

TEST(EnsureSpecificationsUnchanged, ShowsAPathThatIsNotUtf8Readably) {
    TempDir dir;
    dir.write("sp\xFF.toml", "text");
    const std::vector<LoadedSpecification> specs = {loaded("sp\xFF.toml", "text", {})};
    const SpecificationHashes hashes = specification_hashes(specs);
    dir.write("sp\xFF.toml", "changed");
    const auto result = ensure_specifications_unchanged(dir.path(), specs, hashes);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().render(),
              "the coding agent changed specification sp\xEF\xBF\xBD.toml; restore or review it before continuing");
}

} // namespace
} // namespace kestrune::workflow

#include "workflow/input_map.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/sha256.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace kestrune::workflow {
namespace {

using testing::TempDir;
using Paths = std::vector<std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

const std::string k_replacement = "\xEF\xBF\xBD";

// A project tree with every kind of entry the walk must judge.
class InputMapTree : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir.write("kestrune.toml", "config");
        m_dir.write("specs/app.toml", "spec");
        m_dir.write("src/a.rs", "a");
        m_dir.write("src/sub/b.rs", "b");
        m_dir.write("src/targets/t.rs", "walked: only the exact name is excluded");
        m_dir.write("src/Target/t.rs", "walked: names are case-sensitive");
        m_dir.write("src/target/skipped.rs", "excluded directory");
        m_dir.write("src/sub/.git/HEAD", "excluded at depth");
        m_dir.write("src/node_modules/m.js", "excluded directory");
        m_dir.write("src/dist", "excluded regular file");
        m_dir.write("target/out.rs", "excluded name given as an entry");
        symlink_at("a.rs", "src/link-to-file");
        symlink_at("sub", "src/link-to-dir");
        symlink_at("specs", "linked-specs");
        symlink_at("nowhere", "dangling");
        ASSERT_EQ(::mkfifo((m_dir / "src/fifo").c_str(), 0644), 0);
        ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0644), 0);
    }

    void symlink_at(const std::string& target, const std::string& link) {
        ASSERT_EQ(::symlink(target.c_str(), (m_dir / link).c_str()), 0) << link;
    }

    // The map that `input_hashes` should give: each key with the digest of the named file.
    InputMap expected(const std::vector<std::pair<std::string, std::string>>& key_and_file) const {
        InputMap map;
        for (const auto& [key, file] : key_and_file) {
            map[key] = platform::sha256_hex(m_dir.read(file));
        }
        return map;
    }

    TempDir m_dir;
};

TEST_F(InputMapTree, KeysFollowTheEntriesAsWritten) {
    const std::string root = m_dir.path();
    struct Case {
        const char* name;
        Paths spec_paths;
        Paths source_paths;
        std::vector<std::pair<std::string, std::string>> want; // key, file it hashes
    };
    const std::vector<std::pair<std::string, std::string>> src_files = {
        {"src/a.rs", "src/a.rs"},
        {"src/sub/b.rs", "src/sub/b.rs"},
        {"src/targets/t.rs", "src/targets/t.rs"},
        {"src/Target/t.rs", "src/Target/t.rs"},
    };
    auto with = [](std::vector<std::pair<std::string, std::string>> list,
                   std::vector<std::pair<std::string, std::string>> more) {
        list.insert(list.end(), more.begin(), more.end());
        return list;
    };
    const Case cases[] = {
        {"no entries", {}, {}, {{"kestrune.toml", "kestrune.toml"}}},
        {"directories; excluded names, links and the pipe below them left out",
         {"specs"},
         {"src"},
         with(src_files, {{"kestrune.toml", "kestrune.toml"}, {"specs/app.toml", "specs/app.toml"}})},
        {"src and ./src give both keys",
         {},
         {"src", "./src/sub"},
         with(src_files, {{"kestrune.toml", "kestrune.toml"}, {"./src/sub/b.rs", "src/sub/b.rs"}})},
        {"src and src/ give one key",
         {},
         {"src/sub", "src/sub/"},
         {{"kestrune.toml", "kestrune.toml"}, {"src/sub/b.rs", "src/sub/b.rs"}}},
        {"of equal paths the first collected stays",
         {"src/sub//"},
         {"src/sub"},
         {{"kestrune.toml", "kestrune.toml"}, {"src/sub//b.rs", "src/sub/b.rs"}}},
        {"a file reached twice has one key",
         {"specs/app.toml", "specs"},
         {"specs/./app.toml"},
         {{"kestrune.toml", "kestrune.toml"}, {"specs/app.toml", "specs/app.toml"}}},
        {"the empty entry is the root, its kestrune.toml merges",
         {},
         {""},
         with(src_files, {{"kestrune.toml", "kestrune.toml"}, {"specs/app.toml", "specs/app.toml"}})},
        {"the entry . gives keys beginning ./",
         {"."},
         {},
         {{"kestrune.toml", "kestrune.toml"},
          {"./kestrune.toml", "kestrune.toml"},
          {"./specs/app.toml", "specs/app.toml"},
          {"./src/a.rs", "src/a.rs"},
          {"./src/sub/b.rs", "src/sub/b.rs"},
          {"./src/targets/t.rs", "src/targets/t.rs"},
          {"./src/Target/t.rs", "src/Target/t.rs"}}},
        {"an excluded name given as an entry is walked",
         {},
         {"target", "src/dist"},
         {{"kestrune.toml", "kestrune.toml"}, {"target/out.rs", "target/out.rs"}, {"src/dist", "src/dist"}}},
        {"links given as entries are followed",
         {"linked-specs"},
         {"src/link-to-file"},
         {{"kestrune.toml", "kestrune.toml"},
          {"linked-specs/app.toml", "specs/app.toml"},
          {"src/link-to-file", "src/a.rs"}}},
        {"an absolute entry gives absolute keys",
         {},
         {root + "/src/sub"},
         {{"kestrune.toml", "kestrune.toml"}, {root + "/src/sub/b.rs", "src/sub/b.rs"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = input_hashes(root, c.spec_paths, c.source_paths);
        ASSERT_TRUE(map.has_value()) << map.error().render();
        EXPECT_EQ(*map, expected(c.want));
    }
}

TEST_F(InputMapTree, EntryThatIsNeitherFileNorDirectoryFails) {
    struct Case {
        const char* name;
        Paths spec_paths;
        Paths source_paths;
        const char* want;
    };
    const Case cases[] = {
        {"missing spec entry", {"specs", "nope"}, {}, "spec input nope does not exist"},
        {"missing source entry", {}, {"src", "missing/file.rs"}, "spec input missing/file.rs does not exist"},
        {"dangling link", {}, {"dangling"}, "spec input dangling does not exist"},
        {"named pipe", {}, {"fifo"}, "spec input fifo does not exist"},
        {"invalid UTF-8 in the entry", {}, {"gone\xFF"}, "spec input gone\xEF\xBF\xBD does not exist"},
        {"first failing entry wins", {"specs", "first"}, {"second"}, "spec input first does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = input_hashes(m_dir.path(), c.spec_paths, c.source_paths);
        ASSERT_FALSE(map.has_value());
        EXPECT_EQ(map.error().render(), c.want);
    }
}

TEST(InputMap, KeysComeOutInByteOrderWithLossyNames) {
    TempDir dir;
    dir.write("kestrune.toml", "config");
    dir.write("d/B.txt", "upper");
    dir.write("d/a.txt", "lower");
    dir.write("d/a-b.txt", "dash");
    dir.write("d/a/b.txt", "nested");
    dir.write("d/caf\xFF.txt", "invalid name");

    const auto map = input_hashes(dir.path(), {}, {"d"});
    ASSERT_TRUE(map.has_value()) << map.error().render();
    const Entries want = {
        {"d/B.txt", platform::sha256_hex("upper")},
        {"d/a-b.txt", platform::sha256_hex("dash")},
        {"d/a.txt", platform::sha256_hex("lower")},
        {"d/a/b.txt", platform::sha256_hex("nested")},
        {"d/caf" + k_replacement + ".txt", platform::sha256_hex("invalid name")},
        {"kestrune.toml", platform::sha256_hex("config")},
    };
    EXPECT_EQ(Entries(map->begin(), map->end()), want);
}

TEST(InputMap, LaterPathInPathOrderSuppliesTheDigestOfASharedKey) {
    TempDir dir;
    dir.write("kestrune.toml", "config");
    // "d/a/b" sorts before "d/a\b" (the name "a" is a leading part of "a\b").
    dir.write("d/a/b", "slash");
    dir.write("d/a\\b", "backslash");
    // Both names become "x" U+FFFD; byte 0xFE sorts before 0xFF.
    dir.write("d/x\xFF", "ff");
    dir.write("d/x\xFE", "fe");

    const auto map = input_hashes(dir.path(), {}, {"d"});
    ASSERT_TRUE(map.has_value()) << map.error().render();
    const InputMap want = {
        {"d/a/b", platform::sha256_hex("backslash")},
        {"d/x" + k_replacement, platform::sha256_hex("ff")},
        {"kestrune.toml", platform::sha256_hex("config")},
    };
    EXPECT_EQ(*map, want);
}

TEST(InputMap, FollowsContentNotTimestamps) {
    TempDir dir;
    dir.write("kestrune.toml", "config");
    dir.write("src/a.rs", "fn a() {}");
    dir.write("src/b.rs", "fn b() {}");

    const auto first = input_hashes(dir.path(), {}, {"src"});
    ASSERT_TRUE(first.has_value());
    dir.write("src/a.rs", "fn a() {}");
    const auto rewritten = input_hashes(dir.path(), {}, {"src"});
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(*rewritten, *first);

    dir.write("src/b.rs", "fn b() {!");
    const auto changed = input_hashes(dir.path(), {}, {"src"});
    ASSERT_TRUE(changed.has_value());
    InputMap want = *first;
    want["src/b.rs"] = platform::sha256_hex("fn b() {!");
    EXPECT_EQ(*changed, want);
}

TEST(InputMap, InputThatCannotBeReadIsAnIoError) {
    TempDir dir;
    ASSERT_TRUE(platform::create_directories(dir / "kestrune.toml").has_value());
    const auto map = input_hashes(dir.path(), {}, {});
    ASSERT_FALSE(map.has_value());
    EXPECT_EQ(map.error().render(), "I/O error: Is a directory (os error 21)");
}

TEST(InputMap, PermissionFailuresAreIoErrorsOrMissingEntries) {
    // Permission bits do not stop root, so under root the walks run as an ordinary user.
    if (const auto reason = testing::permission_tests_impossible()) {
        GTEST_SKIP() << *reason;
    }
    TempDir dir;
    dir.write("kestrune.toml", "config");
    dir.write("src/secret.rs", "hidden");
    dir.write("locked/inner/a.rs", "a");
    dir.write("closed/a.rs", "a");
    ASSERT_NO_FATAL_FAILURE(testing::hand_to_unprivileged_user(dir.path()));
    ASSERT_EQ(::chmod((dir / "src/secret.rs").c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0300), 0);
    struct Case {
        const char* name;
        Paths source_paths;
        const char* want;
    };
    const Case cases[] = {
        {"unreadable file", {"src"}, "I/O error: Permission denied (os error 13)"},
        {"entry below a directory without search permission",
         {"locked/inner"},
         "spec input locked/inner does not exist"},
        {"directory that cannot be listed", {"closed"}, "I/O error: Permission denied (os error 13)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = testing::run_unprivileged([&] {
            const auto map = input_hashes(dir.path(), {}, c.source_paths);
            return map ? std::string("no error") : map.error().render();
        });
        EXPECT_EQ(got, c.want);
    }
}

} // namespace
} // namespace kestrune::workflow

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/base64.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "records/key_file.h"
#include "release/signature.h"
#include "support/release_fixture.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

unsigned mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

RunOptions in_directory(const TempDir& dir, std::optional<unsigned> umask = std::nullopt) {
    RunOptions options;
    options.cwd = dir.path();
    options.umask = umask;
    return options;
}

// The key file reads back, its seed derives its public key, and it signs what verifies.
void expect_usable_key(const std::string& text) {
    auto key = records::KeyFile::deserialize(text);
    ASSERT_TRUE(key.has_value()) << key.error().render();
    EXPECT_EQ(key->algorithm, "Ed25519");
    auto seed_bytes = formats::base64_decode(key->secret_key);
    ASSERT_TRUE(seed_bytes.has_value()) << seed_bytes.error();
    ASSERT_EQ(seed_bytes->size(), 32u);
    platform::Ed25519Seed seed{};
    std::copy(seed_bytes->begin(), seed_bytes->end(), seed.begin());
    EXPECT_EQ(formats::base64_encode(platform::ed25519_public_key(seed)), key->public_key);

    const std::string message = release::signed_message("app", "1.0.0", "abc", std::string(64, 'a'),
                                                        std::string(64, 'b'));
    auto verified = release::verify_signature(key->public_key, release::sign_release(seed, message), message);
    EXPECT_TRUE(verified.has_value()) << verified.error().render();
}

TEST(KeygenCommand, WritesAnOwnerOnlyKeyWhateverTheUmask) {
    for (const unsigned umask : {077u, 022u, 0u}) {
        SCOPED_TRACE(umask);
        TempDir dir;
        const RunResult result = run_kestrune({"keygen"}, in_directory(dir, umask));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "Wrote signing key to ./.kestrune/signing-key.json. Keep this file private.\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(mode_of(dir / ".kestrune/signing-key.json"), 0600u);
        const std::string text = dir.read(".kestrune/signing-key.json");
        EXPECT_EQ(text.size(), 156u);
        expect_usable_key(text);
        EXPECT_FALSE(dir.exists("kestrune.toml"));
    }
}

TEST(KeygenCommand, ReplacesOnlyWithForce) {
    TempDir dir;
    ASSERT_EQ(run_kestrune({"keygen"}, in_directory(dir)).status, 0);
    const std::string first = dir.read(".kestrune/signing-key.json");
    // Looser bits on the old file must not survive the replacement.
    ASSERT_EQ(::chmod((dir / ".kestrune/signing-key.json").c_str(), 0644), 0);

    const RunResult refused = run_kestrune({"keygen"}, in_directory(dir));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "kestrune: ./.kestrune/signing-key.json already exists (use --force to replace it)\n");
    EXPECT_EQ(dir.read(".kestrune/signing-key.json"), first);
    EXPECT_EQ(mode_of(dir / ".kestrune/signing-key.json"), 0644u);

    const RunResult forced = run_kestrune({"keygen", "--force"}, in_directory(dir, 0));
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(forced.out, "Wrote signing key to ./.kestrune/signing-key.json. Keep this file private.\n");
    const std::string second = dir.read(".kestrune/signing-key.json");
    EXPECT_EQ(mode_of(dir / ".kestrune/signing-key.json"), 0600u);
    auto old_key = records::KeyFile::deserialize(first);
    auto new_key = records::KeyFile::deserialize(second);
    ASSERT_TRUE(old_key.has_value() && new_key.has_value());
    EXPECT_NE(old_key->public_key, new_key->public_key);
    expect_usable_key(second);
}

// A key path that is a symbolic link, as a repository may carry one, gets a key file of its own:
// the secret never goes where the link points.
TEST(KeygenCommand, ALinkAtTheKeyPathIsReplacedNeverFollowed) {
    struct Case {
        const char* name;
        std::string link_target; // relative to .kestrune
        std::vector<std::string> args;
        int want_status;
        std::string want_err;
    };
    const Case cases[] = {
        {"dangling link", "../outside/absent.json", {"keygen"}, 0, ""},
        {"link to a file, forced", "../outside/victim", {"keygen", "--force"}, 0, ""},
        {"link to a file, not forced", "../outside/victim", {"keygen"}, 1,
         "kestrune: ./.kestrune/signing-key.json already exists (use --force to replace it)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("outside/victim", "not a key");
        ASSERT_EQ(::chmod((dir / "outside/victim").c_str(), 0644), 0);
        ASSERT_TRUE(platform::create_directories(dir / ".kestrune").has_value());
        const std::string key_path = dir / ".kestrune/signing-key.json";
        ASSERT_EQ(::symlink(c.link_target.c_str(), key_path.c_str()), 0);
        const auto outside_before = snapshot(dir / "outside");

        const RunResult result = run_kestrune(c.args, in_directory(dir));
        EXPECT_EQ(result.status, c.want_status);
        EXPECT_EQ(result.err, c.want_err);
        EXPECT_EQ(snapshot(dir / "outside"), outside_before);
        struct stat info {};
        ASSERT_EQ(::lstat(key_path.c_str(), &info), 0);
        if (c.want_status == 0) {
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_mode & 07777, 0600u);
            expect_usable_key(dir.read(".kestrune/signing-key.json"));
        } else {
            EXPECT_TRUE(S_ISLNK(info.st_mode));
        }
    }
}

// The new key is a new file: whoever still has the old one open keeps reading the old key.
TEST(KeygenCommand, AnOpenDescriptorOnTheOldKeyNeverSeesTheNewOne) {
    TempDir dir;
    ASSERT_EQ(run_kestrune({"keygen"}, in_directory(dir)).status, 0);
    const std::string old_key = dir.read(".kestrune/signing-key.json");
    const int reader = ::open((dir / ".kestrune/signing-key.json").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    const RunResult forced = run_kestrune({"keygen", "--force"}, in_directory(dir));
    EXPECT_EQ(forced.status, 0) << forced.err;
    std::string seen(old_key.size() + 1, '\0');
    const ssize_t got = ::pread(reader, seen.data(), seen.size(), 0);
    ::close(reader);
    ASSERT_GE(got, 0);
    seen.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(seen, old_key);
    EXPECT_NE(dir.read(".kestrune/signing-key.json"), old_key);
}

// A write that fails part way, here at the file-size limit, is an I/O error and costs nothing:
// no new secret is left in a temporary file, and an old key stays as it was.
TEST(KeygenCommand, TheFileSizeLimitIsAnIoErrorThatLeavesNothingBehind) {
    struct Case {
        const char* name;
        bool old_key;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"first key", false, {"keygen"}},
        {"replacing a key", true, {"keygen", "--force"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(platform::create_directories(dir / ".kestrune").has_value());
        if (c.old_key) {
            ASSERT_EQ(run_kestrune({"keygen"}, in_directory(dir)).status, 0);
        }
        const auto before = snapshot(dir / ".kestrune");

        std::vector<std::string> argv{"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\" \"$@\"", kestrune_binary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = run_program(argv, in_directory(dir));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "kestrune: I/O error: File too large (os error 27)\n");
        EXPECT_EQ(snapshot(dir / ".kestrune"), before);
    }
}

TEST(KeygenCommand, OutputNamingADirectory) {
    TempDir dir;
    dir.write("keys/placeholder", "");
    const RunResult refused = run_kestrune({"keygen", "--output", "keys"}, in_directory(dir));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kestrune: ./keys already exists (use --force to replace it)\n");

    const RunResult forced = run_kestrune({"keygen", "--output", "keys", "--force"}, in_directory(dir));
    EXPECT_EQ(forced.status, 1);
    EXPECT_EQ(forced.out, "");
    EXPECT_EQ(forced.err, "kestrune: I/O error: Is a directory (os error 21)\n");
}

// A path ending in "/", or in a last component "." or "..", can only name a directory: the key
// is refused as the open of a directory is, and no directory or temporary file is made for it.
TEST(KeygenCommand, OutputThatCanOnlyNameADirectoryNamesNoFile) {
    const std::string is_a_directory = "kestrune: I/O error: Is a directory (os error 21)\n";
    enum class Standing { Nothing, Directory, File }; // what stands at "keys" beforehand
    struct Case {
        const char* name;
        Standing standing;
        std::string output;
        bool absolute; // the output as an absolute path into the test directory
        bool force;
        std::string want_err;
    };
    const Case cases[] = {
        {"nothing there", Standing::Nothing, "keys/", false, false, is_a_directory},
        {"nothing there, forced", Standing::Nothing, "keys/", false, true, is_a_directory},
        {"missing parents", Standing::Nothing, "deep/er/keys/", false, true, is_a_directory},
        {"absolute", Standing::Nothing, "keys/", true, false, is_a_directory},
        {"directory there", Standing::Directory, "keys/", false, false,
         "kestrune: ./keys/ already exists (use --force to replace it)\n"},
        {"directory there, forced", Standing::Directory, "keys/", false, true, is_a_directory},
        {"file there", Standing::File, "keys/", false, false, is_a_directory},
        {"dot, nothing there", Standing::Nothing, "keys/.", false, false, is_a_directory},
        {"dot, nothing there, forced", Standing::Nothing, "keys/.", false, true, is_a_directory},
        {"dot dot, nothing there", Standing::Nothing, "keys/..", false, false, is_a_directory},
        {"dot dot, nothing there, forced", Standing::Nothing, "keys/..", false, true, is_a_directory},
        {"dot, missing parents", Standing::Nothing, "deep/er/keys/.", false, true, is_a_directory},
        {"dot dot, absolute", Standing::Nothing, "keys/..", true, false, is_a_directory},
        {"dot, directory there", Standing::Directory, "keys/.", false, false,
         "kestrune: ./keys/. already exists (use --force to replace it)\n"},
        {"dot, directory there, forced", Standing::Directory, "keys/.", false, true, is_a_directory},
        {"dot dot, directory there", Standing::Directory, "keys/..", false, false,
         "kestrune: ./keys/.. already exists (use --force to replace it)\n"},
        {"dot dot, directory there, forced", Standing::Directory, "keys/..", false, true, is_a_directory},
        {"dot, file there", Standing::File, "keys/.", false, true, is_a_directory},
        {"the root itself", Standing::Nothing, ".", false, false,
         "kestrune: ./. already exists (use --force to replace it)\n"},
        {"the root itself, forced", Standing::Nothing, ".", false, true, is_a_directory},
        {"above the root", Standing::Nothing, "..", false, false,
         "kestrune: ./.. already exists (use --force to replace it)\n"},
        {"above the root, forced", Standing::Nothing, "..", false, true, is_a_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.standing == Standing::Directory) {
            dir.write("keys/placeholder", "");
        } else if (c.standing == Standing::File) {
            dir.write("keys", "not a key");
        }
        std::vector<std::string> args{"keygen", "--output", c.absolute ? dir / c.output : c.output};
        if (c.force) {
            args.push_back("--force");
        }
        const auto before = snapshot(dir.path());
        const RunResult result = run_kestrune(args, in_directory(dir));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.want_err);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(KeygenCommand, OutputRelativeToTheProjectRootOrAbsolute) {
    TempDir dir;
    const std::string root = dir / "srv/app";
    const RunResult relative = run_kestrune({"--project", root, "keygen", "--output", "keys/release.json"});
    EXPECT_EQ(relative.status, 0) << relative.err;
    EXPECT_EQ(relative.out, "Wrote signing key to " + root + "/keys/release.json. Keep this file private.\n");
    EXPECT_EQ(mode_of(root + "/keys/release.json"), 0600u);

    const std::string absolute = dir / "elsewhere/k.json";
    const RunResult outside = run_kestrune({"--project", root, "keygen", "--output", absolute});
    EXPECT_EQ(outside.status, 0) << outside.err;
    EXPECT_EQ(outside.out, "Wrote signing key to " + absolute + ". Keep this file private.\n");
    expect_usable_key(dir.read("elsewhere/k.json"));
    EXPECT_FALSE(dir.exists("srv/app/.kestrune"));
}

} // namespace
} // namespace kestrune::testing

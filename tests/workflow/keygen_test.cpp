#include "workflow/keygen.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "support/hex.h"
#include "support/temp_dir.h"

namespace kestrune::workflow {
namespace {

using testing::TempDir;

// RFC 8032 section 7.1, TEST 1: the seed and the key file it must give.
const std::string k_rfc_seed = testing::from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const std::string k_rfc_key_file = "{\n"
                                   "  \"algorithm\": \"Ed25519\",\n"
                                   "  \"public_key\": \"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\",\n"
                                   "  \"secret_key\": \"nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=\"\n"
                                   "}";

int g_random_requests = 0;

ssize_t rfc_seed_source(void* buffer, std::size_t length, unsigned int) {
    ++g_random_requests;
    std::memcpy(buffer, k_rfc_seed.data(), std::min(length, k_rfc_seed.size()));
    return static_cast<ssize_t>(std::min(length, k_rfc_seed.size()));
}

ssize_t failing_source(void*, std::size_t, unsigned int) {
    ++g_random_requests;
    errno = ENOSYS;
    return -1;
}

unsigned mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(KeyFilePath, OutputIsTakenUnderTheRootUnlessAbsolute) {
    struct Case {
        const char* name;
        std::string root;
        std::optional<std::string> output;
        std::string want;
    };
    const Case cases[] = {
        {"default", ".", std::nullopt, "./.kestrune/signing-key.json"},
        {"default under a root with a slash", "/srv/app/", std::nullopt, "/srv/app/.kestrune/signing-key.json"},
        {"relative output", "/srv/app", "keys/release.json", "/srv/app/keys/release.json"},
        {"dot components stay", ".", "./k/../k.json", "././k/../k.json"},
        {"absolute output ignores the root", "/srv/app", "/tmp/k.json", "/tmp/k.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key_file_path(c.root, Keygen{c.output, false}), c.want);
    }
}

TEST(Keygen, WritesTheKeyFileOfTheSeedWithOwnerOnlyBits) {
    TempDir dir;
    std::ostringstream out;
    const std::string root = dir / "project";
    auto result = keygen(root, Keygen{}, out, &rfc_seed_source);
    ASSERT_TRUE(result.has_value()) << result.error().render();
    EXPECT_EQ(dir.read("project/.kestrune/signing-key.json"), k_rfc_key_file);
    EXPECT_EQ(mode_of(dir / "project/.kestrune/signing-key.json"), 0600u);
    EXPECT_EQ(out.str(), "Wrote signing key to " + root + "/.kestrune/signing-key.json. Keep this file private.\n");
}

TEST(Keygen, RefusesAnExistingPathBeforeAskingForRandomness) {
    TempDir dir;
    dir.write("k.json", "old key");
    dir.write("keys/placeholder", "");
    for (const std::string output : {"k.json", "keys"}) {
        SCOPED_TRACE(output);
        g_random_requests = 0;
        std::ostringstream out;
        auto result = keygen(dir.path(), Keygen{output, false}, out, &rfc_seed_source);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().render(), dir / output + " already exists (use --force to replace it)");
        EXPECT_EQ(g_random_requests, 0);
        EXPECT_EQ(out.str(), "");
    }
    EXPECT_EQ(dir.read("k.json"), "old key");
}

TEST(Keygen, RandomSourceFailureIsASigningKeyErrorAndWritesNothing) {
    TempDir dir;
    g_random_requests = 0;
    std::ostringstream out;
    auto result = keygen(dir.path(), Keygen{}, out, &failing_source);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), records::Error::Kind::SigningKey);
    EXPECT_EQ(result.error().render(), "invalid signing key: Function not implemented");
    EXPECT_EQ(g_random_requests, 1);
    EXPECT_FALSE(dir.exists(".kestrune"));
    EXPECT_EQ(out.str(), "");
}

TEST(Keygen, ForceReplacesAFileWithLooserBitsAndFailsOnADirectory) {
    TempDir dir;
    dir.write("k.json", std::string(400, 'x'));
    ASSERT_EQ(::chmod((dir / "k.json").c_str(), 0666), 0);
    std::ostringstream out;
    auto replaced = keygen(dir.path(), Keygen{"k.json", true}, out, &rfc_seed_source);
    ASSERT_TRUE(replaced.has_value()) << replaced.error().render();
    // Truncated, not overwritten in place: nothing of the longer old content is left behind.
    EXPECT_EQ(dir.read("k.json"), k_rfc_key_file);
    EXPECT_EQ(mode_of(dir / "k.json"), 0600u);

    dir.write("keys/placeholder", "");
    auto on_directory = keygen(dir.path(), Keygen{"keys", true}, out, &rfc_seed_source);
    ASSERT_FALSE(on_directory.has_value());
    EXPECT_EQ(on_directory.error().render(), "I/O error: Is a directory (os error 21)");
    // The new key that could not take the directory's place is not left lying beside it.
    auto entries = platform::list_directory(dir.path());
    ASSERT_TRUE(entries.has_value());
    std::vector<std::string> names;
    for (const auto& entry : *entries) {
        names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"k.json", "keys"}));
}

// The key file is replaced, not rewritten: another name of the old file keeps the old key.
TEST(Keygen, ForceLeavesOtherNamesOfTheOldFileAlone) {
    TempDir dir;
    dir.write("k.json", "old key");
    ASSERT_EQ(::link((dir / "k.json").c_str(), (dir / "backup.json").c_str()), 0);
    std::ostringstream out;
    auto replaced = keygen(dir.path(), Keygen{"k.json", true}, out, &rfc_seed_source);
    ASSERT_TRUE(replaced.has_value()) << replaced.error().render();
    EXPECT_EQ(dir.read("k.json"), k_rfc_key_file);
    EXPECT_EQ(dir.read("backup.json"), "old key");
}

TEST(Keygen, ParentThatIsAFileIsAnIoError) {
    TempDir dir;
    dir.write("plain", "");
    std::ostringstream out;
    auto result = keygen(dir.path(), Keygen{"plain/k.json", false}, out, &rfc_seed_source);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().render(), "I/O error: File exists (os error 17)");
    EXPECT_EQ(out.str(), "");
}

} // namespace
} // namespace kestrune::workflow

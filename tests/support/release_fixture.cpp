/*
 * Builds fixtures for release tests: fixed signing seeds, a catalog-style release object signed
 * over the fields it carries, a JSON text that stays small until parsed, and a snapshot of a
 * directory tree's contents and permission bits for comparing before and after a command.
 */
#include "support/release_fixture.h"

#include <filesystem>
#include <sys/stat.h>

#include "formats/base64.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "release/signature.h"

namespace kestrune::testing {

// Byte i holds i + 1 (byte 0 is 1, byte 1 is 2), so every run derives the same key pair.
platform::Ed25519Seed test_seed() {
    platform::Ed25519Seed seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) {
        seed[i] = static_cast<std::uint8_t>(i + 1);
    }
    return seed;
}

platform::Ed25519Seed other_test_seed() {
    platform::Ed25519Seed seed = test_seed();
    // Differs from test_seed only in its first byte, with each bit of it flipped.
    seed[0] ^= 0xFF;
    return seed;
}

formats::json::Value signed_release(const TestRelease& release, const platform::Ed25519Seed& seed) {
    // Hashed once, so the signed message and the artifact_sha256 field carry the same value.
    const std::string artifact_sha256 = platform::sha256_hex(release.artifact);
    const std::string message = release::signed_message(release.application, release.version, release.source_commit,
                                                        artifact_sha256, release.evidence_sha256);
    formats::json::Value value = formats::json::Value::object();
    value.set("application", release.application);
    value.set("version", release.version);
    value.set("source_commit", release.source_commit);
    value.set("artifact_url", release.artifact_url);
    value.set("artifact_sha256", artifact_sha256);
    value.set("evidence_sha256", release.evidence_sha256);
    value.set("signing_public_key", formats::base64_encode(platform::ed25519_public_key(seed)));
    value.set("signature", release::sign_release(seed, message));
    if (release.artifact_name) {
        value.set("artifact_name", *release.artifact_name);
    }
    return value;
}

// A count of 3 gives "[0,0,0]", which is 7 bytes; a count of 0 gives "[]".
std::string json_array_of_zeros(std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? "0" : ",0";
    }
    return text + "]";
}

std::map<std::string, FileState> snapshot(const std::string& directory) {
    std::map<std::string, FileState> files;
    std::error_code error;
    // A missing directory sets error in the constructor, so the loop never runs and the map stays
    // empty; an error while advancing ends the walk with what was gathered so far.
    for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string relative = std::filesystem::relative(it->path(), directory).string();
        if (it->is_directory()) {
            files[relative + "/"] = FileState{"", mode_of(it->path().string())};
        } else {
            const auto content = platform::read_file(it->path().string());
            files[relative] = FileState{content ? *content : "<unreadable>", mode_of(it->path().string())};
        }
    }
    return files;
}

void PrintTo(const FileState& state, std::ostream* out) {
    *out << "mode " << std::oct << state.mode << std::dec << " content \"" << state.content << '"';
}

mode_t mode_of(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return 0;
    }
    // lstat reports on a symbolic link itself; 07777 keeps the permission, setuid, setgid and
    // sticky bits and drops the file type; a path lstat fails on gives 0.
    return info.st_mode & 07777;
}

} // namespace kestrune::testing

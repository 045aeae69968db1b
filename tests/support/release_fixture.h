#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>

#include "formats/json/value.h"
#include "platform/crypto.h"

namespace kestrune::testing {

// The fields of a release as `publish` would sign and send them.
struct TestRelease {
    std::string application = "tool";
    std::string version = "1.0.0";
    std::string source_commit = "c0ffee";
    std::string artifact = "#!/bin/sh\necho tool 1.0.0\n";
    std::string artifact_url;
    std::string evidence_sha256 = std::string(64, 'e');
    std::optional<std::string> artifact_name;
};

// A fixed signing seed for tests, and a second one whose signatures the first key rejects.
platform::Ed25519Seed test_seed();
platform::Ed25519Seed other_test_seed();

// The release object for `release`, signed with `seed`, as a catalog would return it.
formats::json::Value signed_release(const TestRelease& release, const platform::Ed25519Seed& seed = test_seed());

// A JSON array of `count` zeros, two bytes each, which is also a TOML array: small on disk or
// once gzip-coded, large once read into a value.
std::string json_array_of_zeros(std::size_t count);

// One file under a directory: its bytes and permission bits.
struct FileState {
    std::string content;
    mode_t mode = 0;
    friend bool operator==(const FileState&, const FileState&) = default;
};

// How GoogleTest shows a file's state when an expectation fails.
void PrintTo(const FileState& state, std::ostream* out);

// Every file below `directory` by relative path, directories as entries of their own ending in
// "/"; empty when the directory does not exist.
std::map<std::string, FileState> snapshot(const std::string& directory);

// The permission bits of a path.
mode_t mode_of(const std::string& path);

} // namespace kestrune::testing

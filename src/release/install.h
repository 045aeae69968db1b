#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/mapped_buffer.h"
#include "records/error.h"

namespace kestrune::release {

// Installs the catalog release of `application` from `server` (the latest, or `version`) into
// `bin_dir` (else `default_bin_dir()`): downloads the artifact, checks its SHA-256 and the release
// signature, and only then writes the executable with mode 0755, replacing the installed name in
// one atomic step. Serves `install` and `update` alike; on success prints one line to `out`. When
// it has to wait for another install into the same directory it says so once on `err`.
[[nodiscard]] records::Result<void> install(std::string_view application, std::string_view server,
                                            const std::optional<std::string>& version,
                                            const std::optional<std::string>& bin_dir, std::ostream& out,
                                            std::ostream& err);

// An artifact held in memory whole, with the SHA-256 of its bytes taken as they arrived.
struct Artifact {
    platform::MappedBuffer bytes;
    std::string sha256; // 64 lower-case hexadecimal characters
};

// The artifact from "file://" followed by a path, from a URL holding "://" (fetched over HTTP),
// or from a local path; relative paths are taken from the working directory. Each piece is
// hashed as it comes in, so the digest needs no second pass over the bytes.
[[nodiscard]] records::Result<Artifact> download(std::string_view location);

// $HOME/.local/bin, with "." standing in for an unset HOME; an empty HOME gives ".local/bin".
std::string default_bin_dir();

// Whether `name` is one plain file-name component: not empty, no "/" or NUL, not "." or "..".
bool is_plain_file_name(std::string_view name);

} // namespace kestrune::release

#pragma once

#include <map>
#include <string>
#include <vector>

#include "records/config.h"
#include "records/error.h"

namespace kestrune::workflow {

// The fingerprint of a project's inputs: each input's path (as the configuration names it, with
// "/" separators) mapped to the SHA-256 of its bytes in lower-case hexadecimal, in byte order of
// the keys.
using InputMap = std::map<std::string, std::string>;

// Appends to `files` the path of every regular file that the configured path `entry` stands
// for: `entry` itself when it is a file, else the files found by walking it as a directory. Only
// `entry` itself is followed when it is a symbolic link; below it, links, special files and the
// excluded names (".git", "target", ...) are left out. The paths appended are `entry` joined with
// the names below it, never with `root`. An entry that is neither a file nor a directory fails
// with "spec input {entry} does not exist"; paths appended before an error stay in `files`.
[[nodiscard]] records::Result<void> collect_files(const std::string& root, const std::string& entry,
                                                  std::vector<std::string>& files);

// The input map of the project at `root`: "kestrune.toml" and every file under the entries of
// `spec_paths` and then `source_paths`, each path once. Reads files, writes nothing.
[[nodiscard]] records::Result<InputMap> input_hashes(const std::string& root,
                                                     const std::vector<std::string>& spec_paths,
                                                     const std::vector<std::string>& source_paths);

// The input map of the project at `root` whose loaded configuration is `config`: its
// `spec_paths` and `source_paths` as configured. Reads files, writes nothing.
[[nodiscard]] records::Result<InputMap> input_hashes(const std::string& root, const records::Config& config);

} // namespace kestrune::workflow

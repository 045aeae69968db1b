#include "workflow/input_map.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "formats/text.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "records/state_paths.h"
#include "workflow/path_order.h"

namespace kestrune::workflow {
namespace {

using records::Error;
using records::Result;

// Names of tool state, version control and build output; never inputs, at any depth.
constexpr std::array<std::string_view, 8> k_excluded_names = {
    ".git", "dist", ".venv", "target", records::k_state_directory, "__pycache__", "node_modules", ".pytest_cache",
};

bool is_excluded(std::string_view name) {
    return std::find(k_excluded_names.begin(), k_excluded_names.end(), name) != k_excluded_names.end();
}

Result<void> walk_directory(const std::string& root, const std::string& directory, std::vector<std::string>& files) {
    TRY_ASSIGN(const auto entries, platform::list_directory(formats::resolve_path(root, directory)));
    for (const platform::DirectoryEntry& entry : entries) {
        if (is_excluded(entry.name)) {
            continue;
        }
        std::string child = formats::join_path(directory, entry.name);
        // The entry's own type: links below a configured entry are never followed, so the
        // walk cannot loop and stays inside the tree.
        if (entry.type == platform::FileType::Directory) {
            TRY(walk_directory(root, child, files));
        } else if (entry.type == platform::FileType::Regular) {
            files.push_back(std::move(child));
        }
    }
    return {};
}

// A path as a map key: lossy UTF-8 with "\" turned into "/".
std::string input_key(const std::string& path) {
    std::string key = formats::lossy_utf8(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

} // namespace

Result<void> collect_files(const std::string& root, const std::string& entry, std::vector<std::string>& files) {
    const std::string full = formats::resolve_path(root, entry);
    // The configured entry itself is followed when it is a symbolic link.
    const platform::FileType type = platform::file_type(full);
    if (type == platform::FileType::Regular) {
        files.push_back(entry);
        return {};
    }
    if (type == platform::FileType::Directory) {
        return walk_directory(root, entry, files);
    }
    // Missing, unexaminable, a dangling link or a special file; the text says "spec input" for
    // source entries too.
    return Unexpected{Error::message("spec input " + formats::lossy_utf8(entry) + " does not exist")};
}

Result<InputMap> input_hashes(const std::string& root, const std::vector<std::string>& spec_paths,
                              const std::vector<std::string>& source_paths) {
    std::vector<std::string> paths{"kestrune.toml"};
    for (const auto* list : {&spec_paths, &source_paths}) {
        for (const std::string& entry : *list) {
            TRY(collect_files(root, entry, paths));
        }
    }

    // Stable, so of paths that are equal by components the one collected first stays.
    std::stable_sort(paths.begin(), paths.end(), PathLess{});
    paths.erase(std::unique(paths.begin(), paths.end(),
                            [](const std::string& a, const std::string& b) { return paths_equal(a, b); }),
                paths.end());

    InputMap inputs;
    for (const std::string& path : paths) {
        // Hashed through a fixed buffer: the digest of the whole file, in flat memory.
        TRY_ASSIGN(std::string digest, platform::sha256_file_hex(formats::resolve_path(root, path)));
        // Distinct paths can share a key ("a\b" beside "a/b", or names differing only in invalid
        // UTF-8); the later path in sorted order supplies the digest.
        inputs.insert_or_assign(input_key(path), std::move(digest));
    }
    return inputs;
}

Result<InputMap> input_hashes(const std::string& root, const records::Config& config) {
    return input_hashes(root, config.project.spec_paths, config.project.source_paths);
}

} // namespace kestrune::workflow

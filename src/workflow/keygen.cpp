#include "workflow/keygen.h"

#include "formats/base64.h"
#include "formats/text.h"
#include "platform/fs.h"
#include "records/key_file.h"
#include "records/state_paths.h"

namespace kestrune::workflow {

using records::Error;
using records::Result;

std::string key_file_path(std::string_view project_root, const Keygen& options) {
    if (options.output) {
        return formats::resolve_path(project_root, *options.output);
    }
    return records::default_signing_key_path(project_root);
}

Result<void> keygen(std::string_view project_root, const Keygen& options, std::ostream& out,
                    platform::RandomSource random_source) {
    const std::string path = key_file_path(project_root, options);
    const std::string shown_path = formats::lossy_utf8(path);

    // A refused run must change nothing and spend no randomness, so this comes first.
    if (!options.force && platform::path_exists(path)) {
        return Unexpected{Error::message(shown_path + " already exists (use --force to replace it)")};
    }

    auto seed = platform::random_seed(random_source);
    if (!seed) {
        return Unexpected{Error::signing_key(std::move(seed).error())};
    }
    const platform::Ed25519PublicKey public_key = platform::ed25519_public_key(*seed);
    const records::KeyFile key{
        .algorithm = "Ed25519",
        .public_key = formats::base64_encode(public_key),
        .secret_key = formats::base64_encode(*seed),
    };

    // A path ending in "/", "." or ".." names no file; refused here, it leaves no directory
    // behind either.
    TRY(platform::check_file_path(path));
    TRY(platform::create_directories(platform::parent_directory(path)));
    TRY(platform::write_private_file(path, key.serialize()));

    out << "Wrote signing key to " << shown_path << ". Keep this file private.\n" << std::flush;
    return {};
}

} // namespace kestrune::workflow

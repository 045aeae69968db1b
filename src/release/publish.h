#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json/value.h"
#include "records/config.h"
#include "records/error.h"
#include "records/evidence.h"

namespace kestrune::release {

// What `publish` was asked for on its command line.
struct PublishOptions {
    std::string server;
    std::string artifact_url;
    std::optional<std::string> signing_key; // relative to the project root unless absolute
    std::optional<std::string> admin_token;
    std::optional<std::string> project; // the hosted project, owner/slug
    std::optional<std::string> token;
};

// Publishes the release of the project at `root`, whose configuration the caller has loaded
// and whose evidence it has verified as accepted and current: digests the artifact and the
// evidence file, checks the signing key, runs the release manifest command, signs the release
// and sends it to the release server. Writes no file; on success prints one line to `out`.
[[nodiscard]] records::Result<void> publish(const std::string& root, const records::Config& config,
                                            const records::Evidence& evidence, const PublishOptions& options,
                                            std::ostream& out);

// Runs the release manifest command in `root` without a shell, with nothing on its standard
// input, and returns its standard output. A command that does not exit with status 0 fails with
// its standard error.
[[nodiscard]] records::Result<std::string> run_capture(const std::string& root, const std::vector<std::string>& command);

// Links every implementation's provenance `path` to its source at `source_commit` in
// `repository` (as `source_url`); nothing changes without a repository, and shapes other than
// spec_functions[].implementations[].provenance.path are passed over.
void enrich_sources(formats::json::Value& manifest, const std::optional<std::string>& repository,
                    std::string_view source_commit);

} // namespace kestrune::release

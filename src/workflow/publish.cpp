#include "workflow/publish.h"

#include "records/config.h"
#include "release/publish.h"
#include "workflow/verify.h"

namespace kestrune::workflow {

records::Result<void> publish(const std::string& root, const Publish& options, std::ostream& out) {
    // The configuration and current, accepted evidence come first; the release layer does the rest.
    TRY_ASSIGN(const records::Config config, records::load(root));
    TRY_ASSIGN(const records::Evidence evidence, verify(root, config));
    const release::PublishOptions release_options{
        .server = options.server,
        .artifact_url = options.artifact_url,
        .signing_key = options.signing_key,
        .admin_token = options.admin_token,
        .project = options.project,
        .token = options.token,
    };
    return release::publish(root, config, evidence, release_options, out);
}

} // namespace kestrune::workflow

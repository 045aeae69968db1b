#include "workflow/run.h"

#include <string>

#include "platform/overloaded.h"
#include "release/install.h"
#include "release/publish.h"
#include "workflow/check.h"
#include "workflow/generate.h"
#include "workflow/init.h"
#include "workflow/keygen.h"
#include "workflow/verify.h"

namespace kestrune::workflow {
namespace {

using records::Result;

// The configuration and current, accepted evidence come first; the release layer does the rest.
Result<void> publish(const std::string& root, const Publish& options, std::ostream& out) {
    TRY_ASSIGN(const records::Config config, records::load(root));
    TRY_ASSIGN(const records::Evidence evidence, verify(root, config));
    const release::PublishOptions release_options{options.server,      options.artifact_url, options.signing_key,
                                                  options.admin_token, options.project,      options.token};
    return release::publish(root, config, evidence, release_options, out);
}

} // namespace

Result<void> run(const Cli& cli, std::ostream& out) {
    return std::visit(platform::Overloaded{
                          [&](const Init& init_options) { return init(cli.project, init_options, out); },
                          [&](const Generate& generate_options) { return generate(cli.project, generate_options, out); },
                          [&](const Check&) { return check(cli.project, out); },
                          [&](const Keygen& keygen_options) { return keygen(cli.project, keygen_options, out); },
                          [&](const Publish& publish_options) { return publish(cli.project, publish_options, out); },
                          // One operation under two names; neither reads the project root.
                          [&out](const Install& install) {
                              return release::install(install.application, install.server, install.version,
                                                      install.bin_dir, out);
                          },
                          [&out](const Update& update) {
                              return release::install(update.application, update.server, update.version,
                                                      update.bin_dir, out);
                          },
                          [&](const Verify&) { return verify_subcommand(cli.project, out); },
                      },
                      cli.command);
}

} // namespace kestrune::workflow

#include "workflow/run.h"

#include "platform/overloaded.h"
#include "release/install.h"
#include "workflow/check.h"
#include "workflow/generate.h"
#include "workflow/init.h"
#include "workflow/keygen.h"
#include "workflow/publish.h"
#include "workflow/verify.h"

namespace kestrune::workflow {

records::Result<void> run(const Cli& cli, std::ostream& out, std::ostream& err) {
    return std::visit(platform::Overloaded{
                          [&](const Init& init_options) { return init(cli.project, init_options, out); },
                          [&](const Generate& generate_options) { return generate(cli.project, generate_options, out); },
                          [&](const Check&) { return check(cli.project, out); },
                          [&](const Keygen& keygen_options) { return keygen(cli.project, keygen_options, out); },
                          [&](const Publish& publish_options) { return publish(cli.project, publish_options, out); },
                          // Serves `install` and `update` alike; neither reads the project root.
                          [&out, &err](const Install& install) {
                              return release::install(install.application, install.server, install.version,
                                                      install.bin_dir, out, err);
                          },
                          [&](const Verify&) { return verify_subcommand(cli.project, out); },
                      },
                      cli.command);
}

} // namespace kestrune::workflow

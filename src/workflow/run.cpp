#include "workflow/run.h"

#include <string>

#include "platform/overloaded.h"
#include "release/install.h"

namespace kestrune::workflow {
namespace {

using records::Error;
using records::Result;

Result<void> not_available(const std::string& subcommand) {
    return platform::Unexpected{Error::message(subcommand + " is not available in this build")};
}

} // namespace

Result<void> run(const Cli& cli, std::ostream& out) {
    return std::visit(platform::Overloaded{
                          [](const Init&) { return not_available("init"); },
                          [](const Generate&) { return not_available("generate"); },
                          [](const Check&) { return not_available("check"); },
                          [](const Keygen&) { return not_available("keygen"); },
                          [](const Publish&) { return not_available("publish"); },
                          // One operation under two names; neither reads the project root.
                          [&out](const Install& install) {
                              return release::install(install.application, install.server, install.version,
                                                      install.bin_dir, out);
                          },
                          [&out](const Update& update) {
                              return release::install(update.application, update.server, update.version,
                                                      update.bin_dir, out);
                          },
                          [](const Verify&) { return not_available("verify"); },
                      },
                      cli.command);
}

} // namespace kestrune::workflow

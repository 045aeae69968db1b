#include "workflow/run.h"

#include <string>

#include "platform/overloaded.h"
#include "workflow/check.h"
#include "workflow/generate.h"
#include "workflow/init.h"
#include "workflow/keygen.h"
#include "workflow/verify.h"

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
                          [&](const Init& init_options) { return init(cli.project, init_options, out); },
                          [&](const Generate& generate_options) { return generate(cli.project, generate_options, out); },
                          [&](const Check&) { return check(cli.project, out); },
                          [&](const Keygen& keygen_options) { return keygen(cli.project, keygen_options, out); },
                          [](const Publish&) { return not_available("publish"); },
                          [](const Install&) { return not_available("install"); },
                          [](const Update&) { return not_available("update"); },
                          [&](const Verify&) { return verify_subcommand(cli.project, out); },
                      },
                      cli.command);
}

} // namespace kestrune::workflow

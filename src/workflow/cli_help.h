#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "workflow/cli_definition.h"

namespace kestrune::workflow {

// How an argument is named in messages and usage lines: "--server <SERVER>", "--force",
// "<APPLICATION>" (a required positional) or "[PATH]".
std::string argument_display(const ArgumentSpec& argument);

// An argument's value as help and messages may show it, invalid UTF-8 replaced: none for a
// secret, a server address with whatever may be user information in it as "***".
std::optional<std::string> value_for_display(const ArgumentSpec& argument, std::string_view value);

// The usage line of the top level (`subcommand` none) or of a subcommand, without "Usage: ".
// `program` is the name the tool was started under.
std::string usage(const CommandLineDefinition& definition, std::string_view program,
                  const SubcommandSpec* subcommand);

// The full help of the top level (`subcommand` none) or of a subcommand: description, usage,
// subcommands, arguments and options with their help texts, environment variables and
// defaults. Values of variables marked hidden are never shown.
std::string render_help(const CommandLineDefinition& definition, std::string_view program,
                        const SubcommandSpec* subcommand, const EnvironmentSnapshot& environment);

// A usage error as the tool reports it: the message, the usage line of the level it was found
// at and a pointer to the help.
std::string render_usage_error(const CommandLineDefinition& definition, std::string_view program,
                               const SubcommandSpec* subcommand, std::string_view message);

} // namespace kestrune::workflow

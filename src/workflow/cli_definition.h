#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "workflow/cli.h"

namespace kestrune::workflow {

// How an argument's value is read from the command line and checked.
enum class ValueKind {
    Path,     // operating-system bytes, taken as they are; never empty
    Text,     // valid UTF-8; may be empty
    Count,    // an unsigned 64-bit decimal number
    Flag,     // no value: given or not
    TextList, // one text per occurrence, in command-line order
};

// How help and messages may show an argument's value.
enum class ValueDisplay {
    Plain,
    Address, // a server address: whatever may be user information in it shows as "***"
    Hidden,  // a secret: never shown
};

// One argument of a command level: an option (`long_name` set) or a positional value.
struct ArgumentSpec {
    std::string_view id{}; // the field the value ends up in
    std::string_view long_name{}; // without the leading "--"; empty for a positional argument
    std::string_view value_name{};
    ValueKind kind = ValueKind::Text;
    std::optional<std::string_view> default_text{};
    std::string_view env{}; // fallback environment variable; empty when there is none
    ValueDisplay display = ValueDisplay::Plain;
    std::string_view help{};
    bool required = false;

    bool positional() const { return long_name.empty(); }
    bool repeatable() const { return kind == ValueKind::TextList; }
};

// One resolved value, by kind: Path and Text give a string, Count a number, Flag a bool,
// TextList a list.
using ArgumentValue = std::variant<std::string, std::uint64_t, bool, std::vector<std::string>>;

// The resolved values of one command level, by argument id. An optional argument that nothing
// supplied is absent; flags and lists are always present.
class ArgumentValues {
public:
    // Sets or replaces a value.
    void set(std::string_view id, ArgumentValue value);
    // Adds one text to a list value, starting the list when it is absent.
    void append(std::string_view id, std::string text);
    // Whether a value is present.
    bool has(std::string_view id) const;

    // Accessors for values the definition guarantees; asking for anything else is a defect of
    // the definition and throws.
    const std::string& text(std::string_view id) const;
    std::optional<std::string> optional_text(std::string_view id) const;
    std::uint64_t number(std::string_view id) const;
    bool flag(std::string_view id) const;
    const std::vector<std::string>& list(std::string_view id) const;

private:
    std::map<std::string, ArgumentValue, std::less<>> m_values;
};

// One subcommand: its word, description, own arguments in help order, and how its resolved
// values become a `Command`.
struct SubcommandSpec {
    std::string_view name{};
    std::string_view description{};
    std::vector<ArgumentSpec> arguments{};
    bool accepts_global_options = true; // false where an own option takes a global's name
    Command (*build)(const ArgumentValues& values) = nullptr; // none for `help`
};

// The whole command line: program, global options, the subcommands and the `help` subcommand.
struct CommandLineDefinition {
    std::string_view program{};
    std::string_view version{};
    std::string_view description{};
    std::vector<ArgumentSpec> global_options{};
    std::vector<SubcommandSpec> subcommands{};
    SubcommandSpec help{};

    // The subcommand with exactly this name (`help` included), or none.
    const SubcommandSpec* find_subcommand(std::string_view name) const;

    // The options accepted at the top level (`subcommand` none) or after a subcommand: its own
    // in declaration order, then the global ones where it accepts them.
    std::vector<const ArgumentSpec*> options_at(const SubcommandSpec* subcommand) const;

    // Whether the argument is one of `global_options`.
    bool is_global(const ArgumentSpec& argument) const;
};

// The values of every environment variable the definition names, read once per parse.
using EnvironmentSnapshot = std::map<std::string, std::optional<std::string>, std::less<>>;

// The tool's command-line definition, built once per process.
const CommandLineDefinition& command_line_definition();

// Reads every fallback variable of the definition through `environment`.
EnvironmentSnapshot snapshot_environment(const CommandLineDefinition& definition,
                                         const Environment& environment);

} // namespace kestrune::workflow

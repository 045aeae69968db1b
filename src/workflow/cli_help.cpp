#include "workflow/cli_help.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "formats/text.h"
#include "formats/url.h"

namespace kestrune::workflow {
namespace {

// One row of a two-column listing: the name on the left, its description on the right.
using Row = std::pair<std::string, std::string>;

std::size_t column_width(const std::vector<Row>& rows) {
    std::size_t width = 0;
    for (const Row& row : rows) {
        width = std::max(width, row.first.size());
    }
    return width;
}

// Rows whose left column is padded to `width`; no trailing blanks.
std::string render_rows(const std::vector<Row>& rows, std::size_t width) {
    std::string out;
    for (const auto& [left, right] : rows) {
        out += "  " + left;
        if (!right.empty()) {
            out += std::string(width - left.size() + 2, ' ') + right;
        }
        out += '\n';
    }
    return out;
}

// The right column of an argument: its help text, then its environment variable and default.
std::string describe(const ArgumentSpec& argument, const EnvironmentSnapshot& environment) {
    std::vector<std::string> parts;
    if (!argument.help.empty()) {
        parts.emplace_back(argument.help);
    }
    if (!argument.env.empty()) {
        std::string env = "[env: " + std::string(argument.env);
        const auto found = environment.find(argument.env);
        // Token values are secrets: the help names their variables, never what they hold.
        if (found != environment.end() && found->second) {
            if (const auto value = value_for_display(argument, *found->second)) {
                env += '=' + *value;
            }
        }
        parts.push_back(env + "]");
    }
    if (argument.default_text) {
        parts.push_back("[default: " + std::string(*argument.default_text) + "]");
    }
    return formats::join(parts, " ");
}

} // namespace

std::optional<std::string> value_for_display(const ArgumentSpec& argument, std::string_view value) {
    switch (argument.display) {
    case ValueDisplay::Plain:
        return formats::lossy_utf8(value);
    case ValueDisplay::Address:
        return formats::address_for_display(formats::lossy_utf8(value));
    case ValueDisplay::Hidden:
        return std::nullopt;
    }
    return std::nullopt;
}

std::string argument_display(const ArgumentSpec& argument) {
    if (argument.positional()) {
        std::string text(1, argument.required ? '<' : '[');
        text += argument.value_name;
        text += argument.required ? '>' : ']';
        return text;
    }
    std::string text = "--";
    text += argument.long_name;
    if (argument.kind != ValueKind::Flag) {
        text += " <";
        text += argument.value_name;
        text += '>';
    }
    return text;
}

std::string usage(const CommandLineDefinition& definition, std::string_view program,
                  const SubcommandSpec* subcommand) {
    std::string line(program);
    if (subcommand == nullptr) {
        return line + " [OPTIONS] <COMMAND>";
    }
    line += ' ';
    line += subcommand->name;
    const std::vector<const ArgumentSpec*> options = definition.options_at(subcommand);
    if (std::any_of(options.begin(), options.end(), [](const ArgumentSpec* a) { return !a->required; })) {
        line += " [OPTIONS]";
    }
    for (const ArgumentSpec* option : options) {
        if (option->required) {
            line += ' ';
            line += argument_display(*option);
        }
    }
    for (const ArgumentSpec& argument : subcommand->arguments) {
        if (argument.positional()) {
            line += ' ';
            line += argument_display(argument);
        }
    }
    return line;
}

std::string render_help(const CommandLineDefinition& definition, std::string_view program,
                        const SubcommandSpec* subcommand, const EnvironmentSnapshot& environment) {
    std::string out(subcommand == nullptr ? definition.description : subcommand->description);
    out += "\n\nUsage: " + usage(definition, program, subcommand) + "\n";

    if (subcommand == nullptr) {
        std::vector<Row> commands;
        for (const SubcommandSpec& each : definition.subcommands) {
            commands.emplace_back(each.name, each.description);
        }
        commands.emplace_back(definition.help.name, definition.help.description);
        out += "\nCommands:\n" + render_rows(commands, column_width(commands));
    }

    // Arguments and options share one column width so that both lists line up.
    std::vector<Row> positionals;
    if (subcommand != nullptr) {
        for (const ArgumentSpec& argument : subcommand->arguments) {
            if (argument.positional()) {
                positionals.emplace_back(argument_display(argument), describe(argument, environment));
            }
        }
    }
    std::vector<Row> options;
    for (const ArgumentSpec* option : definition.options_at(subcommand)) {
        options.emplace_back("    " + argument_display(*option), describe(*option, environment));
    }
    options.emplace_back("-h, --help", "Print help");
    if (subcommand == nullptr) {
        options.emplace_back("-V, --version", "Print version");
    }
    const std::size_t width = std::max(column_width(positionals), column_width(options));
    if (!positionals.empty()) {
        out += "\nArguments:\n" + render_rows(positionals, width);
    }
    out += "\nOptions:\n" + render_rows(options, width);
    return out;
}

std::string render_usage_error(const CommandLineDefinition& definition, std::string_view program,
                               const SubcommandSpec* subcommand, std::string_view message) {
    return "error: " + std::string(message) + "\n\nUsage: " + usage(definition, program, subcommand) +
           "\n\nFor more information, try '--help'.\n";
}

} // namespace kestrune::workflow

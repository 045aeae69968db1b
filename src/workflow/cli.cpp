#include "workflow/cli.h"

#include <charconv>
#include <utility>

#include "formats/expected.h"
#include "formats/text.h"
#include "formats/url.h"
#include "workflow/cli_definition.h"
#include "workflow/cli_help.h"

namespace kestrune::workflow {
namespace {

// Ends the parse early: help, the version line or a usage error.
using Stop = Unexpected<ParserExit>;

// A word that the parser reads as an option rather than as a value: "-x", "--name", "--".
// A lone "-" is an ordinary value.
bool looks_like_option(std::string_view word) {
    return word.size() > 1 && word[0] == '-';
}

// Command-line bytes as they appear in messages.
std::string shown(std::string_view bytes) {
    return formats::lossy_utf8(bytes);
}

// Decimal digits after at most one "+", within 0..2^64-1. No other base, no white space, no
// saturation.
std::optional<std::uint64_t> parse_count(std::string_view text) {
    // std::from_chars takes no sign for an unsigned number, so the one "+" allowed is passed
    // over here; a second sign is left for it to refuse.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    const char* const end = text.data() + text.size();
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The value of one occurrence of `argument` (one element for a list), or why `raw` is not one.
Expected<ArgumentValue, std::string> convert(const ArgumentSpec& argument, const std::string& raw) {
    switch (argument.kind) {
    case ValueKind::Path:
        if (raw.empty()) {
            return Unexpected{std::string("a path must not be empty")};
        }
        return ArgumentValue{raw};
    case ValueKind::Count:
        if (const auto number = parse_count(raw)) {
            return ArgumentValue{*number};
        }
        return Unexpected{std::string("expected a whole number from 0 to 18446744073709551615")};
    case ValueKind::Flag:
        return ArgumentValue{true};
    case ValueKind::Text:
    case ValueKind::TextList:
        break;
    }
    if (!formats::is_valid_utf8(raw)) {
        return Unexpected{std::string("not valid UTF-8")};
    }
    return ArgumentValue{raw};
}

// The name the tool was started under, for usage lines: the file name of the first argument.
std::string program_name(const std::vector<std::string>& args, std::string_view fallback) {
    if (args.empty()) {
        return std::string(fallback);
    }
    const std::string& started = args.front();
    const std::size_t slash = started.rfind('/');
    const std::string name = slash == std::string::npos ? started : started.substr(slash + 1);
    return name.empty() ? std::string(fallback) : shown(name);
}

class Parser {
public:
    Parser(const CommandLineDefinition& definition, EnvironmentSnapshot environment, std::string program)
        : m_definition(definition), m_environment(std::move(environment)), m_program(std::move(program)) {}

    Expected<Cli, ParserExit> parse(const std::vector<std::string>& args) const;

private:
    // What the command line gave at one level: the top level, or the chosen subcommand.
    struct Level {
        const SubcommandSpec* subcommand = nullptr; // none at the top level
        std::vector<const ArgumentSpec*> options;
        std::vector<const ArgumentSpec*> positionals;
        ArgumentValues given;   // the level's own arguments
        ArgumentValues globals; // global options given after the subcommand
        std::size_t positionals_taken = 0;
        bool options_ended = false;
    };

    Level make_level(const SubcommandSpec* subcommand) const;
    Expected<bool, ParserExit> take_option(Level& level, const std::vector<std::string>& args,
                                           std::size_t& index) const;
    Expected<void, ParserExit> take_positional(Level& level, const std::string& word) const;
    Expected<void, ParserExit> store(Level& level, const ArgumentSpec& argument, const std::string& raw) const;
    // Where a given argument is kept: a global option given after the subcommand apart from
    // the subcommand's own arguments, since it names the same field as the one given before.
    ArgumentValues& values_for(Level& level, const ArgumentSpec& argument) const {
        const bool global_after = level.subcommand != nullptr && m_definition.is_global(argument);
        return global_after ? level.globals : level.given;
    }
    Expected<ArgumentValues, ParserExit> resolve(const Level& level,
                                                 const std::vector<ArgumentSpec>& arguments) const;
    Expected<Cli, ParserExit> answer_help(const Level& level, const ArgumentValues& values) const;

    ParserExit usage_error(const Level& level, std::string_view message) const {
        return {2, true, render_usage_error(m_definition, m_program, level.subcommand, message)};
    }
    // A word that may be an address typed where none belongs shows as every address does, with
    // whatever may be user information hidden.
    ParserExit unexpected_argument(const Level& level, std::string_view word) const {
        return usage_error(level, "unexpected argument '" + formats::address_for_display(shown(word)) + "' found");
    }
    ParserExit help(const SubcommandSpec* subcommand) const {
        return {0, false, render_help(m_definition, m_program, subcommand, m_environment)};
    }
    ParserExit version() const {
        return {0, false, std::string(m_definition.program) + " " + std::string(m_definition.version) + "\n"};
    }

    const CommandLineDefinition& m_definition;
    EnvironmentSnapshot m_environment;
    std::string m_program;
};

Parser::Level Parser::make_level(const SubcommandSpec* subcommand) const {
    Level level;
    level.subcommand = subcommand;
    level.options = m_definition.options_at(subcommand);
    if (subcommand != nullptr) {
        for (const ArgumentSpec& argument : subcommand->arguments) {
            if (argument.positional()) {
                level.positionals.push_back(&argument);
            }
        }
    }
    return level;
}

Expected<Cli, ParserExit> Parser::parse(const std::vector<std::string>& args) const {
    Level top = make_level(nullptr);
    if (args.size() <= 1) {
        ParserExit bare = help(nullptr);
        bare.status = 2;
        bare.to_stderr = true;
        return Stop{std::move(bare)};
    }

    std::size_t index = 1;
    while (index < args.size()) {
        TRY_ASSIGN(const bool taken, take_option(top, args, index));
        if (!taken) {
            break;
        }
    }
    if (index == args.size()) {
        return Stop{usage_error(top, "a subcommand is required but one was not provided")};
    }
    const std::string& word = args[index++];
    if (top.options_ended) {
        return Stop{unexpected_argument(top, word)};
    }
    const SubcommandSpec* subcommand = m_definition.find_subcommand(word);
    if (subcommand == nullptr) {
        return Stop{usage_error(top, "unrecognized subcommand '" + shown(word) + "'")};
    }

    Level level = make_level(subcommand);
    while (index < args.size()) {
        TRY_ASSIGN(const bool taken, take_option(level, args, index));
        if (!taken) {
            TRY(take_positional(level, args[index]));
            ++index;
        }
    }

    TRY_ASSIGN(const ArgumentValues top_values, resolve(top, m_definition.global_options));
    TRY_ASSIGN(const ArgumentValues values, resolve(level, subcommand->arguments));
    if (subcommand->build == nullptr) {
        return answer_help(level, values);
    }
    // A root given after the subcommand wins over one given before it.
    const ArgumentValues& root_source = level.globals.has("project") ? level.globals : top_values;
    return Cli{root_source.text("project"), subcommand->build(values)};
}

// Takes the word at `index` when it is an option (with its value), "--", or a request for help
// or the version, and moves `index` past what it took. False when the word is a positional one.
Expected<bool, ParserExit> Parser::take_option(Level& level, const std::vector<std::string>& args,
                                               std::size_t& index) const {
    const std::string& word = args[index];
    if (level.options_ended || !looks_like_option(word)) {
        return false;
    }
    ++index;
    const bool top = level.subcommand == nullptr;
    if (word == "--") {
        level.options_ended = true;
        return true;
    }
    if (word == "-h") {
        return Stop{help(level.subcommand)};
    }
    if (word == "-V" && top) {
        return Stop{version()};
    }
    if (!word.starts_with("--")) {
        return Stop{unexpected_argument(level, word)};
    }

    const std::size_t equals = word.find('=');
    const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    std::optional<std::string> attached;
    if (equals != std::string::npos) {
        attached = word.substr(equals + 1);
    }
    const auto no_value_expected = [&](std::string_view display) {
        return Stop{usage_error(level, "unexpected value '" + shown(*attached) + "' for '" +
                                           std::string(display) + "', which takes no value")};
    };

    if (name == "help" || (name == "version" && top)) {
        if (attached) {
            return no_value_expected(word.substr(0, equals));
        }
        return Stop{name == "help" ? help(level.subcommand) : version()};
    }
    const ArgumentSpec* option = nullptr;
    for (const ArgumentSpec* candidate : level.options) {
        if (candidate->long_name == name) {
            option = candidate;
        }
    }
    if (option == nullptr) {
        return Stop{unexpected_argument(level, word.substr(0, equals))};
    }
    if (!option->repeatable() && values_for(level, *option).has(option->id)) {
        return Stop{usage_error(level, "the argument '" + argument_display(*option) +
                                           "' cannot be used more than once")};
    }
    if (option->kind == ValueKind::Flag) {
        if (attached) {
            return no_value_expected(argument_display(*option));
        }
        TRY(store(level, *option, {}));
        return true;
    }
    if (attached) {
        TRY(store(level, *option, *attached));
        return true;
    }
    // A following word that looks like an option is never taken as the value.
    if (index == args.size() || looks_like_option(args[index])) {
        return Stop{usage_error(level, "a value is required for '" + argument_display(*option) +
                                           "' but none was supplied")};
    }
    TRY(store(level, *option, args[index++]));
    return true;
}

Expected<void, ParserExit> Parser::take_positional(Level& level, const std::string& word) const {
    if (level.positionals_taken == level.positionals.size()) {
        return Stop{unexpected_argument(level, word)};
    }
    return store(level, *level.positionals[level.positionals_taken++], word);
}

Expected<void, ParserExit> Parser::store(Level& level, const ArgumentSpec& argument, const std::string& raw) const {
    auto converted = convert(argument, raw);
    if (!converted) {
        // Secrets stay out of messages.
        const auto shown_value = value_for_display(argument, raw);
        const std::string value = shown_value ? " '" + *shown_value + "'" : "";
        return Stop{usage_error(level, "invalid value" + value + " for '" + argument_display(argument) +
                                           "': " + converted.error())};
    }
    ArgumentValues& target = values_for(level, argument);
    if (argument.repeatable()) {
        target.append(argument.id, std::get<std::string>(std::move(*converted)));
    } else {
        target.set(argument.id, std::move(*converted));
    }
    return {};
}

// The final values of a level: the command line's, else the environment's, else the defaults.
Expected<ArgumentValues, ParserExit> Parser::resolve(const Level& level,
                                                     const std::vector<ArgumentSpec>& arguments) const {
    ArgumentValues values = level.given;
    for (const ArgumentSpec& argument : arguments) {
        if (values.has(argument.id)) {
            continue;
        }
        const auto variable = argument.env.empty() ? m_environment.end() : m_environment.find(argument.env);
        // A variable set to the empty text still counts as set.
        if (variable != m_environment.end() && variable->second) {
            auto converted = convert(argument, *variable->second);
            if (!converted) {
                return Stop{usage_error(level, "invalid value in " + std::string(argument.env) + " for '" +
                                                   argument_display(argument) + "': " + converted.error())};
            }
            values.set(argument.id, std::move(*converted));
        } else if (argument.default_text) {
            values.set(argument.id, *convert(argument, std::string(*argument.default_text)));
        } else if (argument.required) {
            return Stop{usage_error(level, "the following required argument was not provided: '" +
                                               argument_display(argument) + "'")};
        } else if (argument.kind == ValueKind::Flag) {
            values.set(argument.id, false);
        } else if (argument.repeatable()) {
            values.set(argument.id, std::vector<std::string>{});
        }
    }
    return values;
}

// `help` alone describes the top level; `help NAME` describes that subcommand.
Expected<Cli, ParserExit> Parser::answer_help(const Level& level, const ArgumentValues& values) const {
    const std::optional<std::string> name = values.optional_text("command");
    if (!name) {
        return Stop{help(nullptr)};
    }
    const SubcommandSpec* subcommand = m_definition.find_subcommand(*name);
    if (subcommand == nullptr) {
        return Stop{usage_error(level, "unrecognized subcommand '" + shown(*name) + "'")};
    }
    return Stop{help(subcommand)};
}

} // namespace

std::variant<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args,
                                                 const Environment& environment) {
    const CommandLineDefinition& definition = command_line_definition();
    const Parser parser(definition, snapshot_environment(definition, environment),
                        program_name(args, definition.program));
    auto parsed = parser.parse(args);
    if (!parsed) {
        return std::move(parsed).error();
    }
    return std::move(parsed).value();
}

} // namespace kestrune::workflow

#include "workflow/cli_definition.h"

#include <string>

#include "kestrune/version.h"

namespace kestrune::workflow {
namespace {

constexpr std::uint64_t k_default_count = 5;

// The default text of `--count`, made from the number once and shared by every use.
std::string_view default_count_text() {
    static const std::string text = std::to_string(k_default_count);
    return text;
}

ArgumentSpec server_option() {
    return {.id = "server",
            .long_name = "server",
            .value_name = "SERVER",
            .kind = ValueKind::Text,
            .default_text = k_default_server,
            .env = "KESTRUNE_SERVER",
            .display = ValueDisplay::Address};
}

// `install` and `update` are one operation under two names, with one set of arguments.
std::vector<ArgumentSpec> install_arguments() {
    return {
        {.id = "application", .value_name = "APPLICATION", .kind = ValueKind::Text, .required = true},
        server_option(),
        {.id = "version", .long_name = "version", .value_name = "VERSION", .kind = ValueKind::Text},
        {.id = "bin_dir", .long_name = "bin-dir", .value_name = "BIN_DIR", .kind = ValueKind::Path},
    };
}

Command build_init(const ArgumentValues& values) {
    return Init{values.text("path"), values.optional_text("name")};
}

Command build_generate(const ArgumentValues& values) {
    return Generate{values.number("count"), values.list("functions"), values.text("agent"),
                    values.flag("skip_test_generation"), values.flag("dry_run")};
}

Command build_check(const ArgumentValues&) {
    return Check{};
}

Command build_keygen(const ArgumentValues& values) {
    return Keygen{values.optional_text("output"), values.flag("force")};
}

Command build_publish(const ArgumentValues& values) {
    return Publish{values.text("server"),
                   values.text("artifact_url"),
                   values.optional_text("signing_key"),
                   values.optional_text("admin_token"),
                   values.optional_text("project"),
                   values.optional_text("token")};
}

Command build_install(const ArgumentValues& values) {
    return Install{values.text("application"), values.text("server"), values.optional_text("version"),
                   values.optional_text("bin_dir")};
}

Command build_verify(const ArgumentValues&) {
    return Verify{};
}

CommandLineDefinition make_definition() {
    CommandLineDefinition definition;
    definition.program = "kestrune";
    definition.version = k_version;
    definition.description = "Build, publish, and install diversified software";
    definition.global_options = {
        {.id = "project", .long_name = "project", .value_name = "PROJECT", .kind = ValueKind::Path,
         .default_text = "."},
    };
    definition.subcommands = {
        {.name = "init",
         .description = "Create a minimal Kestrune project",
         .arguments =
             {
                 {.id = "path", .value_name = "PATH", .kind = ValueKind::Path, .default_text = "."},
                 {.id = "name", .long_name = "name", .value_name = "NAME", .kind = ValueKind::Text},
             },
         .build = build_init},
        {.name = "generate",
         .description = "Ask coding agents to create conformance tests and independent implementations",
         .arguments =
             {
                 {.id = "count",
                  .long_name = "count",
                  .value_name = "COUNT",
                  .kind = ValueKind::Count,
                  .default_text = default_count_text(),
                  .help = "Number of new implementation candidates to request for every function"},
                 {.id = "functions",
                  .long_name = "function",
                  .value_name = "FUNCTIONS",
                  .kind = ValueKind::TextList,
                  .help = "Generate only this function. Repeat to select more than one"},
                 {.id = "agent",
                  .long_name = "agent",
                  .value_name = "AGENT",
                  .kind = ValueKind::Text,
                  .default_text = "codex",
                  .help = "Coding-agent executable. Codex is used by default"},
                 {.id = "skip_test_generation",
                  .long_name = "skip-test-generation",
                  .kind = ValueKind::Flag,
                  .help = "Keep existing conformance tests instead of asking an agent to create them"},
                 {.id = "dry_run",
                  .long_name = "dry-run",
                  .kind = ValueKind::Flag,
                  .help = "Print the agent prompts without running an agent or changing the project"},
             },
         .build = build_generate},
        {.name = "check",
         .description = "Run all conformance checks locally and record signed-publish evidence",
         .build = build_check},
        {.name = "keygen",
         .description = "Generate an Ed25519 release signing key",
         .arguments =
             {
                 {.id = "output", .long_name = "output", .value_name = "OUTPUT", .kind = ValueKind::Path},
                 {.id = "force", .long_name = "force", .kind = ValueKind::Flag},
             },
         .build = build_keygen},
        {.name = "publish",
         .description = "Publish metadata for a locally checked release",
         .arguments =
             {
                 server_option(),
                 {.id = "artifact_url",
                  .long_name = "artifact-url",
                  .value_name = "ARTIFACT_URL",
                  .kind = ValueKind::Text,
                  .required = true},
                 {.id = "signing_key", .long_name = "signing-key", .value_name = "SIGNING_KEY",
                  .kind = ValueKind::Path},
                 {.id = "admin_token",
                  .long_name = "admin-token",
                  .value_name = "ADMIN_TOKEN",
                  .kind = ValueKind::Text,
                  .env = "KESTRUNE_ADMIN_TOKEN",
                  .display = ValueDisplay::Hidden},
                 {.id = "project",
                  .long_name = "project",
                  .value_name = "PROJECT",
                  .kind = ValueKind::Text,
                  .help = "Hosted project in owner/slug form"},
                 {.id = "token",
                  .long_name = "token",
                  .value_name = "TOKEN",
                  .kind = ValueKind::Text,
                  .env = "KESTRUNE_TOKEN",
                  .display = ValueDisplay::Hidden},
             },
         // Its own `--project` names the hosted project, so the root can only come before it.
         .accepts_global_options = false,
         .build = build_publish},
        {.name = "install",
         .description = "Download and cryptographically verify an application release",
         .arguments = install_arguments(),
         .build = build_install},
        {.name = "update",
         .description = "Replace an installed application with the latest verified release",
         .arguments = install_arguments(),
         .build = build_install},
        {.name = "verify",
         .description = "Confirm that local check evidence still matches the project inputs",
         .build = build_verify},
    };
    definition.help = {
        .name = "help",
        .description = "Print this help or the help of the given subcommand",
        .arguments = {{.id = "command", .value_name = "COMMAND", .kind = ValueKind::Text,
                       .help = "The subcommand to describe"}},
        .accepts_global_options = false,
    };
    return definition;
}

} // namespace

void ArgumentValues::set(std::string_view id, ArgumentValue value) {
    m_values.insert_or_assign(std::string(id), std::move(value));
}

void ArgumentValues::append(std::string_view id, std::string text) {
    auto found = m_values.find(id);
    if (found == m_values.end()) {
        found = m_values.emplace(std::string(id), std::vector<std::string>{}).first;
    }
    std::get<std::vector<std::string>>(found->second).push_back(std::move(text));
}

bool ArgumentValues::has(std::string_view id) const {
    return m_values.find(id) != m_values.end();
}

const std::string& ArgumentValues::text(std::string_view id) const {
    return std::get<std::string>(m_values.at(std::string(id)));
}

std::optional<std::string> ArgumentValues::optional_text(std::string_view id) const {
    const auto found = m_values.find(id);
    if (found == m_values.end()) {
        return std::nullopt;
    }
    return std::get<std::string>(found->second);
}

std::uint64_t ArgumentValues::number(std::string_view id) const {
    return std::get<std::uint64_t>(m_values.at(std::string(id)));
}

bool ArgumentValues::flag(std::string_view id) const {
    return std::get<bool>(m_values.at(std::string(id)));
}

const std::vector<std::string>& ArgumentValues::list(std::string_view id) const {
    return std::get<std::vector<std::string>>(m_values.at(std::string(id)));
}

const SubcommandSpec* CommandLineDefinition::find_subcommand(std::string_view name) const {
    for (const SubcommandSpec& subcommand : subcommands) {
        if (subcommand.name == name) {
            return &subcommand;
        }
    }
    return name == help.name ? &help : nullptr;
}

std::vector<const ArgumentSpec*> CommandLineDefinition::options_at(const SubcommandSpec* subcommand) const {
    std::vector<const ArgumentSpec*> options;
    if (subcommand != nullptr) {
        for (const ArgumentSpec& argument : subcommand->arguments) {
            if (!argument.positional()) {
                options.push_back(&argument);
            }
        }
    }
    if (subcommand == nullptr || subcommand->accepts_global_options) {
        for (const ArgumentSpec& argument : global_options) {
            options.push_back(&argument);
        }
    }
    return options;
}

bool CommandLineDefinition::is_global(const ArgumentSpec& argument) const {
    for (const ArgumentSpec& global : global_options) {
        if (&global == &argument) {
            return true;
        }
    }
    return false;
}

const CommandLineDefinition& command_line_definition() {
    static const CommandLineDefinition definition = make_definition();
    return definition;
}

EnvironmentSnapshot snapshot_environment(const CommandLineDefinition& definition,
                                         const Environment& environment) {
    EnvironmentSnapshot snapshot;
    const auto read = [&](const std::vector<ArgumentSpec>& arguments) {
        for (const ArgumentSpec& argument : arguments) {
            if (!argument.env.empty() && !snapshot.contains(argument.env)) {
                snapshot.emplace(std::string(argument.env), environment(std::string(argument.env)));
            }
        }
    };
    read(definition.global_options);
    for (const SubcommandSpec& subcommand : definition.subcommands) {
        read(subcommand.arguments);
    }
    return snapshot;
}

} // namespace kestrune::workflow

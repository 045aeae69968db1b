#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrune::workflow {

// The release server that `publish`, `install` and `update` reach when neither `--server` nor
// KESTRUNE_SERVER names one.
inline constexpr std::string_view k_default_server = "http://127.0.0.1:8000";

// One struct per subcommand, fields named and ordered as the command line defines them.
struct Init {
    std::string path;
    std::optional<std::string> name;
};

struct Generate {
    std::uint64_t count = 5;
    std::vector<std::string> functions;
    std::string agent;
    bool skip_test_generation = false;
    bool dry_run = false;
};

struct Check {};

struct Keygen {
    std::optional<std::string> output;
    bool force = false;
};

struct Publish {
    std::string server;
    std::string artifact_url;
    std::optional<std::string> signing_key;
    std::optional<std::string> admin_token;
    std::optional<std::string> project; // the hosted project, owner/slug
    std::optional<std::string> token;
};

// `install` and `update` alike: one operation under two names, and nothing after the parse
// tells them apart.
struct Install {
    std::string application;
    std::string server;
    std::optional<std::string> version;
    std::optional<std::string> bin_dir;
};

struct Verify {};

using Command = std::variant<Init, Generate, Check, Keygen, Publish, Install, Verify>;

// The parsed command line: the project root and the chosen subcommand.
struct Cli {
    std::string project;
    Command command;
};

// The parser's own answer when no subcommand is to run: help, the version line or a usage
// error, with the stream it belongs on and the exit status.
struct ParserExit {
    int status = 0;
    bool to_stderr = false;
    std::string text;
};

// Looks up an environment variable; none when it is not set.
using Environment = std::function<std::optional<std::string>(const std::string&)>;

// Parses the process arguments (the first is the program name, as started) against the tool's
// definition. Help, the version line and usage errors come back as a `ParserExit`; the
// environment is asked only for the variables the definition names.
std::variant<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args,
                                                 const Environment& environment);

} // namespace kestrune::workflow

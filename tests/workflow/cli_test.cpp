#include "workflow/cli.h"

#include "platform/overloaded.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrune::workflow {
namespace {

using Env = std::map<std::string, std::string>;

std::variant<Cli, ParserExit> parse(std::vector<std::string> args, const Env& env = {}) {
    args.insert(args.begin(), "kestrune");
    return parse_command_line(args, [&env](const std::string& name) -> std::optional<std::string> {
        const auto found = env.find(name);
        return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
}

std::string quoted(const std::optional<std::string>& value) {
    return value ? "'" + *value + "'" : "none";
}

// Every field of the parsed command line, in one line, so that cases compare exactly.
std::string describe(const Cli& cli) {
    const std::string root = "root='" + cli.project + "' ";
    const auto install = [](std::string name, const auto& c) {
        return name + " application='" + c.application + "' server='" + c.server + "' version=" +
               quoted(c.version) + " bin_dir=" + quoted(c.bin_dir);
    };
    return root + std::visit(platform::Overloaded{
                                 [](const Init& c) { return "init path='" + c.path + "' name=" + quoted(c.name); },
                                 [](const Generate& c) {
                                     std::string functions;
                                     for (const std::string& f : c.functions) {
                                         functions += (functions.empty() ? "'" : ",'") + f + "'";
                                     }
                                     return "generate count=" + std::to_string(c.count) + " functions=[" +
                                            functions + "] agent='" + c.agent + "' skip_test_generation=" +
                                            std::to_string(c.skip_test_generation) +
                                            " dry_run=" + std::to_string(c.dry_run);
                                 },
                                 [](const Check&) { return std::string("check"); },
                                 [](const Keygen& c) {
                                     return "keygen output=" + quoted(c.output) + " force=" + std::to_string(c.force);
                                 },
                                 [](const Publish& c) {
                                     return "publish server='" + c.server + "' artifact_url='" + c.artifact_url +
                                            "' signing_key=" + quoted(c.signing_key) +
                                            " admin_token=" + quoted(c.admin_token) +
                                            " project=" + quoted(c.project) + " token=" + quoted(c.token);
                                 },
                                 [&](const Install& c) { return install("install", c); },
                                 [](const Verify&) { return std::string("verify"); },
                             },
                             cli.command);
}

TEST(ParseCommandLine, BuildsTheCommandFromArgumentsEnvironmentAndDefaults) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Env env;
        std::string want;
    };
    const std::string gen = "generate count=5 functions=[] agent='codex' skip_test_generation=0 dry_run=0";
    const std::string server = "'http://127.0.0.1:8000'";
    const Case cases[] = {
        {"init defaults", {"init"}, {}, "root='.' init path='.' name=none"},
        {"init path and name", {"init", "app", "--name", "Demo"}, {}, "root='.' init path='app' name='Demo'"},
        {"path bytes need not be UTF-8", {"--project", "p\xff", "init", "\xfe"}, {},
         "root='p\xff' init path='\xfe' name=none"},
        {"text may be empty", {"init", "--name="}, {}, "root='.' init path='.' name=''"},
        {"lone dash is a value", {"init", "-"}, {}, "root='.' init path='-' name=none"},
        {"root before", {"--project", "a", "init"}, {}, "root='a' init path='.' name=none"},
        {"root after", {"init", "--project", "b"}, {}, "root='b' init path='.' name=none"},
        {"root after wins", {"--project=a", "init", "--project=b"}, {}, "root='b' init path='.' name=none"},
        {"generate defaults", {"generate"}, {}, "root='.' " + gen},
        {"count zero parses", {"generate", "--count", "0"}, {},
         "root='.' generate count=0 functions=[] agent='codex' skip_test_generation=0 dry_run=0"},
        {"count with plus", {"generate", "--count", "+3"}, {},
         "root='.' generate count=3 functions=[] agent='codex' skip_test_generation=0 dry_run=0"},
        {"count is decimal, not octal", {"generate", "--count=010"}, {},
         "root='.' generate count=10 functions=[] agent='codex' skip_test_generation=0 dry_run=0"},
        {"count maximum", {"generate", "--count", "18446744073709551615"}, {},
         "root='.' generate count=18446744073709551615 functions=[] agent='codex' skip_test_generation=0 "
         "dry_run=0"},
        {"functions in order, commas kept", {"generate", "--function", "parse_input", "--function=render",
                                             "--function", "a,b"}, {},
         "root='.' generate count=5 functions=['parse_input','render','a,b'] agent='codex' "
         "skip_test_generation=0 dry_run=0"},
        {"agent and flags", {"generate", "--dry-run", "--agent", "claude", "--skip-test-generation"}, {},
         "root='.' generate count=5 functions=[] agent='claude' skip_test_generation=1 dry_run=1"},
        {"check", {"check"}, {}, "root='.' check"},
        {"verify with root after", {"verify", "--project", "/srv/app"}, {}, "root='/srv/app' verify"},
        {"keygen defaults", {"keygen"}, {}, "root='.' keygen output=none force=0"},
        {"keygen output and force", {"keygen", "--force", "--output", "k.json"}, {},
         "root='.' keygen output='k.json' force=1"},
        {"publish defaults", {"publish", "--artifact-url", "https://a/x"}, {},
         "root='.' publish server=" + server +
             " artifact_url='https://a/x' signing_key=none admin_token=none project=none token=none"},
        {"publish root before, hosted project after",
         {"--project", "/srv/app", "publish", "--project", "acme/tool", "--artifact-url", "u"}, {},
         "root='/srv/app' publish server=" + server +
             " artifact_url='u' signing_key=none admin_token=none project='acme/tool' token=none"},
        {"publish hosted project only", {"publish", "--project=acme/tool", "--artifact-url=u"}, {},
         "root='.' publish server=" + server +
             " artifact_url='u' signing_key=none admin_token=none project='acme/tool' token=none"},
        {"publish tokens from the environment",
         {"publish", "--artifact-url", "u", "--signing-key", "key.json"},
         {{"KESTRUNE_TOKEN", "t0k"}, {"KESTRUNE_ADMIN_TOKEN", "adm"}, {"KESTRUNE_SERVER", "http://s"}},
         "root='.' publish server='http://s' artifact_url='u' signing_key='key.json' admin_token='adm' "
         "project=none token='t0k'"},
        {"publish command line wins over the environment",
         {"publish", "--artifact-url", "u", "--token", "cli", "--admin-token=", "--server", "http://c"},
         {{"KESTRUNE_TOKEN", "env"}, {"KESTRUNE_ADMIN_TOKEN", "env"}, {"KESTRUNE_SERVER", "http://s"}},
         "root='.' publish server='http://c' artifact_url='u' signing_key=none admin_token='' project=none "
         "token='cli'"},
        {"install defaults", {"install", "app"}, {},
         "root='.' install application='app' server=" + server + " version=none bin_dir=none"},
        {"install version takes a value", {"install", "app", "--version", "1.2.0", "--bin-dir", "bin"}, {},
         "root='.' install application='app' server=" + server + " version='1.2.0' bin_dir='bin'"},
        {"install server from the environment", {"install", "app"}, {{"KESTRUNE_SERVER", "http://s"}},
         "root='.' install application='app' server='http://s' version=none bin_dir=none"},
        {"empty environment server is empty, not the default", {"install", "app"}, {{"KESTRUNE_SERVER", ""}},
         "root='.' install application='app' server='' version=none bin_dir=none"},
        {"empty server option", {"install", "--server=", "app"}, {{"KESTRUNE_SERVER", "http://s"}},
         "root='.' install application='app' server='' version=none bin_dir=none"},
        {"unused variable need not be UTF-8", {"install", "app", "--server", "http://c"},
         {{"KESTRUNE_SERVER", "\xff"}},
         "root='.' install application='app' server='http://c' version=none bin_dir=none"},
        {"double dash ends options", {"install", "--", "--app"}, {},
         "root='.' install application='--app' server=" + server + " version=none bin_dir=none"},
        {"update fills the same install", {"--project", "x", "update", "app"}, {},
         "root='x' install application='app' server=" + server + " version=none bin_dir=none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(c.args, c.env);
        ASSERT_TRUE(std::holds_alternative<Cli>(parsed)) << std::get<ParserExit>(parsed).text;
        EXPECT_EQ(describe(std::get<Cli>(parsed)), c.want);
    }
}

TEST(ParseCommandLine, RejectsMalformedCommandLinesWithStatusTwo) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Env env;
        std::string want_first_line;
        std::string want_usage;
    };
    const std::string count_range = "': expected a whole number from 0 to 18446744073709551615";
    const std::string generate = "kestrune generate [OPTIONS]";
    const std::string publish = "kestrune publish [OPTIONS] --artifact-url <ARTIFACT_URL>";
    const std::string install = "kestrune install [OPTIONS] <APPLICATION>";
    const Case cases[] = {
        {"option without subcommand", {"--project", "dir"}, {},
         "a subcommand is required but one was not provided", "kestrune [OPTIONS] <COMMAND>"},
        {"unknown subcommand", {"deploy"}, {}, "unrecognized subcommand 'deploy'", "kestrune [OPTIONS] <COMMAND>"},
        {"no abbreviated subcommands", {"gen"}, {}, "unrecognized subcommand 'gen'", "kestrune [OPTIONS] <COMMAND>"},
        {"words after double dash are no subcommand", {"--", "check"}, {}, "unexpected argument 'check' found",
         "kestrune [OPTIONS] <COMMAND>"},
        {"unknown top-level option", {"--verbose", "check"}, {}, "unexpected argument '--verbose' found",
         "kestrune [OPTIONS] <COMMAND>"},
        {"no short options of our own", {"-p", "x", "check"}, {}, "unexpected argument '-p' found",
         "kestrune [OPTIONS] <COMMAND>"},
        {"unknown option", {"install", "app", "--foo=1"}, {}, "unexpected argument '--foo' found", install},
        {"no abbreviated options", {"generate", "--coun", "3"}, {}, "unexpected argument '--coun' found", generate},
        {"-V only at the top level", {"install", "-V"}, {}, "unexpected argument '-V' found", install},
        {"--version is no option of check", {"check", "--version"}, {}, "unexpected argument '--version' found",
         "kestrune check [OPTIONS]"},
        {"check takes no words", {"check", "now"}, {}, "unexpected argument 'now' found", "kestrune check [OPTIONS]"},
        {"surplus positional", {"init", "a", "b"}, {}, "unexpected argument 'b' found",
         "kestrune init [OPTIONS] [PATH]"},
        {"surplus address", {"install", "app", "http://u:secret@h/a"}, {},
         "unexpected argument 'http://***@h/a' found", install},
        {"surplus address without a scheme", {"check", "u:secret@h:8000"}, {},
         "unexpected argument '***@h:8000' found", "kestrune check [OPTIONS]"},
        {"surplus address without user information", {"install", "app", "http://h/a@b"}, {},
         "unexpected argument 'http://h/a@b' found", install},
        {"anything holding @", {"init", "a", "me@example.com"}, {}, "unexpected argument '***@example.com' found",
         "kestrune init [OPTIONS] [PATH]"},
        {"address after double dash", {"--", "http://u:secret@h"}, {}, "unexpected argument 'http://***@h' found",
         "kestrune [OPTIONS] <COMMAND>"},
        {"unknown option holding an address", {"install", "app", "--u:secret@h=1"}, {},
         "unexpected argument '***@h' found", install},
        {"unknown short option holding an address", {"install", "app", "-u:secret@h"}, {},
         "unexpected argument '***@h' found", install},
        {"the hosted project twice",
         {"publish", "--artifact-url", "u", "--project", "a", "--project", "b"}, {},
         "the argument '--project <PROJECT>' cannot be used more than once", publish},
        {"install version needs a value", {"install", "app", "--version"}, {},
         "a value is required for '--version <VERSION>' but none was supplied", install},
        {"value starting with a dash is not taken", {"install", "app", "--server", "-x"}, {},
         "a value is required for '--server <SERVER>' but none was supplied", install},
        {"negative count as a separate word", {"generate", "--count", "-1"}, {},
         "a value is required for '--count <COUNT>' but none was supplied", generate},
        {"negative count", {"generate", "--count=-1"}, {}, "invalid value '-1' for '--count <COUNT>" + count_range,
         generate},
        {"fractional count", {"generate", "--count", "2.5"}, {},
         "invalid value '2.5' for '--count <COUNT>" + count_range, generate},
        {"empty count", {"generate", "--count="}, {}, "invalid value '' for '--count <COUNT>" + count_range,
         generate},
        {"lone plus", {"generate", "--count", "+"}, {}, "invalid value '+' for '--count <COUNT>" + count_range,
         generate},
        {"two plus signs", {"generate", "--count", "++3"}, {},
         "invalid value '++3' for '--count <COUNT>" + count_range, generate},
        {"leading space", {"generate", "--count", " 3"}, {},
         "invalid value ' 3' for '--count <COUNT>" + count_range, generate},
        {"hexadecimal", {"generate", "--count", "0x10"}, {},
         "invalid value '0x10' for '--count <COUNT>" + count_range, generate},
        {"one above the maximum", {"generate", "--count", "18446744073709551616"}, {},
         "invalid value '18446744073709551616' for '--count <COUNT>" + count_range, generate},
        {"far above the maximum", {"generate", "--count", "99999999999999999999"}, {},
         "invalid value '99999999999999999999' for '--count <COUNT>" + count_range, generate},
        {"flag with a value", {"generate", "--dry-run=true"}, {},
         "unexpected value 'true' for '--dry-run', which takes no value", generate},
        {"flag with an empty value", {"keygen", "--force="}, {},
         "unexpected value '' for '--force', which takes no value", "kestrune keygen [OPTIONS]"},
        {"flag twice", {"keygen", "--force", "--force"}, {}, "the argument '--force' cannot be used more than once",
         "kestrune keygen [OPTIONS]"},
        {"option twice", {"generate", "--count", "1", "--count", "2"}, {},
         "the argument '--count <COUNT>' cannot be used more than once", generate},
        {"root twice before", {"--project", "a", "--project", "b", "init"}, {},
         "the argument '--project <PROJECT>' cannot be used more than once", "kestrune [OPTIONS] <COMMAND>"},
        {"root twice after", {"init", "--project", "a", "--project=b"}, {},
         "the argument '--project <PROJECT>' cannot be used more than once", "kestrune init [OPTIONS] [PATH]"},
        {"empty init path", {"init", ""}, {}, "invalid value '' for '[PATH]': a path must not be empty",
         "kestrune init [OPTIONS] [PATH]"},
        {"empty root", {"--project", "", "check"}, {},
         "invalid value '' for '--project <PROJECT>': a path must not be empty", "kestrune [OPTIONS] <COMMAND>"},
        {"empty root after attached", {"check", "--project="}, {},
         "invalid value '' for '--project <PROJECT>': a path must not be empty", "kestrune check [OPTIONS]"},
        {"empty key path", {"keygen", "--output", ""}, {},
         "invalid value '' for '--output <OUTPUT>': a path must not be empty", "kestrune keygen [OPTIONS]"},
        {"text must be UTF-8", {"init", "--name", "a\xff"}, {},
         "invalid value 'a\xEF\xBF\xBD' for '--name <NAME>': not valid UTF-8", "kestrune init [OPTIONS] [PATH]"},
        {"server address must be UTF-8", {"install", "app", "--server", "http://u:secret\xff@h"}, {},
         "invalid value 'http://***@h' for '--server <SERVER>': not valid UTF-8", install},
        {"environment text must be UTF-8", {"update", "app"}, {{"KESTRUNE_SERVER", "\xff"}},
         "invalid value in KESTRUNE_SERVER for '--server <SERVER>': not valid UTF-8",
         "kestrune update [OPTIONS] <APPLICATION>"},
        {"publish requires the artifact URL", {"publish"}, {},
         "the following required argument was not provided: '--artifact-url <ARTIFACT_URL>'", publish},
        {"install requires the application", {"install", "--version", "1"}, {},
         "the following required argument was not provided: '<APPLICATION>'", install},
        {"help of an unknown subcommand", {"help", "deploy"}, {}, "unrecognized subcommand 'deploy'",
         "kestrune help [COMMAND]"},
        {"help takes one word", {"help", "init", "check"}, {}, "unexpected argument 'check' found",
         "kestrune help [COMMAND]"},
        {"help with a value", {"--help=yes"}, {}, "unexpected value 'yes' for '--help', which takes no value",
         "kestrune [OPTIONS] <COMMAND>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(c.args, c.env);
        ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
        const ParserExit& exit = std::get<ParserExit>(parsed);
        EXPECT_EQ(exit.status, 2);
        EXPECT_TRUE(exit.to_stderr);
        EXPECT_EQ(exit.text, "error: " + c.want_first_line + "\n\nUsage: " + c.want_usage +
                                 "\n\nFor more information, try '--help'.\n");
    }
}

TEST(ParseCommandLine, KeepsTokenValuesOutOfUsageErrors) {
    const std::string secret = "s3cret\xff";
    const std::vector<std::vector<std::string>> command_lines = {
        {"publish", "--artifact-url", "u", "--token", secret},
        {"publish", "--artifact-url", "u", "--admin-token=" + secret},
    };
    for (const auto& args : command_lines) {
        const auto parsed = parse(args);
        ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
        EXPECT_EQ(std::get<ParserExit>(parsed).status, 2);
        EXPECT_EQ(std::get<ParserExit>(parsed).text.find("s3cret"), std::string::npos);
    }
    const auto from_env = parse({"publish", "--artifact-url", "u"}, {{"KESTRUNE_ADMIN_TOKEN", secret}});
    ASSERT_TRUE(std::holds_alternative<ParserExit>(from_env));
    const std::string& text = std::get<ParserExit>(from_env).text;
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "error: invalid value in KESTRUNE_ADMIN_TOKEN for '--admin-token <ADMIN_TOKEN>': not valid UTF-8");
}

TEST(ParseCommandLine, AnswersVersionAndHelpOnStandardOutput) {
    const auto text_of = [](const std::vector<std::string>& args) {
        const auto parsed = parse(args);
        EXPECT_TRUE(std::holds_alternative<ParserExit>(parsed));
        const ParserExit& exit = std::get<ParserExit>(parsed);
        EXPECT_EQ(exit.status, 0);
        EXPECT_FALSE(exit.to_stderr);
        return exit.text;
    };
    for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"-V"}, {"--project", "x", "-V"}}) {
        EXPECT_EQ(text_of(args), "kestrune 0.1.0\n");
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string want_start;
    };
    const Case cases[] = {
        {"--help", {"--help"}, "Build, publish, and install diversified software\n\nUsage: kestrune [OPTIONS]"},
        {"-h", {"-h"}, "Build, publish, and install diversified software\n\nUsage: kestrune [OPTIONS]"},
        {"help", {"help"}, "Build, publish, and install diversified software\n\nUsage: kestrune [OPTIONS]"},
        {"help before a bad option", {"--help", "--bogus"}, "Build, publish"},
        {"help install", {"help", "install"}, "Download and cryptographically verify an application release\n\n"
                                              "Usage: kestrune install [OPTIONS] <APPLICATION>\n"},
        {"install --help without its required application", {"install", "--help"}, "Download and"},
        {"install -h after options", {"--project", "p", "install", "--server", "s", "-h"}, "Download and"},
        {"help help", {"help", "help"}, "Print this help or the help of the given subcommand\n\n"
                                        "Usage: kestrune help [COMMAND]\n"},
        {"help -h", {"help", "-h"}, "Print this help or the help of the given subcommand\n"},
        {"publish --help with its own --project", {"publish", "--project", "a/b", "--help"},
         "Publish metadata for a locally checked release\n\n"
         "Usage: kestrune publish [OPTIONS] --artifact-url <ARTIFACT_URL>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_of(c.args).substr(0, c.want_start.size()), c.want_start);
    }
    EXPECT_EQ(text_of({"help", "install"}), text_of({"install", "--help"}));
    EXPECT_EQ(text_of({"help"}), text_of({"-h"}));
}

TEST(ParseCommandLine, BareInvocationPrintsTheHelpOnStandardErrorWithStatusTwo) {
    const auto help = parse({"--help"});
    for (const auto& args : std::vector<std::vector<std::string>>{{"kestrune"}, {}}) {
        const auto bare = parse_command_line(args, [](const std::string&) { return std::nullopt; });
        ASSERT_TRUE(std::holds_alternative<ParserExit>(bare));
        EXPECT_EQ(std::get<ParserExit>(bare).status, 2);
        EXPECT_TRUE(std::get<ParserExit>(bare).to_stderr);
        EXPECT_EQ(std::get<ParserExit>(bare).text, std::get<ParserExit>(help).text);
    }
}

TEST(ParseCommandLine, TopLevelHelpListsEverySubcommandInOrder) {
    const auto parsed = parse({"help"});
    EXPECT_EQ(std::get<ParserExit>(parsed).text,
              "Build, publish, and install diversified software\n"
              "\n"
              "Usage: kestrune [OPTIONS] <COMMAND>\n"
              "\n"
              "Commands:\n"
              "  init      Create a minimal Kestrune project\n"
              "  generate  Ask coding agents to create conformance tests and independent implementations\n"
              "  check     Run all conformance checks locally and record signed-publish evidence\n"
              "  keygen    Generate an Ed25519 release signing key\n"
              "  publish   Publish metadata for a locally checked release\n"
              "  install   Download and cryptographically verify an application release\n"
              "  update    Replace an installed application with the latest verified release\n"
              "  verify    Confirm that local check evidence still matches the project inputs\n"
              "  help      Print this help or the help of the given subcommand\n"
              "\n"
              "Options:\n"
              "      --project <PROJECT>  [default: .]\n"
              "  -h, --help               Print help\n"
              "  -V, --version            Print version\n");
}

TEST(ParseCommandLine, SubcommandHelpShowsHelpTextsDefaultsAndVariables) {
    EXPECT_EQ(std::get<ParserExit>(parse({"generate", "--help"})).text,
              "Ask coding agents to create conformance tests and independent implementations\n"
              "\n"
              "Usage: kestrune generate [OPTIONS]\n"
              "\n"
              "Options:\n"
              "      --count <COUNT>         Number of new implementation candidates to request for every "
              "function [default: 5]\n"
              "      --function <FUNCTIONS>  Generate only this function. Repeat to select more than one\n"
              "      --agent <AGENT>         Coding-agent executable. Codex is used by default [default: codex]\n"
              "      --skip-test-generation  Keep existing conformance tests instead of asking an agent to create "
              "them\n"
              "      --dry-run               Print the agent prompts without running an agent or changing the "
              "project\n"
              "      --project <PROJECT>     [default: .]\n"
              "  -h, --help                  Print help\n");
    EXPECT_EQ(std::get<ParserExit>(parse({"help", "init"})).text,
              "Create a minimal Kestrune project\n"
              "\n"
              "Usage: kestrune init [OPTIONS] [PATH]\n"
              "\n"
              "Arguments:\n"
              "  [PATH]                   [default: .]\n"
              "\n"
              "Options:\n"
              "      --name <NAME>\n"
              "      --project <PROJECT>  [default: .]\n"
              "  -h, --help               Print help\n");
    const Env env = {{"KESTRUNE_SERVER", "http://releases:9000"},
                     {"KESTRUNE_TOKEN", "token-value"},
                     {"KESTRUNE_ADMIN_TOKEN", "admin-value"}};
    EXPECT_EQ(std::get<ParserExit>(parse({"update", "--help"}, env)).text,
              "Replace an installed application with the latest verified release\n"
              "\n"
              "Usage: kestrune update [OPTIONS] <APPLICATION>\n"
              "\n"
              "Arguments:\n"
              "  <APPLICATION>\n"
              "\n"
              "Options:\n"
              "      --server <SERVER>    [env: KESTRUNE_SERVER=http://releases:9000] "
              "[default: http://127.0.0.1:8000]\n"
              "      --version <VERSION>\n"
              "      --bin-dir <BIN_DIR>\n"
              "      --project <PROJECT>  [default: .]\n"
              "  -h, --help               Print help\n");
    // Publish has its own --project and no global one; token variables are named, never shown.
    EXPECT_EQ(std::get<ParserExit>(parse({"publish", "--help"}, env)).text,
              "Publish metadata for a locally checked release\n"
              "\n"
              "Usage: kestrune publish [OPTIONS] --artifact-url <ARTIFACT_URL>\n"
              "\n"
              "Options:\n"
              "      --server <SERVER>              [env: KESTRUNE_SERVER=http://releases:9000] "
              "[default: http://127.0.0.1:8000]\n"
              "      --artifact-url <ARTIFACT_URL>\n"
              "      --signing-key <SIGNING_KEY>\n"
              "      --admin-token <ADMIN_TOKEN>    [env: KESTRUNE_ADMIN_TOKEN]\n"
              "      --project <PROJECT>            Hosted project in owner/slug form\n"
              "      --token <TOKEN>                [env: KESTRUNE_TOKEN]\n"
              "  -h, --help                         Print help\n");
    // With the variable unset, only its name is shown.
    EXPECT_NE(std::get<ParserExit>(parse({"install", "-h"})).text.find(
                  "--server <SERVER>    [env: KESTRUNE_SERVER] [default: http://127.0.0.1:8000]\n"),
              std::string::npos);
}

TEST(ParseCommandLine, HelpShowsTheServerVariableWithoutUserInformation) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://u:secret@h", "http://***@h"},
        {"user:secret@h:8000", "***@h:8000"},
        {"http://u:p/secret@h:8000", "http://***@h:8000"},
        {"http://h/path@x", "http://h/path@x"},
    };
    for (const auto& [value, shown] : cases) {
        SCOPED_TRACE(value);
        const std::string help = std::get<ParserExit>(parse({"help", "install"}, {{"KESTRUNE_SERVER", value}})).text;
        EXPECT_NE(help.find("--server <SERVER>    [env: KESTRUNE_SERVER=" + shown + "] [default: "), std::string::npos)
            << help;
    }
}

TEST(ParseCommandLine, UsageLinesNameTheProgramByTheFileNameItWasStartedUnder) {
    const auto none = [](const std::string&) { return std::nullopt; };
    const auto error = parse_command_line({"/opt/tools/kr", "install", "--foo"}, none);
    EXPECT_EQ(std::get<ParserExit>(error).text,
              "error: unexpected argument '--foo' found\n"
              "\n"
              "Usage: kr install [OPTIONS] <APPLICATION>\n"
              "\n"
              "For more information, try '--help'.\n");
    const auto help = parse_command_line({"kr", "--help"}, none);
    EXPECT_NE(std::get<ParserExit>(help).text.find("Usage: kr [OPTIONS] <COMMAND>\n"), std::string::npos);
    // The version line always names the program itself.
    EXPECT_EQ(std::get<ParserExit>(parse_command_line({"kr", "-V"}, none)).text, "kestrune 0.1.0\n");
}

} // namespace
} // namespace kestrune::workflow

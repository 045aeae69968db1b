#include <gtest/gtest.h>

#include <unistd.h>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

// Options that keep the release-server variables out of a run unless a test sets them.
RunOptions clean_environment() {
    RunOptions options;
    options.env = {{"KESTRUNE_SERVER", std::nullopt},
                   {"KESTRUNE_TOKEN", std::nullopt},
                   {"KESTRUNE_ADMIN_TOKEN", std::nullopt}};
    return options;
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST(CommandLine, HelpGoesToStandardOutputUnlessNothingWasAsked) {
    const RunResult top = run_kestrune({"--help"});
    ASSERT_EQ(top.status, 0);
    EXPECT_EQ(top.err, "");
    EXPECT_EQ(first_line(top.out), "Build, publish, and install diversified software");

    for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"help"}}) {
        const RunResult result = run_kestrune(args);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, top.out);
        EXPECT_EQ(result.err, "");
    }

    const RunResult bare = run_kestrune({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(bare.err, top.out);

    const RunResult install = run_kestrune({"install", "--help"});
    const RunResult help_install = run_kestrune({"help", "install"});
    EXPECT_EQ(install.status, 0);
    EXPECT_EQ(help_install.status, 0);
    EXPECT_EQ(first_line(install.out), "Download and cryptographically verify an application release");
    EXPECT_EQ(help_install.out, install.out);
}

TEST(CommandLine, UsageErrorsGoToStandardErrorWithStatusTwoAndTouchNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string want_first_line;
        std::string want_usage;
    };
    const Case cases[] = {
        {"option without subcommand", {"--project", "."}, "error: a subcommand is required but one was not provided",
         "Usage: kestrune [OPTIONS] <COMMAND>"},
        {"unknown option", {"init", "--bogus"}, "error: unexpected argument '--bogus' found",
         "Usage: kestrune init [OPTIONS] [PATH]"},
        {"unknown subcommand", {"deploy"}, "error: unrecognized subcommand 'deploy'",
         "Usage: kestrune [OPTIONS] <COMMAND>"},
        {"count out of range", {"generate", "--count", "18446744073709551616"},
         "error: invalid value '18446744073709551616' for '--count <COUNT>': expected a whole number from 0 to "
         "18446744073709551615",
         "Usage: kestrune generate [OPTIONS]"},
        {"missing application", {"update"}, "error: the following required argument was not provided: "
                                             "'<APPLICATION>'",
         "Usage: kestrune update [OPTIONS] <APPLICATION>"},
        // An address typed where none is expected, the --server before it forgotten, is shown as
        // every other address is: without anything that may be a user name or password.
        {"address without --server", {"install", "hello", "http://user:hunter2@host"},
         "error: unexpected argument 'http://***@host' found", "Usage: kestrune install [OPTIONS] <APPLICATION>"},
        {"address without a scheme", {"install", "hello", "user:hunter2@host:8000"},
         "error: unexpected argument '***@host:8000' found", "Usage: kestrune install [OPTIONS] <APPLICATION>"},
        {"address after double dash", {"--", "http://user:hunter2@host"},
         "error: unexpected argument 'http://***@host' found", "Usage: kestrune [OPTIONS] <COMMAND>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunOptions options = clean_environment();
        options.cwd = dir.path();
        const RunResult result = run_kestrune(c.args, options);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.want_first_line + "\n\n" + c.want_usage + "\n\nFor more information, try '--help'.\n");
        EXPECT_FALSE(dir.exists(".kestrune"));
        EXPECT_FALSE(dir.exists("kestrune.toml"));
    }
}

TEST(CommandLine, UsageLineNamesTheProgramAsItWasStarted) {
    TempDir dir;
    ASSERT_EQ(::symlink(kestrune_binary().c_str(), (dir / "kr").c_str()), 0);
    const RunResult result = run_program({dir / "kr", "install", "-V"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "error: unexpected argument '-V' found\n\nUsage: kr install [OPTIONS] <APPLICATION>\n\n"
              "For more information, try '--help'.\n");
}

TEST(CommandLine, ServerVariableIsShownInHelpButTokensNeverAre) {
    RunOptions options = clean_environment();
    options.env["KESTRUNE_SERVER"] = "http://releases.test:9000";
    options.env["KESTRUNE_TOKEN"] = "token-secret";
    options.env["KESTRUNE_ADMIN_TOKEN"] = "admin-secret";
    const RunResult result = run_kestrune({"publish", "--help"}, options);
    ASSERT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("[env: KESTRUNE_SERVER=http://releases.test:9000] [default: http://127.0.0.1:8000]"),
              std::string::npos);
    EXPECT_NE(result.out.find("--token <TOKEN>                [env: KESTRUNE_TOKEN]\n"), std::string::npos);
    EXPECT_NE(result.out.find("--admin-token <ADMIN_TOKEN>    [env: KESTRUNE_ADMIN_TOKEN]\n"), std::string::npos);
    EXPECT_EQ(result.out.find("secret"), std::string::npos);
}

TEST(CommandLine, ServerVariableIsShownWithoutUserInformation) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://u:secret@h", "http://***@h"},
        {"user:secret@h:8000", "***@h:8000"},
    };
    for (const auto& [value, shown] : cases) {
        SCOPED_TRACE(value);
        RunOptions options = clean_environment();
        options.env["KESTRUNE_SERVER"] = value;
        const RunResult result = run_kestrune({"help", "install"}, options);
        ASSERT_EQ(result.status, 0);
        EXPECT_NE(result.out.find("[env: KESTRUNE_SERVER=" + shown + "] [default: "), std::string::npos);
        EXPECT_EQ(result.out.find("secret"), std::string::npos);
    }
}

TEST(CommandLine, VariableThatIsNotUtf8IsAUsageErrorOnlyWhereItIsUsed) {
    RunOptions options = clean_environment();
    options.env["KESTRUNE_SERVER"] = "http://\xff";

    const RunResult used = run_kestrune({"install", "app"}, options);
    EXPECT_EQ(used.status, 2);
    EXPECT_EQ(first_line(used.err), "error: invalid value in KESTRUNE_SERVER for '--server <SERVER>': not valid UTF-8");

    // Where the variable is not consulted, parsing succeeds and the subcommand itself runs.
    TempDir dir;
    options.cwd = dir.path();
    for (const auto& args : std::vector<std::vector<std::string>>{{"check"}, {"verify"}}) {
        const RunResult unused = run_kestrune(args, options);
        EXPECT_EQ(unused.status, 1);
        EXPECT_EQ(unused.err.substr(0, 10), "kestrune: ");
    }
}

} // namespace
} // namespace kestrune::testing

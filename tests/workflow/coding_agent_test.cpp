#include "workflow/coding_agent.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/os.h"
#include "support/temp_dir.h"

namespace kestrune::workflow {
namespace {

using testing::TempDir;

// Writes an executable shell script into the directory.
void write_script(const TempDir& dir, const std::string& name, const std::string& body) {
    dir.write(name, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod((dir / name).c_str(), 0755), 0);
}

// Every run has the tool's own process setup: the broken-pipe signal ignored.
class InvokeCodingAgent : public ::testing::Test {
protected:
    void SetUp() override { platform::prepare_process(); }
};

TEST(CodingAgentArguments, OnlyAnAgentNamedCodexGetsTheFixedList) {
    const std::vector<std::string> codex = {"exec", "--ephemeral", "--sandbox", "workspace-write", "--approve-for-me", "-"};
    struct Case {
        const char* agent;
        bool codex;
    };
    const Case cases[] = {
        {"codex", true},      {"./codex", true},     {"/opt/agents/codex", true}, {"bin/codex/", true},
        {"Codex", false},     {"codex-beta", false}, {"codex.sh", false},         {"codex/..", false},
        {"my-agent", false},  {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent);
        EXPECT_EQ(coding_agent_arguments(c.agent), c.codex ? codex : std::vector<std::string>{});
    }
}

TEST_F(InvokeCodingAgent, PromptArrivesWholeOnStandardInputInTheProjectRoot) {
    TempDir dir;
    write_script(dir, "codex",
                 "printf '%s\\n' \"$@\" > args.txt\n"
                 "cat > stdin.txt\n"
                 "pwd -P > pwd.txt\n");
    // Larger than a pipe's buffer, with several lines and characters beyond ASCII.
    std::string prompt;
    while (prompt.size() < 300 * 1024) {
        prompt += "line of the prompt \xE2\x80\x94 \"quoted\" $HOME `tick`\n";
    }
    const auto result = invoke_coding_agent(dir.path(), "./codex", prompt);
    ASSERT_TRUE(result.has_value()) << result.error().render();
    EXPECT_EQ(dir.read("args.txt"), "exec\n--ephemeral\n--sandbox\nworkspace-write\n--approve-for-me\n-\n");
    EXPECT_EQ(dir.read("stdin.txt"), prompt);
    char real[4096];
    ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
    EXPECT_EQ(dir.read("pwd.txt"), std::string(real) + "\n");
}

TEST_F(InvokeCodingAgent, OtherAgentsGetNoArguments) {
    TempDir dir;
    write_script(dir, "agent", "echo \"$#\" > count.txt\ncat > /dev/null\n");
    ASSERT_TRUE(invoke_coding_agent(dir.path(), "./agent", "p").has_value());
    EXPECT_EQ(dir.read("count.txt"), "0\n");
}

TEST_F(InvokeCodingAgent, Failures) {
    struct Case {
        const char* name;
        std::string script; // empty: no file at all
        std::string agent;
        std::size_t prompt_size;
        std::string want;
    };
    const Case cases[] = {
        {"missing", "", "does-not-exist", 1,
         "could not start coding agent 'does-not-exist': No such file or directory (os error 2). "
         "Install Codex or pass --agent PATH"},
        {"not executable", "", "./kestrune.toml", 1,
         "could not start coding agent './kestrune.toml': Permission denied (os error 13). "
         "Install Codex or pass --agent PATH"},
        {"exit status", "cat > /dev/null\nexit 3\n", "./my-agent", 1, "coding agent './my-agent' exited with exit status: 3"},
        {"killed", "cat > /dev/null\nkill -9 $$\n", "./my-agent", 1,
         "coding agent './my-agent' exited with signal: 9 (SIGKILL)"},
        // The tool ignores the broken-pipe signal, so this is an error value, not the tool's end.
        {"ends without reading a prompt larger than the pipe", "exit 0\n", "./my-agent", 4 * 1024 * 1024,
         "I/O error: Broken pipe (os error 32)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("kestrune.toml", "");
        if (!c.script.empty()) {
            write_script(dir, "my-agent", c.script);
        }
        const auto result = invoke_coding_agent(dir.path(), c.agent, std::string(c.prompt_size, 'p'));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().render(), c.want);
    }
}

TEST_F(InvokeCodingAgent, AnAgentThatReadsNothingSucceedsWhenThePromptFitsThePipe) {
    TempDir dir;
    write_script(dir, "agent", "sleep 0.2\n");
    const auto result = invoke_coding_agent(dir.path(), "./agent", "short prompt");
    EXPECT_TRUE(result.has_value()) << result.error().render();
}

} // namespace
} // namespace kestrune::workflow

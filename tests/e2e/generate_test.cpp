#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <sys/stat.h>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

// The coding agent of these tests. Its n-th run records its arguments and its standard input
// under $FAKE_AGENT_LOG, then does what line n of the plan there says; an edit says so on the
// standard output it shares with the tool.
constexpr std::string_view k_fake_agent = R"(#!/bin/sh
log="$FAKE_AGENT_LOG"
n=$(( $(cat "$log/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$log/count"
for arg; do printf '%s\n' "$arg"; done > "$log/$n.args"
cat > "$log/$n.stdin"
action=$(sed -n "${n}p" "$log/plan")
case "$action" in
  edit) echo "run $n" >> src/impl.txt; echo "agent edited src/impl.txt" ;;
  edit-unlisted) mkdir -p tests src/target; echo "run $n" > tests/t.txt; echo "run $n" > src/target/out ;;
  fail-check) echo "run $n" >> src/impl.txt; touch fail-check ;;
  edit-spec) echo "# edited" >> specs/app.toml ;;
  delete-spec) rm specs/app.toml ;;
  binary-spec) printf '\377\376' > specs/app.toml ;;
  add-spec) echo "not even TOML [" > specs/extra.toml ;;
  remove-sources) rm -r src ;;
  kill) kill -9 $$ ;;
  exit*) exit ${action#exit } ;;
esac
)";

constexpr std::string_view k_config = R"(schema_version = 1

[project]
name = "demo"
version = "0.1.0"
spec_paths = ["specs"]
source_paths = ["src"]

[[checks]]
name = "tests"
command = ["sh", "-c", "test ! -e fail-check"]
)";

// A specification declaring the named functions, each complete.
std::string spec_text(const std::vector<std::string>& functions) {
    std::string text = "schema_version = 1\n"
                       "application = \"demo\"\n"
                       "release = \"0.1.0\"\n"
                       "purpose = \"Show the generation run.\"\n";
    for (const std::string& name : functions) {
        text += "\n[[function]]\n"
                "name = \"" + name + "\"\n"
                "purpose = \"Turn untrusted bytes into one record.\"\n"
                "signature = \"fn(&[u8]) -> Result<Record, ParseError>\"\n"
                "inputs = [\"untrusted input bytes\"]\n"
                "outputs = [\"one validated record\"]\n"
                "errors = [\"InvalidInput\"]\n"
                "requirements = [\"Reject truncated input.\"]\n"
                "[[function.examples]]\n"
                "name = \"truncated field\"\n"
                "given = \"a field that declares four bytes but contains only three\"\n"
                "expect = \"Err(InvalidInput)\"\n";
    }
    return text;
}

// The records of the first two candidates of "parse_input", the time left out.
const std::string k_conformance_record =
    R"({"accepted":true,"agent":"./agent","candidate":0,"diversity_brief":null,"function":"conformance-tests",)"
    R"("generated_at_unix":T,"schema_version":1})";
std::string first_record(bool accepted) {
    return std::string(R"({"accepted":)") + (accepted ? "true" : "false") +
           R"(,"agent":"./agent","candidate":1,"diversity_brief":{)"
           R"("algorithm":"direct domain algorithm using explicit arithmetic or comparisons",)"
           R"("control_flow":"exhaustive pattern matching","data_representation":"compact primitive values",)"
           R"("dependency_policy":"existing project dependencies only; add nothing new",)"
           R"("engineering_priority":"auditability and obvious correctness",)"
           R"("validation":"make invalid states explicit and handle cases exhaustively"},)"
           R"("function":"parse_input","generated_at_unix":T,"schema_version":1})";
}
const std::string k_second_record =
    R"({"accepted":true,"agent":"./agent","candidate":2,"diversity_brief":{)"
    R"("algorithm":"table- or rule-driven decision structure","control_flow":"iterator or pipeline composition",)"
    R"("data_representation":"type-directed wrapper values","dependency_policy":"standard library only",)"
    R"("engineering_priority":"bounded resource use","validation":"validate each value immediately before it is used"},)"
    R"("function":"parse_input","generated_at_unix":T,"schema_version":1})";

const std::string k_checks_passed = "Checking tests...\nAll local checks passed. Evidence written to .kestrune/evidence.json\n";

// A project with one specification, one source file, one check and the fake agent as ./agent.
class Project {
public:
    Project() {
        m_dir.write("kestrune.toml", k_config);
        m_dir.write("specs/app.toml", spec_text({"parse_input"}));
        m_dir.write("src/impl.txt", "start\n");
        write_agent("agent");
        m_dir.write("agent-log/plan", "");
    }

    const TempDir& dir() const { return m_dir; }

    void write_agent(const std::string& path) const {
        m_dir.write(path, k_fake_agent);
        EXPECT_EQ(::chmod((m_dir / path).c_str(), 0755), 0);
    }

    // The agent's actions, one per run.
    void plan(const std::vector<std::string>& actions) const {
        std::string text;
        for (const std::string& action : actions) {
            text += action + "\n";
        }
        m_dir.write("agent-log/plan", text);
    }

    RunResult generate(std::vector<std::string> args,
                       std::map<std::string, std::optional<std::string>> env = {}) const {
        args.insert(args.begin(), "generate");
        RunOptions options;
        options.cwd = m_dir.path();
        options.env = std::move(env);
        options.env["FAKE_AGENT_LOG"] = m_dir / "agent-log";
        return run_kestrune(args, options);
    }

    int agent_runs() const { return m_dir.exists("agent-log/count") ? std::stoi(m_dir.read("agent-log/count")) : 0; }
    std::string agent_stdin(int run) const { return m_dir.read("agent-log/" + std::to_string(run) + ".stdin"); }
    std::string agent_args(int run) const { return m_dir.read("agent-log/" + std::to_string(run) + ".args"); }

    // The lines of the generation log with every time replaced by "T".
    std::vector<std::string> records() const {
        if (!m_dir.exists(".kestrune/generation.jsonl")) {
            return {};
        }
        const std::string text = m_dir.read(".kestrune/generation.jsonl");
        EXPECT_TRUE(text.empty() || text.back() == '\n');
        static const std::regex time(R"("generated_at_unix":[1-9][0-9]*,)");
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(std::regex_replace(text.substr(start, end - start), time, R"("generated_at_unix":T,)"));
        }
        return lines;
    }

private:
    TempDir m_dir;
};

TEST(Generate, RunsTheSharedTestsThenEveryCandidateAndLogsEachRun) {
    const Project project;
    project.plan({"", "edit", "edit"});
    const RunResult result = project.generate({"--count", "2", "--agent", "./agent"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // Each line is out before the agent or check that follows it writes to the same stream.
    EXPECT_EQ(result.out, "Asking ./agent to create shared conformance tests...\n"
                          "Asking ./agent for parse_input implementation 1 of 2...\n"
                          "agent edited src/impl.txt\n" + k_checks_passed +
                          "Asking ./agent for parse_input implementation 2 of 2...\n"
                          "agent edited src/impl.txt\n" + k_checks_passed +
                          "Generation complete. Review the code and .kestrune/generation.jsonl before publishing.\n");
    EXPECT_EQ(project.records(), (std::vector<std::string>{k_conformance_record, first_record(true), k_second_record}));
    EXPECT_EQ(project.agent_runs(), 3);
    EXPECT_EQ(project.agent_args(1), "");
    EXPECT_TRUE(project.dir().exists(".kestrune/evidence.json"));
}

TEST(Generate, DefaultAgentIsCodexFromPathWithItsArguments) {
    const Project project;
    project.write_agent("bin/codex");
    project.plan({"exit 7"});
    const RunResult result = project.generate({}, {{"PATH", project.dir() / "bin" + ":/usr/bin:/bin"}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Asking codex to create shared conformance tests...\n");
    EXPECT_EQ(result.err, "kestrune: coding agent 'codex' exited with exit status: 7\n");
    EXPECT_EQ(project.agent_args(1), "exec\n--ephemeral\n--sandbox\nworkspace-write\n--approve-for-me\n-\n");
}

TEST(Generate, DryRunPrintsExactlyThePromptsTheAgentReceives) {
    const Project project;
    project.dir().write("specs/app.toml", spec_text({"parse_input", "render"}));
    const RunResult dry = project.generate({"--dry-run", "--count", "2", "--agent", "does-not-exist"});
    EXPECT_EQ(dry.err, "");
    ASSERT_EQ(dry.status, 0);
    EXPECT_FALSE(project.dir().exists(".kestrune"));

    project.plan({"", "edit", "edit", "edit", "edit"});
    const RunResult real = project.generate({"--count", "2", "--agent", "./agent"});
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(dry.out, "=== shared conformance-test agent ===\n" + project.agent_stdin(1) + "\n" +
                           "=== parse_input candidate 1 of 2 ===\n" + project.agent_stdin(2) + "\n" +
                           "=== parse_input candidate 2 of 2 ===\n" + project.agent_stdin(3) + "\n" +
                           "=== render candidate 1 of 2 ===\n" + project.agent_stdin(4) + "\n" +
                           "=== render candidate 2 of 2 ===\n" + project.agent_stdin(5) + "\n" +
                           "Dry run only. No agents were started and no files were changed.\n");
    // The agents ran in that order too: all candidates of one function before the next.
    EXPECT_EQ(project.agent_stdin(4).substr(0, 72),
              "You are implementation agent 1 of 2 for the Kestrune function `render`.\n");
}

TEST(Generate, DryRunNeedsNoAgentNoSourcesAndWritesNothing) {
    const Project project;
    std::filesystem::remove_all(project.dir() / "src");
    const RunResult result =
        project.generate({"--dry-run", "--skip-test-generation", "--count", "1", "--agent", "does-not-exist"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.substr(0, 37), "=== parse_input candidate 1 of 1 ===\n");
    EXPECT_EQ(result.out.find("=== shared conformance-test agent ==="), std::string::npos);
    EXPECT_FALSE(project.dir().exists(".kestrune"));
}

TEST(Generate, SharedTestPromptHoldsEverySpecificationWhateverIsSelected) {
    const Project project;
    project.dir().write("specs/b.toml", spec_text({"render"}));
    const RunResult result = project.generate({"--dry-run", "--count", "1", "--function", "render"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string& out = result.out;
    const std::size_t a = out.find("--- specs/app.toml ---\n" + spec_text({"parse_input"}) + "\n\n--- specs/b.toml ---\n");
    EXPECT_NE(a, std::string::npos) << out;
    EXPECT_NE(out.find("\n=== render candidate 1 of 1 ===\n"), std::string::npos);
    EXPECT_EQ(out.find("=== parse_input candidate"), std::string::npos);
}

TEST(Generate, SpecificationGuard) {
    struct Case {
        const char* action;
        std::string want_err; // empty: the run goes on
    };
    const std::string changed =
        "kestrune: the coding agent changed specification specs/app.toml; restore or review it before continuing\n";
    const Case cases[] = {
        {"edit-spec", changed},
        {"binary-spec", changed},
        {"delete-spec", "kestrune: I/O error: No such file or directory (os error 2)\n"},
        {"add-spec", ""}, // a new file is no loaded specification, but it is a changed input
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const Project project;
        project.plan({"", c.action});
        const RunResult result = project.generate({"--count", "1", "--agent", "./agent"});
        if (c.want_err.empty()) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(project.records(), (std::vector<std::string>{k_conformance_record, first_record(true)}));
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, c.want_err);
            // The run that changed a specification is not recorded.
            EXPECT_EQ(project.records(), (std::vector<std::string>{k_conformance_record}));
        }
    }
}

TEST(Generate, CandidateFailuresAreRecordedBeforeTheRunEnds) {
    struct Case {
        const char* name;
        std::string config;
        std::string action;
        std::string want_out_tail;
        std::string want_err;
    };
    const std::string no_checks(k_config.substr(0, k_config.find("[[checks]]")));
    const std::string no_change = "kestrune: coding agent './agent' finished without changing any declared source file "
                                  "for 'parse_input' candidate 1\n";
    const std::string not_passed = "kestrune: generated implementation 1 for 'parse_input' did not pass the project's "
                                   "checks; the agent's changes were left in the working tree for review\n";
    const Case cases[] = {
        {"no change", std::string(k_config), "", "", no_change},
        {"changes outside the inputs only", std::string(k_config), "edit-unlisted", "", no_change},
        {"failing check", std::string(k_config), "fail-check", "Checking tests...\n", not_passed},
        // The check's own error is not shown.
        {"no checks declared", no_checks, "edit", "agent edited src/impl.txt\n", not_passed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project project;
        project.dir().write("kestrune.toml", c.config);
        project.plan({"", c.action, "edit"});
        const RunResult result = project.generate({"--count", "2", "--agent", "./agent"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "Asking ./agent to create shared conformance tests...\n"
                              "Asking ./agent for parse_input implementation 1 of 2...\n" + c.want_out_tail);
        EXPECT_EQ(result.err, c.want_err);
        EXPECT_EQ(project.records(), (std::vector<std::string>{k_conformance_record, first_record(false)}));
        EXPECT_EQ(project.agent_runs(), 2);
    }
}

TEST(Generate, AgentFailuresEndTheRunWithoutARecord) {
    struct Case {
        const char* name;
        std::string agent;
        std::vector<std::string> plan;
        std::string want_err;
        std::size_t want_records; // how many of the expected records stand in the log
        int want_agent_runs;
    };
    const Case cases[] = {
        {"missing agent", "does-not-exist", {},
         "kestrune: could not start coding agent 'does-not-exist': No such file or directory (os error 2). "
         "Install Codex or pass --agent PATH\n",
         0, 0},
        {"exit status 1 keeps earlier records", "./agent", {"", "edit", "exit 1"},
         "kestrune: coding agent './agent' exited with exit status: 1\n", 2, 3},
        {"killed", "./agent", {"kill"}, "kestrune: coding agent './agent' exited with signal: 9 (SIGKILL)\n", 0, 1},
        {"sources gone before a candidate starts", "./agent", {"remove-sources"},
         "kestrune: spec input src does not exist\n", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project project;
        project.plan(c.plan);
        const RunResult result = project.generate({"--count", "3", "--agent", c.agent});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.want_err);
        const std::vector<std::string> all = {k_conformance_record, first_record(true)};
        EXPECT_EQ(project.records(), std::vector<std::string>(all.begin(), all.begin() + c.want_records));
        EXPECT_EQ(project.agent_runs(), c.want_agent_runs);
    }
}

TEST(Generate, PreparationFailuresComeBeforeAnyAgent) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string second_spec; // written as specs/b.toml when not empty
        std::string want_err;
    };
    const Case cases[] = {
        {"unknown function", {"--function", "parse_input", "--function", "missing"}, "",
         "kestrune: function 'missing' is not declared in the specification\n"},
        {"no function found", {"--function", "a", "--function", "b"}, "",
         "kestrune: no functions found for the requested functions: a, b\n"},
        {"invalid second file", {}, "schema_version = 2\napplication = \"a\"\nrelease = \"r\"\npurpose = \"p\"\n",
         "kestrune: unsupported behavioral specification schema version 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project project;
        if (!c.second_spec.empty()) {
            project.dir().write("specs/b.toml", c.second_spec);
        }
        project.plan({"edit", "edit"});
        const RunResult result = project.generate(c.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.want_err);
        EXPECT_EQ(project.agent_runs(), 0);
        EXPECT_FALSE(project.dir().exists(".kestrune"));
    }
}

TEST(GenerateCount, ZeroIsRefusedBeforeTheConfigurationIsRead) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    const RunResult result = run_kestrune({"generate", "--count", "0"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "kestrune: --count must be at least 1\n");
}

} // namespace
} // namespace kestrune::testing

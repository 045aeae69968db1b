#include <chrono>
#include <map>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sha256.h"
#include "records/evidence.h"
#include "support/git.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace kestrune::testing {
namespace {

const char* const k_closing_line = "All local checks passed. Evidence written to .kestrune/evidence.json\n";

RunResult check_in(const TempDir& dir) {
    RunOptions options;
    options.cwd = dir.path();
    return run_kestrune({"check"}, options);
}

records::Evidence read_evidence(const TempDir& dir) {
    auto evidence = records::Evidence::deserialize(dir.read(".kestrune/evidence.json"));
    EXPECT_TRUE(evidence.has_value()) << (evidence ? "" : evidence.error().render());
    return evidence ? *evidence : records::Evidence{};
}

std::uint64_t now_unix() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::string digest_of(const TempDir& dir, const std::string& relative) {
    return platform::sha256_hex(dir.read(relative));
}

TEST(CheckCommand, RunsEveryCheckInTheProjectRootAndWritesAcceptedEvidence) {
    TempDir dir;
    dir.write("kestrune.toml", R"(
[project]
name = "demo"
version = "1.2.3"
spec_paths = ["specs"]
source_paths = ["src"]

[[checks]]
name = "arguments"
command = ["./tools/print-args", "two words", "$HOME", "*", ""]

[[checks]]
name = "shell"
command = ["sh", "-c", "echo shell ran"]
)");
    dir.write("specs/app.toml", "spec");
    // Byte order of keys is not path order: "a-b.txt" sorts before "a/b.txt" as text.
    dir.write("src/a/b.txt", "nested");
    dir.write("src/a.txt", "lower");
    dir.write("src/a-b.txt", "dash");
    dir.write("src/B.txt", "upper");
    dir.write("tools/print-args", "#!/bin/sh\nprintf '[%s]\\n' \"$@\"\n");
    ASSERT_EQ(::chmod((dir / "tools/print-args").c_str(), 0755), 0);
    const std::string head = commit_all(dir.path(), "first");

    // Started elsewhere: the relative program path and the checks' work are in the project root.
    TempDir elsewhere;
    RunOptions options;
    options.cwd = elsewhere.path();
    const std::uint64_t before = now_unix();
    const RunResult result = run_kestrune({"--project", dir.path(), "check"}, options);
    const std::uint64_t after = now_unix();

    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // Each "Checking" line is out before its check writes to the same stream; arguments reach
    // the program exactly as configured, with no shell in between.
    EXPECT_EQ(result.out, std::string("Checking arguments...\n"
                                      "[two words]\n"
                                      "[$HOME]\n"
                                      "[*]\n"
                                      "[]\n"
                                      "Checking shell...\n"
                                      "shell ran\n") +
                              k_closing_line);

    const std::string text = dir.read(".kestrune/evidence.json");
    const records::Evidence evidence = read_evidence(dir);
    EXPECT_GE(evidence.generated_at_unix, before);
    EXPECT_LE(evidence.generated_at_unix, after);
    const std::string want = R"({
  "schema_version": 1,
  "project": "demo",
  "version": "1.2.3",
  "source_commit": ")" + head + R"(",
  "generated_at_unix": )" + std::to_string(evidence.generated_at_unix) + R"(,
  "inputs": {
    "kestrune.toml": ")" + digest_of(dir, "kestrune.toml") + R"(",
    "specs/app.toml": ")" + digest_of(dir, "specs/app.toml") + R"(",
    "src/B.txt": ")" + digest_of(dir, "src/B.txt") + R"(",
    "src/a-b.txt": ")" + digest_of(dir, "src/a-b.txt") + R"(",
    "src/a.txt": ")" + digest_of(dir, "src/a.txt") + R"(",
    "src/a/b.txt": ")" + digest_of(dir, "src/a/b.txt") + R"("
  },
  "checks": [
    {
      "name": "arguments",
      "command": [
        "./tools/print-args",
        "two words",
        "$HOME",
        "*",
        ""
      ],
      "success": true
    },
    {
      "name": "shell",
      "command": [
        "sh",
        "-c",
        "echo shell ran"
      ],
      "success": true
    }
  ],
  "accepted": true
})";
    EXPECT_EQ(text, want);
}

TEST(CheckCommand, InputsFollowTheEntriesAsConfigured) {
    TempDir dir;
    dir.write("src/a.rs", "a");
    dir.write("src/sub/b.rs", "b");
    dir.write("src/targets/t.rs", "only the exact excluded names are left out");
    dir.write("src/sub/target/skipped.rs", "excluded at depth");
    dir.write("src/.git/HEAD", "excluded at depth");
    dir.write("src/node_modules", "an excluded name on a regular file");
    dir.write("target/out.rs", "an excluded name given as an entry is walked");
    ASSERT_EQ(::symlink("a.rs", (dir / "src/link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (dir / "src/link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink("src", (dir / "linked").c_str()), 0);

    struct Case {
        const char* name;
        const char* source_paths;
        std::vector<std::pair<std::string, std::string>> want; // key, file it hashes
    };
    const Case cases[] = {
        {"a directory: excluded names and links below it left out",
         R"(["src"])",
         {{"src/a.rs", "src/a.rs"}, {"src/sub/b.rs", "src/sub/b.rs"}, {"src/targets/t.rs", "src/targets/t.rs"}}},
        {"src/ is src, ./src is not",
         R"(["src/", "./src", "src"])",
         {{"./src/a.rs", "src/a.rs"},
          {"./src/sub/b.rs", "src/sub/b.rs"},
          {"./src/targets/t.rs", "src/targets/t.rs"},
          {"src/a.rs", "src/a.rs"},
          {"src/sub/b.rs", "src/sub/b.rs"},
          {"src/targets/t.rs", "src/targets/t.rs"}}},
        {"excluded name and links given as entries are followed",
         R"(["target", "linked", "src/link-to-file"])",
         {{"linked/a.rs", "src/a.rs"},
          {"linked/sub/b.rs", "src/sub/b.rs"},
          {"linked/targets/t.rs", "src/targets/t.rs"},
          {"src/link-to-file", "src/a.rs"},
          {"target/out.rs", "target/out.rs"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("kestrune.toml", std::string("[project]\nname = \"demo\"\nversion = \"1\"\nsource_paths = ") +
                                       c.source_paths + "\n[[checks]]\nname = \"ok\"\ncommand = [\"true\"]\n");
        const RunResult result = check_in(dir);
        ASSERT_EQ(result.status, 0) << result.err;
        std::map<std::string, std::string> want{{"kestrune.toml", digest_of(dir, "kestrune.toml")}};
        for (const auto& [key, file] : c.want) {
            want[key] = digest_of(dir, file);
        }
        EXPECT_EQ(read_evidence(dir).inputs, want);
    }
}

TEST(CheckCommand, FirstFailingCheckStopsTheRestAndWritesRejectedEvidence) {
    struct Case {
        const char* name;
        const char* failing_script;
    };
    const Case cases[] = {
        {"non-zero exit status", "exit 1"},
        {"killed by a signal", "kill -KILL $$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("kestrune.toml", std::string(R"(
[project]
name = "demo"
version = "1"

[[checks]]
name = "fails"
command = ["sh", "-c", ")") + c.failing_script + R"("]

[[checks]]
name = "never"
command = ["touch", "second-ran"]
)");
        // Accepted evidence from an earlier run is replaced by the rejection.
        dir.write(".kestrune/evidence.json", "earlier evidence");
        const RunResult result = check_in(dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "Checking fails...\n");
        EXPECT_EQ(result.err, "kestrune: check 'fails' failed\n");
        EXPECT_FALSE(dir.exists("second-ran"));

        const records::Evidence evidence = read_evidence(dir);
        EXPECT_FALSE(evidence.accepted);
        const std::vector<records::CheckEvidence> want = {{"fails", {"sh", "-c", c.failing_script}, false}};
        EXPECT_EQ(evidence.checks, want);
        EXPECT_EQ(evidence.source_commit, "uncommitted");
    }
}

// Every failure but a failing check leaves whatever the state directory held as it was.
TEST(CheckCommand, OtherFailuresLeaveTheEvidenceUntouched) {
    const std::string first_check = "[[checks]]\nname = \"first\"\ncommand = [\"touch\", \"first-ran\"]\n";
    struct Case {
        const char* name;
        std::string config; // empty: no kestrune.toml
        std::string state_path;
        std::string want_out; // each "Checking" line; the first check leaves a file when it runs
        std::string want_err;
    };
    const std::string project = "[project]\nname = \"demo\"\nversion = \"1\"\n";
    const Case cases[] = {
        {"no configuration", "", ".kestrune/evidence.json", "",
         "kestrune: I/O error: No such file or directory (os error 2)\n"},
        {"no checks declared", project, ".kestrune/evidence.json", "",
         "kestrune: kestrune.toml declares no local checks\n"},
        {"empty command of the second check", project + first_check + "[[checks]]\nname = \"second\"\ncommand = []\n",
         ".kestrune/evidence.json", "Checking first...\n", "kestrune: check second has an empty command\n"},
        {"program that does not exist",
         project + first_check + "[[checks]]\nname = \"missing\"\ncommand = [\"./no-such-program\"]\n",
         ".kestrune/evidence.json", "Checking first...\nChecking missing...\n",
         "kestrune: I/O error: No such file or directory (os error 2)\n"},
        {"named pipe as an entry", project + "source_paths = [\"fifo\"]\n" + first_check,
         ".kestrune/evidence.json", "Checking first...\n", "kestrune: spec input fifo does not exist\n"},
        {"regular file named .kestrune", project + first_check, ".kestrune", "Checking first...\n",
         "kestrune: I/O error: File exists (os error 17)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.config.empty()) {
            dir.write("kestrune.toml", c.config);
        }
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
        dir.write(c.state_path, "earlier evidence");

        const RunResult result = check_in(dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.want_err);
        EXPECT_EQ(result.out, c.want_out);
        EXPECT_EQ(dir.exists("first-ran"), !c.want_out.empty());
        EXPECT_EQ(dir.read(c.state_path), "earlier evidence");
    }
}

TEST(CheckCommand, EvidenceHoldsInputsAsTheChecksLeftThem) {
    TempDir dir;
    dir.write("kestrune.toml", R"(
[project]
name = "demo"
version = "1"
source_paths = ["src"]

[[checks]]
name = "rewrites"
command = ["sh", "-c", "printf new > src/a.rs"]
)");
    dir.write("src/a.rs", "old");
    const RunResult result = check_in(dir);
    ASSERT_EQ(result.status, 0) << result.err;
    const records::Evidence evidence = read_evidence(dir);
    EXPECT_EQ(evidence.inputs.at("src/a.rs"), platform::sha256_hex("new"));
    EXPECT_EQ(evidence.source_commit, "uncommitted");
}

TEST(CheckCommand, UnreadableInputIsAnIoErrorAfterTheChecks) {
    // Root reads files whatever their permissions, so under root the tool runs as an ordinary user.
    if (const auto reason = permission_tests_impossible()) {
        GTEST_SKIP() << *reason;
    }
    TempDir dir;
    dir.write("kestrune.toml", R"(
[project]
name = "demo"
version = "1"
source_paths = ["src"]

[[checks]]
name = "ok"
command = ["true"]
)");
    dir.write("src/secret.rs", "hidden");
    ASSERT_NO_FATAL_FAILURE(hand_to_unprivileged_user(dir.path()));
    ASSERT_EQ(::chmod((dir / "src/secret.rs").c_str(), 0), 0);
    RunOptions options;
    options.cwd = dir.path();
    options.user = k_unprivileged_id;
    const RunResult result = run_kestrune({"check"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "Checking ok...\n");
    EXPECT_EQ(result.err, "kestrune: I/O error: Permission denied (os error 13)\n");
    EXPECT_FALSE(dir.exists(".kestrune/evidence.json"));
}

} // namespace
} // namespace kestrune::testing

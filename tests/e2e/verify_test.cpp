#include <cctype>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <sys/stat.h>
#include <utime.h>

#include "records/evidence.h"
#include "support/git.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

const char* const k_current = "Local evidence is current and accepted.\n";
const char* const k_stale = "kestrune: check evidence is stale; run `kestrune check` again\n";

// Whether `flag` exists decides the check's outcome without being an input itself.
const char* const k_config = R"([project]
name = "demo"
version = "1.0.0"
spec_paths = ["specs"]
source_paths = ["src"]

[[checks]]
name = "unit"
command = ["sh", "-c", "test ! -e flag"]
)";

RunResult kestrune_in(const TempDir& dir, const std::string& subcommand) {
    RunOptions options;
    options.cwd = dir.path();
    return run_kestrune({subcommand}, options);
}

// Every file below `dir` except git's own, with its bytes and modification time: what verify
// must leave exactly as it found it.
std::map<std::string, std::pair<std::string, std::int64_t>> snapshot(const TempDir& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::pair<std::string, std::int64_t>> files;
    for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        const std::string relative = fs::relative(it->path(), dir.path()).string();
        struct stat info {};
        EXPECT_EQ(::lstat(it->path().c_str(), &info), 0) << relative;
        const std::int64_t mtime = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
        files[relative] = {it->is_regular_file() ? dir.read(relative) : std::string(), mtime};
    }
    return files;
}

// Rewrites the evidence file through the record, as a hand edit that still reads would.
void edit_evidence(const TempDir& dir, const std::function<void(records::Evidence&)>& edit) {
    auto evidence = records::Evidence::deserialize(dir.read(".kestrune/evidence.json"));
    ASSERT_TRUE(evidence.has_value());
    edit(*evidence);
    dir.write(".kestrune/evidence.json", evidence->serialize());
}

// A committed project with accepted evidence from a successful check.
void make_checked_project(const TempDir& dir) {
    dir.write("kestrune.toml", k_config);
    dir.write("specs/app.toml", "spec");
    dir.write("src/a.rs", "fn a() {}");
    dir.write(".gitignore", ".kestrune\nflag\n");
    commit_all(dir.path(), "first");
    const RunResult checked = kestrune_in(dir, "check");
    ASSERT_EQ(checked.status, 0) << checked.err;
}

// One way the project or its evidence may have moved since the check, and what verify says.
struct VerifyCase {
    const char* name;
    std::function<void(const TempDir&)> change;
    std::string want_err; // empty: the evidence is current
};

void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

// The case's name as a test name: letters and digits, with one underscore for every other run.
std::string test_name(const ::testing::TestParamInfo<VerifyCase>& info) {
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            name += *p;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') {
        name.pop_back();
    }
    return name;
}

// Every case builds and checks a project of its own, so each runs as a test of its own and
// CTest runs them side by side.
class VerifyCommand : public ::testing::TestWithParam<VerifyCase> {};

const VerifyCase k_cases[] = {
    {"nothing changed", [](const TempDir&) {}, ""},
    {"file touched, bytes unchanged",
     [](const TempDir& dir) { ASSERT_EQ(::utime((dir / "src/a.rs").c_str(), nullptr), 0); }, ""},
    {"generated_at_unix, schema_version and checks edited",
     [](const TempDir& dir) {
         edit_evidence(dir, [](records::Evidence& evidence) {
             evidence.generated_at_unix = 1;
             evidence.schema_version = 7;
             evidence.checks = {{"other", {"false"}, false}, {"more", {}, false}};
         });
     },
     ""},
    {"file outside the inputs added", [](const TempDir& dir) { dir.write("notes.txt", "x"); }, ""},

    {"one byte of a source changed", [](const TempDir& dir) { dir.write("src/a.rs", "fn b() {}"); }, k_stale},
    {"file added under a source directory", [](const TempDir& dir) { dir.write("src/new.rs", ""); }, k_stale},
    {"file removed from a source directory",
     [](const TempDir& dir) { std::filesystem::remove(dir / "src/a.rs"); }, k_stale},
    {"configuration edited, still valid",
     [](const TempDir& dir) { dir.write("kestrune.toml", std::string(k_config) + "# note\n"); }, k_stale},
    {"new commit", [](const TempDir& dir) { commit_all(dir.path(), "second"); }, k_stale},
    {"failed check: accepted false",
     [](const TempDir& dir) {
         dir.write("flag", "");
         EXPECT_EQ(kestrune_in(dir, "check").status, 1);
     },
     k_stale},
    {"project edited in the evidence",
     [](const TempDir& dir) { edit_evidence(dir, [](records::Evidence& e) { e.project = "other"; }); }, k_stale},
    {"version edited in the evidence",
     [](const TempDir& dir) { edit_evidence(dir, [](records::Evidence& e) { e.version = "1.0.1"; }); }, k_stale},
    {"source_commit edited in the evidence",
     [](const TempDir& dir) { edit_evidence(dir, [](records::Evidence& e) { e.source_commit = "uncommitted"; }); },
     k_stale},
    {"digest edited in the evidence",
     [](const TempDir& dir) {
         edit_evidence(dir, [](records::Evidence& e) { e.inputs["src/a.rs"] = std::string(64, '0'); });
     },
     k_stale},

    {"evidence file missing",
     [](const TempDir& dir) { std::filesystem::remove(dir / ".kestrune/evidence.json"); },
     "kestrune: no check evidence; run `kestrune check`\n"},
    {"evidence path is a directory",
     [](const TempDir& dir) {
         std::filesystem::remove(dir / ".kestrune/evidence.json");
         std::filesystem::create_directory(dir / ".kestrune/evidence.json");
     },
     "kestrune: no check evidence; run `kestrune check`\n"},
    {"evidence file empty", [](const TempDir& dir) { dir.write(".kestrune/evidence.json", ""); },
     "kestrune: invalid JSON: EOF while parsing a value at line 1 column 0\n"},
    {"spec directory removed: reported as itself, not as staleness",
     [](const TempDir& dir) { std::filesystem::remove_all(dir / "specs"); },
     "kestrune: spec input specs does not exist\n"},
    {"configuration missing", [](const TempDir& dir) { std::filesystem::remove(dir / "kestrune.toml"); },
     "kestrune: I/O error: No such file or directory (os error 2)\n"},
};

TEST_P(VerifyCommand, JudgesTheEvidenceAgainstTheProjectAndNeverWrites) {
    const VerifyCase& c = GetParam();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_checked_project(dir));
    c.change(dir);
    const auto before = snapshot(dir);

    const RunResult result = kestrune_in(dir, "verify");
    EXPECT_EQ(result.err, c.want_err);
    EXPECT_EQ(result.status, c.want_err.empty() ? 0 : 1);
    EXPECT_EQ(result.out, c.want_err.empty() ? k_current : "");
    EXPECT_EQ(snapshot(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyCommand, ::testing::ValuesIn(k_cases), test_name);

TEST(VerifyOutsideRepository, UncommittedEqualsUncommitted) {
    TempDir dir;
    dir.write("kestrune.toml", R"([project]
name = "demo"
version = "1"

[[checks]]
name = "ok"
command = ["true"]
)");
    ASSERT_EQ(kestrune_in(dir, "check").status, 0);
    const RunResult result = kestrune_in(dir, "verify");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, k_current);
    EXPECT_EQ(result.status, 0);
}

} // namespace
} // namespace kestrune::testing

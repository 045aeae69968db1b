#include "release/publish.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#include "formats/base64.h"
#include "formats/json/reader.h"
#include "formats/json/writer.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "records/key_file.h"
#include "release/install.h"
#include "release/signature.h"
#include "support/loopback_server.h"
#include "support/release_fixture.h"
#include "support/release_server_process.h"
#include "support/temp_dir.h"

namespace kestrune::release {
namespace {

namespace json = formats::json;
using testing::LoopbackServer;
using testing::TempDir;

const std::string k_artifact = "#!/bin/sh\necho tool 1.0.0\n";
const std::string k_manifest = R"({"application":"tool","version":"1.0.0"})";

records::KeyFile key_file(const platform::Ed25519Seed& seed) {
    const std::string secret(seed.begin(), seed.end());
    return records::KeyFile{"Ed25519", formats::base64_encode(platform::ed25519_public_key(seed)),
                            formats::base64_encode(secret)};
}

// A project that has passed its checks: configuration, evidence, key, artifact and a manifest
// command that leaves a mark when it runs.
struct Fixture {
    TempDir dir;
    records::Config config;
    records::Evidence evidence;
    PublishOptions options;

    explicit Fixture(std::string server) {
        config.project = records::Project{"tool", "1.0.0", "https://example.test/acme/tool/", {"specs", "more"}, {"src"}};
        config.release = records::Release{{"sh", "-c", "touch ran && cat manifest.json"}, "build/tool", std::nullopt};
        evidence.project = "tool";
        evidence.version = "1.0.0";
        evidence.source_commit = "abc123";
        evidence.accepted = true;
        dir.write(".kestrune/evidence.json", evidence.serialize());
        dir.write(".kestrune/signing-key.json", key_file(testing::test_seed()).serialize());
        dir.write("build/tool", k_artifact);
        dir.write("manifest.json", k_manifest);
        options.server = std::move(server);
        options.artifact_url = "https://downloads.example.test/tool";
    }

    bool manifest_ran() const { return dir.exists("ran"); }
};

struct Outcome {
    std::string out;
    std::string error; // rendered; empty on success
};

Outcome run_publish(const Fixture& fixture) {
    std::ostringstream out;
    const auto result = publish(fixture.dir.path(), fixture.config, fixture.evidence, fixture.options, out);
    return Outcome{out.str(), result ? "" : result.error().render()};
}

// A release server stand-in that records what it is sent and answers `reply`.
std::unique_ptr<LoopbackServer> answering(std::string reply, int status = 200) {
    auto server = std::make_unique<LoopbackServer>();
    const auto answer = [reply, status](const auto&, auto& response) {
        response.status = status;
        response.set_content(reply, "application/json");
    };
    server->post("/api/v1/releases", answer);
    server->post("/api/v1/projects/.*/releases", answer);
    return server;
}

TEST(Publish, FailuresComeInOrderAndNothingIsSent) {
    using Edit = std::function<void(Fixture&)>;
    struct Case {
        const char* name;
        Edit edit;
        std::string want;
        bool manifest_ran = false;
    };
    const auto key = [](std::function<void(records::KeyFile&)> change) {
        return [change](Fixture& f) {
            records::KeyFile file = key_file(testing::test_seed());
            change(file);
            f.dir.write(".kestrune/signing-key.json", file.serialize());
        };
    };
    const auto manifest = [](std::string text) { return [text](Fixture& f) { f.dir.write("manifest.json", text); }; };
    const auto command = [](std::vector<std::string> argv) {
        return [argv](Fixture& f) { f.config.release->manifest_command = argv; };
    };
    const auto remove = [](const char* path) {
        return [path](Fixture& f) { ASSERT_EQ(std::remove((f.dir / path).c_str()), 0); };
    };
    const std::string no_key = "no signing key; run `kestrune keygen`";
    const std::string mismatch = "release manifest does not match [project] name/version";
    const Case cases[] = {
        {"no release table", [](Fixture& f) { f.config.release.reset(); }, "kestrune.toml has no [release] section"},
        {"artifact missing, key missing too",
         [remove](Fixture& f) {
             remove("build/tool")(f);
             remove(".kestrune/signing-key.json")(f);
         },
         "I/O error: No such file or directory (os error 2)"},
        {"artifact is a directory", [](Fixture& f) { f.config.release->artifact = f.dir / "build"; },
         "I/O error: Is a directory (os error 21)"},
        {"evidence file missing", remove(".kestrune/evidence.json"), "I/O error: No such file or directory (os error 2)"},
        {"key missing", remove(".kestrune/signing-key.json"), no_key},
        {"key path a directory", [](Fixture& f) { f.options.signing_key = "build"; }, no_key},
        {"key named elsewhere and missing", [](Fixture& f) { f.options.signing_key = "other-key.json"; }, no_key},
        {"key not JSON", [](Fixture& f) { f.dir.write(".kestrune/signing-key.json", "key"); },
         "invalid JSON: expected value at line 1 column 1"},
        {"algorithm in lower case", key([](records::KeyFile& k) { k.algorithm = "ed25519"; }),
         "invalid signing key: unsupported algorithm"},
        {"secret not Base64", key([](records::KeyFile& k) { k.secret_key = "AAAA\n"; }),
         "invalid signing key: Invalid symbol 10, offset 4."},
        {"secret of 31 bytes", key([](records::KeyFile& k) { k.secret_key = formats::base64_encode(std::string(31, 'k')); }),
         "invalid signing key: secret key must be 32 bytes"},
        {"public key of another seed",
         key([](records::KeyFile& k) { k.public_key = key_file(testing::other_test_seed()).public_key; }),
         "invalid signing key: public and secret key do not match"},
        {"public key with white space", key([](records::KeyFile& k) { k.public_key += " "; }),
         "invalid signing key: public and secret key do not match"},
        {"empty manifest command", command({}), "release manifest command is empty"},
        {"manifest program missing", command({"./no-such-program"}), "I/O error: No such file or directory (os error 2)"},
        {"manifest command fails", command({"sh", "-c", "touch ran; echo partial; printf 'bad\\nthing\\n' >&2; exit 3"}),
         "release manifest command failed: bad\nthing\n", true},
        {"manifest command killed", command({"sh", "-c", "touch ran; kill -9 $$"}), "release manifest command failed: ",
         true},
        {"manifest empty", manifest(""), "invalid JSON: EOF while parsing a value at line 1 column 0", true},
        {"manifest with trailing text", manifest(k_manifest + "\n{}"),
         "invalid JSON: trailing characters at line 2 column 1", true},
        {"manifest an array", manifest("[]"), "release manifest lacks application", true},
        {"application a number", manifest(R"({"application":1,"version":"1.0.0"})"), "release manifest lacks application",
         true},
        {"version missing", manifest(R"({"application":"tool"})"), "release manifest lacks version", true},
        {"version differs", manifest(R"({"application":"tool","version":"1.0"})"), mismatch, true},
        {"name differs", manifest(R"({"application":"Tool","version":"1.0.0"})"), mismatch, true},
        {"empty application", manifest(R"({"application":"","version":"1.0.0"})"), mismatch, true},
        {"hosted project without slash", [](Fixture& f) { f.options.project = "acme"; },
         "--project must use owner/slug form", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = answering(R"({"id":1})");
        Fixture fixture(server->url(""));
        c.edit(fixture);
        const Outcome got = run_publish(fixture);
        EXPECT_EQ(got.error, c.want);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(fixture.manifest_ran(), c.manifest_ran);
        EXPECT_TRUE(server->requests().empty());
    }
}

TEST(Publish, ServerAnswersEndTheLine) {
    struct Case {
        const char* name;
        std::string reply;
        int status;
        std::string want_out;
        std::string want_error;
    };
    const Case cases[] = {
        {"numeric id", R"({"id":7})", 201, "Published tool 1.0.0 as release 7\n", ""},
        {"string id", R"({"id":"r7","extra":true})", 200, "Published tool 1.0.0 as release \"r7\"\n", ""},
        {"structured id", R"({"id":{"b":1,"a":"x"}})", 200, "Published tool 1.0.0 as release {\"a\":\"x\",\"b\":1}\n", ""},
        {"no id", R"({})", 200, "Published tool 1.0.0 as release null\n", ""},
        {"not an object", R"([7])", 200, "Published tool 1.0.0 as release null\n", ""},
        {"empty body", "", 200, "", "HTTP request failed: Failed to read JSON: EOF while parsing a value at line 1 column 0"},
        {"refused", "token rejected\n", 403, "", "HTTP request failed: server returned 403: token rejected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = answering(c.reply, c.status);
        Fixture fixture(server->url("/") + "/");
        const Outcome got = run_publish(fixture);
        EXPECT_EQ(got.out, c.want_out);
        EXPECT_EQ(got.error, c.want_error);
        ASSERT_EQ(server->requests().size(), 1u);
        EXPECT_EQ(server->requests()[0].target, "/api/v1/releases");
    }
}

TEST(Publish, BodyIsTheSortedEnrichedManifestWithTheTenMembersAndIsTheSameEveryTime) {
    const auto server = answering(R"({"id":1})");
    Fixture fixture(server->url(""));
    fixture.options.project = "acme/tool";
    fixture.options.token = "secret-token";
    fixture.options.admin_token = "admin";
    fixture.dir.write("manifest.json", R"(
        {"version": "1.0.0", "application": "tool", "signature": "old", "artifact_url": "old", "notes": "kept",
         "spec_functions": [
             {"name": "f", "implementations": [
                 {"provenance": {"path": "src/a.rs"}},
                 {"provenance": {"path": 7}},
                 "text",
                 {"provenance": {"source_url": "stale", "path": "src/b.rs"}}]},
             {"implementations": {}}],
         "z": {"b": 1, "a": 2.5}}
    )");

    ASSERT_EQ(run_publish(fixture).error, "");
    ASSERT_EQ(run_publish(fixture).out, "Published acme/tool 1.0.0 as release 1\n");
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, requests[1].body);
    EXPECT_EQ(requests[0].target, "/api/v1/projects/acme/tool/releases");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(requests[0].header("X-Kestrune-Admin-Token"), std::nullopt);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");

    const std::string artifact_sha256 = platform::sha256_hex(k_artifact);
    const std::string evidence_sha256 = platform::sha256_hex(fixture.evidence.serialize());
    const std::string message = signed_message("acme/tool", "1.0.0", "abc123", artifact_sha256, evidence_sha256);
    const std::string public_key = key_file(testing::test_seed()).public_key;
    const std::string signature = sign_release(testing::test_seed(), message);
    const std::string blob = "https://example.test/acme/tool/blob/abc123/";
    EXPECT_EQ(requests[0].body,
              R"({"application":"acme/tool","artifact_name":"tool","artifact_sha256":")" + artifact_sha256 +
                  R"(","artifact_url":"https://downloads.example.test/tool","evidence_sha256":")" + evidence_sha256 +
                  R"(","notes":"kept","repository_url":"https://example.test/acme/tool/","signature":")" + signature +
                  R"(","signing_public_key":")" + public_key +
                  R"(","source_commit":"abc123","spec_functions":[{"implementations":[{"provenance":{"path":"src/a.rs","source_url":")" +
                  blob + R"(src/a.rs"}},{"provenance":{"path":7}},"text",{"provenance":{"path":"src/b.rs","source_url":")" +
                  blob + R"(src/b.rs"}}],"name":"f"},{"implementations":{}}],"spec_path":"specs","version":"1.0.0","z":{"a":2.5,"b":1}})");
    EXPECT_TRUE(verify_signature(public_key, signature, message).has_value());
}

TEST(Publish, ProjectWithoutRepositoryOrSpecPaths) {
    const auto server = answering(R"({"id":1})");
    Fixture fixture(server->url(""));
    fixture.config.project.repository.reset();
    fixture.config.project.spec_paths.clear();
    fixture.config.release->artifact_name = "tool-bin";
    fixture.config.release->artifact = fixture.dir / "build/tool"; // absolute stays as it is
    fixture.dir.write("manifest.json",
                      R"({"application":"tool","version":"1.0.0","spec_functions":[{"implementations":[{"provenance":{"path":"a"}}]}]})");
    ASSERT_EQ(run_publish(fixture).error, "");

    const auto body = json::parse(server->requests().at(0).body);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body->find("repository_url"), json::Value(nullptr));
    EXPECT_EQ(*body->find_string("spec_path"), "");
    EXPECT_EQ(*body->find_string("artifact_name"), "tool-bin");
    EXPECT_EQ(json::render_compact_sorted(*body->find("spec_functions")),
              R"([{"implementations":[{"provenance":{"path":"a"}}]}])");
}

TEST(Publish, RedirectedPublishIsNotResentWithItsBodyOrCredentials) {
    LoopbackServer target;
    target.get("/moved", [](const auto&, auto& response) { response.set_content(R"({"id":"after 301"})", "application/json"); });
    struct Case {
        int status;
        std::string want_out;
        std::size_t target_requests;
    };
    const Case cases[] = {
        {301, "Published tool 1.0.0 as release \"after 301\"\n", 1},
        {307, "Published tool 1.0.0 as release \"the 307 itself\"\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        LoopbackServer redirecting;
        redirecting.post("/api/v1/releases", [&](const auto&, auto& response) {
            response.status = c.status;
            response.set_header("Location", target.url("/moved"));
            response.set_content(R"({"id":"the 307 itself"})", "application/json");
        });
        const std::size_t before = target.requests().size();
        Fixture fixture(redirecting.url(""));
        fixture.options.token = "t";
        const Outcome got = run_publish(fixture);
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.out, c.want_out);
        const auto seen = target.requests();
        ASSERT_EQ(seen.size() - before, c.target_requests);
        if (c.target_requests == 1) {
            EXPECT_EQ(seen.back().method, "GET");
            EXPECT_EQ(seen.back().body, "");
            EXPECT_EQ(seen.back().header("Authorization"), std::nullopt);
        }
    }
}

TEST(Publish, AHostedReleaseInstallsOnlyUnderItsHostedName) {
    testing::ReleaseServerProcess server;
    Fixture fixture(server.url());
    fixture.options.project = "acme/tool";
    fixture.options.artifact_url = "file://" + (fixture.dir / "build/tool");
    ASSERT_EQ(run_publish(fixture).out, "Published acme/tool 1.0.0 as release 1\n");

    std::ostringstream out;
    std::ostringstream err;
    const std::string bin = fixture.dir / "bin";
    const auto installed = install("acme/tool", server.url(), std::nullopt, bin, out, err);
    ASSERT_TRUE(installed.has_value()) << installed.error().render();
    EXPECT_EQ(out.str(), "Installed verified acme/tool 1.0.0 to " + bin + "/tool\n");
    EXPECT_EQ(fixture.dir.read("bin/tool"), k_artifact);
}

TEST(RunCapture, ReturnsStandardOutputOfACommandRunInTheRoot) {
    TempDir dir;
    dir.write("scripts/manifest", "#!/bin/sh\nprintf '%s' \"$(pwd)\"\necho ignored >&2\n");
    ASSERT_EQ(::chmod((dir / "scripts/manifest").c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::vector<std::string> command;
        std::string want;
    };
    const Case cases[] = {
        {"relative program in the root", {"./scripts/manifest"}, "ok " + dir.path()},
        {"arguments as written, no shell", {"printf", "%s|", "$HOME", "a b"}, "ok $HOME|a b|"},
        {"nothing on standard input", {"cat"}, "ok "},
        {"standard error as text", {"sh", "-c", "printf 'x\\377y' >&2; exit 1"}, "release manifest command failed: x\xEF\xBF\xBDy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = run_capture(dir.path(), c.command);
        EXPECT_EQ(got ? "ok " + *got : got.error().render(), c.want);
    }
}

TEST(EnrichSources, LinksProvenancePathsToTheCommit) {
    struct Case {
        const char* name;
        std::optional<std::string> repository;
        std::string manifest;
        std::string want;
    };
    const std::string one = R"({"spec_functions":[{"implementations":[{"provenance":{"path":"src/a b.rs"}}]}]})";
    const Case cases[] = {
        {"no repository", std::nullopt, one, one},
        {"trailing slashes", "https://git.test/acme//", one,
         R"({"spec_functions":[{"implementations":[{"provenance":{"path":"src/a b.rs","source_url":"https://git.test/acme/blob/c1/src/a b.rs"}}]}]})"},
        {"other shapes pass", "https://git.test",
         R"({"spec_functions":[1,{"implementations":"x"},{"implementations":[null,{"provenance":[]},{"provenance":{"path":null}}]}]})",
         R"({"spec_functions":[1,{"implementations":"x"},{"implementations":[null,{"provenance":[]},{"provenance":{"path":null}}]}]})"},
        {"not an array", "https://git.test", R"({"spec_functions":{"implementations":[]}})",
         R"({"spec_functions":{"implementations":[]}})"},
        {"not an object", "https://git.test", R"([1])", R"([1])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manifest = json::parse(c.manifest);
        ASSERT_TRUE(manifest.has_value());
        enrich_sources(*manifest, c.repository, "c1");
        EXPECT_EQ(json::render_compact_sorted(*manifest), c.want);
    }
}

} // namespace
} // namespace kestrune::release

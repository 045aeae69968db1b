#include "release/install.h"

#include <functional>
#include <mutex>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "formats/json/writer.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "release/server_client.h"
#include "release/signature.h"
#include "support/loopback_server.h"
#include "support/release_fixture.h"
#include "support/release_server_process.h"
#include "support/temp_dir.h"

namespace kestrune::release {
namespace {

namespace json = formats::json;
using testing::FileState;
using testing::LoopbackServer;
using testing::ReleaseServerProcess;
using testing::TempDir;
using testing::TestRelease;

struct Outcome {
    std::string out;
    std::string error; // rendered; empty on success
};

Outcome run_install(std::string_view application, std::string_view server, const std::optional<std::string>& version,
                    const std::string& bin_dir) {
    std::ostringstream out;
    std::ostringstream err;
    const auto result = install(application, server, version, bin_dir, out, err);
    return Outcome{out.str(), result ? "" : result.error().render()};
}

// A catalog and an artifact host in one loopback server: the catalog answers the same body for
// every name, and /artifacts/tool serves the artifact.
class CatalogHost {
public:
    explicit CatalogHost(std::string artifact) : m_artifact(std::move(artifact)) {
        const auto answer = [this](const auto&, auto& response) {
            const std::lock_guard lock(m_mutex);
            response.set_content(m_catalog, "application/json");
        };
        m_server.get("/api/v1/catalog/.*", answer);
        m_server.get("/api/v1/projects/.*/catalog", answer);
        m_server.get("/artifacts/tool", [this](const auto&, auto& response) {
            response.set_content(m_artifact, "application/octet-stream");
        });
    }

    void set_catalog(const json::Value& catalog) {
        const std::lock_guard lock(m_mutex);
        m_catalog = json::render_compact_sorted(catalog);
    }
    std::string url(std::string_view path = "") const { return m_server.url(path); }
    bool artifact_fetched() const {
        for (const auto& request : m_server.requests()) {
            if (request.target == "/artifacts/tool") {
                return true;
            }
        }
        return false;
    }

private:
    const std::string m_artifact;
    std::mutex m_mutex;
    std::string m_catalog;
    LoopbackServer m_server;
};

const std::string k_artifact = "#!/bin/sh\necho tool 1.0.0\n";

TEST(Install, EveryFailureLeavesTheInstallDirectoryAsItWas) {
    using Edit = std::function<void(TestRelease&, json::Value&)>;
    struct Case {
        const char* name;
        std::string application;
        Edit edit;
        std::string want;
        bool fetches_artifact = true;
    };
    const auto set = [](std::string key, json::Value value) {
        return [key, value](TestRelease&, json::Value& release) { release.set(key, value); };
    };
    const auto without = [](std::string key) {
        return [key](TestRelease&, json::Value& release) {
            json::Value::Object kept;
            for (const json::Member& member : *release.as_object()) {
                if (member.key != key) {
                    kept.push_back(member);
                }
            }
            release = json::Value(std::move(kept));
        };
    };
    const auto resign = [](std::function<void(TestRelease&)> change) {
        return [change](TestRelease& fields, json::Value& release) {
            change(fields);
            release = testing::signed_release(fields);
        };
    };
    const std::string mismatch = "artifact checksum did not match the published release";
    const std::string unverified = "release signature verification failed";
    const Case cases[] = {
        {"not an object", "tool", [](TestRelease&, json::Value& r) { r = json::Value::array(); },
         "catalog release lacks version", false},
        {"version a number", "tool", set("version", 1), "catalog release lacks version", false},
        {"no source commit", "tool", without("source_commit"), "catalog release lacks source_commit", false},
        {"empty source commit", "tool", set("source_commit", ""), "catalog release lacks source_commit", false},
        {"artifact url null", "tool", set("artifact_url", nullptr), "catalog release lacks artifact_url", false},
        {"empty evidence digest", "tool", set("evidence_sha256", ""), "catalog release lacks evidence_sha256", false},
        {"empty signature", "tool", set("signature", ""), "catalog release lacks signature", false},
        {"artifact not on the server", "tool",
         [](TestRelease& f, json::Value& r) { r.set("artifact_url", f.artifact_url + "-gone"); },
         "HTTP request failed: server returned 404: ", false},
        {"artifact scheme not HTTP", "tool", set("artifact_url", "ftp://127.0.0.1/tool"),
         "HTTP request failed: ftp://127.0.0.1/tool: Unknown Scheme: scheme 'ftp' is not supported", false},
        {"artifact file missing", "tool", set("artifact_url", "file:///nonexistent/kestrune/tool"),
         "I/O error: No such file or directory (os error 2)", false},
        {"artifact path missing", "tool", set("artifact_url", "nonexistent/tool"),
         "I/O error: No such file or directory (os error 2)", false},
        {"wrong digest, before the signature is looked at", "tool",
         [](TestRelease&, json::Value& r) {
             r.set("artifact_sha256", platform::sha256_hex("other"));
             r.set("signature", "not base64");
         },
         mismatch},
        {"upper-case digest", "tool",
         [](TestRelease&, json::Value& r) {
             std::string digest = *r.find_string("artifact_sha256");
             for (char& c : digest) {
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             r.set("artifact_sha256", digest);
         },
         mismatch},
        {"signed by another key", "tool",
         [](TestRelease& fields, json::Value& r) {
             const json::Value other = testing::signed_release(fields, testing::other_test_seed());
             r.set("signature", *other.find_string("signature"));
         },
         unverified},
        {"public key with a line feed", "tool",
         [](TestRelease&, json::Value& r) { r.set("signing_public_key", *r.find_string("signing_public_key") + "\n"); },
         "invalid signing key: Invalid symbol 10, offset 44."},
        {"signature text too short", "tool", set("signature", "AAAA"), "invalid signing key: signature must be 64 bytes"},
        {"version changed after signing", "tool", set("version", "1.0.1"), unverified},
        {"source commit changed after signing", "tool", set("source_commit", "bad"), unverified},
        {"evidence changed after signing", "tool", set("evidence_sha256", std::string(64, 'f')), unverified},
        {"hosted release installed under its bare name", "tool",
         resign([](TestRelease& fields) { fields.application = "acme/tool"; }), unverified},
        {"name ..", "tool", resign([](TestRelease& fields) { fields.artifact_name = ".."; }),
         "artifact name '..' is not a plain file name"},
        {"name .", "tool", resign([](TestRelease& fields) { fields.artifact_name = "."; }),
         "artifact name '.' is not a plain file name"},
        {"name with a slash", "tool", resign([](TestRelease& fields) { fields.artifact_name = "bin/tool"; }),
         "artifact name 'bin/tool' is not a plain file name"},
        {"owner/slug without artifact name", "acme/tool",
         resign([](TestRelease& fields) { fields.application = "acme/tool"; }),
         "artifact name 'acme/tool' is not a plain file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("bin/tool", "old tool");
        dir.write("bin/.tool.kestrune-download", "stale");
        const auto before = testing::snapshot(dir.path());

        CatalogHost host(k_artifact);
        TestRelease fields;
        fields.artifact = k_artifact;
        fields.artifact_url = host.url("/artifacts/tool");
        json::Value release = testing::signed_release(fields);
        c.edit(fields, release);
        host.set_catalog(release);

        const Outcome got = run_install(c.application, host.url(), std::nullopt, dir / "bin");
        EXPECT_EQ(got.error, c.want);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(host.artifact_fetched(), c.fetches_artifact);
        EXPECT_EQ(testing::snapshot(dir.path()), before);
    }
}

TEST(Install, PublishedReleaseIsInstalledFromEachKindOfLocation) {
    TempDir dir;
    dir.write("artifacts/tool", k_artifact);
    LoopbackServer artifacts;
    artifacts.get("/tool", [](const auto&, auto& response) { response.set_content(k_artifact, "text/plain"); });
    artifacts.get("/chunked/tool", testing::chunked_answer(k_artifact));
    struct Case {
        const char* name;
        std::string location;
    };
    const Case cases[] = {
        {"http", artifacts.url("/tool")},
        {"http without a length", artifacts.url("/chunked/tool")},
        {"file URL", "file://" + (dir / "artifacts/tool")},
        {"local path", dir / "artifacts/tool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseServerProcess server;
        TestRelease fields;
        fields.artifact = k_artifact;
        fields.artifact_url = c.location;
        ASSERT_TRUE(publish_request(server.url(), std::nullopt, std::nullopt, std::nullopt,
                                    json::render_compact_sorted(testing::signed_release(fields)))
                        .has_value());

        const std::string bin = dir / (std::string(c.name) + "/bin");
        const Outcome got = run_install("tool", server.url() + "/", std::nullopt, bin);
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.out, "Installed verified tool 1.0.0 to " + bin + "/tool\n");
        EXPECT_EQ(testing::snapshot(bin), (std::map<std::string, FileState>{{"tool", {k_artifact, 0755}}}));
    }
}

TEST(Download, HoldsTheBytesWithTheirDigestFromEveryKindOfLocation) {
    TempDir dir;
    // Larger than several growths of a buffer whose size was not known in advance.
    const std::string large = testing::patterned_bytes(9 * 1024 * 1024 + 3);
    dir.write("large", large);
    dir.write("empty", "");
    LoopbackServer server;
    server.get("/length/large", [&](const auto&, auto& response) { response.set_content(large, "application/octet-stream"); });
    server.get("/length/empty", [](const auto&, auto& response) { response.set_content("", "application/octet-stream"); });
    server.get("/chunked/large", testing::chunked_answer(large));
    server.get("/gzip/large", [&](const auto&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(testing::gzip_coded(large), "application/octet-stream");
    });
    struct Case {
        const char* name;
        std::string location;
        const std::string& bytes;
    };
    const std::string none;
    const Case cases[] = {
        {"HTTP with a length", server.url("/length/large"), large},
        {"HTTP without a length", server.url("/chunked/large"), large},
        {"HTTP gzip-coded", server.url("/gzip/large"), large},
        {"HTTP, empty", server.url("/length/empty"), none},
        {"file URL", "file://" + (dir / "large"), large},
        {"local path", dir / "large", large},
        {"local path, empty", dir / "empty", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto artifact = download(c.location);
        ASSERT_TRUE(artifact.has_value()) << artifact.error().render();
        EXPECT_TRUE(artifact->bytes.view() == c.bytes);
        EXPECT_EQ(artifact->sha256, platform::sha256_hex(c.bytes));
    }
}

TEST(Install, ReplacesTheInstalledFileAndHonoursTheAskedVersion) {
    ReleaseServerProcess server;
    TempDir dir;
    const auto publish = [&](const std::string& version) {
        TestRelease fields;
        fields.application = "acme/tools/cli";
        fields.version = version;
        fields.artifact = "#!/bin/sh\necho " + version + "\n";
        fields.artifact_url = "file://" + (dir / ("artifact-" + version));
        fields.artifact_name = "cli";
        dir.write("artifact-" + version, fields.artifact);
        ASSERT_TRUE(publish_request(server.url(), OwnerSlug{"acme", "tools/cli"}, std::nullopt, std::nullopt,
                                    json::render_compact_sorted(testing::signed_release(fields)))
                        .has_value());
    };
    publish("1.0.0");
    publish("2.0.0");
    dir.write("bin/cli", "old");
    ASSERT_EQ(::link((dir / "bin/cli").c_str(), (dir / "kept").c_str()), 0);

    const std::string bin = dir / "bin";
    Outcome got = run_install("acme/tools/cli", server.url(), std::nullopt, bin);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.out, "Installed verified acme/tools/cli 2.0.0 to " + bin + "/cli\n");
    EXPECT_EQ(dir.read("bin/cli"), "#!/bin/sh\necho 2.0.0\n");
    // Replaced by a rename, not rewritten in place: the old file is untouched.
    EXPECT_EQ(dir.read("kept"), "old");

    got = run_install("acme/tools/cli", server.url(), "1.0.0", bin);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.out, "Installed verified acme/tools/cli 1.0.0 to " + bin + "/cli\n");
    EXPECT_EQ(testing::snapshot(bin), (std::map<std::string, FileState>{{"cli", {"#!/bin/sh\necho 1.0.0\n", 0755}}}));
}

TEST(Install, MissingDirectoriesAreCreatedAndAnOccupiedNameFailsAtTheRename) {
    TempDir dir;
    CatalogHost host(k_artifact);
    TestRelease fields;
    fields.artifact = k_artifact;
    fields.artifact_url = host.url("/artifacts/tool");
    host.set_catalog(testing::signed_release(fields));

    const std::string deep = dir / "a/b/bin";
    Outcome got = run_install("tool", host.url(), std::nullopt, deep);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(dir.read("a/b/bin/tool"), k_artifact);

    ASSERT_TRUE(platform::create_directories(dir / "taken/tool").has_value());
    got = run_install("tool", host.url(), std::nullopt, dir / "taken");
    EXPECT_EQ(got.error, "I/O error: Is a directory (os error 21)");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(testing::snapshot(dir / "taken"), (std::map<std::string, FileState>{
                                                    {"tool/", {"", testing::mode_of(dir / "taken/tool")}},
                                                }));
}

} // namespace
} // namespace kestrune::release

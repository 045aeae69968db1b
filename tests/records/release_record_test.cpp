#include "records/release_record.h"

#include <gtest/gtest.h>

#include <functional>

#include "formats/json/reader.h"
#include "formats/json/writer.h"

namespace kestrune::records {
namespace {

namespace json = formats::json;

PublishedRelease published() {
    return PublishedRelease{
        .application = "acme/tool",
        .repository_url = "https://git.example/acme/tool",
        .source_commit = "c0ffee",
        .spec_path = "specs/tool.toml",
        .artifact_url = "https://dl.example/tool",
        .artifact_name = "tool",
        .artifact_sha256 = std::string(64, 'a'),
        .evidence_sha256 = std::string(64, 'b'),
        .signing_public_key = "pub",
        .signature = "sig",
    };
}

json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value());
    return value ? *value : json::Value();
}

TEST(PublishedReleaseWrite, SetsTheTenMembersOverTheManifestAndKeepsTheRest) {
    json::Value manifest = parsed(R"({"version":"1.0.0","signature":"old","application":"tool","extra":[1]})");
    write_published_release(published(), manifest);
    EXPECT_EQ(json::render_compact_sorted(manifest),
              R"({"application":"acme/tool","artifact_name":"tool","artifact_sha256":")" + std::string(64, 'a') +
                  R"(","artifact_url":"https://dl.example/tool","evidence_sha256":")" + std::string(64, 'b') +
                  R"(","extra":[1],"repository_url":"https://git.example/acme/tool","signature":"sig",)"
                  R"("signing_public_key":"pub","source_commit":"c0ffee","spec_path":"specs/tool.toml",)"
                  R"("version":"1.0.0"})");
}

TEST(PublishedReleaseWrite, NoRepositoryIsNull) {
    PublishedRelease release = published();
    release.repository_url.reset();
    json::Value manifest = parsed(R"({"repository_url":"https://stale.example"})");
    write_published_release(release, manifest);
    const json::Value* url = manifest.find("repository_url");
    ASSERT_NE(url, nullptr);
    EXPECT_TRUE(url->is_null());
}

// A catalog release is what the server returns for a published release object.
json::Value catalog() {
    json::Value value = parsed(R"({"version":"1.0.0"})");
    write_published_release(published(), value);
    return value;
}

TEST(CatalogReleaseRead, ReadsThePublishedMembers) {
    const auto release = read_catalog_release(catalog());
    ASSERT_TRUE(release.has_value()) << release.error().render();
    EXPECT_EQ(release->version, "1.0.0");
    EXPECT_EQ(release->source_commit, "c0ffee");
    EXPECT_EQ(release->artifact_url, "https://dl.example/tool");
    EXPECT_EQ(release->artifact_sha256, std::string(64, 'a'));
    EXPECT_EQ(release->evidence_sha256, std::string(64, 'b'));
    EXPECT_EQ(release->signing_public_key, "pub");
    EXPECT_EQ(release->signature, "sig");
    EXPECT_EQ(release->artifact_name, "tool");
}

TEST(CatalogReleaseRead, TheFirstRequiredMemberMissingNotAStringOrEmptyIsNamed) {
    struct Case {
        const char* name;
        std::function<void(json::Value&)> change;
        std::string want;
    };
    const auto set = [](std::string key, json::Value value) {
        return [key, value](json::Value& release) { release.set(key, value); };
    };
    const auto without = [](std::string key) {
        return [key](json::Value& release) {
            json::Value::Object& members = *release.as_object();
            std::erase_if(members, [&](const json::Member& m) { return m.key == key; });
        };
    };
    const Case cases[] = {
        {"not an object", [](json::Value& r) { r = json::Value::array(); }, "catalog release lacks version"},
        {"null", [](json::Value& r) { r = json::Value(); }, "catalog release lacks version"},
        {"version a number", set("version", 1), "catalog release lacks version"},
        {"no source commit", without("source_commit"), "catalog release lacks source_commit"},
        {"artifact url null", set("artifact_url", nullptr), "catalog release lacks artifact_url"},
        {"empty artifact digest", set("artifact_sha256", ""), "catalog release lacks artifact_sha256"},
        {"evidence digest an object", set("evidence_sha256", json::Value::object()),
         "catalog release lacks evidence_sha256"},
        {"no public key", without("signing_public_key"), "catalog release lacks signing_public_key"},
        {"empty signature", set("signature", ""), "catalog release lacks signature"},
        {"checked in order", [](json::Value& r) { r.set("signature", ""); r.set("source_commit", false); },
         "catalog release lacks source_commit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value value = catalog();
        c.change(value);
        const auto release = read_catalog_release(value);
        ASSERT_FALSE(release.has_value());
        EXPECT_EQ(release.error().render(), c.want);
    }
}

TEST(CatalogReleaseRead, ArtifactNameOnlyWhenANonEmptyString) {
    struct Case {
        const char* name;
        json::Value artifact_name; // null stands for an absent member
        bool absent;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"absent", nullptr, true, std::nullopt},
        {"null", nullptr, false, std::nullopt},
        {"empty", "", false, std::nullopt},
        {"a number", 7, false, std::nullopt},
        {"a name", "cli", false, "cli"},
        {"kept as it is", "../x", false, "../x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value value = catalog();
        if (c.absent) {
            std::erase_if(*value.as_object(), [](const json::Member& m) { return m.key == "artifact_name"; });
        } else {
            value.set("artifact_name", c.artifact_name);
        }
        const auto release = read_catalog_release(value);
        ASSERT_TRUE(release.has_value()) << release.error().render();
        EXPECT_EQ(release->artifact_name, c.want);
    }
}

} // namespace
} // namespace kestrune::records

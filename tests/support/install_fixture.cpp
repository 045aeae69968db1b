#include "support/install_fixture.h"

#include <gtest/gtest.h>

#include "formats/json/writer.h"
#include "release/server_client.h"
#include "support/release_fixture.h"

namespace kestrune::testing {
namespace {

// Publishes the signed release `fields` to `server`.
void publish(const ReleaseServerProcess& server, const TestRelease& fields) {
    const auto published =
        release::publish_request(server.url(), std::nullopt, std::nullopt, std::nullopt,
                                 formats::json::render_compact_sorted(signed_release(fields)));
    ASSERT_TRUE(published.has_value()) << published.error().render();
}

} // namespace

RunOptions at_home(const std::string& dir) {
    RunOptions options;
    options.cwd = dir;
    options.env["HOME"] = dir;
    return options;
}

void publish_tool(const ReleaseServerProcess& server, const std::string& artifact_url) {
    TestRelease fields;
    fields.artifact = k_tool_artifact;
    fields.artifact_url = artifact_url;
    publish(server, fields);
}

void publish_tool_in(const ReleaseServerProcess& server, const TempDir& dir) {
    dir.write("artifacts/tool", k_tool_artifact);
    publish_tool(server, "file://" + (dir / "artifacts/tool"));
}

void publish_versions(const ReleaseServerProcess& server, const TempDir& dir, const std::vector<std::string>& versions,
                      const std::vector<std::string>& artifacts) {
    for (std::size_t i = 0; i < artifacts.size(); ++i) {
        dir.write("artifacts/tool-" + versions[i], artifacts[i]);
        TestRelease fields;
        fields.version = versions[i];
        fields.artifact = artifacts[i];
        fields.artifact_url = "file://" + (dir / ("artifacts/tool-" + versions[i]));
        ASSERT_NO_FATAL_FAILURE(publish(server, fields));
    }
}

} // namespace kestrune::testing

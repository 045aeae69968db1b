#pragma once

#include <string>
#include <vector>

#include "support/release_server_process.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

// The artifact of the release of "tool" that install tests publish.
inline const std::string k_tool_artifact = "#!/bin/sh\necho tool 1.0.0\n";

// Runs in `dir`, which is also the home directory, so nothing lands outside it.
RunOptions at_home(const std::string& dir);

// Publishes a release of "tool" whose artifact is `artifact_url`.
void publish_tool(const ReleaseServerProcess& server, const std::string& artifact_url);

// Puts the artifact under `dir` and publishes a release of "tool" that is fetched from there.
void publish_tool_in(const ReleaseServerProcess& server, const TempDir& dir);

// Puts each artifact under `dir` and publishes it as the release of "tool" of the same index.
void publish_versions(const ReleaseServerProcess& server, const TempDir& dir, const std::vector<std::string>& versions,
                      const std::vector<std::string>& artifacts);

} // namespace kestrune::testing

#pragma once

#include <string>

namespace kestrune::workflow {

// The commit checked out in the project at `root`, as `git rev-parse HEAD` prints it without
// surrounding white space; "uncommitted" when git cannot be started or fails (no git, not a
// repository, no commit yet). Never fails.
std::string git_commit(const std::string& root);

} // namespace kestrune::workflow

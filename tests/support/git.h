#pragma once

#include <string>
#include <vector>

namespace kestrune::testing {

// Runs the real `git` with these arguments in `directory`; fails the test unless it succeeds.
// Gives what it printed on standard output.
std::string git(const std::string& directory, std::vector<std::string> args);

// Makes `directory` a repository (when it is not one yet) and commits everything in it under a
// fixed test identity; gives the new commit's identifier.
std::string commit_all(const std::string& directory, const std::string& message);

} // namespace kestrune::testing

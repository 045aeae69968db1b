#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kestrune::testing {

// The user and group that permission tests run as when the suite runs as root ("nobody").
inline constexpr unsigned k_unprivileged_id = 65534;

// A second ordinary user and group, for tests between two users; it needs no entry in the user
// database.
inline constexpr unsigned k_second_user_id = 1000;

// Why permission bits cannot be put to the test here, or none when they can: the suite runs as
// an ordinary user, or it runs as root and a child can become the unprivileged user and work in
// a temporary directory handed to it. Tests that need permission bits to bite skip with this.
std::optional<std::string> permission_tests_impossible();

// When the suite runs as root, gives `path` and everything below it to the unprivileged user, so
// a child that became that user can work there; as an ordinary user it changes nothing.
void hand_to_unprivileged_user(const std::string& path);

// For a forked child: when it runs as root, gives root up for the user and group `id` (no
// supplementary groups, then the group, then the user). False when that failed; the child
// must not go on then.
bool become_user(unsigned id);

// become_user(k_unprivileged_id).
bool become_unprivileged_user();

// Runs `body` with no privileges and gives the text it returned: in a forked child that became
// the unprivileged user when the suite runs as root, in this process otherwise. A child that
// cannot give up root, or that dies, fails the test and gives an empty text.
std::string run_unprivileged(const std::function<std::string()>& body);

} // namespace kestrune::testing

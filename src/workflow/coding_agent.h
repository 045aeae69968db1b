#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/error.h"

namespace kestrune::workflow {

// The arguments the agent is started with: the fixed non-interactive argument list when the
// last component of `agent` is exactly "codex", none for any other agent.
std::vector<std::string> coding_agent_arguments(std::string_view agent);

// Runs the coding agent `agent` (looked up along PATH when it holds no "/", else a path taken
// from `root`) in the project root with the tool's own environment and terminal, writes
// `prompt` whole to its standard input, closes it and waits for the agent to end, however long
// it takes. Fails when the agent cannot be started, the prompt cannot be written (Error::Io),
// waiting fails (Error::Io) or the agent does not exit with status 0. Prints nothing itself.
[[nodiscard]] records::Result<void> invoke_coding_agent(const std::string& root, const std::string& agent,
                                                        std::string_view prompt);

} // namespace kestrune::workflow

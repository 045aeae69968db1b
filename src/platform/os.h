#pragma once

#include <optional>
#include <string>

namespace kestrune::platform {

// Readies the tool's own process: standard streams that are closed at start are opened on
// /dev/null, and the broken-pipe and file-size-limit signals are ignored so that such writes
// fail with an error instead of ending the tool.
void prepare_process();

// The value of an environment variable, as bytes; none when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

} // namespace kestrune::platform

#pragma once

#include <string>
#include <string_view>

#include "platform/expected.h"
#include "platform/http.h"

namespace kestrune::platform::http {

// Parses an address as a browser would before anything is sent: surrounding controls and
// spaces are dropped, tabs and line breaks removed, spaces and non-ASCII bytes percent-encoded,
// dot segments resolved. Returns the address to request, or a "Bad URL" or "Unknown Scheme"
// failure: only http and https pass.
[[nodiscard]] Expected<std::string, TransportFailure> normalize_url(std::string_view given);

} // namespace kestrune::platform::http

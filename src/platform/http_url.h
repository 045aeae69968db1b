#pragma once

#include <string>
#include <string_view>

#include "formats/expected.h"
#include "formats/url.h"
#include "platform/http.h"

namespace kestrune::platform::http {

// An address a request goes to, parsed once: what is sent and what messages may show.
struct RequestUrl {
    formats::Url url;
    std::string href;  // the serialization without fragment, handed over and sent exactly so
    std::string shown; // the serialization with any user information shown as "***"
};

// Parses a request address, or a redirect target relative to the address that answered
// (`base`), by the WHATWG URL rules. An address that does not parse is a "Bad URL" failure
// showing the text as given with whatever may be user information hidden; a scheme other than
// http and https is an "Unknown Scheme" failure.
[[nodiscard]] Expected<RequestUrl, TransportFailure> parse_request_url(std::string_view text,
                                                                       const formats::Url* base = nullptr);

} // namespace kestrune::platform::http

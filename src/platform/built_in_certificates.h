#pragma once

#include <string_view>

namespace kestrune::platform {

// The certificate authorities HTTPS servers are checked against, as concatenated PEM text,
// compiled into the tool from ca-certificates.crt beside this header.
std::string_view built_in_certificates();

} // namespace kestrune::platform

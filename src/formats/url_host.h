#pragma once

#include <optional>
#include <string>
#include <string_view>

// The hosts of the WHATWG URL Standard, for the URL parser: IPv4 and IPv6 addresses, and domains
// turned into ASCII by UTS #46. Pure text in, host or failure out; no I/O.
namespace kestrune::formats {

// The serialized IPv6 address ("[...]") for the text between the brackets; none when the
// standard's IPv6 parser fails.
std::optional<std::string> parse_ipv6_host(std::string_view address);

// The host of a URL with a special scheme, given as written (percent-encoded): a domain in
// ASCII or a dotted IPv4 address; none when the standard's host parser fails.
std::optional<std::string> parse_domain_host(std::string_view input);

// Whether `c` may not stand in any host, opaque hosts included.
bool is_forbidden_host_code_point(char c);

} // namespace kestrune::formats

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The address rules of the WHATWG URL Standard, for the addresses the tool sends requests to.
// Ours on purpose: no library packaged for Debian 12 parses by these rules (libcurl's parser
// follows RFC 3986 and encodes differently), and the server must see exactly the standard's
// bytes. Pure text in, URL or failure out; no I/O.
namespace kestrune::formats {

// A parsed URL. Every text is in its serialized, percent-encoded form.
struct Url {
    std::string scheme;                 // lower-case, without the ":"
    std::string username;
    std::string password;
    std::optional<std::string> host;    // a domain in ASCII, dotted IPv4, or "[...]" IPv6
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default port
    std::vector<std::string> path;      // the segments of a hierarchical path
    std::optional<std::string> opaque_path; // the whole path of a URL that has no hierarchy
    std::optional<std::string> query;   // without the "?"
    std::optional<std::string> fragment; // without the "#"

    // Whether the scheme is one of the standard's special schemes (http, https, ws, wss, ftp, file).
    bool is_special() const;

    // The URL's serialization (the standard's href).
    std::string href() const;

    // The serialization without the fragment: what is requested from a server.
    std::string href_without_fragment() const;

    // The serialization as messages may show it: user information, name and password alike,
    // as "***". Without a host, whatever may be user information is hidden as
    // `address_for_display` hides it.
    std::string href_for_display() const;

    // The host, then ":" and the port when one is set: the value of a Host header.
    std::string host_and_port() const;

    // "/" and the segments joined by "/", or the opaque path.
    std::string pathname() const;
};

// Parses `input` by the standard's basic URL parser, relative to `base` when one is given.
// None when the standard says the parse fails. For schemes other than http and https the
// result may be incomplete beyond its scheme: the tool only needs to tell such URLs apart.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// Whether `text` is a scheme by the standard's grammar: an ASCII letter, then ASCII letters,
// digits, "+", "-" or ".".
bool is_scheme(std::string_view text);

// An address as typed, as messages and help may show it. When it parses as a URL with a host
// and no user information it shows unchanged, since any "@" then lies in its path, query or
// fragment; otherwise everything that may be user information, from the start (or from after
// the "://" that follows a scheme) up to the last "@", shows as "***".
std::string address_for_display(std::string_view text);

} // namespace kestrune::formats

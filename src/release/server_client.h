#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/json/value.h"
#include "platform/http.h"
#include "records/error.h"

namespace kestrune::release {

// A hosted project named as owner/slug.
struct OwnerSlug {
    std::string owner;
    std::string slug; // may itself hold "/"
};

// Splits owner/slug at its first "/"; none when the text has no "/". Either half may be empty.
std::optional<OwnerSlug> split_owner_slug(std::string_view text);

// The server address with every trailing "/" removed; nothing else is checked.
std::string server_base(std::string_view server);

// Where a release is published: the server's own list, or a hosted project's.
std::string publish_url(std::string_view server, const std::optional<OwnerSlug>& project);

// Where an application's catalog release is read: a bare name, or owner/slug as a hosted
// project; "?version=" and the version follow when one is asked for. Texts go in as typed.
std::string catalog_url(std::string_view server, std::string_view application,
                        const std::optional<std::string>& version);

// The publish request's headers: the JSON content type and at most one credential, the token
// winning over the admin token.
std::vector<platform::http::Header> publish_headers(const std::optional<std::string>& token,
                                                    const std::optional<std::string>& admin_token);

// POSTs a compact JSON release object and returns the response body read as one JSON value. A
// request that was redirected, or answered with a redirect status, must be answered with an
// `id` that is a non-empty string or a number, else the release is unconfirmed.
[[nodiscard]] records::Result<formats::json::Value> publish_request(std::string_view server,
                                                                    const std::optional<OwnerSlug>& project,
                                                                    const std::optional<std::string>& token,
                                                                    const std::optional<std::string>& admin_token,
                                                                    std::string body);

// GETs the catalog release of an application and returns the response body read as one JSON
// value.
[[nodiscard]] records::Result<formats::json::Value> catalog_request(std::string_view server,
                                                                    std::string_view application,
                                                                    const std::optional<std::string>& version);

// A successful response's body as one JSON value; a body that is not one is an HTTP failure
// "Failed to read JSON: {reader's text}", since the server answered but not as agreed.
[[nodiscard]] records::Result<formats::json::Value> read_json_body(std::string_view body);

// GETs an artifact with no header of the tool's own and hands its bytes to `sink` as they
// arrive, however many. A body that breaks off after a successful status, or that the sink
// cannot take, is an I/O failure.
[[nodiscard]] records::Result<void> artifact_request(std::string_view url, platform::http::BodySink& sink);

// The error users see for a failed request: "server returned {status}: {body}" for a status
// failure, the client's own text for a transport failure.
records::Error http_error(const platform::http::Failure& failure);

} // namespace kestrune::release

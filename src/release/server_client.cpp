#include "release/server_client.h"

#include "formats/json/reader.h"
#include "platform/io_error.h"

namespace kestrune::release {
namespace {

namespace http = platform::http;
namespace json = formats::json;

// Whether an answer names the release the server stored: its `id` is a non-empty string or a
// number. A null, an empty text, a boolean, an object or an array names nothing.
bool names_a_release(const json::Value& answer) {
    const json::Value* id = answer.find("id");
    if (id == nullptr) {
        return false;
    }
    if (const std::string* text = id->as_string()) {
        return !text->empty();
    }
    return id->as_f64().has_value();
}

records::Result<http::Response> response_of(http::HttpResult<http::Response> result) {
    if (!result) {
        return Unexpected{http_error(result.error())};
    }
    return std::move(result).value();
}

} // namespace

std::optional<OwnerSlug> split_owner_slug(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    return OwnerSlug{std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

std::string server_base(std::string_view server) {
    while (server.ends_with('/')) {
        server.remove_suffix(1);
    }
    return std::string(server);
}

std::string publish_url(std::string_view server, const std::optional<OwnerSlug>& project) {
    if (!project) {
        return server_base(server) + "/api/v1/releases";
    }
    return server_base(server) + "/api/v1/projects/" + project->owner + "/" + project->slug + "/releases";
}

std::string catalog_url(std::string_view server, std::string_view application,
                        const std::optional<std::string>& version) {
    std::string url;
    if (const auto project = split_owner_slug(application)) {
        url = server_base(server) + "/api/v1/projects/" + project->owner + "/" + project->slug + "/catalog";
    } else {
        url = server_base(server) + "/api/v1/catalog/" + std::string(application);
    }
    if (version) {
        url += "?version=" + *version;
    }
    return url;
}

std::vector<http::Header> publish_headers(const std::optional<std::string>& token,
                                          const std::optional<std::string>& admin_token) {
    std::vector<http::Header> headers{{"Content-Type", "application/json"}};
    // Both are credentials, so neither follows the request to an address the user did not name.
    if (token) {
        headers.push_back({"Authorization", "Bearer " + *token, true});
    } else if (admin_token) {
        headers.push_back({"X-Kestrune-Admin-Token", *admin_token, true});
    }
    return headers;
}

records::Result<json::Value> publish_request(std::string_view server, const std::optional<OwnerSlug>& project,
                                              const std::optional<std::string>& token,
                                              const std::optional<std::string>& admin_token, std::string body) {
    http::Request request;
    request.method = http::Method::Post;
    request.url = publish_url(server, project);
    request.headers = publish_headers(token, admin_token);
    request.body = std::move(body);
    TRY_ASSIGN(const http::Response response, response_of(http::send(request)));
    TRY_ASSIGN(json::Value answer, read_json_body(response.body));
    const bool redirect_status = response.status >= 300 && response.status <= 399;
    // A direct answer to the POST is shown as it came, whatever its id.
    if ((!response.redirected && !redirect_status) || names_a_release(answer)) {
        return answer;
    }
    // A redirect turned the POST into a GET without the release; only an id in the answer shows
    // that the server stored it before redirecting (Post/Redirect/Get).
    if (response.redirected) {
        return Unexpected{records::Error::message("publish request was redirected to " + response.final_url +
                                                  " and the release was not confirmed")};
    }
    // A redirect that is not followed (307 and 308 would need the POST sent again, others came
    // without a place to go) says the release went nowhere, unless the server names it.
    return Unexpected{records::Error::message("publish request was answered with " + std::to_string(response.status) +
                                              " and the release was not confirmed")};
}

records::Result<json::Value> catalog_request(std::string_view server, std::string_view application,
                                              const std::optional<std::string>& version) {
    http::Request request;
    request.url = catalog_url(server, application, version);
    TRY_ASSIGN(const http::Response response, response_of(http::send(request)));
    return read_json_body(response.body);
}

records::Result<json::Value> read_json_body(std::string_view body) {
    auto value = json::parse(body);
    if (!value) {
        return Unexpected{records::Error::http("Failed to read JSON: " + value.error().text())};
    }
    return std::move(value).value();
}

records::Result<void> artifact_request(std::string_view url, http::BodySink& sink) {
    http::Request request;
    request.url = std::string(url);
    auto result = http::send(request, sink);
    if (!result) {
        const auto* broken = std::get_if<http::TransportFailure>(&result.error());
        if (broken != nullptr && broken->while_reading_body) {
            const std::string& text = broken->cause.empty() ? broken->detail : broken->cause;
            return Unexpected{records::Error(platform::IoError::described(text))};
        }
        return Unexpected{http_error(result.error())};
    }
    return {};
}

records::Error http_error(const http::Failure& failure) {
    if (const auto* status = std::get_if<http::StatusFailure>(&failure)) {
        return records::Error::http("server returned " + std::to_string(status->status) + ": " + status->body);
    }
    return records::Error::http(std::get<http::TransportFailure>(failure).text());
}

} // namespace kestrune::release

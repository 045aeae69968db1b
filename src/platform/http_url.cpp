#include "platform/http_url.h"

#include <curl/curl.h>
#include <memory>
#include <optional>

#include "platform/text.h"

namespace kestrune::platform::http {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The scheme of an absolute URL, lower-cased; none when the text has no scheme.
std::optional<std::string> url_scheme(std::string_view url) {
    if (url.empty() || !is_ascii_alpha(url[0])) {
        return std::nullopt;
    }
    std::string scheme;
    for (const char c : url) {
        if (c == ':') {
            return scheme;
        }
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
        scheme.push_back(ascii_lower(c));
    }
    return std::nullopt;
}

TransportFailure problem(TransportKind kind, std::string url, std::string detail) {
    return TransportFailure{kind, std::move(url), std::move(detail), {}, false};
}

} // namespace

Expected<std::string, TransportFailure> normalize_url(std::string_view given) {
    std::size_t begin = 0;
    std::size_t end = given.size();
    while (begin < end && static_cast<unsigned char>(given[begin]) <= 0x20) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(given[end - 1]) <= 0x20) {
        --end;
    }
    std::string text;
    for (const char c : given.substr(begin, end - begin)) {
        if (c != '\t' && c != '\n' && c != '\r') {
            text.push_back(c);
        }
    }

    const std::string shown = lossy_utf8(given);
    const std::optional<std::string> scheme = url_scheme(text);
    if (!scheme) {
        return Unexpected{problem(TransportKind::BadUrl, shown, "relative URL without a base")};
    }
    if (*scheme != "http" && *scheme != "https") {
        return Unexpected{problem(TransportKind::UnknownScheme, shown, "scheme '" + *scheme + "' is not supported")};
    }
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) {
        return Unexpected{problem(TransportKind::NetworkError, shown, "out of memory")};
    }
    const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE);
    if (parsed != CURLUE_OK) {
        return Unexpected{problem(TransportKind::BadUrl, shown, curl_url_strerror(parsed))};
    }
    char* formed = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &formed, 0) != CURLUE_OK || formed == nullptr) {
        return Unexpected{problem(TransportKind::BadUrl, shown, "the address could not be formed")};
    }
    const std::unique_ptr<char, CurlFree> owned(formed);
    return std::string(owned.get());
}

} // namespace kestrune::platform::http

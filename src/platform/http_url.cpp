#include "platform/http_url.h"

#include "formats/text.h"

namespace kestrune::platform::http {
namespace {

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The text the parser reads: surrounding controls and spaces dropped, tabs and line breaks
// removed wherever they are.
std::string parser_input(std::string_view text) {
    while (!text.empty() && is_c0_or_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_c0_or_space(text.back())) {
        text.remove_suffix(1);
    }
    std::string cleaned;
    for (const char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            cleaned.push_back(c);
        }
    }
    return cleaned;
}

// The length of the scheme and its ":" at the start of parser input; 0 when there is none.
std::size_t scheme_length(std::string_view text) {
    const std::size_t colon = text.find(':');
    return colon != std::string_view::npos && formats::is_scheme(text.substr(0, colon)) ? colon + 1 : 0;
}

TransportFailure problem(TransportKind kind, std::string url, std::string detail) {
    return TransportFailure{kind, std::move(url), std::move(detail), {}, false};
}

} // namespace

Expected<RequestUrl, TransportFailure> parse_request_url(std::string_view text, const formats::Url* base) {
    std::optional<formats::Url> url = formats::parse_url(text, base);
    if (!url) {
        const bool relative = base == nullptr && scheme_length(parser_input(text)) == 0;
        return Unexpected{problem(TransportKind::BadUrl, formats::address_for_display(formats::lossy_utf8(text)),
                                  relative ? "relative URL without a base" : "not a valid URL")};
    }
    if (url->scheme != "http" && url->scheme != "https") {
        std::string shown = url->href_for_display();
        // Without "//" a user name stands where the scheme is read, and stays hidden here too.
        const std::string scheme = shown.starts_with(url->scheme + ":") ? url->scheme : "***";
        return Unexpected{problem(TransportKind::UnknownScheme, std::move(shown),
                                  "scheme '" + scheme + "' is not supported")};
    }
    RequestUrl request;
    request.href = url->href_without_fragment();
    request.shown = url->href_for_display();
    request.url = std::move(*url);
    return request;
}

} // namespace kestrune::platform::http

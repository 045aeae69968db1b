// Feeds arbitrary bytes to the URL parser, as an absolute address and as a reference relative to
// an http address. Every http or https URL it returns must have an ASCII host and read back to
// the same serialization.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/url.h"

namespace formats = kestrune::formats;

namespace {

void check_round_trip(const std::optional<formats::Url>& url) {
    if (!url || (url->scheme != "http" && url->scheme != "https")) {
        return;
    }
    for (const char c : url->host.value_or("")) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            std::abort();
        }
    }
    const std::string href = url->href();
    auto again = formats::parse_url(href);
    if (!again || again->href() != href) {
        std::abort();
    }
    (void)url->href_for_display();
    (void)url->host_and_port();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const formats::Url base = *formats::parse_url("http://user:pass@example.com:8080/a/b/c?q=1#f");
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_round_trip(formats::parse_url(input));
    check_round_trip(formats::parse_url(input, &base));
    return 0;
}

// The strict Base64 decoder accepts exactly the canonical encodings: whatever it decodes must
// encode back to the same text, and every encoding must decode back to its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrune::formats;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto decoded = base64_decode(input);
    if (decoded.has_value() && base64_encode(*decoded) != input) {
        std::abort();
    }
    if (!decoded.has_value() && decoded.error().empty()) {
        std::abort();
    }
    const auto round_trip = base64_decode(base64_encode(input));
    if (!round_trip.has_value() || *round_trip != input) {
        std::abort();
    }
    return 0;
}

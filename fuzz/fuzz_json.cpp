// Feeds arbitrary bytes to the JSON reader, both as a value tree and as the records that the
// tool reads from disk. Whatever it accepts must survive a round trip through the compact writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/json/reader.h"
#include "formats/json/writer.h"

namespace json = kestrune::formats::json;

namespace {

// A record with every kind of field the tool's records use.
json::JsonResult<void> read_record(std::string_view input) {
    std::string text;
    bool flag = false;
    std::uint32_t small = 0;
    std::uint64_t large = 0;
    std::vector<std::string> list;
    std::map<std::string, std::string> map;
    const json::Field fields[] = {
        json::field("text", text),   json::field("flag", flag), json::field("small", small),
        json::field("large", large), json::field("list", list), json::field("map", map),
    };
    json::Reader reader(input);
    TRY(reader.read_struct("Fuzz", fields));
    return reader.finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    auto value = json::parse(input);
    if (value) {
        const std::string compact = json::render_compact_sorted(*value);
        auto again = json::parse(compact);
        if (!again || json::render_compact_sorted(*again) != compact) {
            std::abort();
        }
        (void)json::render_pretty(*value);
    } else if (!value.error().position) {
        std::abort(); // every reader failure has a position
    }

    auto record = read_record(input);
    if (!record && !record.error().position) {
        std::abort();
    }
    return 0;
}

#include "records/toml_error.h"

#include <algorithm>
#include <string_view>

#include "formats/text.h"

namespace kestrune::records {
namespace {

std::size_t count_characters(std::string_view bytes) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < bytes.size(); ++count) {
        pos += formats::next_utf8(bytes, pos).length;
    }
    return count;
}

} // namespace

std::string TomlError::report() const {
    if (!location || !source) {
        std::string text = message + "\n";
        if (!key_path.empty()) {
            text += "in `" + formats::join(key_path, ".") + "`\n";
        }
        return text;
    }

    const std::string_view text = *source;
    const std::size_t offset = location->start;
    std::size_t line_index = 0;
    std::size_t column_index = offset;
    std::size_t line_start = 0;
    if (!text.empty()) {
        const std::size_t i = std::min(offset, text.size() - 1);
        const std::size_t past_end = offset - i;
        const std::size_t last_feed = text.substr(0, i).rfind('\n');
        line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
        line_index = static_cast<std::size_t>(std::count(text.begin(), text.begin() + line_start, '\n'));
        // Counting characters needs whole characters; when byte i opens a longer character the
        // slice is cut inside it and the column falls back to a count of bytes.
        const std::string_view through_i = text.substr(line_start, i - line_start + 1);
        column_index = formats::is_valid_utf8(through_i) ? count_characters(through_i) - 1 : i - line_start;
        column_index += past_end;
    }

    std::string_view quoted = text.substr(std::min(line_start, text.size()));
    quoted = quoted.substr(0, quoted.find('\n'));

    const std::string line_number = std::to_string(line_index + 1);
    const std::size_t column_number = column_index + 1;
    const std::string gutter(line_number.size() + 1, ' ');
    const std::size_t span = location->end > location->start ? location->end - location->start : 0;
    const std::size_t rest_of_line = quoted.size() >= column_index ? quoted.size() - column_index : 0;
    const std::size_t carets = std::max<std::size_t>(1, std::min(span, rest_of_line));

    std::string report = "TOML parse error at line " + line_number + ", column " + std::to_string(column_number) + "\n";
    report += gutter + "|\n";
    report += line_number + " | " + std::string(quoted) + "\n";
    report += gutter + "|" + std::string(column_number, ' ') + std::string(carets, '^') + "\n";
    report += message + "\n";
    return report;
}

} // namespace kestrune::records

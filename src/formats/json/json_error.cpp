#include "formats/json/json_error.h"

namespace kestrune::formats::json {

std::string JsonError::text() const {
    if (!position) {
        return message;
    }
    return message + " at line " + std::to_string(position->line) + " column " +
           std::to_string(position->column);
}

} // namespace kestrune::formats::json

#pragma once

#include <string>
#include <variant>

#include "formats/expected.h"
#include "formats/json/json_error.h"
#include "platform/io_error.h"
#include "records/toml_error.h"

namespace kestrune::records {

// The one error value of the tool. It is made where a failure is found, travels unchanged up to
// `main`, and is shown to users only through `render`.
class Error {
public:
    enum class Kind { Message, Io, Toml, Json, Http, SigningKey };

    // Spelled out: a defaulted one would be deleted, because the variant judges whether `Text`
    // can be default-constructed before this class is complete.
    Error() : m_payload(Text{Kind::Message, {}}) {}
    Error(platform::IoError io) : m_payload(std::move(io)) {}
    Error(TomlError toml) : m_payload(std::move(toml)) {}
    Error(formats::json::JsonError json) : m_payload(std::move(json)) {}

    // A finished message, shown without a prefix.
    static Error message(std::string text);
    static Error http(std::string text);
    static Error signing_key(std::string text);

    Kind kind() const;

    // The text users see after "kestrune: ", with the kind's fixed prefix.
    std::string render() const;

private:
    struct Text {
        Kind kind = Kind::Message;
        std::string text;
    };
    Error(Kind kind, std::string text) : m_payload(Text{kind, std::move(text)}) {}

    std::variant<Text, platform::IoError, TomlError, formats::json::JsonError> m_payload;
};

template <class T>
using Result = Expected<T, Error>;

} // namespace kestrune::records

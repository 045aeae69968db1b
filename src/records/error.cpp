#include "records/error.h"

#include "platform/overloaded.h"

namespace kestrune::records {

Error Error::message(std::string text) { return Error(Kind::Message, std::move(text)); }

Error Error::http(std::string text) { return Error(Kind::Http, std::move(text)); }

Error Error::signing_key(std::string text) { return Error(Kind::SigningKey, std::move(text)); }

Error::Kind Error::kind() const {
    return std::visit(platform::Overloaded{
                          [](const Text& text) { return text.kind; },
                          [](const platform::IoError&) { return Kind::Io; },
                          [](const TomlError&) { return Kind::Toml; },
                          [](const formats::json::JsonError&) { return Kind::Json; },
                      },
                      m_payload);
}

std::string Error::render() const {
    return std::visit(platform::Overloaded{
                          [](const Text& text) {
                              switch (text.kind) {
                              case Kind::Http: return "HTTP request failed: " + text.text;
                              case Kind::SigningKey: return "invalid signing key: " + text.text;
                              default: return text.text;
                              }
                          },
                          [](const platform::IoError& io) { return "I/O error: " + io.text(); },
                          [](const TomlError& toml) { return "invalid kestrune.toml: " + toml.report(); },
                          [](const formats::json::JsonError& json) { return "invalid JSON: " + json.text(); },
                      },
                      m_payload);
}

} // namespace kestrune::records

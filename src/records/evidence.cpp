#include "records/evidence.h"

#include "formats/json/writer.h"

namespace kestrune::records {

using formats::json::Field;
using formats::json::JsonResult;
using formats::json::Reader;
using formats::json::Value;

Value CheckEvidence::serialize() const {
    Value command_array = Value::array();
    for (const std::string& argument : command) {
        command_array.push_back(argument);
    }
    Value object = Value::object();
    object.set("name", name);
    object.set("command", std::move(command_array));
    object.set("success", success);
    return object;
}

JsonResult<CheckEvidence> CheckEvidence::deserialize(Reader& reader) {
    CheckEvidence check;
    const Field fields[] = {
        formats::json::field("name", check.name),
        formats::json::field("command", check.command),
        formats::json::field("success", check.success),
    };
    TRY(reader.read_struct("CheckEvidence", fields));
    return check;
}

std::string Evidence::serialize() const {
    // The map's keys are unique and already in byte order, so they go in as they are.
    Value::Object input_members;
    input_members.reserve(inputs.size());
    for (const auto& [path, digest] : inputs) {
        input_members.push_back(formats::json::Member{path, digest});
    }
    Value check_array = Value::array();
    for (const CheckEvidence& check : checks) {
        check_array.push_back(check.serialize());
    }
    Value object = Value::object();
    object.set("schema_version", schema_version);
    object.set("project", project);
    object.set("version", version);
    object.set("source_commit", source_commit);
    object.set("generated_at_unix", generated_at_unix);
    object.set("inputs", Value(std::move(input_members)));
    object.set("checks", std::move(check_array));
    object.set("accepted", accepted);
    return formats::json::render_pretty(object);
}

Result<Evidence> Evidence::deserialize(std::string_view bytes) {
    Evidence evidence;
    const Field fields[] = {
        formats::json::field("schema_version", evidence.schema_version),
        formats::json::field("project", evidence.project),
        formats::json::field("version", evidence.version),
        formats::json::field("source_commit", evidence.source_commit),
        formats::json::field("generated_at_unix", evidence.generated_at_unix),
        formats::json::field("inputs", evidence.inputs),
        Field{"checks",
              [&evidence](Reader& reader) {
                  return reader.read_sequence([&evidence](Reader& element) -> JsonResult<void> {
                      TRY_ASSIGN(CheckEvidence check, CheckEvidence::deserialize(element));
                      evidence.checks.push_back(std::move(check));
                      return {};
                  });
              }},
        formats::json::field("accepted", evidence.accepted),
    };
    Reader reader(bytes);
    TRY(reader.read_struct("Evidence", fields));
    TRY(reader.finish());
    return evidence;
}

} // namespace kestrune::records

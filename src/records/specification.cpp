#include "records/specification.h"

#include "records/toml_record.h"

namespace kestrune::records {
namespace {

constexpr FieldDescription k_example_fields[] = {
    field<&BehaviorExample::name, TextField>("name", Presence::Required),
    field<&BehaviorExample::given, TextField>("given", Presence::Required),
    field<&BehaviorExample::expect, TextField>("expect", Presence::Required),
};
constexpr RecordDescription k_example{"BehaviorExample", k_example_fields};

constexpr FieldDescription k_function_fields[] = {
    field<&FunctionSpecification::name, TextField>("name", Presence::Required),
    field<&FunctionSpecification::purpose, TextField>("purpose", Presence::Required),
    field<&FunctionSpecification::signature, TextField>("signature", Presence::Required).with_alias("rust_signature"),
    field<&FunctionSpecification::inputs, ListField<TextField>>("inputs", Presence::Defaulted),
    field<&FunctionSpecification::outputs, ListField<TextField>>("outputs", Presence::Defaulted),
    field<&FunctionSpecification::errors, ListField<TextField>>("errors", Presence::Required),
    field<&FunctionSpecification::requirements, ListField<TextField>>("requirements", Presence::Defaulted),
    field<&FunctionSpecification::examples, ListField<RecordField<BehaviorExample, k_example>>>("examples",
                                                                                              Presence::Defaulted),
};
constexpr RecordDescription k_function{"FunctionSpecification", k_function_fields};

constexpr FieldDescription k_specification_fields[] = {
    field<&BehavioralSpecification::schema_version, U32Field>("schema_version", Presence::Required),
    field<&BehavioralSpecification::application, TextField>("application", Presence::Required),
    field<&BehavioralSpecification::release, TextField>("release", Presence::Required),
    field<&BehavioralSpecification::purpose, TextField>("purpose", Presence::Required),
    field<&BehavioralSpecification::external_references, ListField<TextField>>("external_references",
                                                                               Presence::Defaulted),
    field<&BehavioralSpecification::function, ListField<RecordField<FunctionSpecification, k_function>>>(
        "function", Presence::Defaulted),
};
constexpr RecordDescription k_specification{"BehavioralSpecification", k_specification_fields};

} // namespace

Expected<BehavioralSpecification, TomlError> BehavioralSpecification::deserialize(std::string_view text) {
    return read_document_as<BehavioralSpecification>(text, k_specification);
}

} // namespace kestrune::records

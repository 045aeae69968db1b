#include "records/config.h"

#include "formats/text.h"
#include "platform/fs.h"
#include "records/toml_record.h"

namespace kestrune::records {
namespace {

constexpr FieldDescription k_project_fields[] = {
    field<&Project::name, TextField>("name", Presence::Required),
    field<&Project::version, TextField>("version", Presence::Required),
    field<&Project::repository, OptionalField<TextField>>("repository", Presence::Optional),
    field<&Project::spec_paths, ListField<PathField>>("spec_paths", Presence::Defaulted),
    field<&Project::source_paths, ListField<PathField>>("source_paths", Presence::Defaulted),
};
constexpr RecordDescription k_project{"Project", k_project_fields};

constexpr FieldDescription k_check_fields[] = {
    field<&Check::name, TextField>("name", Presence::Required),
    field<&Check::command, ListField<TextField>>("command", Presence::Required),
};
constexpr RecordDescription k_check{"Check", k_check_fields};

constexpr FieldDescription k_release_fields[] = {
    field<&Release::manifest_command, ListField<TextField>>("manifest_command", Presence::Required),
    field<&Release::artifact, PathField>("artifact", Presence::Required),
    field<&Release::artifact_name, OptionalField<TextField>>("artifact_name", Presence::Optional)
        .defaults_positionally(),
};
constexpr RecordDescription k_release{"Release", k_release_fields};

constexpr FieldDescription k_config_fields[] = {
    field<&Config::schema_version, U32Field>("schema_version", Presence::Defaulted),
    field<&Config::project, RecordField<Project, k_project>>("project", Presence::Required),
    field<&Config::checks, ListField<RecordField<Check, k_check>>>("checks", Presence::Defaulted),
    field<&Config::release, OptionalField<RecordField<Release, k_release>>>("release", Presence::Optional),
};
constexpr RecordDescription k_config{"Config", k_config_fields};

} // namespace

Expected<Config, TomlError> Config::deserialize(std::string_view text) {
    return read_document_as<Config>(text, k_config);
}

Result<Config> load(const std::string& root) {
    TRY_ASSIGN(const std::string text, platform::read_text_file(formats::join_path(root, "kestrune.toml")));
    TRY_ASSIGN(Config config, Config::deserialize(text));
    if (config.schema_version != 1) {
        return Unexpected{Error::message("unsupported schema version " + std::to_string(config.schema_version))};
    }
    return config;
}

} // namespace kestrune::records

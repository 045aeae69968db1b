#include "records/release_record.h"

#include <array>
#include <utility>

namespace kestrune::records {

namespace json = formats::json;
namespace member = release_member;

void write_published_release(const PublishedRelease& release, json::Value& manifest) {
    manifest.set(std::string(member::k_application), release.application);
    manifest.set(std::string(member::k_repository_url),
                 release.repository_url ? json::Value(*release.repository_url) : json::Value(nullptr));
    manifest.set(std::string(member::k_source_commit), release.source_commit);
    manifest.set(std::string(member::k_spec_path), release.spec_path);
    manifest.set(std::string(member::k_artifact_url), release.artifact_url);
    manifest.set(std::string(member::k_artifact_name), release.artifact_name);
    manifest.set(std::string(member::k_artifact_sha256), release.artifact_sha256);
    manifest.set(std::string(member::k_evidence_sha256), release.evidence_sha256);
    manifest.set(std::string(member::k_signing_public_key), release.signing_public_key);
    manifest.set(std::string(member::k_signature), release.signature);
}

Result<CatalogRelease> read_catalog_release(const json::Value& value) {
    CatalogRelease release;
    const std::array<std::pair<std::string_view, std::string*>, 7> required{{
        {member::k_version, &release.version},
        {member::k_source_commit, &release.source_commit},
        {member::k_artifact_url, &release.artifact_url},
        {member::k_artifact_sha256, &release.artifact_sha256},
        {member::k_evidence_sha256, &release.evidence_sha256},
        {member::k_signing_public_key, &release.signing_public_key},
        {member::k_signature, &release.signature},
    }};
    for (const auto& [key, target] : required) {
        const std::string* text = value.find_string(key);
        if (text == nullptr || text->empty()) {
            return Unexpected{Error::message("catalog release lacks " + std::string(key))};
        }
        *target = *text;
    }
    // An empty name counts as none: the installer falls back to the application argument.
    if (const std::string* name = value.find_string(member::k_artifact_name); name != nullptr && !name->empty()) {
        release.artifact_name = *name;
    }
    return release;
}

} // namespace kestrune::records

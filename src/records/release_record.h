#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/json/value.h"
#include "records/error.h"

namespace kestrune::records {

// The member names of a published release: what `publish` sets on the release object and what
// `install` reads back from the catalog.
namespace release_member {
inline constexpr std::string_view k_application = "application";
inline constexpr std::string_view k_version = "version";
inline constexpr std::string_view k_repository_url = "repository_url";
inline constexpr std::string_view k_source_commit = "source_commit";
inline constexpr std::string_view k_spec_path = "spec_path";
inline constexpr std::string_view k_artifact_url = "artifact_url";
inline constexpr std::string_view k_artifact_name = "artifact_name";
inline constexpr std::string_view k_artifact_sha256 = "artifact_sha256";
inline constexpr std::string_view k_evidence_sha256 = "evidence_sha256";
inline constexpr std::string_view k_signing_public_key = "signing_public_key";
inline constexpr std::string_view k_signature = "signature";
} // namespace release_member

// The members `publish` sets on the enriched release manifest to make the release object.
struct PublishedRelease {
    std::string application; // the application identifier the release is signed for
    std::optional<std::string> repository_url; // written as null when absent
    std::string source_commit;
    std::string spec_path;
    std::string artifact_url;
    std::string artifact_name;
    std::string artifact_sha256;
    std::string evidence_sha256;
    std::string signing_public_key;
    std::string signature;
};

// Sets the ten members of `release` on `manifest`, replacing members of the same names and
// leaving every other member as it was.
void write_published_release(const PublishedRelease& release, formats::json::Value& manifest);

// What `install` takes from a catalog release; every other member is ignored.
struct CatalogRelease {
    std::string version;
    std::string source_commit;
    std::string artifact_url;
    std::string artifact_sha256;
    std::string evidence_sha256;
    std::string signing_public_key;
    std::string signature;
    std::optional<std::string> artifact_name; // only when a non-empty string
};

// Reads a catalog release: the seven required members, in the order of the record, must be
// non-empty strings, else "catalog release lacks {member}" for the first that is not.
[[nodiscard]] Result<CatalogRelease> read_catalog_release(const formats::json::Value& value);

} // namespace kestrune::records

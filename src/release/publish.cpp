#include "release/publish.h"

#include "formats/base64.h"
#include "formats/json/reader.h"
#include "formats/json/writer.h"
#include "formats/text.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "records/key_file.h"
#include "records/release_record.h"
#include "records/state_paths.h"
#include "release/server_client.h"
#include "release/signature.h"

namespace kestrune::release {
namespace {

namespace json = formats::json;
using records::Error;
using records::Result;

constexpr std::string_view k_key_algorithm = "Ed25519";

// A signing key that has been checked whole: its seed and the public key text as stored.
struct SigningKey {
    platform::Ed25519Seed seed{};
    std::string public_key;
};

Result<SigningKey> load_signing_key(const std::string& root, const std::optional<std::string>& path) {
    const std::string key_path = path ? formats::resolve_path(root, *path)
                                      : records::default_signing_key_path(root);
    auto bytes = platform::read_file(key_path);
    if (!bytes) {
        // Whatever went wrong, the remedy is the same.
        return Unexpected{Error::message("no signing key; run `kestrune keygen`")};
    }
    TRY_ASSIGN(const records::KeyFile file, records::KeyFile::deserialize(*bytes));
    if (file.algorithm != k_key_algorithm) {
        return Unexpected{Error::signing_key("unsupported algorithm")};
    }
    auto secret = formats::base64_decode(file.secret_key);
    if (!secret) {
        return Unexpected{Error::signing_key(secret.error())};
    }
    SigningKey key;
    if (secret->size() != key.seed.size()) {
        return Unexpected{Error::signing_key("secret key must be 32 bytes")};
    }
    std::copy(secret->begin(), secret->end(), key.seed.begin());
    // Byte for byte: the stored text is what the server publishes and installers verify with.
    if (formats::base64_encode(platform::ed25519_public_key(key.seed)) != file.public_key) {
        return Unexpected{Error::signing_key("public and secret key do not match")};
    }
    key.public_key = file.public_key;
    return key;
}

// The manifest's `application` and `version`, which must match `[project]`.
struct ManifestIdentity {
    std::string application;
    std::string version;
};

Result<ManifestIdentity> manifest_identity(const json::Value& manifest, const records::Project& project) {
    const std::string* application = manifest.find_string(records::release_member::k_application);
    if (application == nullptr) {
        return Unexpected{Error::message("release manifest lacks application")};
    }
    const std::string* version = manifest.find_string(records::release_member::k_version);
    if (version == nullptr) {
        return Unexpected{Error::message("release manifest lacks version")};
    }
    if (*application != project.name || *version != project.version) {
        return Unexpected{Error::message("release manifest does not match [project] name/version")};
    }
    return ManifestIdentity{*application, *version};
}

} // namespace

Result<void> publish(const std::string& root, const records::Config& config, const records::Evidence& evidence,
                     const PublishOptions& options, std::ostream& out) {
    if (!config.release) {
        return Unexpected{Error::message("kestrune.toml has no [release] section")};
    }
    const records::Release& release = *config.release;
    // Streamed through a fixed buffer: the artifact may be large and only its digest is needed.
    TRY_ASSIGN(const std::string artifact_sha256,
               platform::sha256_file_hex(formats::resolve_path(root, release.artifact)));
    TRY_ASSIGN(const std::string evidence_bytes, platform::read_file(records::evidence_path(root)));
    const std::string evidence_sha256 = platform::sha256_hex(evidence_bytes);
    // The key is checked whole before the manifest command runs, so a bad key costs no build.
    TRY_ASSIGN(const SigningKey key, load_signing_key(root, options.signing_key));

    TRY_ASSIGN(const std::string manifest_text, run_capture(root, release.manifest_command));
    TRY_ASSIGN(json::Value manifest, json::parse(manifest_text));
    TRY_ASSIGN(const ManifestIdentity identity, manifest_identity(manifest, config.project));

    const std::string application = options.project.value_or(identity.application);
    const std::string message = signed_message(application, identity.version, evidence.source_commit,
                                               artifact_sha256, evidence_sha256);
    enrich_sources(manifest, config.project.repository, evidence.source_commit);

    records::write_published_release(
        records::PublishedRelease{
            .application = application,
            .repository_url = config.project.repository,
            .source_commit = evidence.source_commit,
            .spec_path = config.project.spec_paths.empty() ? std::string()
                                                           : formats::lossy_utf8(config.project.spec_paths[0]),
            .artifact_url = options.artifact_url,
            .artifact_name = release.artifact_name.value_or(identity.application),
            .artifact_sha256 = artifact_sha256,
            .evidence_sha256 = evidence_sha256,
            .signing_public_key = key.public_key,
            .signature = sign_release(key.seed, message),
        },
        manifest);

    std::optional<OwnerSlug> hosted;
    if (options.project) {
        hosted = split_owner_slug(*options.project);
        if (!hosted) {
            return Unexpected{Error::message("--project must use owner/slug form")};
        }
    }
    TRY_ASSIGN(const json::Value response,
               publish_request(options.server, hosted, options.token, options.admin_token,
                               json::render_compact_sorted(manifest)));

    const json::Value* id = response.find("id");
    out << "Published " << application << ' ' << identity.version << " as release "
        << (id != nullptr ? json::render_compact_sorted(*id) : std::string("null")) << '\n'
        << std::flush;
    return {};
}

Result<std::string> run_capture(const std::string& root, const std::vector<std::string>& command) {
    if (command.empty()) {
        return Unexpected{Error::message("release manifest command is empty")};
    }
    TRY_ASSIGN(platform::CapturedOutput output, platform::run_captured(platform::Command{command, root}));
    if (!output.status.success()) {
        return Unexpected{Error::message("release manifest command failed: " + formats::lossy_utf8(output.err))};
    }
    return std::move(output.out);
}

void enrich_sources(json::Value& manifest, const std::optional<std::string>& repository,
                    std::string_view source_commit) {
    if (!repository) {
        return;
    }
    std::string_view base = *repository;
    while (base.ends_with('/')) {
        base.remove_suffix(1);
    }
    json::Value* functions = manifest.find("spec_functions");
    if (functions == nullptr || !functions->is_array()) {
        return;
    }
    for (json::Value& function : *functions->as_array()) {
        json::Value* implementations = function.find("implementations");
        if (implementations == nullptr || !implementations->is_array()) {
            continue;
        }
        for (json::Value& implementation : *implementations->as_array()) {
            json::Value* provenance = implementation.find("provenance");
            if (provenance == nullptr || !provenance->is_object()) {
                continue;
            }
            if (const std::string* path = provenance->find_string("path")) {
                const std::string url =
                    std::string(base) + "/blob/" + std::string(source_commit) + "/" + *path;
                provenance->set("source_url", url);
            }
        }
    }
}

} // namespace kestrune::release

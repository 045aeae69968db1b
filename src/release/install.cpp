#include "release/install.h"

#include "formats/json/value.h"
#include "formats/text.h"
#include "platform/fs.h"
#include "platform/installed_file.h"
#include "platform/os.h"
#include "platform/sha256.h"
#include "records/release_record.h"
#include "release/server_client.h"
#include "release/signature.h"

namespace kestrune::release {
namespace {

using records::Error;
using records::Result;

constexpr mode_t k_executable_mode = 0755;
constexpr std::string_view k_file_scheme = "file://";
constexpr std::string_view k_temporary_suffix = ".kestrune-download";
constexpr std::string_view k_lock_suffix = ".kestrune-lock";

// Keeps an artifact's bytes and hashes each piece first, while it is still in the cache.
class ArtifactSink final : public platform::http::BodySink {
public:
    void expect_length(std::size_t length) override {
        // A length the machine cannot hold is only a hint; the body still streams in.
        static_cast<void>(m_bytes.reserve(length));
    }
    Expected<void, platform::IoError> accept(std::string_view piece) override {
        m_hash.update(piece);
        return m_bytes.append(piece);
    }
    void hash(std::string_view piece) { m_hash.update(piece); }
    platform::MappedBuffer& bytes() { return m_bytes; }

    Artifact finish() && {
        const auto digest = m_hash.finish();
        return Artifact{std::move(m_bytes), platform::to_hex(digest.data(), digest.size())};
    }

private:
    platform::MappedBuffer m_bytes;
    platform::Sha256 m_hash;
};

Result<Artifact> read_local(const std::string& path) {
    ArtifactSink sink;
    TRY(platform::read_file_into(path, sink.bytes(), [&sink](std::string_view piece) { sink.hash(piece); }));
    return std::move(sink).finish();
}

} // namespace

Result<void> install(std::string_view application, std::string_view server, const std::optional<std::string>& version,
                     const std::optional<std::string>& bin_dir, std::ostream& out, std::ostream& err) {
    TRY_ASSIGN(const formats::json::Value catalog, catalog_request(server, application, version));
    TRY_ASSIGN(const records::CatalogRelease release, records::read_catalog_release(catalog));
    TRY_ASSIGN(const Artifact artifact, download(release.artifact_url));
    if (artifact.sha256 != release.artifact_sha256) {
        return Unexpected{Error::message("artifact checksum did not match the published release")};
    }
    // The application as typed, not any catalog member, is what the signature must cover, so a
    // release is only trusted under the name it was published for.
    const std::string message = signed_message(application, release.version, release.source_commit,
                                               release.artifact_sha256, release.evidence_sha256);
    TRY(verify_signature(release.signing_public_key, release.signature, message));

    const std::string name = release.artifact_name.value_or(std::string(application));
    if (!is_plain_file_name(name)) {
        return Unexpected{
            Error::message("artifact name '" + formats::lossy_utf8(name) + "' is not a plain file name")};
    }
    const std::string directory = bin_dir.value_or(default_bin_dir());
    TRY(platform::create_directories(directory));
    const platform::InstallTarget target{directory, name, "." + name + std::string(k_temporary_suffix),
                                         "." + name + std::string(k_lock_suffix)};
    // A stall is never silent: the install waited for may take long, and another user's lock stays
    // until someone removes it, so that one is named.
    const auto before_waiting = [&err, &directory, &target](platform::Wait reason) {
        if (reason == platform::Wait::ForInstall) {
            err << "Waiting for another install into " << formats::lossy_utf8(directory) << " to finish...\n";
        } else {
            err << "Waiting for another user's install lock " << target.shown(target.lock_name)
                << " to be removed...\n";
        }
        err << std::flush;
    };
    TRY(platform::install_file(target, artifact.bytes.view(), k_executable_mode, before_waiting));

    out << "Installed verified " << formats::lossy_utf8(application) << ' ' << release.version << " to "
        << target.shown(name) << '\n'
        << std::flush;
    return {};
}

Result<Artifact> download(std::string_view location) {
    if (location.starts_with(k_file_scheme)) {
        return read_local(std::string(location.substr(k_file_scheme.size())));
    }
    if (location.find("://") != std::string_view::npos) {
        ArtifactSink sink;
        TRY(artifact_request(location, sink));
        return std::move(sink).finish();
    }
    return read_local(std::string(location));
}

std::string default_bin_dir() {
    const std::optional<std::string> home = platform::environment_variable("HOME");
    return formats::join_path(home.value_or("."), ".local/bin");
}

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace kestrune::release

// A small release server for tests and the demo. It listens on 127.0.0.1 only, prints the port it
// got as its first line on standard output, and keeps releases in memory until it stops: when
// its standard input reaches its end, on POST /test/shutdown, or when its parent process dies.
//
//   release_server [--port N] [--artifacts DIR]
//
// POST /api/v1/releases                          stores a release object under its application
// POST /api/v1/projects/{owner}/{slug}/releases  stores it under owner/slug
//   Either answers {"id": n}.
// GET  /api/v1/catalog/{application}[?version=V]
// GET  /api/v1/projects/{owner}/{slug}/catalog[?version=V]
//   Either answers the latest release stored under that name (or the latest with version V),
//   exactly as it was posted, or 404.
// GET  /artifacts/{path}                        a file below DIR, when --artifacts was given, sent
//                                                with its Content-Length as it is read, or 404
// GET  /chunked-artifacts/{path}                the same file streamed in chunked transfer coding,
//                                                without Content-Length, so the client learns its
//                                                size only at the end, or 404
// GET  /test/last-request                        the last /api/ request: method, target,
//                                                headers and body, as a JSON object

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

struct StoredRelease {
    std::string name; // the application, or owner/slug
    std::string version;
    std::string body; // as posted, so what the catalog serves is byte for byte what was signed
};

class Store {
public:
    // Stores a release and returns its id.
    long add(StoredRelease release) {
        const std::lock_guard lock(m_mutex);
        m_releases.push_back(std::move(release));
        return static_cast<long>(m_releases.size());
    }

    std::optional<std::string> latest(const std::string& name, const std::optional<std::string>& version) const {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_releases.rbegin(); it != m_releases.rend(); ++it) {
            if (it->name == name && (!version || it->version == *version)) {
                return it->body;
            }
        }
        return std::nullopt;
    }

    void remember(const httplib::Request& request) {
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [name, value] : request.headers) {
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
                headers[name] = value;
            }
        }
        nlohmann::json seen = {
            {"method", request.method},
            {"target", request.target},
            {"headers", headers},
            {"body", request.body},
        };
        const std::lock_guard lock(m_mutex);
        m_last_request = seen.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    std::string last_request() const {
        const std::lock_guard lock(m_mutex);
        return m_last_request;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<StoredRelease> m_releases;
    std::string m_last_request = "null";
};

std::optional<std::string> version_parameter(const httplib::Request& request) {
    if (request.has_param("version")) {
        return request.get_param_value("version");
    }
    return std::nullopt;
}

void store(Store& releases, const httplib::Request& request, httplib::Response& response,
           std::optional<std::string> name) {
    releases.remember(request);
    const nlohmann::json release = nlohmann::json::parse(request.body, nullptr, false);
    if (!release.is_object() || !release.contains("application") || !release["application"].is_string() ||
        !release.contains("version") || !release["version"].is_string()) {
        response.status = 400;
        response.set_content("a release must be a JSON object with string application and version", "text/plain");
        return;
    }
    const long id = releases.add({name.value_or(release["application"].get<std::string>()),
                                  release["version"].get<std::string>(), request.body});
    response.set_content(nlohmann::json{{"id", id}}.dump(), "application/json");
}

// Artifacts are read in pieces of this size, so the server holds one piece of a file at a time.
constexpr std::size_t k_piece_size = 256 * 1024;

// An artifact opened for one response, with the buffer its pieces are read into; it lives as
// long as the response that sends it.
struct ArtifactFile {
    int fd = -1;
    std::size_t size = 0;
    std::vector<char> piece = std::vector<char>(k_piece_size);
    ArtifactFile() = default;
    ArtifactFile(const ArtifactFile&) = delete;
    ArtifactFile& operator=(const ArtifactFile&) = delete;
    ~ArtifactFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Opens the regular file `relative` below `root`; nullptr when the path climbs out of `root`
// or names no regular file there.
std::shared_ptr<ArtifactFile> open_artifact(const std::string& root, const std::string& relative) {
    if (relative == ".." || relative.starts_with("../") || relative.find("/../") != std::string::npos ||
        relative.ends_with("/..")) {
        return nullptr;
    }
    auto file = std::make_shared<ArtifactFile>();
    file->fd = ::open((root + "/" + relative).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (file->fd < 0 || ::fstat(file->fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return nullptr;
    }
    file->size = static_cast<std::size_t>(status.st_size);
    return file;
}

// Answers 404 for an artifact that is not there.
void no_artifact(httplib::Response& response) {
    response.status = 404;
    response.set_content("no such artifact", "text/plain");
}

// Sends the artifact with its Content-Length, reading each piece only as the socket takes it,
// so the first bytes leave before the file is read and a large file costs one piece of memory.
void send_with_length(const std::shared_ptr<ArtifactFile>& file, httplib::Response& response) {
    // A type the server never compresses on its own, so the body goes out exactly as stored.
    response.set_content_provider(
        file->size, "application/octet-stream", [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const ssize_t got = ::pread(file->fd, file->piece.data(), std::min(length, file->piece.size()),
                                        static_cast<off_t>(offset));
            // A file that shrank or failed to read ends the response rather than asking again forever.
            return got > 0 && sink.write(file->piece.data(), static_cast<std::size_t>(got));
        });
}

// Streams the artifact in chunks with no declared length, so the client learns its size only at
// the end.
void send_chunked(const std::shared_ptr<ArtifactFile>& file, httplib::Response& response) {
    // A type the server never compresses on its own, so the body goes out exactly as stored.
    response.set_chunked_content_provider("application/octet-stream", [file](std::size_t, httplib::DataSink& sink) {
        const ssize_t got = ::read(file->fd, file->piece.data(), file->piece.size());
        if (got > 0) {
            return sink.write(file->piece.data(), static_cast<std::size_t>(got));
        }
        sink.done();
        return got == 0;
    });
}

void catalog(Store& releases, const httplib::Request& request, httplib::Response& response, const std::string& name) {
    releases.remember(request);
    if (const auto body = releases.latest(name, version_parameter(request))) {
        response.set_content(*body, "application/json");
        return;
    }
    response.status = 404;
    response.set_content("no release of " + name, "text/plain");
}

} // namespace

int main(int argc, char** argv) {
    // Never outlive the test or script that started us.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1) {
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);

    int port = 0;
    std::optional<std::string> artifacts;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 < argc && option == "--port") {
            port = std::atoi(argv[i + 1]);
        } else if (i + 1 < argc && option == "--artifacts") {
            artifacts = argv[i + 1];
        } else {
            std::cerr << "usage: release_server [--port N] [--artifacts DIR]\n";
            return 2;
        }
    }

    struct stat artifacts_status {};
    if (artifacts && (::stat(artifacts->c_str(), &artifacts_status) != 0 || !S_ISDIR(artifacts_status.st_mode))) {
        std::cerr << "release_server: cannot serve " << *artifacts << "\n";
        return 1;
    }

    Store releases;
    httplib::Server server;
    if (artifacts) {
        server.Get(R"(/artifacts/(.+))", [&](const httplib::Request& request, httplib::Response& response) {
            if (const auto file = open_artifact(*artifacts, request.matches[1].str())) {
                send_with_length(file, response);
                return;
            }
            no_artifact(response);
        });
        server.Get(R"(/chunked-artifacts/(.+))", [&](const httplib::Request& request, httplib::Response& response) {
            if (const auto file = open_artifact(*artifacts, request.matches[1].str())) {
                send_chunked(file, response);
                return;
            }
            no_artifact(response);
        });
    }
    server.Post("/api/v1/releases", [&](const httplib::Request& request, httplib::Response& response) {
        store(releases, request, response, std::nullopt);
    });
    server.Post(R"(/api/v1/projects/([^/]*)/(.*)/releases)",
                [&](const httplib::Request& request, httplib::Response& response) {
                    store(releases, request, response,
                          request.matches[1].str() + "/" + request.matches[2].str());
                });
    server.Get(R"(/api/v1/catalog/(.*))", [&](const httplib::Request& request, httplib::Response& response) {
        catalog(releases, request, response, request.matches[1].str());
    });
    server.Get(R"(/api/v1/projects/([^/]*)/(.*)/catalog)",
               [&](const httplib::Request& request, httplib::Response& response) {
                   catalog(releases, request, response, request.matches[1].str() + "/" + request.matches[2].str());
               });
    server.Get("/test/last-request", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(releases.last_request(), "application/json");
    });
    server.Post("/test/shutdown", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content("stopping", "text/plain");
        server.stop();
    });

    const bool bound = port == 0 ? (port = server.bind_to_any_port("127.0.0.1")) > 0
                                 : server.bind_to_port("127.0.0.1", port);
    if (!bound) {
        std::cerr << "release_server: cannot listen on 127.0.0.1\n";
        return 1;
    }
    std::printf("%d\n", port);
    std::fflush(stdout);

    std::thread watcher([&server] {
        char buffer[256];
        while (::read(0, buffer, sizeof buffer) > 0) {
        }
        // A stop asked for before the accept loop runs would go unheard.
        while (!server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        server.stop();
    });
    watcher.detach();
    server.listen_after_bind();
    return 0;
}

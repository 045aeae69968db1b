#include "support/loopback_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

namespace kestrune::testing {
namespace {

// Binds a TCP socket to 127.0.0.1 at a port the kernel picks.
int bind_loopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind a loopback socket");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Compresses `bytes` whole with the given deflateInit2 window bits.
std::string deflated(const std::string& bytes, int window_bits) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("cannot start zlib");
    }
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("cannot compress test data");
    }
    return out;
}

// A fresh P-256 key and a certificate for 127.0.0.1 signed by that same key.
std::pair<X509*, EVP_PKEY*> self_signed_certificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (key == nullptr || certificate == nullptr) {
        throw std::runtime_error("cannot make a test key");
    }
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* alt_name = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(certificate, alt_name, -1);
    X509_EXTENSION_free(alt_name);
    if (X509_sign(certificate, key, EVP_sha256()) == 0) {
        throw std::runtime_error("cannot sign the test certificate");
    }
    return {certificate, key};
}

} // namespace

std::optional<std::string> SeenRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

LoopbackServer::LoopbackServer() : LoopbackServer(std::make_unique<httplib::Server>(), false) {}

std::unique_ptr<LoopbackServer> LoopbackServer::with_self_signed_certificate() {
    const auto [certificate, key] = self_signed_certificate();
    auto server = std::make_unique<httplib::SSLServer>(certificate, key);
    // The TLS context holds its own references.
    X509_free(certificate);
    EVP_PKEY_free(key);
    return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(server), true));
}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server, bool tls)
    : m_server(std::move(server)), m_tls(tls) {
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        throw std::runtime_error("cannot bind the loopback server");
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() is only heard once the accept loop runs.
    while (!m_server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

LoopbackServer::~LoopbackServer() {
    m_server->stop();
    m_thread.join();
}

LoopbackServer::Handler LoopbackServer::recorded(Handler handler) {
    return [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        SeenRequest seen{request.method, request.target, {}, request.body};
        for (const auto& [name, value] : request.headers) {
            // httplib adds these to what it received; they were never sent.
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
                seen.headers.emplace_back(name, value);
            }
        }
        {
            const std::lock_guard lock(m_mutex);
            m_requests.push_back(std::move(seen));
        }
        handler(request, response);
    };
}

void LoopbackServer::get(const std::string& pattern, Handler handler) { m_server->Get(pattern, recorded(std::move(handler))); }

void LoopbackServer::post(const std::string& pattern, Handler handler) { m_server->Post(pattern, recorded(std::move(handler))); }

std::string LoopbackServer::url(std::string_view path) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<SeenRequest> LoopbackServer::requests() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

RawReplyServer::RawReplyServer(std::string reply) : m_reply(std::move(reply)) {
    m_listener = bind_loopback(m_port);
    if (::listen(m_listener, 16) != 0) {
        throw std::runtime_error("cannot listen on a loopback socket");
    }
    m_thread = std::thread([this] {
        for (;;) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return; // the listener was shut down
            }
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                head.append(buffer, static_cast<std::size_t>(got));
            }
            {
                const std::lock_guard lock(m_mutex);
                m_heads.push_back(head.substr(0, head.find("\r\n\r\n") + 4));
            }
            ::send(connection, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    });
}

RawReplyServer::~RawReplyServer() {
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
}

std::string RawReplyServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::vector<std::string> RawReplyServer::heads() const {
    const std::lock_guard lock(m_mutex);
    return m_heads;
}

int unused_port() {
    int port = 0;
    // Deliberately never closed: a released port could be handed to another test's server
    // before the connection that must be refused is tried.
    bind_loopback(port);
    return port;
}

// 15 window bits plus 16 asks zlib for the gzip wrapper.
LoopbackServer::Handler chunked_answer(std::string body) {
    auto shared = std::make_shared<const std::string>(std::move(body));
    return [shared](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [shared](std::size_t offset, httplib::DataSink& sink) {
                                                  const std::string& bytes = *shared;
                                                  if (offset < bytes.size()) {
                                                      const std::size_t piece = std::min<std::size_t>(
                                                          100'000, bytes.size() - offset);
                                                      return sink.write(bytes.data() + offset, piece);
                                                  }
                                                  sink.done();
                                                  return true;
                                              });
    };
}

std::string patterned_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    }
    return bytes;
}

std::string gzip_coded(const std::string& bytes) { return deflated(bytes, 15 + 16); }

// Negative window bits ask zlib for no wrapper at all.
std::string raw_deflate_coded(const std::string& bytes) { return deflated(bytes, -15); }

} // namespace kestrune::testing

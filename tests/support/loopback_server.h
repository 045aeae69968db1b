#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

namespace kestrune::testing {

// One request as a loopback server received it.
struct SeenRequest {
    std::string method;
    std::string target; // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of a header (names compare without case); none when it was not sent.
    std::optional<std::string> header(std::string_view name) const;
};

// An HTTP (or self-signed HTTPS) server on 127.0.0.1 at a port of its own, answering in a
// thread of the test process and stopped when the object goes away.
class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    LoopbackServer();
    // A server whose certificate is self-signed, so no built-in authority vouches for it.
    static std::unique_ptr<LoopbackServer> with_self_signed_certificate();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer();

    // Routes a method and a path pattern (a regular expression over the whole path); every
    // request routed is recorded before the handler runs. Route before the first request.
    void get(const std::string& pattern, Handler handler);
    void post(const std::string& pattern, Handler handler);

    int port() const { return m_port; }
    // "http://127.0.0.1:{port}" (or https) followed by `path`.
    std::string url(std::string_view path) const;
    // Every routed request so far, in order of arrival.
    std::vector<SeenRequest> requests() const;

private:
    explicit LoopbackServer(std::unique_ptr<httplib::Server> server, bool tls);
    Handler recorded(Handler handler);

    std::unique_ptr<httplib::Server> m_server;
    bool m_tls = false;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<SeenRequest> m_requests;
};

// A TCP server on 127.0.0.1 that answers every connection with fixed bytes, after reading the
// request's head, and then closes it: for replies no real HTTP server would send, and for
// requests exactly as they arrived.
class RawReplyServer {
public:
    explicit RawReplyServer(std::string reply);
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;
    ~RawReplyServer();

    std::string url(std::string_view path) const;
    int port() const { return m_port; }
    // The head (request line and headers) of every request so far, as received.
    std::vector<std::string> heads() const;

private:
    std::string m_reply;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_heads;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
};

// A port on 127.0.0.1 where every connection is refused: a socket of this process stays bound
// to it, never listening, until the process ends, so no other server can take the port meanwhile.
int unused_port();

// A handler answering `body` in chunked transfer coding, a piece at a time, with no declared
// length, as a server streaming something of unknown size does.
LoopbackServer::Handler chunked_answer(std::string body);

// `size` bytes of a fixed pattern that repeats only after a long stretch, NUL bytes included.
std::string patterned_bytes(std::size_t size);

// `bytes` in the gzip content coding, as one gzip member.
std::string gzip_coded(const std::string& bytes);

// `bytes` in the deflate content coding as some servers send it: raw deflate data without the
// zlib wrapper.
std::string raw_deflate_coded(const std::string& bytes);

} // namespace kestrune::testing

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "formats/expected.h"
#include "platform/io_error.h"

namespace kestrune::platform::http {

enum class Method { Get, Post };

struct Header {
    std::string name;
    std::string value;
    // A credential is dropped when the request follows a redirect, so it only reaches the
    // address the caller named.
    bool credential = false;
};

// One request as the caller means it; the client adds Host, User-Agent, Accept and
// Accept-Encoding itself.
struct Request {
    Method method = Method::Get;
    std::string url; // read by the WHATWG URL rules; only http and https are requested
    std::vector<Header> headers;
    std::string body; // sent with POST only, its length declared in Content-Length
};

// The final response of a request whose status is below 400.
struct Response {
    int status = 0;
    // Decoded when its only content coding is gzip, otherwise as sent; empty when a `BodySink`
    // took it.
    std::string body;
    bool redirected = false; // at least one redirect was followed on the way
    std::string final_url;   // the address that gave this response, any user information as "***"
};

// A final response with a status of 400 or more.
struct StatusFailure {
    int status = 0;
    // The body as text (gzip undone as for a success) with invalid UTF-8 replaced; empty when
    // it was longer than `k_failure_body_limit` bytes or could not be read to its end.
    std::string body;
};

enum class TransportKind {
    BadUrl,
    UnknownScheme,
    DnsFailed,
    ConnectionFailed,
    TooManyRedirects,
    BadStatus,
    BadHeader,
    NetworkError,
};

// "Bad URL", "Unknown Scheme", ... as users read them.
std::string_view kind_name(TransportKind kind);

// A request that produced no final response, or whose successful response's body broke off.
struct TransportFailure {
    TransportKind kind = TransportKind::NetworkError;
    std::string url;    // the address of the failing hop, any user information as "***"; may be empty
    std::string detail; // may be empty
    std::string cause;  // may be empty
    // True when the final response had arrived with a success status and only reading its body
    // failed, which artifact downloads report as an I/O failure.
    bool while_reading_body = false;

    // "{url}: {kind}: {detail}: {cause}", leaving out the parts that are empty.
    std::string text() const;
};

using Failure = std::variant<StatusFailure, TransportFailure>;

template <class T>
using HttpResult = Expected<T, Failure>;

// Failure bodies are read up to this many bytes (10 MiB); a longer one counts as unreadable.
inline constexpr std::size_t k_failure_body_limit = 10 * 1024 * 1024;

// Redirect responses followed per request; one more redirect response fails the request.
inline constexpr int k_max_followed_redirects = 4;

// Takes the body of a request's final successful response piece by piece as it arrives, so that
// the caller can keep it where and as it likes.
class BodySink {
public:
    virtual ~BodySink() = default;

    // The length the server declared for the body, told before its first byte when there is one
    // and the body is not gzip-coded. Only a hint: the body that arrives may be longer or shorter.
    virtual void expect_length(std::size_t length) = 0;

    // Takes the next piece of the body, gzip already undone. A failure stops the transfer and
    // becomes its cause; an exception stops it too and comes out of `send`.
    [[nodiscard]] virtual Expected<void, IoError> accept(std::string_view piece) = 0;
};

// Sends the request and follows redirects, each target read relative to the address that
// answered, blocking until the final response has been read whole. Every hop opens its own
// connection; certificates are checked against the built-in authority set only.
[[nodiscard]] HttpResult<Response> send(const Request& request);

// Sends the request as `send` does, but hands the body of the final response to `sink` as it
// arrives when its status is below 400; the response returned then has an empty body. Bodies of
// redirects are dropped, and a failure's body is read as text into the StatusFailure, as `send`
// does. A sink's failure ends the request as a TransportFailure while reading the body.
[[nodiscard]] HttpResult<Response> send(const Request& request, BodySink& sink);

} // namespace kestrune::platform::http

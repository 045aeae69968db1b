#include "platform/http.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <curl/curl.h>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "formats/text.h"
#include "kestrune/version.h"
#include "platform/built_in_certificates.h"
#include "platform/http_gzip.h"
#include "platform/http_url.h"
#include "platform/io_error.h"

namespace kestrune::platform::http {
namespace {

constexpr long k_connect_timeout_seconds = 30;
constexpr long k_receive_buffer_bytes = 256 * 1024;

// libcurl's process-wide state, the built-in authority set and the TLS session cache, made on
// the first request and kept for the life of the process.
class Client {
public:
    Client() {
        m_global_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        if (!m_global_ready) {
            return;
        }
        m_share = curl_share_init();
        if (m_share != nullptr) {
            // TLS sessions are shared so later requests to a host resume them; connections are
            // deliberately not shared, so every request opens its own.
            curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &Client::lock);
            curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &Client::unlock);
            curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
            curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        const std::string_view pem = built_in_certificates();
        m_authorities.data = const_cast<char*>(pem.data());
        m_authorities.len = pem.size();
        m_authorities.flags = CURL_BLOB_NOCOPY;
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() {
        if (m_share != nullptr) {
            curl_share_cleanup(m_share);
        }
        if (m_global_ready) {
            curl_global_cleanup();
        }
    }

    bool ready() const { return m_global_ready; }
    CURLSH* share() const { return m_share; }
    curl_blob* authorities() { return &m_authorities; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Client*>(self)->m_locks[static_cast<std::size_t>(data) % k_lock_count].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Client*>(self)->m_locks[static_cast<std::size_t>(data) % k_lock_count].unlock();
    }

    static constexpr std::size_t k_lock_count = CURL_LOCK_DATA_LAST;
    bool m_global_ready = false;
    CURLSH* m_share = nullptr;
    curl_blob m_authorities{};
    std::array<std::mutex, k_lock_count> m_locks;
};

Client& client() {
    static Client instance;
    return instance;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

TransportFailure transport(TransportKind kind, std::string url, std::string detail, std::string cause = {}) {
    return TransportFailure{kind, std::move(url), std::move(detail), std::move(cause), false};
}

bool is_token_char(char c) {
    return formats::is_ascii_alpha(c) || formats::is_ascii_digit(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A header that cannot travel as one line is refused before anything is sent, so a value can
// never smuggle in a header of its own.
std::optional<TransportFailure> check_headers(const std::vector<Header>& headers, const std::string& url) {
    for (const Header& header : headers) {
        bool name_ok = !header.name.empty();
        for (const char c : header.name) {
            name_ok = name_ok && is_token_char(c);
        }
        if (!name_ok) {
            return transport(TransportKind::BadHeader, url, "invalid header name");
        }
        for (const char c : header.value) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
                // The value may be a credential, so only the name is shown.
                return transport(TransportKind::BadHeader, url, "invalid value for header " + header.name);
            }
        }
    }
    return std::nullopt;
}

// Headers that must not follow a request to another address: the caller's credentials, and
// what belonged to the first request only.
bool dropped_on_redirect(const Header& header) {
    return header.credential || formats::equals_ignoring_ascii_case(header.name, "Content-Length") ||
           formats::equals_ignoring_ascii_case(header.name, "Cookie");
}

bool is_redirect_status(long status) { return status >= 300 && status <= 398; }

// What one hop's response means for the request.
enum class Next { Final, Follow, TooManyRedirects };

Next next_step(long status, bool has_location, Method method, int followed) {
    if (!is_redirect_status(status)) {
        return Next::Final;
    }
    if (followed >= k_max_followed_redirects) {
        return Next::TooManyRedirects;
    }
    if (!has_location) {
        return Next::Final;
    }
    if (method == Method::Post && (status == 307 || status == 308)) {
        // Re-sending a body to an address the user never named is not ours to decide.
        return Next::Final;
    }
    return Next::Follow;
}

// What one hop collects while libcurl runs it.
struct Hop {
    CURL* easy = nullptr;
    Method method = Method::Get;
    int followed = 0;

    long status = 0;
    bool has_location = false;
    std::string location; // the first Location value, exactly as received
    bool headers_done = false;
    // Every Content-Encoding value of the response, joined by ", " as one list.
    std::string content_encoding;

    enum class Mode { Undecided, Keep, Capped, Discard };
    Mode mode = Mode::Undecided;
    BodySink* sink = nullptr;          // takes a kept body
    std::string body;                  // a capped body
    std::unique_ptr<GzipDecoder> gzip; // set when the body is to be decoded
    bool over_limit = false;
    bool out_of_memory = false;
    std::string sink_failure;   // why the sink stopped the transfer
    std::exception_ptr escaped; // what the sink threw
};

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    Hop& hop = *static_cast<Hop*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx response may come before the real one.
        long status = 0;
        if (const std::size_t space = line.find(' '); space != std::string_view::npos) {
            for (std::size_t i = space + 1; i < line.size() && formats::is_ascii_digit(line[i]); ++i) {
                status = status * 10 + (line[i] - '0');
            }
        }
        hop.status = status;
        hop.has_location = false;
        hop.location.clear();
        hop.content_encoding.clear();
        return line.size();
    }
    if (trim_ows(line).empty()) {
        hop.headers_done = hop.status >= 200;
        return line.size();
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return line.size();
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_ows(line.substr(colon + 1));
    if (formats::equals_ignoring_ascii_case(name, "Location") && !value.empty()) {
        if (!hop.has_location) {
            hop.location.assign(value);
        }
        hop.has_location = true;
    } else if (formats::equals_ignoring_ascii_case(name, "Content-Encoding")) {
        if (!hop.content_encoding.empty()) {
            hop.content_encoding += ", ";
        }
        hop.content_encoding += value;
    }
    return line.size();
}

// The header callback as libcurl calls it: nothing may be thrown back through libcurl, so memory
// running out while a header is kept stops the transfer instead.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    try {
        return on_header(data, size, count, user);
    } catch (const std::bad_alloc&) {
        static_cast<Hop*>(user)->out_of_memory = true;
        return 0;
    }
}

void choose_mode(Hop& hop) {
    if (hop.status >= 400) {
        hop.mode = Hop::Mode::Capped;
    } else if (next_step(hop.status, hop.has_location, hop.method, hop.followed) != Next::Final) {
        hop.mode = Hop::Mode::Discard;
        return;
    } else {
        hop.mode = Hop::Mode::Keep;
    }
    if (is_gzip_alone(hop.content_encoding)) {
        hop.gzip = std::make_unique<GzipDecoder>();
        return;
    }
    if (hop.mode == Hop::Mode::Keep) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
            static_cast<std::uintmax_t>(length) <= std::numeric_limits<std::size_t>::max()) {
            // A large artifact then fills its buffer exactly, never growing it on the way.
            hop.sink->expect_length(static_cast<std::size_t>(length));
        }
    }
}

// Hands decoded bytes to the sink, or adds them to a failure's body; false stops the transfer.
bool store(Hop& hop, std::string_view bytes) {
    if (hop.mode == Hop::Mode::Keep) {
        auto accepted = hop.sink->accept(bytes);
        if (!accepted) {
            hop.sink_failure = accepted.error().text();
        }
        return accepted.has_value();
    }
    if (hop.body.size() + bytes.size() > k_failure_body_limit) {
        // The limit is on the text as read, after any gzip coding has been undone.
        hop.over_limit = true;
        hop.body.clear();
        return false;
    }
    try {
        hop.body.append(bytes);
    } catch (const std::bad_alloc&) {
        hop.out_of_memory = true;
        return false;
    }
    return true;
}

// Keeps a body whole in a string, for callers that read it as one text.
class StringSink final : public BodySink {
public:
    void expect_length(std::size_t length) override {
        // A length the machine cannot hold is only a hint; the body still streams in.
        try {
            m_body.reserve(length);
        } catch (const std::exception&) {
        }
    }
    Expected<void, IoError> accept(std::string_view piece) override {
        try {
            m_body.append(piece);
        } catch (const std::bad_alloc&) {
            return Unexpected{IoError::out_of_memory()};
        }
        return {};
    }
    std::string take() { return std::move(m_body); }

private:
    std::string m_body;
};

class HopSink final : public GzipDecoder::Sink {
public:
    explicit HopSink(Hop& hop) : m_hop(hop) {}
    bool accept(std::string_view decoded) override { return store(m_hop, decoded); }

private:
    Hop& m_hop;
};

// Whether the hop takes the next bytes of the body; false stops the transfer.
bool take_body(Hop& hop, std::string_view piece) {
    if (hop.mode == Hop::Mode::Undecided) {
        choose_mode(hop);
    }
    if (hop.mode == Hop::Mode::Discard) {
        return true;
    }
    if (hop.gzip) {
        HopSink sink(hop);
        return hop.gzip->feed(piece, sink);
    }
    return store(hop, piece);
}

// The body callback as libcurl calls it. Nothing may be thrown back through libcurl: memory
// running out stops the transfer as a failure of its own, and anything else a sink throws is
// thrown again once the transfer has stopped.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    Hop& hop = *static_cast<Hop*>(user);
    const std::size_t length = size * count;
    try {
        return take_body(hop, std::string_view(data, length)) ? length : 0;
    } catch (const std::bad_alloc&) {
        hop.out_of_memory = true;
    } catch (...) {
        hop.escaped = std::current_exception();
    }
    return 0;
}

TransportKind kind_of(CURLcode code, long status) {
    switch (code) {
    case CURLE_URL_MALFORMAT: return TransportKind::BadUrl;
    case CURLE_COULDNT_RESOLVE_HOST: return TransportKind::DnsFailed;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT: // only connecting has a time limit
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED: return TransportKind::ConnectionFailed;
    // The scheme was checked before sending; this is a reply without a usable status line.
    case CURLE_UNSUPPORTED_PROTOCOL: return TransportKind::BadStatus;
    case CURLE_WEIRD_SERVER_REPLY: return status == 0 ? TransportKind::BadStatus : TransportKind::BadHeader;
    default: return TransportKind::NetworkError;
    }
}

// Whether the hop's response was final and had a success status, so that only its body failed.
bool final_success(const Hop& hop) {
    return hop.headers_done && hop.status < 400 &&
           next_step(hop.status, hop.has_location, hop.method, hop.followed) == Next::Final;
}

// A gzip-coded body that does not decode: a network error while reading the body, worded as
// libcurl words a bad content coding.
TransportFailure bad_coding(const Hop& hop, const std::string& url) {
    TransportFailure failure = transport(TransportKind::NetworkError, url, curl_easy_strerror(CURLE_BAD_CONTENT_ENCODING),
                                         hop.gzip->problem().empty() ? "invalid gzip data: the body ended early"
                                                                     : hop.gzip->problem());
    failure.while_reading_body = final_success(hop);
    return failure;
}

TransportFailure failure_of(CURLcode code, const Hop& hop, const std::string& url, const char* error_buffer) {
    if (hop.gzip && !hop.gzip->problem().empty()) {
        return bad_coding(hop, url);
    }
    TransportFailure failure = transport(kind_of(code, hop.status), url, curl_easy_strerror(code));
    long os_error = 0;
    const bool socket_failure = code == CURLE_COULDNT_CONNECT || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR;
    if (socket_failure && curl_easy_getinfo(hop.easy, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0) {
        failure.cause = IoError::from_errno(static_cast<int>(os_error)).text();
    } else if (hop.out_of_memory) {
        failure.cause = "out of memory";
    } else if (!hop.sink_failure.empty()) {
        failure.cause = hop.sink_failure;
    } else if (error_buffer[0] != '\0' && failure.detail != error_buffer) {
        failure.cause = formats::lossy_utf8(error_buffer);
    }
    failure.while_reading_body = final_success(hop);
    return failure;
}

struct HopRequest {
    Method method = Method::Get;
    RequestUrl url;
    // Whether the address's user information goes out, as libcurl's Basic authentication: for
    // the first request only. A redirect target read relative to the address inherits it, and
    // it would otherwise reach every address the server points to.
    bool with_user_info = true;
    std::vector<Header> headers;
    std::string body;
};

// The address handed to libcurl for the hop; messages keep showing the parsed address.
std::string address_sent(const HopRequest& request) {
    const formats::Url& url = request.url.url;
    if (request.with_user_info || (url.username.empty() && url.password.empty())) {
        return request.url.href;
    }
    formats::Url without_user_info = url;
    without_user_info.username.clear();
    without_user_info.password.clear();
    return without_user_info.href_without_fragment();
}

// Runs one hop on a fresh handle and reports what the request does next.
struct HopResult {
    Next next = Next::Final;
    Response response;
    std::string location; // as received, still to be resolved against the hop's address
};

HttpResult<HopResult> run_hop(const HopRequest& request, int followed, BodySink& sink) {
    Client& shared = client();
    const std::unique_ptr<CURL, EasyDeleter> easy(shared.ready() ? curl_easy_init() : nullptr);
    if (!easy) {
        return Unexpected{
            Failure{transport(TransportKind::NetworkError, request.url.shown, "libcurl could not be initialised")}};
    }
    CURL* handle = easy.get();

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    const auto add_header = [&header_list](const std::string& line) {
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (grown != nullptr) {
            static_cast<void>(header_list.release());
            header_list.reset(grown);
        }
        return grown != nullptr;
    };
    bool headers_ok = add_header("Expect:"); // no 100-continue round trip before large bodies
    // Asked for as a plain header: libcurl's own decoding would also undo codings never asked for.
    headers_ok = headers_ok && add_header("Accept-Encoding: gzip");
    bool has_content_type = false;
    for (const Header& header : request.headers) {
        has_content_type = has_content_type || formats::equals_ignoring_ascii_case(header.name, "Content-Type");
        // libcurl reads "Name:" as "remove this header"; "Name;" sends it with an empty value.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        headers_ok = headers_ok && add_header(line);
    }
    if (request.method == Method::Post && !has_content_type) {
        headers_ok = headers_ok && add_header("Content-Type:"); // not libcurl's form type
    }
    if (!headers_ok) {
        return Unexpected{Failure{transport(TransportKind::NetworkError, request.url.shown, "out of memory")}};
    }

    Hop hop;
    hop.easy = handle;
    hop.method = request.method;
    hop.followed = followed;
    hop.sink = &sink;
    char error_buffer[CURL_ERROR_SIZE] = {};
    static const std::string user_agent = std::string("kestrune/").append(k_version);

    // The address goes out exactly as the parser wrote it: libcurl neither encodes it again nor
    // resolves dot segments of its own.
    const std::string address = address_sent(request);
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_PROXY, ""); // no proxy, and no proxy variables either
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, k_connect_timeout_seconds);
    curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, k_receive_buffer_bytes);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Only the authorities built into the tool are trusted, never the system's store.
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, shared.authorities());
    if (shared.share() != nullptr) {
        curl_easy_setopt(handle, CURLOPT_SHARE, shared.share());
    }
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
    if (request.method == Method::Post) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    }

    const CURLcode code = curl_easy_perform(handle);
    if (hop.escaped) {
        std::rethrow_exception(hop.escaped);
    }
    if (code != CURLE_OK) {
        if (hop.over_limit || (hop.status >= 400 && hop.headers_done)) {
            // The server did answer with a failure status; only its body is lost.
            return Unexpected{Failure{StatusFailure{static_cast<int>(hop.status), {}}}};
        }
        return Unexpected{Failure{failure_of(code, hop, request.url.shown, error_buffer)}};
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    hop.status = status;
    if (hop.gzip && !hop.gzip->complete()) {
        if (status >= 400) {
            return Unexpected{Failure{StatusFailure{static_cast<int>(status), {}}}};
        }
        return Unexpected{Failure{bad_coding(hop, request.url.shown)}};
    }

    HopResult result;
    result.next = next_step(status, hop.has_location, request.method, followed);
    if (result.next == Next::Follow) {
        result.location = std::move(hop.location);
    }
    if (result.next == Next::Final && status >= 400) {
        return Unexpected{Failure{StatusFailure{static_cast<int>(status), formats::lossy_utf8(hop.body)}}};
    }
    result.response.status = static_cast<int>(status);
    return result;
}

} // namespace

std::string_view kind_name(TransportKind kind) {
    switch (kind) {
    case TransportKind::BadUrl: return "Bad URL";
    case TransportKind::UnknownScheme: return "Unknown Scheme";
    case TransportKind::DnsFailed: return "Dns Failed";
    case TransportKind::ConnectionFailed: return "Connection Failed";
    case TransportKind::TooManyRedirects: return "Too Many Redirects";
    case TransportKind::BadStatus: return "Bad Status";
    case TransportKind::BadHeader: return "Bad Header";
    case TransportKind::NetworkError: return "Network Error";
    }
    return "Network Error";
}

std::string TransportFailure::text() const {
    std::string result;
    if (!url.empty()) {
        result = url + ": ";
    }
    result += kind_name(kind);
    if (!detail.empty()) {
        result += ": " + detail;
    }
    if (!cause.empty()) {
        result += ": " + cause;
    }
    return result;
}

HttpResult<Response> send(const Request& request) {
    StringSink body;
    TRY_ASSIGN(Response response, send(request, body));
    response.body = body.take();
    return response;
}

HttpResult<Response> send(const Request& request, BodySink& sink) {
    HopRequest hop;
    hop.method = request.method;
    hop.headers = request.headers;
    if (request.method == Method::Post) {
        hop.body = request.body;
    }
    auto first = parse_request_url(request.url);
    if (!first) {
        return Unexpected{Failure{std::move(first).error()}};
    }
    hop.url = std::move(*first);
    for (int followed = 0;; ++followed) {
        if (auto bad = check_headers(hop.headers, hop.url.shown)) {
            return Unexpected{Failure{std::move(*bad)}};
        }
        TRY_ASSIGN(HopResult result, run_hop(hop, followed, sink));
        switch (result.next) {
        case Next::Final:
            result.response.redirected = followed > 0;
            result.response.final_url = hop.url.shown;
            return std::move(result.response);
        case Next::TooManyRedirects: {
            const std::string limit = std::to_string(k_max_followed_redirects + 1);
            return Unexpected{Failure{
                transport(TransportKind::TooManyRedirects, hop.url.shown, "reached max redirects (" + limit + ")")}};
        }
        case Next::Follow: break;
        }
        // The target is read relative to the address that answered, as a browser reads it.
        auto next = parse_request_url(result.location, &hop.url.url);
        if (!next) {
            return Unexpected{Failure{std::move(next).error()}};
        }
        hop.url = std::move(*next);
        hop.with_user_info = false;
        if (hop.method == Method::Post && result.response.status != 307 && result.response.status != 308) {
            hop.method = Method::Get;
            hop.body.clear();
        }
        std::erase_if(hop.headers, [](const Header& header) { return dropped_on_redirect(header); });
    }
}

} // namespace kestrune::platform::http

#include "platform/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/loopback_server.h"

namespace kestrune::platform::http {
namespace {

using kestrune::testing::LoopbackServer;
using kestrune::testing::RawReplyServer;
using kestrune::testing::SeenRequest;

// One line that tells every outcome apart, for exact comparisons.
std::string outcome(const HttpResult<Response>& result) {
    if (result) {
        return "ok " + std::to_string(result->status) + " " + result->body;
    }
    if (const auto* status = std::get_if<StatusFailure>(&result.error())) {
        return "status " + std::to_string(status->status) + " " + status->body;
    }
    const auto& transport = std::get<TransportFailure>(result.error());
    return (transport.while_reading_body ? "body read: " : "transport: ") + transport.text();
}

HttpResult<Response> get(const std::string& url, std::vector<Header> headers = {}) {
    return send(Request{Method::Get, url, std::move(headers), {}});
}

std::string gzip(const std::string& bytes) { return kestrune::testing::gzip_coded(bytes); }

std::string patterned(std::size_t size) { return kestrune::testing::patterned_bytes(size); }

TEST(Http, RequestsAsTheServerSeesThem) {
    LoopbackServer server;
    server.get("/api/v1/catalog/cli", [](const auto&, auto& response) { response.set_content("{}", "application/json"); });
    server.post("/upload", [](const auto&, auto& response) { response.set_content("stored", "text/plain"); });

    ASSERT_EQ(outcome(get(server.url("/api/v1/catalog/cli?version=1.2.3"))), "ok 200 {}");
    // Over 1 MiB, with NUL bytes: sent whole, at once, without waiting for 100-continue.
    const std::string body = patterned(2 * 1024 * 1024 + 3);
    ASSERT_EQ(outcome(send(Request{Method::Post,
                                   server.url("/upload"),
                                   {{"Content-Type", "application/json"}, {"Authorization", "Bearer t0k"}},
                                   body})),
              "ok 200 stored");
    ASSERT_EQ(outcome(send(Request{Method::Post, server.url("/upload"), {}, "raw"})), "ok 200 stored");

    const std::vector<SeenRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());

    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/api/v1/catalog/cli?version=1.2.3");
    EXPECT_EQ(seen[0].header("Host"), host);
    EXPECT_EQ(seen[0].header("User-Agent"), "kestrune/0.1.0");
    EXPECT_EQ(seen[0].header("Accept"), "*/*");
    EXPECT_EQ(seen[0].header("Accept-Encoding"), "gzip");
    EXPECT_EQ(seen[0].header("Content-Length"), std::nullopt);
    EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);

    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, body);
    EXPECT_EQ(seen[1].header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer t0k");
    EXPECT_EQ(seen[1].header("Expect"), std::nullopt);

    // A body without a declared type goes out without libcurl's form type.
    EXPECT_EQ(seen[2].body, "raw");
    EXPECT_EQ(seen[2].header("Content-Type"), std::nullopt);
}

// Routes "/status/{code}" answering that code with the body "answer {code}", and a Location
// header when the query names one.
void route_statuses(LoopbackServer& server) {
    server.get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        response.status = std::stoi(request.matches[1].str());
        if (request.has_param("location")) {
            response.set_header("Location", request.get_param_value("location"));
        }
        response.set_content("answer " + request.matches[1].str(), "application/octet-stream");
    });
}

TEST(Http, AddressesAreSentAsTheParserWritesThem) {
    RawReplyServer server("HTTP/1.1 204 No Content\r\n\r\n");
    const std::string port = server.url("").substr(std::string("http://127.0.0.1:").size());
    struct Case {
        const char* name;
        std::string url; // "{P}" stands for the server's port
        std::string target;
        std::string host;
    };
    const Case cases[] = {
        {"quotes, brackets, backquote, braces", "http://127.0.0.1:{P}/a\"<>`{}", "/a%22%3C%3E%60%7B%7D", "127.0.0.1"},
        {"non-ASCII", "http://127.0.0.1:{P}/\xC3\xA9", "/%C3%A9", "127.0.0.1"},
        {"controls", "http://127.0.0.1:{P}/a\x7F\x1F" "b", "/a%7F%1Fb", "127.0.0.1"},
        {"left as typed", "http://127.0.0.1:{P}/[]|^'!$*,;=:@~%zz%41?[]|^`{}", "/[]|^'!$*,;=:@~%zz%41?[]|^`{}",
         "127.0.0.1"},
        {"backslash is a slash", "http://127.0.0.1:{P}/a\\b", "/a/b", "127.0.0.1"},
        {"encoded dot segments", "http://127.0.0.1:{P}/x/%2e%2e/o/.%2E/y", "/y", "127.0.0.1"},
        {"query", "http://127.0.0.1:{P}/c?version=1 '2'", "/c?version=1%20%272%27", "127.0.0.1"},
        {"fragment stays home", "http://127.0.0.1:{P}/c?q#part", "/c?q", "127.0.0.1"},
        {"no slashes", "http:127.0.0.1:{P}/x", "/x", "127.0.0.1"},
        {"backslashes", "http:\\\\127.0.0.1:{P}/x", "/x", "127.0.0.1"},
        {"final dot of an address", "http://127.0.0.1.:{P}/x", "/x", "127.0.0.1"},
        {"upper case", "HTTP://LOCALHOST:{P}/x", "/x", "localhost"},
        {"surrounding spaces, inner tab", " http://127.0.0.1:{P}/t\tab ", "/tab", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url = c.url;
        url.replace(url.find("{P}"), 3, port);
        const std::size_t before = server.heads().size();
        ASSERT_EQ(outcome(get(url)), "ok 204 ");
        const std::vector<std::string> heads = server.heads();
        ASSERT_EQ(heads.size(), before + 1);
        EXPECT_THAT(heads.back(), ::testing::StartsWith("GET " + c.target + " HTTP/1.1\r\n"));
        EXPECT_THAT(heads.back(), ::testing::HasSubstr("\r\nHost: " + c.host + ":" + port + "\r\n"));
    }
}

TEST(Http, RedirectTargetsAreReadRelativeToTheAnsweringAddress) {
    LoopbackServer server;
    server.get("/from/here", [](const auto&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "\\b\\c?d e#f");
    });
    server.get("/b/c", [](const auto&, auto& response) { response.set_content("landed", "text/plain"); });
    server.get("/bad", [](const auto&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "http://user:secret@127.0.0.1:99999/");
    });

    const auto landed = get(server.url("/from/here"));
    ASSERT_EQ(outcome(landed), "ok 200 landed");
    EXPECT_TRUE(landed->redirected);
    EXPECT_EQ(landed->final_url, server.url("/b/c?d%20e#f"));
    const std::vector<SeenRequest> seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/b/c?d%20e");

    const auto direct = get(server.url("/b/c"));
    ASSERT_EQ(outcome(direct), "ok 200 landed");
    EXPECT_FALSE(direct->redirected);
    EXPECT_EQ(direct->final_url, server.url("/b/c"));

    EXPECT_EQ(outcome(get(server.url("/bad"))), "transport: http://***@127.0.0.1:99999/: Bad URL: not a valid URL");
}

TEST(Http, EmptyHeaderValueIsSentNotDropped) {
    RawReplyServer server("HTTP/1.1 204 No Content\r\n\r\n");
    ASSERT_EQ(outcome(get(server.url("/x"), {{"X-Kestrune-Admin-Token", ""}})), "ok 204 ");
    ASSERT_EQ(server.heads().size(), 1u);
    EXPECT_THAT(server.heads()[0], ::testing::HasSubstr("\r\nX-Kestrune-Admin-Token:\r\n"));
}

TEST(Http, FinalResponseDecidesSuccessOrStatusFailure) {
    LoopbackServer server;
    route_statuses(server);
    struct Case {
        const char* name;
        std::string path;
        std::string want;
    };
    const Case cases[] = {
        {"success", "/status/200", "ok 200 answer 200"},
        {"300 without Location is final", "/status/300", "ok 300 answer 300"},
        {"398 without Location is final", "/status/398", "ok 398 answer 398"},
        {"399 is final even with Location", "/status/399?location=/status/200", "ok 399 answer 399"},
        {"302 is followed", "/status/302?location=/status/200", "ok 200 answer 200"},
        {"307 on a GET is followed", "/status/307?location=/status/201", "ok 201 answer 201"},
        {"relative Location", "/status/303?location=201", "ok 201 answer 201"},
        {"404 is a status failure", "/status/404", "status 404 answer 404"},
        {"redirect to a 500", "/status/301?location=/status/500", "status 500 answer 500"},
        {"redirect to another scheme", "/status/302?location=ftp://127.0.0.1/x",
         "transport: ftp://127.0.0.1/x: Unknown Scheme: scheme 'ftp' is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(get(server.url(c.path))), c.want);
    }
}

TEST(Http, FourRedirectsAreFollowedAndAFifthFails) {
    LoopbackServer server;
    // "/chain/{n}" redirects to "/chain/{n-1}" until 0; "/bare/{n}" likewise, but its last
    // redirect, "/bare/1", carries no Location.
    server.get(R"(/(chain|bare)/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        const std::string kind = request.matches[1].str();
        const int left = std::stoi(request.matches[2].str());
        if (left == 0) {
            response.set_content("end", "text/plain");
            return;
        }
        response.status = 302;
        if (kind == "chain" || left > 1) {
            response.set_header("Location", "/" + kind + "/" + std::to_string(left - 1));
        }
        response.set_content("moving", "text/plain");
    });
    struct Case {
        const char* name;
        std::string path;
        std::string want;
    };
    const Case cases[] = {
        {"four", "/chain/4", "ok 200 end"},
        {"five", "/chain/5", "transport: " + server.url("/chain/1") + ": Too Many Redirects: reached max redirects (5)"},
        {"fifth without Location", "/bare/5",
         "transport: " + server.url("/bare/1") + ": Too Many Redirects: reached max redirects (5)"},
        {"fourth without Location is final", "/bare/4", "ok 302 moving"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(get(server.url(c.path))), c.want);
    }
}

TEST(Http, RedirectedPostBecomesGetWithoutBodyOrCredentials) {
    // The client knows no credential by name: the caller marks them.
    const std::vector<Header> headers = {
        {"Content-Type", "application/json"}, {"Authorization", "Bearer secret", true},
        {"X-Api-Key", "admin", true},         {"Cookie", "session=1"},
        {"X-Trace", "kept"},
    };
    struct Case {
        int status;
        std::string want;
        std::size_t requests;
    };
    const Case cases[] = {
        {301, "ok 200 landed", 2},
        {302, "ok 200 landed", 2},
        {303, "ok 200 landed", 2},
        // The POST is not re-sent; the redirect itself is the answer.
        {307, "ok 307 moved", 1},
        {308, "ok 308 moved", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        LoopbackServer server;
        const std::string landing = server.url("/landing");
        server.post("/publish", [&](const auto&, httplib::Response& response) {
            response.status = c.status;
            response.set_header("Location", landing);
            response.set_content("moved", "text/plain");
        });
        server.get("/landing", [](const auto&, auto& response) { response.set_content("landed", "text/plain"); });

        EXPECT_EQ(outcome(send(Request{Method::Post, server.url("/publish"), headers, R"({"a":1})"})), c.want);
        const std::vector<SeenRequest> seen = server.requests();
        ASSERT_EQ(seen.size(), c.requests);
        EXPECT_EQ(seen[0].body, R"({"a":1})");
        EXPECT_EQ(seen[0].header("Authorization"), "Bearer secret");
        if (c.requests == 2) {
            EXPECT_EQ(seen[1].method, "GET");
            EXPECT_EQ(seen[1].body, "");
            EXPECT_EQ(seen[1].header("Authorization"), std::nullopt);
            EXPECT_EQ(seen[1].header("X-Api-Key"), std::nullopt);
            EXPECT_EQ(seen[1].header("Cookie"), std::nullopt);
            EXPECT_EQ(seen[1].header("Content-Length"), std::nullopt);
            EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
            EXPECT_EQ(seen[1].header("X-Trace"), "kept");
        }
    }
}

TEST(Http, UserInformationOfTheAddressServesTheFirstRequestOnly) {
    LoopbackServer server;
    const std::string authority = "127.0.0.1:" + std::to_string(server.port());
    server.get(R"(/from/(\w+))", [&](const httplib::Request& request, httplib::Response& response) {
        const std::string which = request.matches[1].str();
        response.status = 302;
        if (which == "relative") {
            response.set_header("Location", "/to");
        } else if (which == "absolute") {
            response.set_header("Location", "http://other:pw2@" + authority + "/to");
        } else {
            response.set_header("Location", "/from/relative"); // two hops
        }
    });
    server.get("/to", [](const auto&, auto& response) { response.set_content("landed", "text/plain"); });
    struct Case {
        const char* name;
        std::string path;
        std::string shown; // the address messages show for the final response
    };
    const Case cases[] = {
        {"relative target inherits the user information", "/from/relative", "http://***@" + authority + "/to"},
        {"absolute target names its own", "/from/absolute", "http://***@" + authority + "/to"},
        {"second redirect", "/from/twice", "http://***@" + authority + "/to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.requests().size();
        const auto result = get("http://u:pw@" + authority + c.path);
        ASSERT_EQ(outcome(result), "ok 200 landed");
        EXPECT_EQ(result->final_url, c.shown);
        const std::vector<SeenRequest> seen = server.requests();
        ASSERT_GT(seen.size(), before + 1);
        EXPECT_EQ(seen[before].header("Authorization"), "Basic dTpwdw=="); // "u:pw"
        for (std::size_t i = before + 1; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].header("Authorization"), std::nullopt) << seen[i].target;
        }
    }
}

TEST(Http, GzipResponsesAreDecoded) {
    LoopbackServer server;
    const std::string payload = patterned(300 * 1024) + "tail";
    server.get(R"(/gzip/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
        response.status = std::stoi(request.matches[1].str());
        response.set_header("Content-Encoding", "gzip");
        response.set_content(gzip(request.matches[1].str() == "200" ? payload : "gone\n"), "application/octet-stream");
    });
    const auto ok = get(server.url("/gzip/200"));
    ASSERT_TRUE(ok.has_value()) << outcome(ok);
    EXPECT_EQ(ok->body, payload);
    EXPECT_EQ(outcome(get(server.url("/gzip/410"))), "status 410 gone\n");
}

std::string deflate_raw(const std::string& bytes) { return kestrune::testing::raw_deflate_coded(bytes); }

TEST(Http, OnlyGzipAloneIsDecoded) {
    const std::string zipped = gzip("hello");
    struct Case {
        const char* name;
        int status;
        std::vector<std::string> encodings; // one Content-Encoding header each
        std::string sent;
        std::string want; // after the address and ": " for transport failures
    };
    const Case cases[] = {
        {"gzip", 200, {"gzip"}, zipped, "ok 200 hello"},
        {"codings ignore case", 200, {"GZip"}, zipped, "ok 200 hello"},
        {"x-gzip is gzip", 200, {"x-gzip"}, zipped, "ok 200 hello"},
        {"x-gzip in upper case", 200, {"X-GZIP"}, zipped, "ok 200 hello"},
        {"x-gzip failure body decoded", 404, {"x-gzip"}, gzip("not\nhere"), "status 404 not\nhere"},
        {"two gzip members", 200, {"gzip"}, gzip("hel") + gzip("lo"), "ok 200 hello"},
        {"empty gzip body", 200, {"gzip"}, "", "ok 200 "},
        {"deflate kept", 200, {"deflate"}, deflate_raw("hello"), "ok 200 " + deflate_raw("hello")},
        {"unknown kept", 200, {"x-unknown"}, "\x01\x02raw", "ok 200 \x01\x02raw"},
        {"identity kept", 200, {"identity"}, "plain", "ok 200 plain"},
        {"several codings kept", 200, {"gzip, gzip"}, gzip(zipped), "ok 200 " + gzip(zipped)},
        {"several headers kept", 200, {"gzip", "identity"}, zipped, "ok 200 " + zipped},
        {"unknown failure body as received", 404, {"x-unknown"}, "not\nhere", "status 404 not\nhere"},
        {"gzip failure body decoded", 404, {"gzip"}, gzip("not\nhere"), "status 404 not\nhere"},
        {"corrupt gzip", 200, {"gzip"}, "not gzip at all",
         "body read: {}: Network Error: Unrecognized or bad HTTP Content or Transfer-Encoding: "
         "invalid gzip data: incorrect header check"},
        {"gzip cut short", 200, {"gzip"}, zipped.substr(0, zipped.size() - 4),
         "body read: {}: Network Error: Unrecognized or bad HTTP Content or Transfer-Encoding: "
         "invalid gzip data: the body ended early"},
        {"corrupt gzip failure body is unreadable", 500, {"gzip"}, "not gzip at all", "status 500 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.get("/body", [&c](const auto&, httplib::Response& response) {
            response.status = c.status;
            for (const std::string& encoding : c.encodings) {
                response.headers.emplace("Content-Encoding", encoding);
            }
            response.set_content(c.sent, "application/octet-stream");
        });
        std::string want = c.want;
        if (const std::size_t at = want.find("{}"); at != std::string::npos) {
            want.replace(at, 2, server.url("/body"));
        }
        EXPECT_EQ(outcome(get(server.url("/body"))), want);
    }
}

TEST(Http, GzipFailureBodiesAreLimitedAfterDecoding) {
    LoopbackServer server;
    server.get(R"(/fail/(\w+))", [](const httplib::Request& request, httplib::Response& response) {
        const std::size_t size = k_failure_body_limit + (request.matches[1].str() == "over" ? 1 : 0);
        response.status = 500;
        response.set_header("Content-Encoding", "gzip");
        response.set_content(gzip(std::string(size, 'x')), "application/octet-stream");
    });
    EXPECT_EQ(outcome(get(server.url("/fail/limit"))), "status 500 " + std::string(k_failure_body_limit, 'x'));
    EXPECT_EQ(outcome(get(server.url("/fail/over"))), "status 500 ");
}

TEST(Http, FailureBodiesAreReadUpToTenMebibytesAsText) {
    LoopbackServer server;
    server.get(R"(/fail/(\w+))", [](const httplib::Request& request, httplib::Response& response) {
        const std::string which = request.matches[1].str();
        response.status = 500;
        if (which == "limit") {
            response.set_content(std::string(k_failure_body_limit, 'x'), "application/octet-stream");
        } else if (which == "over") {
            response.set_content(std::string(k_failure_body_limit + 1, 'x'), "application/octet-stream");
        } else {
            response.status = 404;
            response.set_content("no such\nrelease \xFF\n", "application/octet-stream");
        }
    });
    EXPECT_EQ(outcome(get(server.url("/fail/short"))), "status 404 no such\nrelease \xEF\xBF\xBD\n");
    EXPECT_EQ(outcome(get(server.url("/fail/limit"))), "status 500 " + std::string(k_failure_body_limit, 'x'));
    EXPECT_EQ(outcome(get(server.url("/fail/over"))), "status 500 ");
}

TEST(Http, SuccessBodiesHaveNoLimit) {
    LoopbackServer server;
    const std::string artifact = patterned(3 * k_failure_body_limit + 5);
    server.get("/artifact", [&](const auto&, auto& response) { response.set_content(artifact, "application/octet-stream"); });
    const auto result = get(server.url("/artifact"));
    ASSERT_TRUE(result.has_value()) << outcome(result);
    EXPECT_TRUE(result->body == artifact);
}

// Notes what a sink is told, in order, and keeps the body; refuses every piece when asked to.
class RecordingSink final : public BodySink {
public:
    explicit RecordingSink(bool refuses) : m_refuses(refuses) {}
    void expect_length(std::size_t length) override { events.push_back("length " + std::to_string(length)); }
    Expected<void, IoError> accept(std::string_view piece) override {
        if (events.empty() || events.back() != "bytes") {
            events.push_back("bytes");
        }
        if (m_refuses) {
            return Unexpected{IoError::out_of_memory()};
        }
        body.append(piece);
        return {};
    }

    std::vector<std::string> events;
    std::string body;

private:
    bool m_refuses;
};

TEST(Http, SinkTakesTheFinalSuccessBodyAsItArrives) {
    LoopbackServer server;
    const std::string payload = patterned(3 * 1024 * 1024 + 5);
    const std::string length = "length " + std::to_string(payload.size());
    server.get("/plain", [&](const auto&, auto& response) { response.set_content(payload, "application/octet-stream"); });
    server.get("/chunked", kestrune::testing::chunked_answer(payload));
    server.get("/gzip", [&](const auto&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(gzip(payload), "application/octet-stream");
    });
    server.get("/redirect", [&](const auto&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", "/plain");
        response.set_content("moved", "text/plain");
    });
    server.get("/missing", [](const auto&, httplib::Response& response) {
        response.status = 404;
        response.set_content("gone", "text/plain");
    });
    server.get("/empty", [](const auto&, auto& response) { response.set_content("", "application/octet-stream"); });
    struct Case {
        const char* name;
        std::string path;
        bool refuses;
        std::string want; // as `outcome` shows it; "{}" stands for the address
        std::vector<std::string> events;
        bool keeps_payload;
    };
    const Case cases[] = {
        {"declared length told first", "/plain", false, "ok 200 ", {length, "bytes"}, true},
        {"no length in chunked coding", "/chunked", false, "ok 200 ", {"bytes"}, true},
        {"gzip undone, its coded length untold", "/gzip", false, "ok 200 ", {"bytes"}, true},
        {"a redirect's body is not the body", "/redirect", false, "ok 200 ", {length, "bytes"}, true},
        {"a failure's body is read as text", "/missing", false, "status 404 gone", {}, false},
        {"nothing to take", "/empty", false, "ok 200 ", {}, false},
        {"a sink that refuses stops the transfer", "/plain", true,
         "body read: {}: Network Error: Failed writing received data to disk/application: out of memory",
         {length, "bytes"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink(c.refuses);
        std::string want = c.want;
        if (const std::size_t at = want.find("{}"); at != std::string::npos) {
            want.replace(at, 2, server.url(c.path));
        }
        EXPECT_EQ(outcome(send(Request{Method::Get, server.url(c.path), {}, {}}, sink)), want);
        EXPECT_EQ(sink.events, c.events);
        EXPECT_TRUE(sink.body == (c.keeps_payload ? payload : "")) << sink.body.size();
    }
}

TEST(Http, WhatASinkThrowsComesOutOfSendNotThroughTheTransfer) {
    class ThrowingSink final : public BodySink {
    public:
        void expect_length(std::size_t) override {}
        Expected<void, IoError> accept(std::string_view) override { throw std::runtime_error("sink broke"); }
    };
    LoopbackServer server;
    server.get("/body", [](const auto&, auto& response) { response.set_content("bytes", "application/octet-stream"); });
    ThrowingSink sink;
    EXPECT_THROW(static_cast<void>(send(Request{Method::Get, server.url("/body"), {}, {}}, sink)), std::runtime_error);
}

TEST(Http, TransportFailuresNameTheAddressKindAndDetail) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/x";
    struct Case {
        const char* name;
        std::string url;
        std::string want;
    };
    const Case cases[] = {
        {"nothing listening", closed,
         "transport: " + closed + ": Connection Failed: Couldn't connect to server: Connection refused (os error 111)"},
        {"other scheme", "ftp://127.0.0.1/x", "transport: ftp://127.0.0.1/x: Unknown Scheme: scheme 'ftp' is not supported"},
        {"host and port without scheme", "localhost:8000/api",
         "transport: localhost:8000/api: Unknown Scheme: scheme 'localhost' is not supported"},
        {"path only", "/api/v1/releases", "transport: /api/v1/releases: Bad URL: relative URL without a base"},
        {"empty", "", "transport: Bad URL: relative URL without a base"},
        {"port out of range", "http://127.0.0.1:99999/", "transport: http://127.0.0.1:99999/: Bad URL: not a valid URL"},
        {"password of an address that does not parse", "http://user:secret@127.0.0.1:99999/",
         "transport: http://***@127.0.0.1:99999/: Bad URL: not a valid URL"},
        {"password holding a slash", "http://user:se/cret@127.0.0.1/x",
         "transport: http://***@127.0.0.1/x: Bad URL: not a valid URL"},
        {"password of a closed port", "http://user:secret@" + closed.substr(7),
         "transport: http://***@" + closed.substr(7) +
             ": Connection Failed: Couldn't connect to server: Connection refused (os error 111)"},
        {"password of another scheme", "ftp://user:secret@127.0.0.1/x",
         "transport: ftp://***@127.0.0.1/x: Unknown Scheme: scheme 'ftp' is not supported"},
        {"password without a scheme", "user:secret@127.0.0.1:8000/x",
         "transport: ***@127.0.0.1:8000/x: Unknown Scheme: scheme '***' is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(get(c.url)), c.want);
    }
}

TEST(Http, MalformedRepliesAreTransportFailures) {
    struct Case {
        const char* name;
        std::string reply;
        std::string want; // after the address and ": "
    };
    const Case cases[] = {
        {"not HTTP", "HELLO\r\n\r\n", "transport: {}: Bad Status: Unsupported protocol: Received HTTP/0.9 when not allowed"},
        {"header without colon", "HTTP/1.1 200 OK\r\nNoColon\r\nContent-Length: 2\r\n\r\nhi",
         "transport: {}: Bad Header: Weird server reply: Header without colon"},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhi",
         "body read: {}: Network Error: Transferred a partial file: transfer closed with 8 bytes remaining to read"},
        {"failure body cut short", "HTTP/1.1 500 Oops\r\nContent-Length: 10\r\n\r\nhi", "status 500 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawReplyServer server(c.reply);
        std::string want = c.want;
        if (const std::size_t at = want.find("{}"); at != std::string::npos) {
            want.replace(at, 2, server.url("/x"));
        }
        EXPECT_EQ(outcome(get(server.url("/x"))), want);
    }
}

TEST(Http, HeadersThatCannotTravelAreRefusedUnsent) {
    LoopbackServer server;
    server.get("/x", [](const auto&, auto& response) { response.set_content("ok", "text/plain"); });
    const std::string url = server.url("/x");
    EXPECT_EQ(outcome(get(url, {{"Authorization", "Bearer s3cret\r\nX-Injected: 1"}})),
              "transport: " + url + ": Bad Header: invalid value for header Authorization");
    EXPECT_EQ(outcome(get(url, {{"Bad Name", "v"}})), "transport: " + url + ": Bad Header: invalid header name");
    EXPECT_TRUE(server.requests().empty());
}

TEST(Http, CertificateOutsideTheBuiltInSetIsRejected) {
    const auto server = LoopbackServer::with_self_signed_certificate();
    server->get("/x", [](const auto&, auto& response) { response.set_content("ok", "text/plain"); });
    const auto result = get(server->url("/x"));
    ASSERT_FALSE(result.has_value());
    const auto* failure = std::get_if<TransportFailure>(&result.error());
    ASSERT_NE(failure, nullptr) << outcome(result);
    EXPECT_EQ(failure->kind, TransportKind::ConnectionFailed);
    EXPECT_THAT(failure->text(), ::testing::StartsWith(server->url("/x") + ": Connection Failed: "));
    EXPECT_THAT(failure->text(), ::testing::HasSubstr("certificate"));
    EXPECT_TRUE(server->requests().empty());
}

} // namespace
} // namespace kestrune::platform::http

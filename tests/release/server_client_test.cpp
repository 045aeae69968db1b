/*
 * Exercises the release server client: how base, catalog and publish addresses are built, how an
 * owner/slug pair is split, which credential header a publish sends, when a publish answer counts
 * as confirmed, how JSON bodies and HTTP failures become results, and how artifact bodies reach a
 * sink. Most tests run against a LoopbackServer that records every request, so they can check both
 * the returned result and what went over the wire. Each result is compared as one string through
 * `rendered`, which gives "ok " plus the value on success and the error's rendered text on
 * failure.
 */
#include "release/server_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "formats/json/writer.h"
#include "support/loopback_server.h"
#include "support/release_server_process.h"

namespace kestrune::release {
namespace {

namespace http = platform::http;
using kestrune::testing::LoopbackServer;
using kestrune::testing::RawReplyServer;
using kestrune::testing::ReleaseServerProcess;

// Prefixing success with "ok " keeps a successful value from ever comparing equal to an error
// message with the same text.
std::string rendered(const records::Result<std::string>& result) {
    return result ? "ok " + *result : result.error().render();
}

// Keeps an artifact's body whole, or refuses every piece as memory running out would.
class CollectedBody final : public http::BodySink {
public:
    // Defaults to accepting, so only the out-of-memory case at the end has to pass true.
    explicit CollectedBody(bool refuses = false) : m_refuses(refuses) {}
    // The announced length is ignored; the bytes simply grow as pieces arrive.
    void expect_length(std::size_t) override {}
    Expected<void, platform::IoError> accept(std::string_view piece) override {
        // A refusing sink fails on the very first piece, so no bytes are kept and the request must
        // surface the sink's failure as an I/O error ("I/O error: out of memory").
        if (m_refuses) {
            return Unexpected{platform::IoError::out_of_memory()};
        }
        // Pieces are appended in arrival order, so the whole body comes back byte for byte as
        // sent.
        bytes.append(piece);
        return {};
    }
    // Public so that fetch_artifact can hand the collected bytes back once the request returns.
    std::string bytes;

private:
    bool m_refuses;
};

// The body only becomes the result when the request succeeded; the tests at the end expect a
// broken, undecodable or refused transfer to give the request's error.
records::Result<std::string> fetch_artifact(std::string_view url, bool refuses = false) {
    CollectedBody body(refuses);
    TRY(artifact_request(url, body));
    return body.bytes;
}

std::string rendered(const records::Result<formats::json::Value>& result) {
    // Rendering compact with sorted keys makes a server body such as " {\"id\": 7} " compare equal
    // to "{\"id\":7}" regardless of its spacing.
    return result ? "ok " + formats::json::render_compact_sorted(*result) : result.error().render();
}

// `text` with "{landing}" standing for the address a redirect led to.
std::string at_landing(std::string text, const std::string& landing) {
    // Only the first "{landing}" is replaced, and 9 is its length; text without it, such as "ok
    // {}", comes back unchanged.
    if (const std::size_t at = text.find("{landing}"); at != std::string::npos) {
        text.replace(at, 9, landing);
    }
    return text;
}

TEST(ServerClient, AddressesAreFormedAsTyped) {
    struct Case {
        const char* name;
        std::string got;
        std::string want;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"trailing slashes", server_base("http://h:8000///"), "http://h:8000"},
        {"nothing else trimmed", server_base(" http://h/ x/"), " http://h/ x"},
        {"empty stays empty", server_base("/"), ""},
        {"bare catalog", catalog_url("http://h//", "cli", none), "http://h/api/v1/catalog/cli"},
        {"catalog with version", catalog_url("http://h", "cli", "1.2.3"), "http://h/api/v1/catalog/cli?version=1.2.3"},
        {"hosted catalog", catalog_url("http://h", "acme/tools/cli", none), "http://h/api/v1/projects/acme/tools/cli/catalog"},
        {"empty owner", catalog_url("http://h", "/cli", none), "http://h/api/v1/projects//cli/catalog"},
        {"hosted catalog with version", catalog_url("http://h/", "acme/cli", "2 b"),
         "http://h/api/v1/projects/acme/cli/catalog?version=2 b"},
        {"own releases", publish_url("http://h/", std::nullopt), "http://h/api/v1/releases"},
        {"hosted releases", publish_url("http://h", OwnerSlug{"acme", "tools/cli"}),
         "http://h/api/v1/projects/acme/tools/cli/releases"},
    };
    // The addresses are all built before the loop, so the trace is what ties a failed comparison
    // to its case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

// The split happens at the first slash only, so "acme/tools/cli" gives owner "acme" and slug
// "tools/cli"; either side may be empty, and text with no slash gives no pair.
TEST(ServerClient, OwnerSlugSplitsAtTheFirstSlash) {
    struct Case {
        std::string_view text;
        std::optional<std::pair<std::string, std::string>> want;
    };
    const Case cases[] = {
        {"acme/tool", std::pair{"acme", "tool"}},
        {"acme/tools/cli", std::pair{"acme", "tools/cli"}},
        {"/tool", std::pair{"", "tool"}},
        {"acme/", std::pair{"acme", ""}},
        {"acme", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = split_owner_slug(c.text);
        // Asserting first guarantees c.want is dereferenced only when both sides hold a pair.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->owner, c.want->first);
            EXPECT_EQ(got->slug, c.want->second);
        }
    }
}

// A token is sent as "Bearer <token>" in Authorization, the admin token only when there is no
// token, and neither header when both are absent. A fresh server per case keeps requests() to this
// case's single POST.
TEST(ServerClient, PublishSendsAtMostOneCredential) {
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::optional<std::string> admin_token;
        std::optional<std::string> authorization;
        std::optional<std::string> admin;
    };
    const Case cases[] = {
        {"token", "t1", std::nullopt, "Bearer t1", std::nullopt},
        {"admin token", std::nullopt, "a1", std::nullopt, "a1"},
        {"both: the token wins", "t1", "a1", "Bearer t1", std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        // With no owner slug the publish goes to the server's own releases path, so that is the
        // only route served.
        server.post("/api/v1/releases", [](const auto&, auto& response) { response.set_content(R"({"id":1})", "application/json"); });
        EXPECT_EQ(rendered(publish_request(server.url("/"), std::nullopt, c.token, c.admin_token, R"({"b":2})")),
                  R"(ok {"id":1})");
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].body, R"({"b":2})");
        EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
        // header() yields an optional, so a header that must not be sent is compared against
        // nullopt.
        EXPECT_EQ(seen[0].header("Authorization"), c.authorization);
        EXPECT_EQ(seen[0].header("X-Kestrune-Admin-Token"), c.admin);
    }
}

TEST(ServerClient, PublishCredentialsAreMarkedForTheClient) {
    // With both tokens present, still only two headers come back: Content-Type first, then the
    // token's Authorization, which is the one flagged as a credential.
    const auto with_token = publish_headers("t1", "a1");
    ASSERT_EQ(with_token.size(), 2u);
    EXPECT_FALSE(with_token[0].credential); // Content-Type
    EXPECT_EQ(with_token[1].name, "Authorization");
    EXPECT_TRUE(with_token[1].credential);
    const auto with_admin_token = publish_headers(std::nullopt, "a1");
    ASSERT_EQ(with_admin_token.size(), 2u);
    EXPECT_EQ(with_admin_token[1].name, "X-Kestrune-Admin-Token");
    EXPECT_TRUE(with_admin_token[1].credential);
}

// A 301, 302 or 303 with a Location is followed by a GET of the landing address. The publish is
// then accepted only when that final body is an object whose id is not null; otherwise the result
// is a Message error naming the landing address.
TEST(ServerClient, RedirectedPublishMustBeConfirmedByAnId) {
    struct Case {
        const char* name;
        int status;         // the answer to the POST
        std::string answer; // the body of the final answer
        bool follows;       // whether the POST is redirected to the GET
        std::string want;
    };
    const Case cases[] = {
        {"stored, then redirected to it", 303, R"({"id": 9})", true, R"(ok {"id":9})"},
        {"moved without storing", 301, "{}", true,
         "publish request was redirected to {landing} and the release was not confirmed"},
        {"redirected to a list", 302, "[]", true,
         "publish request was redirected to {landing} and the release was not confirmed"},
        {"redirected to a null id", 302, R"({"id": null})", true,
         "publish request was redirected to {landing} and the release was not confirmed"},
        {"not redirected", 200, "{}", false, "ok {}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        const std::string landing = server.url("/landing");
        server.post("/api/v1/releases", [&](const auto&, httplib::Response& response) {
            response.status = c.status;
            // A redirecting answer carries no body of its own, so only what the landing GET serves
            // can confirm the release.
            if (c.follows) {
                response.set_header("Location", landing);
            } else {
                response.set_content(c.answer, "application/json");
            }
        });
        server.get("/landing", [&](const auto&, auto& response) { response.set_content(c.answer, "application/json"); });
        const auto got = publish_request(server.url(""), std::nullopt, "t", std::nullopt, "{}");
        EXPECT_EQ(rendered(got), at_landing(c.want, landing));
        if (!got) {
            EXPECT_EQ(got.error().kind(), records::Error::Kind::Message);
        }
        const auto seen = server.requests();
        // Following a redirect makes exactly two requests; the last is the GET, which must not
        // carry the Authorization header that the direct POST carries.
        ASSERT_EQ(seen.size(), c.follows ? 2u : 1u);
        EXPECT_EQ(seen.back().header("Authorization"), c.follows ? std::nullopt : std::optional<std::string>("Bearer t"));
    }
}

// Statuses from 300 to 399 that are not followed (307 and 308 even with a Location, 300 and 302
// without one, 399) are the final answer, and they count only when the body names an id. Statuses
// under 300, including 201 with a Location, are accepted with any body.
TEST(ServerClient, UnfollowedRedirectMustBeConfirmedByAnId) {
    struct Answer {
        int status;
        bool location; // a 307 or 308 with one is still the final answer to a POST
    };
    const Answer answers[] = {{307, true}, {308, true}, {300, false}, {302, false},
                              {399, true}, {200, false}, {201, true}};
    const std::pair<std::string, std::string> bodies[] = {
        {"{}", "{}"}, {"[]", "[]"}, {R"({"id": 5})", R"({"id":5})"}, {R"("r7")", R"("r7")"}};
    for (const Answer& a : answers) {
        for (const auto& [body, compact] : bodies) {
            SCOPED_TRACE(std::to_string(a.status) + " " + body);
            LoopbackServer server;
            server.post("/api/v1/releases", [&](const auto&, httplib::Response& response) {
                response.status = a.status;
                if (a.location) {
                    response.set_header("Location", "/elsewhere");
                }
                response.set_content(body, "application/json");
            });
            // For example, 308 with {"id": 5} gives "ok {\"id\":5}", while 302 with "[]" gives
            // "publish request was answered with 302 and the release was not confirmed".
            const bool confirmed = a.status < 300 || body.find("\"id\"") != std::string::npos;
            const std::string want = confirmed ? "ok " + compact
                                               : "publish request was answered with " + std::to_string(a.status) +
                                                     " and the release was not confirmed";
            const auto got = publish_request(server.url(""), std::nullopt, "t", std::nullopt, "{}");
            EXPECT_EQ(rendered(got), want);
            if (!got) {
                EXPECT_EQ(got.error().kind(), records::Error::Kind::Message);
            }
            // None of these statuses leads to a second request, whether or not a Location is
            // present.
            EXPECT_EQ(server.requests().size(), 1u);
        }
    }
}

// After a followed redirect or an unfollowed redirect status, only a non-empty string or a number
// id confirms the release; null, "", {}, [] and true do not. Direct 200 and 201 answers are
// accepted whatever the id.
TEST(ServerClient, AfterARedirectOnlyAStringOrANumberNamesTheRelease) {
    struct Id {
        std::string json; // compact, as the answer comes back
        bool names_a_release;
    };
    const Id ids[] = {{"null", false}, {R"("")", false}, {"{}", false}, {"[]", false}, {"true", false},
                      {R"("r7")", true}, {"5", true},      {"0", true},  {"-1.5", true}};
    struct Route {
        const char* name;
        int status;    // the answer to the POST
        bool location; // naming the landing address
        bool followed; // to a GET of the landing address, which answers 200
        std::string unconfirmed;
    };
    const Route routes[] = {
        {"answered directly", 200, false, false, ""},
        {"created, naming a place", 201, true, false, ""},
        {"temporary redirect not followed", 307, true, false,
         "publish request was answered with 307 and the release was not confirmed"},
        {"permanent redirect not followed", 308, true, false,
         "publish request was answered with 308 and the release was not confirmed"},
        {"redirect status without a place to go", 300, false, false,
         "publish request was answered with 300 and the release was not confirmed"},
        {"see other", 303, true, true,
         "publish request was redirected to {landing} and the release was not confirmed"},
    };
    for (const Route& r : routes) {
        for (const Id& id : ids) {
            SCOPED_TRACE(std::string(r.name) + " " + id.json);
            // The answer is built already compact, so a confirmed result renders as exactly "ok "
            // plus this text.
            const std::string answer = R"({"id":)" + id.json + "}";
            LoopbackServer server;
            const std::string landing = server.url("/landing");
            server.post("/api/v1/releases", [&](const auto&, httplib::Response& response) {
                response.status = r.status;
                if (r.location) {
                    response.set_header("Location", landing);
                }
                response.set_content(answer, "application/json");
            });
            server.get("/landing", [&](const auto&, auto& response) { response.set_content(answer, "application/json"); });
            // For example, 303 with id 0 is confirmed as "ok {\"id\":0}", while 307 with id ""
            // yields the 307 message.
            const bool confirmed = r.unconfirmed.empty() || id.names_a_release;
            const std::string want = confirmed ? "ok " + answer : at_landing(r.unconfirmed, landing);
            EXPECT_EQ(rendered(publish_request(server.url(""), std::nullopt, "t", std::nullopt, "{}")), want);
            EXPECT_EQ(server.requests().size(), r.followed ? 2u : 1u);
        }
    }
}

// Runs a real release server process, so publishes and catalog reads go through actual storage.
// The base ends in "//" to exercise trimming on every call.
TEST(ServerClient, PublishedReleaseComesBackFromTheCatalog) {
    ReleaseServerProcess server;
    const std::string base = server.url() + "//";
    const std::string first = R"({"application":"cli","signature":"s1","version":"1.0.0"})";
    const std::string second = R"({"application":"cli","signature":"s2","version":"1.1.0"})";
    const std::string hosted = R"({"application":"acme/tools/cli","version":"2.0.0"})";

    // Ids are handed out 1, 2, 3 in publish order, whether the credential is a token, an admin
    // token or absent on the hosted path.
    EXPECT_EQ(rendered(publish_request(base, std::nullopt, "t", std::nullopt, first)), R"(ok {"id":1})");
    EXPECT_EQ(rendered(publish_request(base, std::nullopt, std::nullopt, "adm", second)), R"(ok {"id":2})");
    EXPECT_EQ(rendered(publish_request(base, OwnerSlug{"acme", "tools/cli"}, std::nullopt, std::nullopt, hosted)),
              R"(ok {"id":3})");

    // Without a version the catalog returns the 1.1.0 release, the later of the two published for
    // cli; an unknown version or application answers 404 with a "no release of" body.
    EXPECT_EQ(rendered(catalog_request(base, "cli", std::nullopt)), "ok " + second);
    EXPECT_EQ(rendered(catalog_request(base, "cli", "1.0.0")), "ok " + first);
    EXPECT_EQ(rendered(catalog_request(base, "acme/tools/cli", std::nullopt)), "ok " + hosted);
    EXPECT_EQ(rendered(catalog_request(base, "cli", "9.9.9")), "HTTP request failed: server returned 404: no release of cli");
    EXPECT_EQ(rendered(catalog_request(base, "tool", std::nullopt)),
              "HTTP request failed: server returned 404: no release of tool");
}

// Publish and catalog answers are both parsed as exactly one JSON value, with surrounding
// whitespace allowed. Empty, non-JSON or trailing content becomes an Http error carrying the
// parser's message and position.
TEST(ServerClient, SuccessBodiesAreReadAsOneJsonValue) {
    struct Case {
        const char* name;
        std::string body;
        std::string want;
    };
    const Case cases[] = {
        {"object", R"( {"id": 7} )", R"(ok {"id":7})"},
        {"any value", R"("r7")", R"(ok "r7")"},
        {"empty", "", "HTTP request failed: Failed to read JSON: EOF while parsing a value at line 1 column 0"},
        {"not JSON", "created", "HTTP request failed: Failed to read JSON: expected value at line 1 column 1"},
        {"two values", "{} {}", "HTTP request failed: Failed to read JSON: trailing characters at line 1 column 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        // The same handler serves both routes, so a single expected text checks both calls.
        const auto answer = [&c](const auto&, auto& response) { response.set_content(c.body, "application/json"); };
        server.post("/api/v1/releases", answer);
        server.get("/api/v1/catalog/cli", answer);
        EXPECT_EQ(rendered(publish_request(server.url(""), std::nullopt, std::nullopt, std::nullopt, "{}")), c.want);
        EXPECT_EQ(rendered(catalog_request(server.url(""), "cli", std::nullopt)), c.want);
    }
}

// A status failure renders as "server returned <code>: <body>", even when the body is empty. A
// transport failure renders the address, the kind's name, the detail and the cause, dropping an
// empty address or cause together with its separator.
TEST(ServerClient, HttpErrorTexts) {
    struct Case {
        const char* name;
        http::Failure failure;
        std::string want;
    };
    const Case cases[] = {
        {"status with body", http::StatusFailure{404, "not\nfound"}, "HTTP request failed: server returned 404: not\nfound"},
        {"status without readable body", http::StatusFailure{500, ""}, "HTTP request failed: server returned 500: "},
        {"transport", http::TransportFailure{http::TransportKind::DnsFailed, "http://x/", "detail", "cause", false},
         "HTTP request failed: http://x/: Dns Failed: detail: cause"},
        {"transport without address or cause", http::TransportFailure{http::TransportKind::BadUrl, "", "why", "", false},
         "HTTP request failed: Bad URL: why"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both kinds of failure map to the Http kind, whatever the status or transport cause.
        const records::Error error = http_error(c.failure);
        EXPECT_EQ(error.kind(), records::Error::Kind::Http);
        EXPECT_EQ(error.render(), c.want);
    }
}

TEST(ServerClient, ArtifactBodyThatBreaksOffIsAnIoFailure) {
    // The reply promises 10 bytes but sends 2, so the client reports 10 - 2 = 8 bytes remaining,
    // and a body that breaks off is an Io error rather than an Http one.
    RawReplyServer cut("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhi");
    const auto broken = fetch_artifact(cut.url("/tool"));
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind(), records::Error::Kind::Io);
    EXPECT_EQ(broken.error().render(), "I/O error: transfer closed with 8 bytes remaining to read");

    // A gzip Content-Encoding on a body that is not gzip fails while decoding, which is also an Io
    // error.
    RawReplyServer corrupt("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 7\r\n\r\nnotgzip");
    const auto undecodable = fetch_artifact(corrupt.url("/tool"));
    ASSERT_FALSE(undecodable.has_value());
    EXPECT_EQ(undecodable.error().kind(), records::Error::Kind::Io);
    EXPECT_EQ(undecodable.error().render(), "I/O error: invalid gzip data: incorrect header check");

    // The literal is split because \x keeps consuming hex digits, and "E" and "F" would otherwise
    // become part of the escape.
    RawReplyServer whole("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\x7F" "ELF");
    EXPECT_EQ(rendered(fetch_artifact(whole.url("/tool"))), "ok \x7F" "ELF");
    EXPECT_EQ(rendered(fetch_artifact(whole.url("/tool"), true)), "I/O error: out of memory");
    // An unsupported scheme fails before any connection is made, so no server is needed; it comes
    // back as an Http transport error naming the URL.
    EXPECT_EQ(rendered(fetch_artifact("ftp://127.0.0.1/tool")),
              "HTTP request failed: ftp://127.0.0.1/tool: Unknown Scheme: scheme 'ftp' is not supported");
}

} // namespace
} // namespace kestrune::release

#include "formats/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <string>

#include "support/corpus.h"

namespace kestrune::formats {
namespace {

// ---- The cases the tool itself relies on ---------------------------------------------------

struct HrefCase {
    const char* name;
    std::string_view input;
    std::string_view want_href; // empty: the parse must fail
};

TEST(Url, ParsesTheAddressesTheToolForms) {
    const HrefCase cases[] = {
        {"query keeps ? and encodes space and quote", "http://h/api/v1/catalog/1?version=1 '2'",
         "http://h/api/v1/catalog/1?version=1%20%272%27"},
        {"path characters that need encoding", "http://h/a\"<>`{}", "http://h/a%22%3C%3E%60%7B%7D"},
        {"non-ASCII path as UTF-8", "http://h/\xC3\xA9", "http://h/%C3%A9"},
        {"backslash is a separator", "http://h/a\\b", "http://h/a/b"},
        {"encoded double dot", "http://h/x/y/%2e%2e/z", "http://h/x/z"},
        {"mixed double dot", "http://h/x/o/.%2E", "http://h/x/"},
        {"single dot", "http://h/x/./y/%2e", "http://h/x/y/"},
        {"delete and unit separator encoded", "http://h/a\x7f" "b\x1f" "c", "http://h/a%7Fb%1Fc"},
        {"no slashes", "http:127.0.0.1:8000/x", "http://127.0.0.1:8000/x"},
        {"backslashes as slashes", "http:\\\\127.0.0.1:8000", "http://127.0.0.1:8000/"},
        {"trailing dot of an address", "http://127.0.0.1.:8000", "http://127.0.0.1:8000/"},
        {"upper-case scheme and host", "HTTP://LOCALHOST:8000", "http://localhost:8000/"},
        {"default port dropped", "https://example.com:443/", "https://example.com/"},
        {"outer spaces and inner tabs", " \thttp://h/a\tb\n ", "http://h/ab"},
        {"hexadecimal and octal parts", "http://0x7f.0.0.01/", "http://127.0.0.1/"},
        {"IPv6 compressed", "http://[0:0:0:0:0:ffff:7f00:1]:1/", "http://[::ffff:7f00:1]:1/"},
        {"IPv6 with IPv4 tail", "http://[::1.2.3.4]/", "http://[::102:304]/"},
        {"international name", "http://\xC3\xA9xample.com/", "http://xn--xample-9ua.com/"},
        {"port with leading zeros", "http://h:000000000000000000080/", "http://h/"},
        {"port too large", "http://h:65536/", ""},
        {"encoded NUL in an international name", "http://\xC3\xA9%00.com/", ""},
        {"empty host", "http:///", ""},
        {"forbidden host character", "http://a<b/", ""},
        {"address part too large", "http://1.2.3.256/", ""},
        {"no scheme and no base", "/api/v1", ""},
        {"empty text", "", ""},
    };
    for (const HrefCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto url = parse_url(c.input);
        if (c.want_href.empty()) {
            EXPECT_FALSE(url.has_value()) << url->href();
        } else {
            ASSERT_TRUE(url.has_value());
            EXPECT_EQ(url->href(), c.want_href);
        }
    }
}

// Parses "http://{host}/" and expects `want_host` as its host, or the parse to fail when that is
// empty. Hosts of megabytes are compared without being printed.
void expect_host(const std::string& host, const std::string& want_host) {
    const auto url = parse_url("http://" + host + "/");
    const bool printable = host.size() <= 1000;
    if (want_host.empty()) {
        EXPECT_FALSE(url.has_value()) << (printable ? url->href() : "a long host");
    } else if (!url) {
        ADD_FAILURE() << "the parse fails";
    } else if (printable) {
        EXPECT_EQ(url->host, want_host);
    } else {
        EXPECT_TRUE(url->host == want_host);
    }
}

TEST(Url, HostNamesBecomeAsciiByTheStandardsOwnRules) {
    struct Case {
        const char* name;
        std::string host;      // as written in "http://{host}/"
        std::string want_host; // empty: the parse must fail
    };
    const Case cases[] = {
        {"symbol", "\xE2\x98\x83.com", "xn--n3h.com"},
        {"percent-encoded symbol", "%e2%98%83", "xn--n3h"},
        {"emoji", "\xF0\x9F\x92\xA9.la", "xn--ls8h.la"},
        {"hyphens at both ends beside a non-ASCII letter", "-\xC3\xA9-.com", "xn-----bja.com"},
        {"hyphens in the third and fourth places", "ab--\xC3\xA9.com", "xn--ab---epa.com"},
        {"ASCII punctuation beside a non-ASCII letter", "\xC3\xA9_x.com", "xn--_x-9ia.com"},
        {"label over 63 octets", std::string(64, 'a') + "\xC3\xA9", "xn--" + std::string(64, 'a') + "-3vf"},
        {"letter outside IDNA2008, mapped", "\xC5\x89.com", "xn--n-y6a.com"},
        {"underscore label beside a non-ASCII label", "a_b.\xC3\xA9", "a_b.xn--9ca"},
        {"underscore label beside an ASCII label", "a_b.com", "a_b.com"},
        {"leading hyphen beside a non-ASCII label", "-x.\xC3\xA9", "-x.xn--9ca"},
        {"leading hyphen beside an ASCII label", "-x.com", "-x.com"},
        {"ASCII is lower-cased and kept", "A!B$", "a!b$"},
        {"upper-case Punycode label", "XN--ZCA.com", "xn--zca.com"},
        {"ideographic full stop and full-width letters", "a\xE3\x80\x82\xEF\xBC\xA1\xEF\xBC\xA2", "a.ab"},
        {"byte order mark ignored", "%ef%bb%bfa.com", "a.com"},
        {"right-to-left label ending in a digit", "\xD7\x90" "1.com", "xn--1-zhc.com"},
        {"ASCII digits before a right-to-left label", "1.\xD9\x8A", "1.xn--mhb"},
        {"ASCII digits between right-to-left and left-to-right labels", "12.\xD9\x8A.x", "12.xn--mhb.x"},
        {"ASCII digits after a right-to-left Punycode label", "xn--mhb.0.x", "xn--mhb.0.x"},
        {"full-width digits beside a right-to-left label", "\xEF\xBC\x91.\xD7\x90", "1.xn--4db"},
        {"Bidi rule: ASCII digits then a letter beside a right-to-left label", "1a.\xD9\x8A", ""},
        {"Bidi rule: non-ASCII label starting with a digit beside a right-to-left label",
         "0\xC3\xA0.\xD7\x90", ""},
        {"Bidi rule: leading hyphen beside a right-to-left label", "-x.\xD7\x90", ""},
        {"Bidi rule: trailing hyphen before a right-to-left Punycode label", "x-.xn--4db", ""},
        {"ends in a number after a right-to-left label", "\xD9\x8A.1", ""},
        {"Bidi rule: label starting with an Arabic-Indic digit", "\xD9\xA1\xD9\xA2.com", ""},
        {"Bidi rule: left-to-right letter after a right-to-left one", "\xD9\x8A" "a.com", ""},
        {"zero-width non-joiner out of context", "a\xE2\x80\x8C" "b.com", ""},
        {"invalid Punycode", "xn--a.com", ""},
        {"Punycode of nothing", "xn--.com", ""},
        {"Punycode of ASCII only", "xn--abc-.com", ""},
        {"invalid UTF-8", "\xC3\xA9%ff.com", ""},
        {"nothing left after ignored code points", "%C2%AD", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_host(c.host, c.want_host);
    }
}

// `label` `count` times, joined by dots.
std::string labels(std::string_view label, int count) {
    std::string out;
    for (int n = 0; n < count; ++n) {
        out += n > 0 ? "." : "";
        out += label;
    }
    return out;
}

// A name of any number of labels is judged as a whole, the Bidi rule included, whatever its length.
// How the time grows with the labels is measured in bench/.
TEST(Url, HostsOfManyLabelsAreJudgedAsAWhole) {
    constexpr int k_labels = 200000;
    struct Case {
        const char* name;
        std::string host;
        std::string want_host; // empty: the parse must fail
    };
    const Case cases[] = {
        {"each label in Punycode", labels("\xC3\xBC", k_labels), labels("xn--tda", k_labels)},
        {"each label mapped to Arabic words with spaces", labels("\xEF\xB7\xBA", k_labels), ""},
        {"left-to-right labels after a right-to-left one", "\xD7\x90." + labels("a", k_labels),
         "xn--4db." + labels("a", k_labels)},
        {"the last of them breaking the Bidi rule", "\xD7\x90." + labels("a", k_labels) + ".x-", ""},
        {"ASCII digits before a right-to-left label", labels("1", k_labels) + ".\xD7\x90",
         labels("1", k_labels) + ".xn--4db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_host(c.host, c.want_host);
    }
}

// `text` `count` times.
std::string repeated(std::string_view text, int count) {
    std::string out;
    for (int n = 0; n < count; ++n) {
        out += text;
    }
    return out;
}

// Normalisation sorts a run of combining marks at a cost that grows with its square, so a host
// holding more than 30 in a row, counted after each code point's mapping, is refused before it.
// Every accepted case keeps the host it had before the limit.
TEST(Url, HostsHoldAtMostThirtyCombiningMarksInARow) {
    const std::string acute = "\xCC\x81";  // U+0301, class 230
    const std::string below = "\xCC\x96";  // U+0316, class 220
    const std::string soft_hyphen = "\xC2\xAD";
    const std::string ka = "\xE0\xBD\x80";          // U+0F40, a Tibetan letter
    const std::string aa_i = "\xE0\xBD\xB3";        // U+0F73, class 0, maps to U+0F71 U+0F72
    const std::string aa = "\xE0\xBD\xB1";          // U+0F71, class 129
    const std::string ypogegrammeni = "\xCD\x85";    // U+0345, class 230, maps to a letter
    struct Case {
        const char* name;
        std::string host;
        std::string want_host; // empty: the parse must fail
    };
    const Case cases[] = {
        {"30 marks", "a" + repeated(acute, 30), "xn--1ca20i" + std::string(28, 'a')},
        {"31 marks", "a" + repeated(acute, 31), ""},
        {"31 percent-encoded marks", "a" + repeated("%CC%81", 31), ""},
        {"a letter's own mark and 29 more", "\xC3\xBC" + repeated(acute, 29), "xn--3ja80d" + std::string(27, 'a')},
        {"a letter's own mark and 30 more", "\xC3\xBC" + repeated(acute, 30), ""},
        {"15 code points that map to two marks each", ka + repeated(aa_i, 15),
         "xn--5cd2h" + std::string(14, 'a') + "r" + std::string(14, 'a')},
        {"15 code points that map to two marks each, and one mark", ka + repeated(aa_i, 15) + aa, ""},
        {"a letter between 15 marks and 16", "a" + repeated(acute, 15) + "b" + repeated(acute, 16),
         "xn--b-tfa64n" + std::string(13, 'a') + "b" + std::string(15, 'a')},
        {"a soft hyphen between 15 marks and 16", "a" + repeated(acute, 15) + soft_hyphen + repeated(acute, 16), ""},
        {"31 marks that map to letters", "a" + repeated(ypogegrammeni, 31), "xn--a-gmb" + std::string(30, 'a')},
        {"40,000 marks and 40,000 marks of a lower class", "a" + repeated(acute, 40000) + repeated(below, 40000), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_host(c.host, c.want_host);
    }
}

TEST(Url, ResolvesARedirectLocationAgainstTheRequest) {
    auto base = parse_url("http://h:8000/api/v1/catalog/x");
    ASSERT_TRUE(base.has_value());
    const HrefCase cases[] = {
        {"backslashes are an absolute path", "\\b\\c", "http://h:8000/b/c"},
        {"relative path", "y?z=1", "http://h:8000/api/v1/catalog/y?z=1"},
        {"parent", "../a", "http://h:8000/api/v1/a"},
        {"scheme-relative", "//other/p", "http://other/p"},
        {"absolute", "https://e.org/f", "https://e.org/f"},
        {"fragment only", "#f", "http://h:8000/api/v1/catalog/x#f"},
    };
    for (const HrefCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto url = parse_url(c.input, &*base);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->href(), c.want_href);
    }
}

TEST(Url, GivesTheFormsTheClientSendsAndShows) {
    auto url = parse_url("https://user:secret@Example.com:8443/p/q?x=1#frag");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "https");
    EXPECT_TRUE(url->is_special());
    EXPECT_EQ(url->host_and_port(), "example.com:8443");
    EXPECT_EQ(url->pathname(), "/p/q");
    EXPECT_EQ(url->href_without_fragment(), "https://user:secret@example.com:8443/p/q?x=1");
    EXPECT_EQ(url->href_for_display(), "https://***@example.com:8443/p/q?x=1#frag");
}

TEST(Url, ShowsNothingThatMayBeUserInformation) {
    struct Case {
        const char* name;
        std::string_view input;
        std::string_view want;
    };
    // Parsed URLs as the client shows them.
    const Case parsed[] = {
        {"user name alone", "http://user@h/", "http://***@h/"},
        {"other scheme", "ftp://user:secret@127.0.0.1/x", "ftp://***@127.0.0.1/x"},
        {"no scheme, read as the scheme user", "user:secret@host:8000/api", "***@host:8000/api"},
        {"opaque path", "mailto:a@b", "***@b"},
        {"at sign in the path", "http://h/path@x", "http://h/path@x"},
        {"nothing to hide", "http://h:8000", "http://h:8000/"},
    };
    for (const Case& c : parsed) {
        SCOPED_TRACE(c.name);
        auto url = parse_url(c.input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->href_for_display(), c.want);
    }
    // Addresses as typed, whether they parse or not.
    const Case typed[] = {
        {"no scheme", "user:secret@host:8000", "***@host:8000"},
        {"password with /", "http://u:p/secret@h/", "http://***@h/"},
        {"password with ?", "http://u:p?secret@h/x?y", "http://***@h/x?y"},
        {"password with #", "http://u:p#secret@h", "http://***@h"},
        {"password with \\", "http://u:p\\secret@h", "http://***@h"},
        {"port out of range", "http://user:secret@127.0.0.1:99999/", "http://***@127.0.0.1:99999/"},
        {"parsed with a password", "http://u:secret@h", "http://***@h"},
        {"at sign inside the password", "https://u:se@cret@h/", "https://***@h/"},
        {"\"://\" inside the password", "user:se://cret@h", "***@h"},
        {"at sign in the path", "http://h/path@x", "http://h/path@x"},
        {"at sign in the query", "http://h/?a@b", "http://h/?a@b"},
        {"kept as typed", "HTTP://127.0.0.1:8000", "HTTP://127.0.0.1:8000"},
        {"nothing before the at sign", "http://@h:99999", "http://@h:99999"},
        {"empty", "", ""},
    };
    for (const Case& c : typed) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(address_for_display(c.input), c.want);
    }
}

TEST(Url, ReturnsOtherSchemesForTheClientToRefuse) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ftp://h/x", "ftp"}, {"file:///etc/passwd", "file"}, {"mailto:a@b", "mailto"}, {"Foo://h", "foo"}};
    for (const auto& [input, scheme] : cases) {
        SCOPED_TRACE(input);
        auto url = parse_url(input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->scheme, scheme);
    }
}

// ---- The shared conformance cases ----------------------------------------------------------

// Whether a case's text names an http or https address (leading controls and spaces aside).
bool is_http_address(const nlohmann::json& text) {
    if (!text.is_string()) {
        return false;
    }
    std::string s = text.get<std::string>();
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) {
        s.erase(0, 1);
    }
    for (char& ch : s) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return s.starts_with("http:") || s.starts_with("https:");
}

// The URL interface of a browser takes scalar values, so a lone surrogate in a case reaches the
// parser as U+FFFD. The JSON reader refuses lone surrogates; this does that replacement first.
std::string replace_lone_surrogates(const std::string& text) {
    auto surrogate_at = [&](std::size_t i, char low, char high) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') {
            return false;
        }
        const char d = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
        const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 3])));
        return d == 'D' && k >= low && k <= high;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
            out.append(text, i, 2); // an escape such as \\ must not hide the next backslash
            ++i;
        } else if (surrogate_at(i, '8', 'B') && surrogate_at(i + 6, 'C', 'F')) {
            out.append(text, i, 12);
            i += 11;
        } else if (surrogate_at(i, '8', 'F')) {
            out += "\\uFFFD";
            i += 5;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(UrlConformance, PassesTheWebPlatformCasesForHttpAddresses) {
    REQUIRE_CORPUS(corpus, "wpt-url");
    std::ifstream file(corpus / "urltestdata.json");
    ASSERT_TRUE(file.good()) << "cannot read wpt-url/urltestdata.json";
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const nlohmann::json cases = nlohmann::json::parse(replace_lone_surrogates(text));

    int selected = 0;
    for (const nlohmann::json& c : cases) {
        if (!c.is_object()) {
            continue; // a comment
        }
        const bool failure = c.value("failure", false);
        const bool wanted = failure ? (is_http_address(c["input"]) || is_http_address(c["base"]))
                                    : (c["protocol"] == "http:" || c["protocol"] == "https:");
        if (!wanted) {
            continue;
        }
        const std::string input = c["input"];
        ++selected;
        SCOPED_TRACE("input: " + input + "  base: " + c["base"].dump());
        std::optional<Url> base;
        if (!c["base"].is_null()) {
            base = parse_url(c["base"].get<std::string>());
            if (!base) {
                ADD_FAILURE() << "the base does not parse";
                continue;
            }
        }
        auto url = parse_url(input, base ? &*base : nullptr);
        if (failure) {
            EXPECT_FALSE(url.has_value()) << url->href();
            continue;
        }
        if (!url) {
            ADD_FAILURE() << "the parse fails; expected " << c["href"];
            continue;
        }
        EXPECT_EQ(url->href(), c["href"]);
        EXPECT_EQ(url->scheme + ":", c["protocol"]);
        EXPECT_EQ(url->username, c["username"]);
        EXPECT_EQ(url->password, c["password"]);
        EXPECT_EQ(url->host_and_port(), c["host"]);
        EXPECT_EQ(url->host.value_or(""), c["hostname"]);
        EXPECT_EQ(url->port ? std::to_string(*url->port) : "", c["port"]);
        EXPECT_EQ(url->pathname(), c["pathname"]);
        const std::string search = (url->query && !url->query->empty()) ? "?" + *url->query : "";
        EXPECT_EQ(search, c["search"]);
        const std::string hash = (url->fragment && !url->fragment->empty()) ? "#" + *url->fragment : "";
        EXPECT_EQ(hash, c["hash"]);
    }
    EXPECT_GT(selected, 0);
}

TEST(UrlConformance, PassesTheDomainToAsciiCases) {
    REQUIRE_CORPUS(corpus, "wpt-url");
    std::ifstream file(corpus / "toascii.json");
    ASSERT_TRUE(file.good()) << "cannot read wpt-url/toascii.json";
    const nlohmann::json cases = nlohmann::json::parse(file);

    int selected = 0;
    for (const nlohmann::json& c : cases) {
        if (!c.is_object()) {
            continue; // a comment
        }
        const std::string input = c["input"];
        ++selected;
        SCOPED_TRACE("input: " + input);
        auto url = parse_url("https://" + input + "/x");
        if (c["output"].is_null()) {
            EXPECT_FALSE(url.has_value()) << url->href();
        } else if (!url) {
            ADD_FAILURE() << "the parse fails; expected the host " << c["output"];
        } else {
            EXPECT_EQ(url->host, c["output"].get<std::string>());
        }
    }
    EXPECT_GT(selected, 0);
}

} // namespace
} // namespace kestrune::formats

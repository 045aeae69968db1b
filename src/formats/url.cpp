/*
 * Turns address text into a Url and turns a Url back into text. parse_url first cleans the input,
 * then walks it one byte at a time through a state machine. The states share a buffer, a few flags
 * and the Url being built, and a state may step the pointer back so that the next state rereads
 * the same byte. Hosts go to parse_host, which hands bracketed and special hosts to the host
 * helpers. The Url methods serialize the fields again: pathname and host_and_port feed
 * href_without_fragment, which href and href_for_display build on. The display helpers replace
 * whatever may be user information with "***", and they use parse_url to decide whether the text
 * has a host.
 */
#include "formats/url.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "formats/text.h"
#include "formats/url_host.h"

// The parser works on the UTF-8 bytes of the input: every character the address grammar gives a
// meaning to is ASCII, and percent-encoding a code point is the same as encoding its bytes.
namespace kestrune::formats {

namespace {

// Marks a position outside the input in the at() readers; it cannot clash with a byte, because
// bytes are read as unsigned char, 0 to 255.
constexpr int k_eof = -1;

// Each set names the printable ASCII bytes that get percent-encoded in one part of a URL;
// controls, DEL and non-ASCII bytes are encoded in every set.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    // Catches bytes below the space, DEL (0x7F) and every byte of a multibyte UTF-8 sequence (0x80
    // and up), whatever the set.
    if (c < 0x20 || c > 0x7E) {
        return true;
    }
    auto one_of = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return one_of(" \"<>`");
    case EncodeSet::Query:
        return one_of(" \"#<>");
    case EncodeSet::SpecialQuery:
        return one_of(" \"#<>'");
    case EncodeSet::Path:
        return one_of(" \"#<>?`{}");
    case EncodeSet::Userinfo:
        // The widest set: it also encodes the authority's delimiters, so a ':' or '@' inside a
        // name cannot be read back as a separator.
        return one_of(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

// Writes c unchanged or as '%' and two upper-case hex digits: a space (0x20) becomes "%20" and the
// byte 0xC3 becomes "%C3".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    if (in_set(c, set)) {
        out += '%';
        out += k_hex[c >> 4];
        out += k_hex[c & 0xF];
    } else {
        out += static_cast<char>(c);
    }
}

std::string encoded(std::string_view text, EncodeSet set) {
    std::string out;
    for (char c : text) {
        append_encoded(out, static_cast<unsigned char>(c), set);
    }
    return out;
}

// A character that may follow a scheme's first letter.
bool is_scheme_char(int c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = to_lower(c);
    }
    return out;
}

// Empty for schemes without a default port; is_special_scheme relies on this and adds only file.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    return default_port(scheme).has_value() || scheme == "file";
}

// ---- Hosts ---------------------------------------------------------------------------------

std::optional<std::string> parse_host(std::string_view input, bool special) {
    // A bracketed host is IPv6 whatever the scheme; the brackets are stripped before the text
    // reaches parse_ipv6_host.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) {
            return std::nullopt;
        }
        return parse_ipv6_host(input.substr(1, input.size() - 2));
    }
    if (!special) {
        // An opaque host: kept as written, with controls and non-ASCII percent-encoded.
        for (char c : input) {
            if (is_forbidden_host_code_point(c)) {
                return std::nullopt;
            }
        }
        return encoded(input, EncodeSet::C0Control);
    }
    // Special hosts are percent-decoded, mapped to ASCII and possibly read as IPv4 by
    // parse_domain_host.
    return parse_domain_host(input);
}

// ---- Paths ---------------------------------------------------------------------------------

bool is_single_dot(std::string_view segment) {
    // lower() folds only A to Z, so "%2E" and "%2e" match alike.
    return segment == "." || lower(segment) == "%2e";
}

bool is_double_dot(std::string_view segment) {
    const std::string s = lower(segment);
    // The four spellings of two dots, with either dot possibly written as %2e in either case.
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// ---- The state machine ---------------------------------------------------------------------

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Leading and trailing controls and spaces go, and tabs and line breaks anywhere.
std::string clean_input(std::string_view input) {
    // Every byte up to 0x20 counts, so leading NUL, other controls and spaces are trimmed, while
    // bytes from 0x80 up stay.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
        input.remove_prefix(1);
    }
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
        input.remove_suffix(1);
    }
    std::string out;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

// Carries over the base's user information, host and port when a relative reference keeps the
// base's authority.
void copy_authority(Url& url, const Url& base) {
    url.username = base.username;
    url.password = base.password;
    url.host = base.host;
    url.port = base.port;
}

} // namespace

// Each turn of the loop handles the byte at pointer in the current state. The pointer may run one
// past the end, where at() yields k_eof, so the states see the end of the input.
std::optional<Url> parse_url(std::string_view raw_input, const Url* base) {
    const std::string input = clean_input(raw_input);
    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    // Set at the first '@' of the authority; any later '@' is then folded into the user
    // information as %40.
    bool at_sign_seen = false;
    // Inside "[...]" a ':' belongs to the IPv6 address, not to the port.
    bool inside_brackets = false;
    // Set at the first ':' of the user information; the bytes after it go to the password.
    bool password_token_seen = false;
    // Holds the digits read so far. It stays empty for a bare ":" with no digits, which leaves the
    // port unset.
    std::optional<std::uint32_t> port_value;
    auto at = [&](std::ptrdiff_t i) -> int {
        return (i >= 0 && static_cast<std::size_t>(i) < input.size()) ? static_cast<unsigned char>(input[i]) : k_eof;
    };
    // True when the byte after position i is c.
    auto remaining_starts_with = [&](std::ptrdiff_t i, char c) { return at(i + 1) == c; };
    // "?" starts the query and "#" the fragment wherever a path may end.
    auto enter_query_or_fragment = [&](int c) {
        if (c == '?') {
            url.query = "";
            state = State::Query;
        } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
        }
        // Reports whether c opened a query or fragment, so callers handle any other byte
        // themselves.
        return c == '?' || c == '#';
    };

    // The pointer is signed because states step back with --pointer, and the Scheme state resets
    // it to -1 so that the increment lands on 0.
    for (std::ptrdiff_t pointer = 0;; ++pointer) {
        const int c = at(pointer);
        // Recomputed on each turn, because the scheme is set only by the Scheme state or from the
        // base in the Relative state.
        const bool special = url.is_special();
        // Special URLs take "\" as a path separator.
        const bool slash = c == '/' || (special && c == '\\');
        const bool end_of_authority = c == k_eof || slash || c == '?' || c == '#';
        switch (state) {
        case State::SchemeStart:
            if (is_ascii_alpha(c)) {
                buffer += to_lower(static_cast<char>(c));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                // Steps back so that NoScheme sees the same first byte.
                --pointer;
            }
            break;
        case State::Scheme:
            if (is_scheme_char(c)) {
                buffer += to_lower(static_cast<char>(c));
            } else if (c == ':') {
                url.scheme = std::move(buffer);
                buffer.clear();
                if (url.scheme == "file") {
                    // The tool never reads local files: such a URL is only told apart by its
                    // scheme, so the rest stays as written.
                    url.opaque_path = encoded(std::string_view(input).substr(pointer + 1), EncodeSet::C0Control);
                    return url;
                }
                if (url.is_special() && base != nullptr && base->scheme == url.scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (url.is_special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with(pointer, '/')) {
                    state = State::PathOrAuthority;
                    // Consumes the first '/' so that PathOrAuthority looks at the byte after it.
                    ++pointer;
                } else {
                    url.opaque_path = "";
                    // With no slash after the colon, as in "mailto:a@b", everything up to '?' or
                    // '#' becomes one opaque path, here "a@b".
                    state = State::OpaquePath;
                }
            } else {
                buffer.clear();
                state = State::NoScheme;
                // Not a scheme after all, as in "a b": the scan restarts from -1, so the increment
                // rereads the input from its first byte, now without a scheme.
                pointer = -1;
            }
            break;
        case State::NoScheme:
            // Input without a scheme needs a base, and a base with an opaque path accepts only a
            // reference that starts with '#'.
            if (base == nullptr || (base->opaque_path && c != '#')) {
                return std::nullopt;
            }
            if (base->opaque_path) {
                url.scheme = base->scheme;
                url.path = base->path;
                url.opaque_path = base->opaque_path;
                url.query = base->query;
                url.fragment = "";
                // The '#' is consumed here, so the Fragment state starts with the byte after it.
                state = State::Fragment;
            } else if (base->scheme == "file") {
                return std::nullopt; // file URLs are not followed, see above
            } else {
                state = State::Relative;
                --pointer;
            }
            break;
        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining_starts_with(pointer, '/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else {
                state = State::Relative;
                --pointer;
            }
            break;
        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --pointer;
            }
            break;
        case State::Relative:
            url.scheme = base->scheme;
            if (is_special_scheme(url.scheme) ? (c == '/' || c == '\\') : c == '/') {
                state = State::RelativeSlash;
            } else {
                copy_authority(url, *base);
                url.path = base->path;
                url.query = base->query;
                if (!enter_query_or_fragment(c) && c != k_eof) {
                    url.query.reset();
                    if (!url.path.empty()) {
                        url.path.pop_back();
                    }
                    state = State::Path;
                    --pointer;
                }
            }
            break;
        case State::RelativeSlash:
            // A second slash, as in "//other", begins a new authority; for special URLs either
            // kind of slash counts.
            if (special && slash) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                // A single slash, as in "/x", keeps the base's authority and restarts the path
                // from the root.
                copy_authority(url, *base);
                state = State::Path;
                --pointer;
            }
            break;
        case State::SpecialAuthoritySlashes:
            // Two slashes are expected, but their absence does not fail: the next state skips any
            // number of slashes and backslashes, so "http:/x" and "http:x" both reach the host
            // "x".
            state = State::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && remaining_starts_with(pointer, '/')) {
                ++pointer;
            } else {
                --pointer;
            }
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --pointer;
            }
            break;
        case State::Authority:
            if (c == '@') {
                // Only the last "@" ends the user information; earlier ones belong to it.
                if (at_sign_seen) {
                    // For "a@b@c" the second '@' finds the buffer "b" and makes it "%40b", so the
                    // username becomes "a%40b".
                    buffer = "%40" + buffer;
                }
                at_sign_seen = true;
                for (char b : buffer) {
                    // Only the first ':' splits the name from the password; later ones are encoded
                    // into the password.
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                                   EncodeSet::Userinfo);
                }
                buffer.clear();
            } else if (end_of_authority) {
                if (at_sign_seen && buffer.empty()) {
                    return std::nullopt; // user information without a host
                }
                pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::Host:
            if ((c == ':' && !inside_brackets) || end_of_authority) {
                // A port needs a host, and special URLs always have one.
                if (buffer.empty() && (c == ':' || special)) {
                    return std::nullopt;
                }
                // parse_host gets the raw bytes and decides between IPv6, an opaque host and a
                // domain.
                url.host = parse_host(buffer, special);
                if (!url.host) {
                    return std::nullopt;
                }
                buffer.clear();
                if (c == ':') {
                    state = State::Port;
                } else {
                    state = State::PathStart;
                    // Steps back so that PathStart sees the byte that ended the host.
                    --pointer;
                }
            } else {
                if (c == '[') {
                    inside_brackets = true;
                } else if (c == ']') {
                    inside_brackets = false;
                }
                buffer += static_cast<char>(c);
            }
            break;
        case State::Port:
            if (is_ascii_digit(c)) {
                // Leading zeros are allowed, so only the value is limited.
                port_value = port_value.value_or(0) * 10 + (c - '0');
                // Checked after every digit, so "65536" fails at its last digit and the value
                // never goes past 655359.
                if (*port_value > 65535) {
                    return std::nullopt;
                }
            } else if (end_of_authority) {
                if (port_value) {
                    const auto port = static_cast<std::uint16_t>(*port_value);
                    url.port = (port == default_port(url.scheme)) ? std::nullopt : std::optional(port);
                }
                state = State::PathStart;
                --pointer;
            } else {
                // Any other byte, such as a letter, fails the parse.
                return std::nullopt;
            }
            break;
        case State::PathStart:
            // Special URLs always have a path: a slash here is the root separator and is consumed,
            // and any other byte is reread as the start of the first segment.
            if (special) {
                state = State::Path;
                if (!slash) {
                    --pointer;
                }
            } else if (!enter_query_or_fragment(c) && c != k_eof) {
                state = State::Path;
                if (c != '/') {
                    --pointer;
                }
            }
            break;
        case State::Path:
            if (c == k_eof || slash || c == '?' || c == '#') {
                // ".." removes the last segment. When it ends the path rather than being followed
                // by a slash, an empty segment is added, so "/a/b/.." becomes "/a/".
                if (is_double_dot(buffer)) {
                    if (!url.path.empty()) {
                        url.path.pop_back();
                    }
                    if (!slash) {
                        url.path.emplace_back();
                    }
                } else if (is_single_dot(buffer)) {
                    // A single dot adds nothing except at the end, so "/a/." becomes "/a/".
                    if (!slash) {
                        url.path.emplace_back();
                    }
                } else {
                    // Every other segment is kept, empty ones included, so "a//b" keeps an empty
                    // segment between its two names.
                    url.path.push_back(std::move(buffer));
                }
                buffer.clear();
                enter_query_or_fragment(c);
            } else {
                append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
            }
            break;
        case State::OpaquePath:
            if (!enter_query_or_fragment(c) && c != k_eof) {
                append_encoded(*url.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
            }
            break;
        case State::Query:
            if (c == '#') {
                url.fragment = "";
                state = State::Fragment;
            } else if (c != k_eof) {
                append_encoded(*url.query, static_cast<unsigned char>(c),
                               special ? EncodeSet::SpecialQuery : EncodeSet::Query);
            }
            break;
        case State::Fragment:
            if (c != k_eof) {
                append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
            }
            break;
        }
        // The run that saw the end of the input finishes the URL, unless it stepped back.
        if (pointer >= static_cast<std::ptrdiff_t>(input.size())) {
            return url;
        }
    }
}

bool Url::is_special() const {
    return is_special_scheme(scheme);
}

std::string Url::pathname() const {
    if (opaque_path) {
        return *opaque_path;
    }
    std::string out;
    for (const std::string& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::host_and_port() const {
    // Empty when there is no host.
    std::string out = host.value_or("");
    if (port) {
        out += ':' + std::to_string(*port);
    }
    return out;
}

std::string Url::href_without_fragment() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // The '@' is written only when a name or password is set; a password without a name gives
        // ":pw@".
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ':' + password;
            }
            out += '@';
        }
        out += host_and_port();
    } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
        // Without this, a path starting with "//" would read back as a host.
        out += "/.";
    }
    out += pathname();
    if (query) {
        out += '?' + *query;
    }
    return out;
}

std::string Url::href() const {
    // An empty fragment still yields a trailing "#"; only an unset fragment is left out.
    return fragment ? href_without_fragment() + "#" + *fragment : href_without_fragment();
}

bool is_scheme(std::string_view text) {
    return !text.empty() && is_ascii_alpha(text.front()) &&
           std::all_of(text.begin(), text.end(), [](char c) { return is_scheme_char(c); });
}

namespace {

// A password may hold "/", "?", "#" or "\" unescaped, so in text that is not read as a URL with
// a host nothing before the last "@" can be ruled out as user information. Without a scheme
// and "://" the text may begin with it: "user:secret@host" reads as the scheme "user".
std::string hide_possible_user_information(std::string_view text) {
    // Cuts at the last '@', because earlier ones may lie inside a password.
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(text);
    }
    std::size_t start = 0;
    if (const std::size_t opening = text.find("://"); opening < at && is_scheme(text.substr(0, opening))) {
        start = opening + 3;
    }
    if (start == at) {
        return std::string(text);
    }
    return std::string(text.substr(0, start)) + "***" + std::string(text.substr(at));
}

} // namespace

std::string Url::href_for_display() const {
    if (!host) {
        return hide_possible_user_information(href());
    }
    Url shown = *this;
    if (!shown.username.empty() || !shown.password.empty()) {
        // Name and password collapse into a single "***" name, so the output does not show whether
        // a password was present.
        shown.username = "***";
        shown.password.clear();
    }
    return shown.href();
}

std::string address_for_display(std::string_view text) {
    const std::optional<Url> url = parse_url(text);
    // Text that parses with a host and no user information shows unchanged; anything else,
    // including text that fails to parse, goes through the textual hiding.
    if (url && url->host && url->username.empty() && url->password.empty()) {
        return std::string(text);
    }
    return hide_possible_user_information(text);
}

} // namespace kestrune::formats

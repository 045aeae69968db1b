#include "formats/url_host.h"

#include <unicode/idna.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "formats/text.h"

namespace kestrune::formats {

namespace {

constexpr int k_eof = -1;

std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// ---- IPv4 ----------------------------------------------------------------------------------

// One dotted part in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix). Values beyond
// 32 bits are only ever compared against limits, so they saturate instead of overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hex_digit_value(c);
        if (digit < 0 || digit >= radix) {
            return std::nullopt;
        }
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

bool ends_in_a_number(std::string_view host) {
    std::vector<std::string_view> parts = split_on_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts = split_on_dots(host);
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    // The last part fills every byte the earlier parts left.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        return std::nullopt;
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) {
            out += '.';
        }
    }
    return out;
}

// ---- IPv6 ----------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : k_eof; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return std::nullopt;
        }
        p += 2;
        compress = ++piece;
    }
    while (at(p) != k_eof) {
        if (piece == 8) {
            return std::nullopt;
        }
        if (at(p) == ':') {
            if (compress != -1) {
                return std::nullopt;
            }
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0;
        int length = 0;
        while (length < 4 && hex_digit_value(at(p)) >= 0) {
            value = value * 16 + hex_digit_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) {
                return std::nullopt;
            }
            p -= length;
            if (piece > 6) {
                return std::nullopt;
            }
            int numbers_seen = 0;
            while (at(p) != k_eof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(at(p))) {
                    return std::nullopt;
                }
                while (is_ascii_digit(at(p))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt; // no leading zeros
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == k_eof) {
                return std::nullopt;
            }
        } else if (at(p) != k_eof) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // Move the pieces after "::" to the end; the gap becomes zeros.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written as "::".
    int best_start = -1;
    int best_length = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = (j == i) ? i + 1 : j;
    }
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) {
            continue;
        }
        ignore0 = false;
        if (i == best_start) {
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        for (std::uint16_t v = address[i]; v != 0 || piece.empty(); v >>= 4) {
            piece.insert(piece.begin(), k_hex[v & 0xF]);
        }
        out += piece;
        if (i != 7) {
            out += ':';
        }
    }
    return out + "]";
}

// ---- Hosts ---------------------------------------------------------------------------------

bool is_forbidden_domain_code_point(char c) {
    const auto u = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The standard defines a domain's ASCII form as UTS #46 processing, and ICU's implementation of
// it is the one browser engines use for this step, so this text layer calls it directly, as it
// would a table of its own: it does no I/O and keeps no state beyond its read-only data.
struct Uts46 {
    std::unique_ptr<const icu::IDNA> processor;
    const icu::Normalizer2* mapping = nullptr; // ICU's own, never freed
};

// The processor with the standard's options and the processing's mapping step, opened on first
// use; none when ICU cannot open them. Nontransitional, with the Bidi and joiner checks and
// without the STD3 rules; the hyphen, length and empty-label checks it always runs are switched
// off by ignoring their error bits below.
const Uts46* uts46() {
    static const std::optional<Uts46> opened = []() -> std::optional<Uts46> {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<const icu::IDNA> processor(
            icu::IDNA::createUTS46Instance(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                               UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                           status));
        const icu::Normalizer2* mapping = icu::Normalizer2::getInstance(nullptr, "uts46", UNORM2_COMPOSE, status);
        if (U_FAILURE(status) || processor == nullptr || mapping == nullptr) {
            return std::nullopt;
        }
        return Uts46{std::move(processor), mapping};
    }();
    return opened ? &*opened : nullptr;
}

// CheckHyphens and VerifyDnsLength are off in the standard's step.
constexpr std::uint32_t k_ignored_uts46_errors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                                 UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                                 UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// Unicode's stream-safe text format bounds a run at 30 marks, far beyond any language's need.
constexpr int k_max_combining_run = 30;

// Whether `text` holds more than k_max_combining_run combining marks (canonical combining class
// other than 0) in a row once each code point takes its UTS #46 mapping. Normalisation sorts each
// such run by insertion, at a cost that grows with the square of the run, so a longer one is
// refused before ICU sees it. The mapping counts, not the text: U+0F73 (class 0) stands for two
// marks, and a soft hyphen (mapped to nothing) joins the marks on both sides into one run.
bool holds_long_combining_run(const icu::Normalizer2& mapping, const icu::UnicodeString& text) {
    int run = 0;
    icu::UnicodeString mapped;
    for (std::int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (!mapping.getDecomposition(c, mapped)) {
            mapped.setTo(c);
        }
        for (std::int32_t j = 0; j < mapped.length();) {
            const UChar32 m = mapped.char32At(j);
            j += U16_LENGTH(m);
            run = (mapping.getCombiningClass(m) == 0) ? 0 : run + 1;
            if (run > k_max_combining_run) {
                return true;
            }
        }
    }
    return false;
}

// ICU's ToASCII of `name` into `ascii`: false when ICU fails or finds a fault the standard keeps.
bool to_ascii(const icu::IDNA& processor, const icu::UnicodeString& name, icu::UnicodeString& ascii) {
    UErrorCode status = U_ZERO_ERROR;
    icu::IDNAInfo info;
    processor.nameToASCII(name, ascii, info, status);
    return U_SUCCESS(status) && (info.getErrors() & ~k_ignored_uts46_errors) == 0;
}

// Whether a mapped label that ToASCII accepted holds a right-to-left character (Bidi class R, AL
// or AN), which makes the whole name a Bidi domain name. A Punycode label counts by what it
// stands for.
bool holds_right_to_left(const icu::IDNA& processor, const icu::UnicodeString& label) {
    icu::UnicodeString decoded;
    const icu::UnicodeString* text = &label;
    if (label.startsWith(icu::UnicodeString(u"xn--"))) {
        UErrorCode status = U_ZERO_ERROR;
        icu::IDNAInfo info;
        processor.nameToUnicode(label, decoded, info, status);
        text = &decoded;
    }
    for (std::int32_t i = 0; i < text->length();) {
        const UChar32 c = text->char32At(i);
        i += U16_LENGTH(c);
        const UCharDirection direction = u_charDirection(c);
        if (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC || direction == U_ARABIC_NUMBER) {
            return true;
        }
    }
    return false;
}

bool is_ascii_digits(const icu::UnicodeString& label) {
    for (std::int32_t i = 0; i < label.length(); ++i) {
        if (!is_ascii_digit(label.charAt(i))) {
            return false;
        }
    }
    return true;
}

// UTS #46 ToASCII of the decoded host bytes. Every name goes through it, plain ASCII included, so
// that a name is never judged by a rule of its own that the standard does not have. Bytes that
// are not UTF-8 read as U+FFFD, which is refused.
//
// ICU sees one label at a time. Given a whole name, it rewrites its copy of the name for every
// label whose ASCII form differs in length from its mapped form, a cost that grows with the square
// of the labels. Here the whole name is mapped and normalised once, a step whose cost follows its
// length once no run of combining marks is too long, and split at its dots; ICU's own mapping
// then leaves each label as it is, so a label costs what its own length does. The first label ICU
// refuses ends the work.
//
// The one rule that looks beyond a label is the Bidi rule: once any label holds a right-to-left
// character, every label must satisfy it. A right-to-left label is already held to it when ICU
// sees it alone, since it alone makes its one-label name a Bidi domain name; a left-to-right label
// is shown to ICU again beside a right-to-left label that satisfies the rule (U+05D0), so that ICU
// judges it as it would inside the whole name. A label of ASCII digits alone is left out of that
// second look: the URL rules accept it beside a right-to-left label ("1.\u064A" becomes
// "1.xn--mhb"), while the Bidi rule's first condition, a letter first, would refuse it; where such
// a label ends the name, the host parser reads the name as an IPv4 address instead. Everything
// else the rule refuses stays refused: digits followed by anything else, digits of other scripts,
// and every label that breaks the rule by itself.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    const Uts46* uts = uts46();
    if (uts == nullptr || domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(domain.data(), static_cast<std::int32_t>(domain.size())));
    if (holds_long_combining_run(*uts->mapping, text)) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString mapped = uts->mapping->normalize(text, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    icu::UnicodeString ascii;
    icu::UnicodeString label_ascii;
    bool bidi_domain_name = false;
    std::vector<std::pair<std::int32_t, std::int32_t>> left_to_right; // start and length in `mapped`
    for (std::int32_t start = 0; start <= mapped.length();) {
        std::int32_t end = mapped.indexOf(u'.', start);
        if (end < 0) {
            end = mapped.length();
        }
        if (start > 0) {
            ascii.append(u'.');
        }
        if (end > start) {
            const icu::UnicodeString label = mapped.tempSubString(start, end - start);
            if (!to_ascii(*uts->processor, label, label_ascii)) {
                return std::nullopt;
            }
            ascii.append(label_ascii);
            if (holds_right_to_left(*uts->processor, label)) {
                bidi_domain_name = true;
            } else if (!is_ascii_digits(label)) {
                left_to_right.emplace_back(start, end - start);
            }
        }
        start = end + 1;
    }
    if (bidi_domain_name) {
        for (const auto& [start, length] : left_to_right) {
            icu::UnicodeString beside_right_to_left = mapped.tempSubString(start, length);
            beside_right_to_left.append(icu::UnicodeString(u".\u05D0"));
            if (!to_ascii(*uts->processor, beside_right_to_left, label_ascii)) {
                return std::nullopt;
            }
        }
    }
    if (ascii.isEmpty()) {
        return std::nullopt;
    }
    std::string out;
    ascii.toUTF8String(out);
    return out;
}

} // namespace

std::optional<std::string> parse_ipv6_host(std::string_view address) {
    auto parsed = parse_ipv6(address);
    if (!parsed) {
        return std::nullopt;
    }
    return serialize_ipv6(*parsed);
}

std::optional<std::string> parse_domain_host(std::string_view input) {
    const std::string domain = percent_decode(input);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) {
        return std::nullopt;
    }
    for (char c : *ascii) {
        if (is_forbidden_domain_code_point(c)) {
            return std::nullopt;
        }
    }
    if (ends_in_a_number(*ascii)) {
        return parse_ipv4(*ascii);
    }
    return ascii;
}

bool is_forbidden_host_code_point(char c) {
    return c == '\0' || std::string_view("\t\n\r #/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

} // namespace kestrune::formats

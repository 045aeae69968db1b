#include "formats/base64.h"

#include <gtest/gtest.h>

namespace kestrune::formats {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string_view("\xfb\xff\xbf\x00", 4), "+/+/AA=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        const auto decoded = base64_decode(c.text);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(*decoded, c.bytes);
    }
}

TEST(Base64, EveryByteValueAndLengthRoundTrips) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        bytes.push_back(static_cast<char>(i * 7 + 3));
        const std::string text = base64_encode(bytes);
        ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
        const auto decoded = base64_decode(text);
        ASSERT_TRUE(decoded.has_value()) << text << ": " << decoded.error();
        ASSERT_EQ(*decoded, bytes);
    }
}

TEST(Base64, RejectsEveryNonCanonicalTextWithItsMessage) {
    const std::string key(44 - 1, 'A');   // 44 characters once "=" is added
    const std::string sig(88 - 2, 'A');   // 88 characters once "==" is added
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"line feed after a signature", sig + "==\n", "Invalid symbol 10, offset 88."},
        {"line feed after a key", key + "=\n", "Invalid symbol 10, offset 44."},
        {"stray final byte is named before an earlier fault", "!AAA\n", "Invalid symbol 10, offset 4."},
        {"space inside", "Zm9v Yg==", "Invalid symbol 32, offset 4."},
        {"url-safe alphabet", "Zm-_", "Invalid symbol 45, offset 2."},
        {"line break in the middle", "Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
        {"padding inside the text", "Zg==Zm9v", "Invalid symbol 61, offset 2."},
        {"padding as first of the last group", "Zm9v=AAA", "Invalid symbol 61, offset 4."},
        {"padding as second of the last group", "Zm9vA===", "Invalid symbol 61, offset 5."},
        {"symbol after padding", "Zm=v", "Invalid symbol 61, offset 2."},
        {"padding only", "====", "Invalid symbol 61, offset 0."},
        {"excess padding spilling into a new group", "Zm8==", "Invalid symbol 61, offset 3."},
        {"extra group of padding", "Zm9v====", "Invalid symbol 61, offset 4."},
        {"unused bits set, one byte", "Zh==", "Invalid last symbol 104, offset 1."},
        {"unused bits set, two bytes", "Zm9=", "Invalid last symbol 57, offset 2."},
        {"one symbol", "Z", "Invalid input length: 1"},
        {"one symbol after a group", "Zm9vY", "Invalid input length: 5"},
        {"missing padding, one byte", "Zg", "Invalid padding"},
        {"missing padding, two bytes", "Zm8", "Invalid padding"},
        {"incomplete padding", "Zg=", "Invalid padding"},
        {"missing padding checked before unused bits", "Zh", "Invalid padding"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = base64_decode(c.text);
        ASSERT_FALSE(decoded.has_value()) << "decoded " << decoded.value().size() << " bytes";
        EXPECT_EQ(decoded.error(), c.want);
    }
}

} // namespace
} // namespace kestrune::formats

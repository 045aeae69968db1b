#include "platform/sha256.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrune::platform {
namespace {

TEST(Sha256, KnownDigestsInLowerCaseHex) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(std::string_view("\xff\x00", 2)),
              "ea5dbf9596d187e9500f23e9a680109475341cf4e81f7e043f7d97152c10772f");
}

TEST(Sha256, FileDigestEqualsDigestOfItsBytes) {
    testing::TempDir dir;
    std::string large(1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 31 + 7);
    }
    dir.write("large.bin", large);
    dir.write("empty", "");
    EXPECT_EQ(*sha256_file_hex(dir / "large.bin"), sha256_hex(large));
    EXPECT_EQ(*sha256_file_hex(dir / "empty"), sha256_hex(""));
    const auto missing = sha256_file_hex(dir / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

} // namespace
} // namespace kestrune::platform

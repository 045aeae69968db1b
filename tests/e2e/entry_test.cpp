#include <gtest/gtest.h>

#include "support/run_binary.h"

namespace kestrune::testing {
namespace {

TEST(Entry, VersionLineOnStandardOutput) {
    const RunResult result = run_kestrune({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "kestrune 0.1.0\n");
    EXPECT_EQ(result.err, "");
}

} // namespace
} // namespace kestrune::testing

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kestrune::testing {

// The folder of the shared conformance corpus `name` ("toml-test", "rfc8032", ...) below the
// corpora folder CTest names in KESTRUNE_CORPORA; none when it is absent.
std::optional<std::filesystem::path> corpus_dir(std::string_view name);

// Why the corpus `name` cannot be found, for the test's report.
std::string missing_corpus_reason(std::string_view name);

// Whether an absent corpus fails the test rather than skipping it: under CI (CI=true), where a
// missing corpus would otherwise pass unnoticed as a skip.
bool corpora_required();

} // namespace kestrune::testing

// Declares `variable`, the folder of the corpus `name`, or ends the test when it is absent: a
// failure under CI, a skip with the reason elsewhere.
#define REQUIRE_CORPUS(variable, name)                                                                      \
    const std::optional<std::filesystem::path> variable##_found = ::kestrune::testing::corpus_dir(name);    \
    if (!variable##_found) {                                                                                \
        if (::kestrune::testing::corpora_required()) {                                                      \
            FAIL() << ::kestrune::testing::missing_corpus_reason(name) << " (CI=true: no corpus, no pass)"; \
        }                                                                                                   \
        GTEST_SKIP() << ::kestrune::testing::missing_corpus_reason(name);                                   \
    }                                                                                                       \
    const std::filesystem::path variable = *variable##_found

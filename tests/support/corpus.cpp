#include "support/corpus.h"

#include <cstdlib>

namespace kestrune::testing {
namespace {

// The corpora folder CTest hands in; none when the tests run without CTest.
const char* corpora_root() { return std::getenv("KESTRUNE_CORPORA"); }

} // namespace

std::optional<std::filesystem::path> corpus_dir(std::string_view name) {
    const char* root = corpora_root();
    if (root == nullptr) {
        return std::nullopt;
    }
    std::filesystem::path folder = std::filesystem::path(root) / name;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return std::nullopt;
    }
    return folder;
}

std::string missing_corpus_reason(std::string_view name) {
    const char* root = corpora_root();
    if (root == nullptr) {
        return "the corpus " + std::string(name) +
               " cannot be found: KESTRUNE_CORPORA is not set; run the tests through ctest";
    }
    return "the corpus " + (std::filesystem::path(root) / name).string() +
           " is absent; the shared corpora belong in ../shared/corpora beside the checkout";
}

bool corpora_required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

} // namespace kestrune::testing

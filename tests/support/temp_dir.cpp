/*
 * Owns a uniquely named directory made by mkdtemp for one test and deletes its whole tree on
 * destruction, first giving back owner permissions on directories that tests took away. The file
 * helpers join paths under it and report failures through GoogleTest instead of returning them.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>

#include "platform/fs.h"

namespace kestrune::testing {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the XXXXXX in place, which is
    // why the string's own buffer is passed.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kestrune-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave directories without permissions; give them back so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Symbolic links are skipped so permissions are never changed on a link's target, which
        // may lie outside the tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::operator/(std::string_view relative) const { return m_path + "/" + std::string(relative); }

void TempDir::write(std::string_view relative, std::string_view content) const {
    const std::string target = *this / relative;
    const std::string parent = std::filesystem::path(target).parent_path().string();
    // ASSERT_TRUE in a void function returns from write only; the calling test keeps running,
    // marked as failed.
    ASSERT_TRUE(platform::create_directories(parent).has_value()) << parent;
    ASSERT_TRUE(platform::write_file(target, content).has_value()) << target;
}

std::string TempDir::read(std::string_view relative) const {
    auto content = platform::read_file(*this / relative);
    EXPECT_TRUE(content.has_value()) << relative;
    return content ? *content : std::string();
}

bool TempDir::exists(std::string_view relative) const { return platform::path_exists(*this / relative); }

} // namespace kestrune::testing

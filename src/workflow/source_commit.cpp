#include "workflow/source_commit.h"

#include "formats/text.h"
#include "platform/process.h"

namespace kestrune::workflow {

std::string git_commit(const std::string& root) {
    const auto run = platform::run_captured({{"git", "rev-parse", "HEAD"}, root});
    // git's standard error is never shown: every failure means the same thing here.
    if (!run || !run->status.success()) {
        return "uncommitted";
    }
    return std::string(formats::trim_unicode_whitespace(formats::lossy_utf8(run->out)));
}

} // namespace kestrune::workflow

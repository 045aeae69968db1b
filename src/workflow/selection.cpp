#include "workflow/selection.h"

#include <algorithm>

#include "formats/text.h"
#include "platform/sha256.h"

namespace kestrune::workflow {
namespace {

using records::Error;
using records::Result;

bool is_requested(const std::vector<std::string>& requested, const std::string& name) {
    return requested.empty() || std::find(requested.begin(), requested.end(), name) != requested.end();
}

} // namespace

Result<std::vector<SelectedFunction>> select_functions(const std::vector<LoadedSpecification>& specifications,
                                                       const std::vector<std::string>& requested) {
    std::vector<SelectedFunction> selection;
    for (const LoadedSpecification& loaded : specifications) {
        for (const records::FunctionSpecification& function : loaded.specification.function) {
            if (is_requested(requested, function.name)) {
                selection.push_back(SelectedFunction{&loaded.specification, &function});
            }
        }
    }
    if (selection.empty()) {
        return Unexpected{
            Error::message("no functions found for the requested functions: " + formats::join(requested, ", "))};
    }
    for (const std::string& name : requested) {
        const bool declared = std::any_of(selection.begin(), selection.end(), [&](const SelectedFunction& selected) {
            return selected.function->name == name;
        });
        if (!declared) {
            return Unexpected{
                Error::message("function '" + name + "' is not declared in the specification")};
        }
    }
    return selection;
}

SpecificationHashes specification_hashes(const std::vector<LoadedSpecification>& specifications) {
    SpecificationHashes hashes;
    for (const LoadedSpecification& loaded : specifications) {
        hashes.emplace(loaded.path, platform::sha256_hex(loaded.text));
    }
    return hashes;
}

Result<void> ensure_specifications_unchanged(const std::string& root,
                                             const std::vector<LoadedSpecification>& specifications,
                                             const SpecificationHashes& hashes) {
    for (const LoadedSpecification& loaded : specifications) {
        // Raw bytes: a file rewritten as invalid UTF-8 counts as changed, not as unreadable.
        TRY_ASSIGN(const std::string digest, platform::sha256_file_hex(formats::resolve_path(root, loaded.path)));
        const auto stored = hashes.find(loaded.path);
        if (stored == hashes.end() || stored->second != digest) {
            return Unexpected{Error::message("the coding agent changed specification " +
                                             formats::lossy_utf8(loaded.path) +
                                             "; restore or review it before continuing")};
        }
    }
    return {};
}

} // namespace kestrune::workflow

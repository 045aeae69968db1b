#include "workflow/specification_loading.h"

#include <algorithm>
#include <string_view>

#include "formats/text.h"
#include "platform/fs.h"
#include "workflow/input_map.h"
#include "workflow/path_name.h"
#include "workflow/path_order.h"

namespace kestrune::workflow {
namespace {

using records::Error;
using records::Result;

Result<void> fail(std::string message) { return Unexpected{Error::message(std::move(message))}; }

// White space alone does not count as a value.
bool is_blank(std::string_view text) { return formats::trim_unicode_whitespace(text).empty(); }

bool has_blank(const std::vector<std::string>& texts) {
    return std::any_of(texts.begin(), texts.end(), [](const std::string& text) { return is_blank(text); });
}

Result<void> validate_function(const records::FunctionSpecification& function) {
    const std::string quoted = "function '" + function.name + "' ";
    const auto requires_text = [&](std::string_view text, std::string_view what) -> Result<void> {
        if (is_blank(text)) {
            return fail(quoted + "requires a non-empty " + std::string(what));
        }
        return {};
    };
    const auto requires_list = [&](const std::vector<std::string>& list, std::string_view what) -> Result<void> {
        if (list.empty() || has_blank(list)) {
            return fail(quoted + "requires one or more non-empty " + std::string(what));
        }
        return {};
    };

    TRY(requires_text(function.name, "name"));
    TRY(requires_text(function.purpose, "purpose"));
    TRY(requires_text(function.signature, "signature"));
    TRY(requires_list(function.inputs, "inputs"));
    TRY(requires_list(function.outputs, "outputs"));
    TRY(requires_list(function.requirements, "requirements"));
    // A function may raise no errors at all, but every error it names must have a name.
    if (has_blank(function.errors)) {
        return fail(quoted + "contains an empty error name");
    }
    if (function.examples.empty()) {
        return fail(quoted + "needs at least one [[function.examples]] with given and expect values");
    }
    for (const records::BehaviorExample& example : function.examples) {
        if (is_blank(example.name) || is_blank(example.given) || is_blank(example.expect)) {
            return fail(quoted + "has an incomplete behavioral example");
        }
    }
    return {};
}

} // namespace

Result<std::vector<LoadedSpecification>> load_specifications(const std::string& root, const records::Config& config) {
    // Every entry is listed before any file is read, so a missing entry is reported even when an
    // earlier file would not parse.
    std::vector<std::string> paths;
    for (const std::string& entry : config.project.spec_paths) {
        TRY(collect_files(root, entry, paths));
    }
    // A file named by two entries (a directory and a file inside it) is loaded once.
    std::stable_sort(paths.begin(), paths.end(), PathLess{});
    paths.erase(std::unique(paths.begin(), paths.end(),
                            [](const std::string& a, const std::string& b) { return paths_equal(a, b); }),
                paths.end());

    std::vector<LoadedSpecification> loaded;
    for (std::string& path : paths) {
        if (extension(path) != std::optional<std::string_view>("toml")) {
            continue;
        }
        TRY_ASSIGN(std::string text, platform::read_text_file(formats::resolve_path(root, path)));
        auto parsed = records::BehavioralSpecification::deserialize(text);
        if (!parsed) {
            return Unexpected{Error::message(formats::lossy_utf8(path) +
                                             " is not a valid Kestrune behavioral specification: " +
                                             parsed.error().report())};
        }
        loaded.push_back(LoadedSpecification{std::move(path), std::move(text), std::move(parsed).value()});
    }
    if (loaded.empty()) {
        return Unexpected{Error::message("spec_paths contains no TOML behavioral specification")};
    }
    return loaded;
}

Result<void> validate_specification(const records::BehavioralSpecification& specification) {
    if (specification.schema_version != 1) {
        return fail("unsupported behavioral specification schema version " +
                    std::to_string(specification.schema_version));
    }
    const auto requires_text = [](std::string_view text, std::string_view what) -> Result<void> {
        if (is_blank(text)) {
            return fail("the specification requires a non-empty " + std::string(what));
        }
        return {};
    };
    TRY(requires_text(specification.application, "application"));
    TRY(requires_text(specification.release, "release"));
    TRY(requires_text(specification.purpose, "purpose"));
    if (specification.function.empty()) {
        return fail("the specification must declare at least one [[function]]");
    }
    for (const records::FunctionSpecification& function : specification.function) {
        TRY(validate_function(function));
    }
    return {};
}

} // namespace kestrune::workflow

#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "records/error.h"
#include "workflow/cli.h"

namespace kestrune::workflow {

// The guide written to specs/README.md.
extern const std::string_view k_specification_guide;

// The project name: `--name` unchanged when given, else the last plain component of the target
// directory ("demo" for "./demo", "app" for "/srv/app/."), else "my-project".
std::string project_name(std::string_view target_directory, const std::optional<std::string>& name);

// `text` as the body of a TOML basic string, so that reading it back gives `text` unchanged.
std::string toml_basic_string_body(std::string_view text);

// The starter kestrune.toml for a project of this name.
std::string configuration_template(std::string_view name);

// The starter specification, whose application is this name.
std::string specification_template(std::string_view name);

// The .gitignore content with the state directory's line added, or nothing when a line already
// names it. Bytes that are not valid UTF-8 are kept as they are.
std::optional<std::string> gitignore_with_state_directory(std::string_view content);

// Writes the starter files into the target directory (`options.path` under the project root),
// refusing when a kestrune.toml is already there; prints the closing line on `out`.
[[nodiscard]] records::Result<void> init(std::string_view project_root, const Init& options, std::ostream& out);

} // namespace kestrune::workflow

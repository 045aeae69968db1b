#pragma once

#include <string>
#include <string_view>

namespace kestrune::records {

// The directory under the project root where the tool keeps its own state.
inline constexpr std::string_view k_state_directory = ".kestrune";

// The state files, by name inside the state directory.
inline constexpr std::string_view k_evidence_file = "evidence.json";
inline constexpr std::string_view k_generation_log_file = "generation.jsonl";
inline constexpr std::string_view k_signing_key_file = "signing-key.json";

// The paths below join `root` textually, as every project path is joined; an empty root gives
// the path relative to the project root, as messages show it.

// The state directory under `root`.
std::string state_directory(std::string_view root);

// Where `check` writes the evidence and `verify` and `publish` read it.
std::string evidence_path(std::string_view root);

// Where `generate` appends its records.
std::string generation_log_path(std::string_view root);

// Where `keygen` writes the signing key and `publish` looks for it unless told otherwise.
std::string default_signing_key_path(std::string_view root);

} // namespace kestrune::records

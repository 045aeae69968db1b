#include "records/state_paths.h"

#include "formats/text.h"

namespace kestrune::records {

std::string state_directory(std::string_view root) {
    return formats::join_path(root, k_state_directory);
}

std::string evidence_path(std::string_view root) {
    return formats::join_path(state_directory(root), k_evidence_file);
}

std::string generation_log_path(std::string_view root) {
    return formats::join_path(state_directory(root), k_generation_log_file);
}

std::string default_signing_key_path(std::string_view root) {
    return formats::join_path(state_directory(root), k_signing_key_file);
}

} // namespace kestrune::records

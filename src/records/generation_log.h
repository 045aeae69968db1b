#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "records/diversity_brief.h"
#include "records/error.h"

namespace kestrune::records {

// Appends one record to .kestrune/generation.jsonl under `root` (creating the directory and the
// file when missing): the compact JSON object with its keys in byte order, then a line feed.
// The log is never read, rewritten or truncated. A clock set before the Unix epoch fails
// before the file is opened.
Result<void> append_generation_record(const std::string& root, std::string_view function,
                                      std::uint64_t candidate, std::string_view agent, bool accepted,
                                      const std::optional<DiversityBrief>& brief,
                                      const platform::Clock& clock = platform::system_clock());

} // namespace kestrune::records

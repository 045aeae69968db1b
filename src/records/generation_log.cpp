#include "records/generation_log.h"

#include "formats/json/writer.h"
#include "platform/append_file.h"
#include "platform/fs.h"
#include "records/state_paths.h"

namespace kestrune::records {

Result<void> append_generation_record(const std::string& root, std::string_view function,
                                      std::uint64_t candidate, std::string_view agent, bool accepted,
                                      const std::optional<DiversityBrief>& brief,
                                      const platform::Clock& clock) {
    TRY(platform::create_directories(state_directory(root)));

    const std::optional<std::uint64_t> now = platform::unix_seconds(clock);
    if (!now) {
        return Unexpected{Error::message(std::string(platform::k_clock_before_epoch))};
    }

    formats::json::Value record = formats::json::Value::object();
    record.set("accepted", accepted);
    record.set("agent", agent);
    record.set("candidate", candidate);
    record.set("diversity_brief", brief ? brief->serialize() : formats::json::Value());
    record.set("function", function);
    record.set("generated_at_unix", *now);
    record.set("schema_version", 1);
    std::string line = formats::json::render_compact_sorted(record);
    const std::size_t record_size = line.size();
    line += '\n';

    TRY_ASSIGN(platform::AppendFile log,
               platform::AppendFile::open(generation_log_path(root)));
    // One write keeps the line whole next to other writers; a failure is reported by the part
    // it struck: the record is the JSON writer's, the line feed the file's own.
    auto written = log.write(line);
    if (!written) {
        platform::AppendFile::WriteFailure failure = std::move(written).error();
        if (failure.written < record_size) {
            return Unexpected{Error(formats::json::JsonError{failure.error.text(), std::nullopt})};
        }
        return Unexpected{Error(std::move(failure.error))};
    }
    return {};
}

} // namespace kestrune::records

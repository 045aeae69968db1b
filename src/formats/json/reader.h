#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/expected.h"
#include "formats/json/json_error.h"
#include "formats/json/scanner.h"
#include "formats/json/value.h"

namespace kestrune::formats::json {

class Reader;

// One field of a record: its JSON key and how its value is read.
struct Field {
    std::string_view name;
    std::function<JsonResult<void>(Reader&)> read;
};

// Fields read straight into a record's member with the reader for the member's type.
Field field(std::string_view name, std::string& target);
Field field(std::string_view name, bool& target);
Field field(std::string_view name, std::uint32_t& target);
Field field(std::string_view name, std::uint64_t& target);
Field field(std::string_view name, std::vector<std::string>& target);
Field field(std::string_view name, std::map<std::string, std::string>& target);

// Reads JSON from a complete input, one value at a time, and reports every failure with the
// position where reading stopped: the line (1 + line feeds consumed) and the column (bytes
// consumed since the last line feed). A syntax error is reported after the offending byte; a
// record error after the construct just read. Only UTF-8 is accepted, nesting stops at
// `k_max_depth` levels ("recursion limit exceeded"), and a reader that has failed must not be
// used again.
class Reader {
public:
    static constexpr std::size_t k_max_depth = 128;

    explicit Reader(std::string_view input) : m_scan(input) {}

    // Reads one value of any kind into a tree. A key repeated in an object keeps its first place
    // and its last value. A tree that outgrows the memory at hand fails with "out of memory",
    // without a position.
    JsonResult<Value> read_value();
    // Reads one value of any kind and drops it; it must still be well-formed JSON.
    JsonResult<void> skip_value();

    // Typed reads for records. A value of another kind fails with "invalid type: {found},
    // expected {what}" (or "invalid value: ..." for an integer out of range), where {what} is
    // "a string", "a boolean", "u32", "u64", "a map" or "a sequence".
    JsonResult<std::string> read_string();
    JsonResult<bool> read_bool();
    JsonResult<std::uint32_t> read_u32();
    JsonResult<std::uint64_t> read_u64();
    // An object whose member values are strings; a repeated key keeps its last value.
    JsonResult<std::map<std::string, std::string>> read_string_map();
    // An array; `element` reads each element in turn.
    JsonResult<void> read_sequence(const std::function<JsonResult<void>(Reader&)>& element);

    // A record named `name` (as in "expected struct {name}") with `fields` in declaration order.
    // An object is matched by exact key: unknown keys are skipped, a repeated one fails with
    // "duplicate field `{}`", and at the closing brace the first absent field fails with
    // "missing field `{}`". An array of exactly the fields' number of values, in declaration
    // order, is read in place of the object; a shorter one fails with "invalid length {n},
    // expected struct {name} with {count} elements", a longer one with "trailing characters".
    JsonResult<void> read_struct(std::string_view name, std::span<const Field> fields);

    // Checks that nothing but white space follows the value ("trailing characters").
    JsonResult<void> finish();

    // Where reading stands now.
    Position position() const { return m_scan.position(); }

private:
    JsonError wrong_type(std::string_view found, std::string_view expected) const;
    // Consumes a pending ":" and white space; the next byte, or -1 at the end of the input.
    JsonResult<int> begin_value();
    JsonResult<void> enter();
    JsonResult<std::optional<std::string>> next_key(bool first);
    JsonResult<bool> next_element(bool first);
    JsonResult<Value> read_any(bool keep);
    JsonResult<std::string> describe_value();
    JsonResult<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);

    Scanner m_scan;
    std::size_t m_depth = 0;
    bool m_pending_colon = false;
    Position m_key_end;
};

// Parses the whole input as one JSON value; white space may surround it.
JsonResult<Value> parse(std::string_view input);

} // namespace kestrune::formats::json

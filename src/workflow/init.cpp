#include "workflow/init.h"

#include <cerrno>
#include <cstdio>

#include "formats/text.h"
#include "platform/fs.h"
#include "records/state_paths.h"
#include "workflow/path_name.h"

namespace kestrune::workflow {
namespace {

using records::Error;
using records::Result;

constexpr mode_t k_new_file_mode = 0666; // less the umask

// The lines of the starter kestrune.toml around its name line.
constexpr std::string_view k_configuration_head = "schema_version = 1\n"
                                                  "\n"
                                                  "[project]\n"
                                                  "name = \"";
constexpr std::string_view k_configuration_tail = "\"\n"
                                                  "version = \"0.1.0\"\n"
                                                  "spec_paths = [\"specs/kestrune.toml\"]\n"
                                                  "source_paths = [\"src\"]\n"
                                                  "\n"
                                                  "[[checks]]\n"
                                                  "name = \"tests\"\n"
                                                  "command = [\"cargo\", \"test\"]\n";

// The lines of the starter specification around its application line.
constexpr std::string_view k_specification_head = "schema_version = 1\n"
                                                  "application = \"";
constexpr std::string_view k_specification_tail =
    "\"\n"
    "release = \"0.1.0\"\n"
    "purpose = \"Parse and validate the application's external input.\"\n"
    "[[function]]\n"
    "name = \"parse_input\"\n"
    "purpose = \"Turn untrusted bytes into one validated application record.\"\n"
    "signature = \"fn(&[u8]) -> Result<Record, ParseError>\"\n"
    "inputs = [\"untrusted input bytes\"]\n"
    "outputs = [\"one validated record\"]\n"
    "errors = [\"InvalidInput\", \"Unsupported\"]\n"
    "requirements = [\n"
    "  \"Reject truncated input.\",\n"
    "  \"Reject fields larger than the documented limit.\",\n"
    "  \"Return the same record for every accepted implementation.\"\n"
    "]\n"
    "\n"
    "[[function.examples]]\n"
    "name = \"small valid record\"\n"
    "given = \"a complete record containing one field whose declared size matches its bytes\"\n"
    "expect = \"Ok with that one validated field\"\n"
    "\n"
    "[[function.examples]]\n"
    "name = \"truncated field\"\n"
    "given = \"a field that declares four bytes but contains only three\"\n"
    "expect = \"Err(InvalidInput)\"\n";

// Adds the state directory's line to the target's .gitignore unless a line already names it.
Result<void> ignore_state_directory(const std::string& gitignore) {
    std::string content;
    auto existing = platform::read_file(gitignore);
    if (existing) {
        content = std::move(*existing);
    } else if (existing.error().code() != ENOENT) {
        // Whatever keeps the file from being read, its content must not be replaced blindly.
        return Unexpected{Error(existing.error())};
    }
    const std::optional<std::string> updated = gitignore_with_state_directory(content);
    if (updated) {
        TRY(platform::write_file(gitignore, *updated));
    }
    return {};
}

} // namespace

const std::string_view k_specification_guide =
    "# Specifications\n"
    "\n"
    "Describe the complete behavior of the software before asking agents to write\n"
    "implementations. For every public function in the design, include:\n"
    "\n"
    "- its purpose;\n"
    "- the exact input and output types;\n"
    "- the errors callers may receive;\n"
    "- precise behavior and security rules;\n"
    "- concrete examples with expected results.\n"
    "\n"
    "The examples are part of the specification. `kestrune generate --count 5`\n"
    "first asks Codex to turn the specification into shared conformance tests, then\n"
    "asks separate agents to create five implementations of every function. Humans\n"
    "review the specification and generated code; they are not expected to hand-write\n"
    "all of those implementations.\n";

std::string project_name(std::string_view target_directory, const std::optional<std::string>& name) {
    if (name) {
        return *name;
    }
    if (const auto component = file_name(target_directory)) {
        return formats::lossy_utf8(*component);
    }
    return "my-project";
}

std::string toml_basic_string_body(std::string_view text) {
    std::string body;
    body.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': body += "\\\\"; break;
        case '"': body += "\\\""; break;
        case '\b': body += "\\b"; break;
        case '\n': body += "\\n"; break;
        case '\f': body += "\\f"; break;
        case '\r': body += "\\r"; break;
        default: {
            const auto byte = static_cast<unsigned char>(c);
            // TOML allows the tab in a basic string but no other control character.
            if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
                char escape[7];
                std::snprintf(escape, sizeof escape, "\\u%04X", byte);
                body += escape;
            } else {
                body += c;
            }
        }
        }
    }
    return body;
}

std::string configuration_template(std::string_view name) {
    std::string text(k_configuration_head);
    text += toml_basic_string_body(name);
    text += k_configuration_tail;
    return text;
}

std::string specification_template(std::string_view name) {
    std::string text(k_specification_head);
    text += toml_basic_string_body(name);
    text += k_specification_tail;
    return text;
}

std::optional<std::string> gitignore_with_state_directory(std::string_view content) {
    const std::string state_directory_line = std::string(records::k_state_directory) + "/";
    // Line feeds survive the replacement of invalid bytes, and a line holding one can never
    // equal the state directory's line, so the check runs on the repaired text alone.
    const std::string text = formats::lossy_utf8(content);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Trimming takes a carriage return before the line feed away with the other white space.
        if (formats::trim_unicode_whitespace(std::string_view(text).substr(start, end - start)) ==
            state_directory_line) {
            return std::nullopt;
        }
        start = end + 1;
    }
    std::string updated(content);
    if (!updated.empty() && updated.back() != '\n') {
        updated += '\n';
    }
    updated += state_directory_line;
    updated += '\n';
    return updated;
}

Result<void> init(std::string_view project_root, const Init& options, std::ostream& out) {
    const std::string target = formats::resolve_path(project_root, options.path);
    TRY(platform::create_directories(formats::join_path(target, "specs")));
    TRY(platform::create_directories(records::state_directory(target)));

    const std::string configuration = formats::join_path(target, "kestrune.toml");
    if (platform::path_exists(configuration)) {
        return Unexpected{Error::message(formats::lossy_utf8(configuration) + " already exists")};
    }

    const std::string name = project_name(target, options.name);
    // A starter file is a file of its own: a link at its path, as a cloned repository may carry,
    // is replaced rather than followed to whatever it names.
    TRY(platform::replace_file(configuration, configuration_template(name), k_new_file_mode));
    TRY(platform::replace_file(formats::join_path(target, "specs/README.md"), k_specification_guide, k_new_file_mode));
    TRY(platform::replace_file(formats::join_path(target, "specs/kestrune.toml"), specification_template(name),
                               k_new_file_mode));
    TRY(ignore_state_directory(formats::join_path(target, ".gitignore")));

    out << "Initialized " << formats::lossy_utf8(target) << '\n' << std::flush;
    return {};
}

} // namespace kestrune::workflow

#include "records/specification.h"

#include <gtest/gtest.h>

#include "workflow/init.h"

namespace kestrune::records {
namespace {

// Four lines of root keys.
const std::string k_root = "schema_version = 1\n"
                           "application = \"app\"\n"
                           "release = \"0.1.0\"\n"
                           "purpose = \"p\"\n";

// A complete function from line 5 on, when it follows `k_root`.
const std::string k_function = "[[function]]\n"
                               "name = \"f\"\n"
                               "purpose = \"p\"\n"
                               "signature = \"s\"\n"
                               "errors = []\n";

// The specification that a new project starts with.
const std::string k_starter = workflow::specification_template("my-project");

TEST(SpecificationDeserialize, ReadsTheStarterSpecification) {
    const auto spec = BehavioralSpecification::deserialize(k_starter);
    ASSERT_TRUE(spec.has_value()) << spec.error().report();
    EXPECT_EQ(spec->schema_version, 1u);
    EXPECT_EQ(spec->application, "my-project");
    EXPECT_EQ(spec->release, "0.1.0");
    EXPECT_TRUE(spec->external_references.empty());
    ASSERT_EQ(spec->function.size(), 1u);
    const FunctionSpecification& function = spec->function[0];
    EXPECT_EQ(function.name, "parse_input");
    EXPECT_EQ(function.signature, "fn(&[u8]) -> Result<Record, ParseError>");
    EXPECT_EQ(function.inputs, (std::vector<std::string>{"untrusted input bytes"}));
    EXPECT_EQ(function.outputs, (std::vector<std::string>{"one validated record"}));
    EXPECT_EQ(function.errors, (std::vector<std::string>{"InvalidInput", "Unsupported"}));
    EXPECT_EQ(function.requirements.size(), 3u);
    ASSERT_EQ(function.examples.size(), 2u);
    EXPECT_EQ(function.examples[0].name, "small valid record");
    EXPECT_EQ(function.examples[1].given, "a field that declares four bytes but contains only three");
    EXPECT_EQ(function.examples[1].expect, "Err(InvalidInput)");
}

TEST(SpecificationDeserialize, AcceptsEveryShapeOfTheLists) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> functions; // names, in order
        std::vector<std::size_t> examples;  // per function
        std::string first_signature;
    };
    const Case cases[] = {
        {"no functions", k_root + "external_references = [\"RFC 8259\"]\n", {}, {}, ""},
        {"empty error list and nothing else", k_root + k_function, {"f"}, {0}, "s"},
        {"signature under its other key",
         k_root + "[[function]]\nname = \"f\"\npurpose = \"p\"\nrust_signature = \"fn()\"\nerrors = []\n", {"f"}, {0},
         "fn()"},
        {"inline tables", k_root + "function = [{ name = \"f\", purpose = \"p\", signature = \"s\", errors = [], "
                                   "examples = [{ name = \"e\", given = \"g\", expect = \"x\" }] }]\n",
         {"f"}, {1}, "s"},
        {"positional function and example",
         k_root + "function = [[\"f\", \"p\", \"s\", [], [], []], [\"g\", \"p\", \"t\", [], [], [], [], [[\"e\", \"g\", \"x\"]], 9]]\n",
         {"f", "g"}, {0, 1}, "s"},
        {"unknown keys and tables are ignored",
         "notes = 1979-05-27\n" + k_root + k_function + "Signature = 5\n[[function.notes]]\nx = 1\n[[function.examples]]\n"
                                                        "name = \"e\"\ngiven = \"g\"\nexpect = \"x\"\nextra = {}\n",
         {"f"}, {1}, "s"},
        {"names may repeat and be empty", k_root + k_function + k_function + "[[function]]\nname = \"\"\npurpose = \"\"\n"
                                                                             "signature = \"\"\nerrors = []\n",
         {"f", "f", ""}, {0, 0, 0}, "s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto spec = BehavioralSpecification::deserialize(c.text);
        ASSERT_TRUE(spec.has_value()) << spec.error().report();
        std::vector<std::string> names;
        std::vector<std::size_t> examples;
        for (const FunctionSpecification& function : spec->function) {
            names.push_back(function.name);
            examples.push_back(function.examples.size());
        }
        EXPECT_EQ(names, c.functions);
        EXPECT_EQ(examples, c.examples);
        if (!spec->function.empty()) {
            EXPECT_EQ(spec->function[0].signature, c.first_signature);
        }
    }
}

TEST(SpecificationDeserialize, ReportsTheFirstProblemWithItsLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string report;
    };
    const std::string function_header = "TOML parse error at line 5, column 1\n"
                                        "  |\n"
                                        "5 | [[function]]\n"
                                        "  | ^^^^^^^^^^^^\n";
    const Case cases[] = {
        {"no schema version", "application = \"a\"\nrelease = \"r\"\npurpose = \"p\"\n",
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | application = \"a\"\n"
         "  | ^\n"
         "missing field `schema_version`\n"},
        {"function header with nothing under it", k_root + "[[function]]\n", function_header + "missing field `name`\n"},
        {"function without errors", k_root + "[[function]]\nname = \"f\"\npurpose = \"p\"\nsignature = \"s\"\n",
         function_header + "missing field `errors`\n"},
        {"function without name and errors", k_root + "[[function]]\npurpose = \"p\"\nsignature = \"s\"\n",
         function_header + "missing field `name`\n"},
        {"signature, then its other key", k_root + k_function + "rust_signature = \"t\"\n",
         function_header + "duplicate field `signature`\n"},
        {"other key, then signature",
         k_root + "[[function]]\nrust_signature = \"t\"\nname = \"f\"\nsignature = \"s\"\nerrors = []\n",
         function_header + "duplicate field `signature`\n"},
        {"signature in other letter case", k_root + "[[function]]\nname = \"f\"\npurpose = \"p\"\nSignature = \"s\"\nerrors = []\n",
         function_header + "missing field `signature`\n"},
        {"function list is read before the root's missing keys",
         "schema_version = 1\napplication = \"a\"\nrelease = \"r\"\n[[function]]\npurpose = \"p\"\n",
         "TOML parse error at line 4, column 1\n"
         "  |\n"
         "4 | [[function]]\n"
         "  | ^^^^^^^^^^^^\n"
         "missing field `name`\n"},
        {"root key written below the first function", "schema_version = 1\nrelease = \"r\"\npurpose = \"p\"\n" + k_function +
                                                          "application = \"a\"\n",
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | schema_version = 1\n"
         "  | ^\n"
         "missing field `application`\n"},
        {"integer release", "schema_version = 1\napplication = \"a\"\nrelease = 5\npurpose = \"p\"\n",
         "TOML parse error at line 3, column 11\n"
         "  |\n"
         "3 | release = 5\n"
         "  |           ^\n"
         "invalid type: integer `5`, expected a string\n"},
        {"release table", "schema_version = 1\napplication = \"a\"\npurpose = \"p\"\n[release]\nartifact = \"x\"\n",
         "TOML parse error at line 4, column 1\n"
         "  |\n"
         "4 | [release]\n"
         "  | ^^^^^^^^^\n"
         "invalid type: map, expected a string\n"},
        {"schema version as a string", "schema_version = \"1\"\n",
         "TOML parse error at line 1, column 18\n"
         "  |\n"
         "1 | schema_version = \"1\"\n"
         "  |                  ^^^\n"
         "invalid type: string \"1\", expected u32\n"},
        {"single function table", k_root + "[function]\nname = \"f\"\n",
         "TOML parse error at line 5, column 1\n"
         "  |\n"
         "5 | [function]\n"
         "  | ^^^^^^^^^^\n"
         "invalid type: map, expected a sequence\n"},
        {"single examples table", k_root + k_function + "[function.examples]\nname = \"e\"\n",
         "TOML parse error at line 10, column 1\n"
         "   |\n"
         "10 | [function.examples]\n"
         "   | ^^^^^^^^^^^^^^^^^^^\n"
         "invalid type: map, expected a sequence\n"},
        {"example without expect", k_root + k_function + "[[function.examples]]\nname = \"e\"\ngiven = \"g\"\n",
         "TOML parse error at line 10, column 1\n"
         "   |\n"
         "10 | [[function.examples]]\n"
         "   | ^^^^^^^^^^^^^^^^^^^^^\n"
         "missing field `expect`\n"},
        {"inputs as a string", k_root + k_function + "inputs = \"x\"\n",
         "TOML parse error at line 10, column 10\n"
         "   |\n"
         "10 | inputs = \"x\"\n"
         "   |          ^^^\n"
         "invalid type: string \"x\", expected a sequence\n"},
        {"function given as a string", k_root + "function = [\"x\"]\n",
         "TOML parse error at line 5, column 13\n"
         "  |\n"
         "5 | function = [\"x\"]\n"
         "  |             ^^^\n"
         "invalid type: string \"x\", expected struct FunctionSpecification\n"},
        {"example given as a number", k_root + k_function + "examples = [true]\n",
         "TOML parse error at line 10, column 13\n"
         "   |\n"
         "10 | examples = [true]\n"
         "   |             ^^^^\n"
         "invalid type: boolean `true`, expected struct BehaviorExample\n"},
        {"function given as a date", k_root + "function = [1979-05-27]\n",
         "TOML parse error at line 5, column 13\n"
         "  |\n"
         "5 | function = [1979-05-27]\n"
         "  |             ^^^^^^^^^^\n"
         "missing field `name`\n"},
        {"positional function without errors", k_root + "function = [[\"f\", \"p\", \"s\", []]]\n",
         "TOML parse error at line 5, column 13\n"
         "  |\n"
         "5 | function = [[\"f\", \"p\", \"s\", []]]\n"
         "  |             ^^^^^^^^^^^^^^^^^^^\n"
         "invalid length 5, expected struct FunctionSpecification with 8 elements\n"},
        {"positional example without expect", k_root + k_function + "examples = [[\"e\", \"g\"]]\n",
         "TOML parse error at line 10, column 13\n"
         "   |\n"
         "10 | examples = [[\"e\", \"g\"]]\n"
         "   |             ^^^^^^^^^^\n"
         "invalid length 2, expected struct BehaviorExample with 3 elements\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto spec = BehavioralSpecification::deserialize(c.text);
        ASSERT_FALSE(spec.has_value());
        EXPECT_EQ(spec.error().report(), c.report);
    }
}

} // namespace
} // namespace kestrune::records

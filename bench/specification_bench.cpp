// Reading a large behavioral specification: the TOML reader and the record mapping together.
// The 1 MiB file should read in under 10 ms, and 4 MiB in under 4.5 times that.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "formats/toml/parser.h"
#include "records/specification.h"

namespace {

// A specification of at least `size` bytes: functions with lists and three examples each,
// written the way people write them (headers, multi-line arrays, comments).
std::string generated_specification(std::size_t size) {
    std::string text = "schema_version = 1\n"
                       "application = \"bench\"\n"
                       "release = \"1.0.0\"\n"
                       "purpose = \"A large specification for measuring the reader.\"\n"
                       "external_references = [\"RFC 8259\", \"TOML 1.0.0\"]\n";
    for (std::size_t n = 0; text.size() < size; ++n) {
        const std::string id = std::to_string(n);
        text += "\n[[function]]\n"
                "name = \"function_" + id + "\"\n"
                "purpose = \"Turn the input of case " + id + " into one validated record.\"\n"
                "signature = \"fn(&[u8]) -> Result<Record" + id + ", ParseError>\"\n"
                "inputs = [\"untrusted bytes\", 'a limit in bytes']\n"
                "outputs = [\"one validated record\"]\n"
                "errors = [\"InvalidInput\", \"Unsupported\"]\n"
                "requirements = [\n"
                "  \"Reject truncated input.\", # the common failure\n"
                "  \"Reject fields larger than the documented limit.\",\n"
                "  \"Return the same record for every accepted implementation.\",\n"
                "]\n";
        for (int example = 0; example < 3; ++example) {
            text += "[[function.examples]]\n"
                    "name = \"example " + std::to_string(example) + "\"\n"
                    "given = \"\"\"\na record whose declared size matches its bytes\"\"\"\n"
                    "expect = \"Ok with that record\\n\"\n";
        }
    }
    return text;
}

void read_specification(benchmark::State& state) {
    const std::string text = generated_specification(static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        auto specification = kestrune::records::BehavioralSpecification::deserialize(text);
        if (!specification) {
            state.SkipWithError(specification.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(specification);
        // Reading ends with the records; freeing them belongs to whoever used them.
        state.PauseTiming();
        specification = kestrune::records::BehavioralSpecification{};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parse_only(benchmark::State& state) {
    const std::string text = generated_specification(static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state) {
        auto document = kestrune::formats::toml::parse(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(read_specification)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_only)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

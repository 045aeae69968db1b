// Parsing an address whose host has many labels: 25,000 to 200,000 labels of U+FDFA (which maps
// to 18 characters and is refused), of "ü" (which becomes "xn--tda") and of "a". A host's cost
// must grow linearly with its length: each doubling of the labels should at most double the time,
// a ratio of about 2.0 give or take the machine's noise. After Google Benchmark's table, the ratio
// of each doubling is printed, from the CPU time per parse.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "formats/url.h"

namespace {

// "http://" and `count` copies of `label` joined by dots, then "/".
std::string address_of_labels(const std::string& label, std::int64_t count) {
    std::string address = "http://";
    for (std::int64_t n = 0; n < count; ++n) {
        if (n > 0) {
            address += '.';
        }
        address += label;
    }
    return address + "/";
}

// `want_ascii_label` is the ASCII form each label should take; empty when the host is refused.
void parse_host(benchmark::State& state, const std::string& label, const std::string& want_ascii_label) {
    const std::int64_t count = state.range(0);
    const std::string address = address_of_labels(label, count);
    const std::size_t want_length =
        want_ascii_label.empty() ? 0 : static_cast<std::size_t>(count) * (want_ascii_label.size() + 1) - 1;
    for (auto _ : state) {
        auto url = kestrune::formats::parse_url(address);
        if (url.has_value() != !want_ascii_label.empty() || (url && url->host->size() != want_length)) {
            state.SkipWithError("the host parsed to something else than expected");
            break;
        }
        benchmark::DoNotOptimize(url);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * address.size()));
}

// The console table, then for each benchmark the ratio of the CPU time of each size to that of
// the size before it.
class DoublingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_times[run.run_name.function_name].emplace_back(run.run_name.args, run.GetAdjustedCPUTime());
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nCPU time ratio of each doubling of the labels (target: at most about 2.0):\n");
        for (const auto& [name, sizes] : m_times) {
            std::printf("%-28s", name.c_str());
            for (std::size_t i = 1; i < sizes.size(); ++i) {
                std::printf("  %s->%s: %.2f", sizes[i - 1].first.c_str(), sizes[i].first.c_str(),
                            sizes[i].second / sizes[i - 1].second);
            }
            std::printf("\n");
        }
    }

private:
    std::map<std::string, std::vector<std::pair<std::string, double>>> m_times;
};

void doubling_label_counts(benchmark::internal::Benchmark* benchmark) {
    for (std::int64_t count = 25000; count <= 200000; count *= 2) {
        benchmark->Arg(count);
    }
    benchmark->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(parse_host, fdfa_refused, "\xEF\xB7\xBA", "")
    ->Apply(doubling_label_counts);
BENCHMARK_CAPTURE(parse_host, u_umlaut, "\xC3\xBC", "xn--tda")
    ->Apply(doubling_label_counts);
BENCHMARK_CAPTURE(parse_host, ascii, "a", "a")
    ->Apply(doubling_label_counts);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    DoublingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

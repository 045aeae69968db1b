// Parsing an address whose host has many labels: 25,000 to 200,000 labels of U+FDFA (which maps
// to 18 characters and is refused), of "ü" (which becomes "xn--tda") and of "a"; 3,125 to 25,000
// labels of "a" with 30 combining marks that normalisation must sort (the longest run a host may
// hold, 61 bytes); then one label of "a" and 25,000 to 200,000 of each of those two marks, one run
// far past that limit, refused before normalisation would sort it. A host's cost must grow
// linearly with its length: each doubling should at most double the time, a ratio of about 2.0
// give or take the machine's noise. After Google Benchmark's table, the ratio of each doubling is
// printed, from the CPU time per parse.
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

// Parses `address` over and over; `want_host_size` is the length its host should take, 0 when the
// address must be refused.
void time_parse(benchmark::State& state, const std::string& address, std::size_t want_host_size) {
    for (auto _ : state) {
        auto url = kestrune::formats::parse_url(address);
        if (url.has_value() != (want_host_size != 0) || (url && url->host->size() != want_host_size)) {
            state.SkipWithError("the host parsed to something else than expected");
            break;
        }
        benchmark::DoNotOptimize(url);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * address.size()));
}

// `want_ascii_label` is the ASCII form each label should take; empty when the host is refused.
void parse_host(benchmark::State& state, const std::string& label, const std::string& want_ascii_label) {
    const std::int64_t count = state.range(0);
    const std::size_t want_size =
        want_ascii_label.empty() ? 0 : static_cast<std::size_t>(count) * (want_ascii_label.size() + 1) - 1;
    time_parse(state, address_of_labels(label, count), want_size);
}

// "a", `count` U+0301 (class 230), then `count` U+0316 (class 220): one run of combining marks
// that normalisation must sort into the opposite order.
std::string a_and_marks(std::int64_t count) {
    std::string text = "a";
    for (std::int64_t n = 0; n < count; ++n) {
        text += "\xCC\x81";
    }
    for (std::int64_t n = 0; n < count; ++n) {
        text += "\xCC\x96";
    }
    return text;
}

// One label of "a" and a run of 2 x `count` combining marks, which the host parser refuses.
void parse_one_run_of_marks(benchmark::State& state) {
    time_parse(state, "http://" + a_and_marks(state.range(0)) + "/", 0);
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
        std::printf("\nCPU time ratio of each doubling of the host (target: at most about 2.0):\n");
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

void doubling_counts(benchmark::internal::Benchmark* benchmark) {
    for (std::int64_t count = 25000; count <= 200000; count *= 2) {
        benchmark->Arg(count);
    }
    benchmark->Unit(benchmark::kMillisecond);
}

// A label of 61 bytes: fewer of them give hosts of about the same sizes as the shorter labels.
void doubling_counts_of_long_labels(benchmark::internal::Benchmark* benchmark) {
    for (std::int64_t count = 3125; count <= 25000; count *= 2) {
        benchmark->Arg(count);
    }
    benchmark->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(parse_host, fdfa_refused, "\xEF\xB7\xBA", "")
    ->Apply(doubling_counts);
BENCHMARK_CAPTURE(parse_host, u_umlaut, "\xC3\xBC", "xn--tda")
    ->Apply(doubling_counts);
BENCHMARK_CAPTURE(parse_host, ascii, "a", "a")
    ->Apply(doubling_counts);
BENCHMARK_CAPTURE(parse_host, thirty_marks, a_and_marks(15), "xn--1ca20iaaaaaaaaaaaaa63aaaaaaaaaaaaaaa")
    ->Apply(doubling_counts_of_long_labels);
BENCHMARK(parse_one_run_of_marks)->Apply(doubling_counts);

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

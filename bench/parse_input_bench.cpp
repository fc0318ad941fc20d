// Time to turn one typed piece into a command or into the text the user is to see. Every
// piece typed at the prompt or received on the TCP command port goes through here, and the
// command-language fuzz target runs it once per input.
#include <benchmark/benchmark.h>

#include <string_view>

#include "repl/parse.hpp"

namespace {

void parse_one(benchmark::State& state, std::string_view piece) {
  for (auto _ : state) {
    auto parsed = orvane::repl::parse_input(piece);
    benchmark::DoNotOptimize(parsed);
  }
}

BENCHMARK_CAPTURE(parse_one, device_command, std::string_view("led 1 --state on --all"));
BENCHMARK_CAPTURE(parse_one, configure_command,
                  std::string_view("configure ecg --fs 500 --dc-notch on --bandpass-low 1"));
BENCHMARK_CAPTURE(parse_one, buffer_command,
                  std::string_view("buffer pull -s ecg -s ppg --last-seconds 10"));
BENCHMARK_CAPTURE(parse_one, misspelt_command, std::string_view("selct dev"));
BENCHMARK_CAPTURE(parse_one, help_page, std::string_view("help"));

}  // namespace

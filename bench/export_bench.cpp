// Writing an hour of an 8-channel 2000 Hz armband recording to CSV and HDF5, next to writing
// the same doubles as raw binary with fwrite: HDF5 should stay within 2 times the raw write,
// CSV (several times more bytes, every number formatted) within 10 times. The three run in
// one process on the same directory, so they share the disk and the page cache's state.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "export/csv.hpp"
#include "export/hdf5.hpp"

namespace {

using orvane::buffering::SensorDataBuffer;
using orvane::device::BioChannel;
using orvane::exporting::Recording;

constexpr double kRate = 2000.0;
constexpr std::size_t kSamples = 3600 * 2000;
constexpr std::size_t kChannels = 8;

const Recording& hour() {
  static const Recording recording = [] {
    SensorDataBuffer buffer(kRate);
    constexpr std::size_t kBatch = 20;  // one armband packet
    std::vector<double> times(kBatch);
    std::map<BioChannel, std::vector<double>> values;
    for (std::size_t first = 0; first < kSamples; first += kBatch) {
      for (std::size_t i = 0; i < kBatch; ++i) times[i] = static_cast<double>(first + i) / kRate;
      for (std::size_t c = 0; c < kChannels; ++c) {
        auto& column = values[orvane::device::emg_channel(c)];
        column.resize(kBatch);
        for (std::size_t i = 0; i < kBatch; ++i) {
          column[i] =
              1e-4 * std::sin(0.001 * static_cast<double>(first + i) + static_cast<double>(c));
        }
      }
      buffer.push_batch(times, values);
    }
    Recording made;
    made.device = "LU_1";
    made.sensors = {{"emg_armband", std::move(buffer)}};
    return made;
  }();
  return recording;
}

std::filesystem::path scratch() {
  auto dir = std::filesystem::temp_directory_path() / "orvane_export_bench";
  std::filesystem::create_directories(dir);
  return dir;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * kSamples * (kChannels + 1) * sizeof(double)));
}

// The floor: every timestamp and value once, as raw doubles, through stdio.
void BM_FwriteDoubles(benchmark::State& state) {
  const auto& buffer = hour().sensors[0].second;
  const auto path = scratch() / "raw.bin";
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const auto put = [file](const orvane::buffering::Series& series) {
      series.view(0, series.size()).for_each_span([file](std::span<const double> run) {
        std::fwrite(run.data(), sizeof(double), run.size(), file);
      });
    };
    put(buffer.timestamps());
    for (const auto& [channel, values] : buffer.channels()) put(values);
    std::fclose(file);
  }
  set_bytes(state);
}
BENCHMARK(BM_FwriteDoubles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportHdf5(benchmark::State& state) {
  const auto dir = scratch();
  for (auto _ : state) {
    auto files = orvane::exporting::hdf5::write_recording(dir, hour());
    if (!files) state.SkipWithError(files.error().c_str());
  }
  set_bytes(state);
}
BENCHMARK(BM_ExportHdf5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportCsv(benchmark::State& state) {
  const auto dir = scratch();
  for (auto _ : state) {
    auto files = orvane::exporting::csv::write_recording(dir, hour());
    if (!files) state.SkipWithError(files.error().c_str());
  }
  set_bytes(state);
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

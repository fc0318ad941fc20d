// The buffering service's hot paths: filing packets from the data broadcast, what an hour of
// samples costs in resident memory, a pull of the last seconds of a long buffer, and the
// JSON reply of a full pull next to the JSON writer alone on the same numbers.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "buffering/service.hpp"
#include "platform/json/writer.hpp"
#include "platform/runtime/broadcast.hpp"
#include "repl/response.hpp"

namespace {

using orvane::buffering::FetchQuery;
using orvane::buffering::SensorType;
using orvane::buffering::StreamingService;
using orvane::device::BioChannel;
using orvane::device::DataPacket;
using orvane::device::PacketType;

constexpr int kArmbandSamples = 20;  // samples of one armband packet

DataPacket armband_packet(std::int64_t first) {
  DataPacket p;
  p.id = "LU_1";
  p.packet_type = PacketType::EmgArmband;
  for (int i = 0; i < kArmbandSamples; ++i) p.timestamps.push_back((first + i) / 2000.0);
  for (std::size_t c = 0; c < 8; ++c) {
    std::vector<double>& values = p.data[orvane::device::emg_channel(c)];
    for (int i = 0; i < kArmbandSamples; ++i) values.push_back(std::sin(0.01 * (first + i)) + c);
  }
  return p;
}

DataPacket ecg_packet(std::int64_t first, int samples) {
  DataPacket p;
  p.id = "PE_1";
  p.packet_type = PacketType::Ecg;
  std::vector<double>& values = p.data[BioChannel::Ecg];
  for (int i = 0; i < samples; ++i) {
    p.timestamps.push_back((first + i) / 500.0);
    values.push_back(std::sin(0.01 * (first + i)) * 1e-3);
  }
  return p;
}

// Fills `minutes` of an 8-channel 2000 Hz armband stream.
void fill_armband(StreamingService& service, int minutes) {
  const std::int64_t samples = 2000LL * 60 * minutes;
  for (std::int64_t first = 0; first < samples; first += kArmbandSamples) {
    service.handle_packet("LU_1", armband_packet(first));
  }
}

double resident_bytes() {
  long pages = 0;
  long resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// Packets through a broadcast of the data broadcast's capacity into the buffers, on one core.
void BM_FileFromBroadcast(benchmark::State& state) {
  orvane::config::DeviceConfigRegistry registry;
  StreamingService service(registry);
  auto [tx, rx] = platform::runtime::broadcast::channel<DataPacket>(1024);
  std::vector<DataPacket> batch;
  std::int64_t first = 0;
  for (auto _ : state) {
    state.PauseTiming();
    batch.clear();
    for (int i = 0; i < 512; ++i, first += kArmbandSamples) batch.push_back(armband_packet(first));
    state.ResumeTiming();
    for (DataPacket& p : batch) (void)tx.send(std::move(p));
    for (int i = 0; i < 512; ++i) {
      auto received = rx.try_recv();
      service.handle_packet(received->id, *received);
    }
  }
  state.SetItemsProcessed(state.iterations() * 512 * kArmbandSamples * 9);  // numbers
}
BENCHMARK(BM_FileFromBroadcast);

// One hour of the armband stream: resident bytes per buffered number.
void BM_ResidentMemoryPerNumber(benchmark::State& state) {
  for (auto _ : state) {
    orvane::config::DeviceConfigRegistry registry;
    StreamingService service(registry);
    ::malloc_trim(0);  // what earlier benchmarks freed must not count as reused here
    const double before = resident_bytes();
    fill_armband(service, 60);
    const double after = resident_bytes();
    const double numbers = 2000.0 * 3600 * 9;
    state.counters["bytes_per_number"] = (after - before) / numbers;
    state.counters["resident_MB"] = (after - before) / 1e6;
  }
}
BENCHMARK(BM_ResidentMemoryPerNumber)->Iterations(1)->Unit(benchmark::kMillisecond);

// `buffer pull --last-seconds 10` on a buffer of the given minutes of the armband stream.
void BM_PullRecentSeconds(benchmark::State& state) {
  orvane::config::DeviceConfigRegistry registry;
  StreamingService service(registry);
  fill_armband(service, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto data =
        service.fetch("LU_1", std::nullopt, {SensorType::EmgArmband}, {FetchQuery::Recent{10.0}});
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_PullRecentSeconds)->Arg(6)->Arg(60)->Unit(benchmark::kMicrosecond);

// A full pull of one hour of ECG at 500 Hz, written as its compact JSON reply.
void BM_FullPullEcgHourJson(benchmark::State& state) {
  orvane::config::DeviceConfigRegistry registry;
  StreamingService service(registry);
  for (std::int64_t first = 0; first < 500 * 3600; first += 112) {
    service.handle_packet("PE_1", ecg_packet(first, 112));
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto data = service.fetch("PE_1", std::nullopt, {SensorType::Ecg}, {FetchQuery::All{}});
    orvane::repl::UserResponse reply{orvane::repl::UserResponse::BufferPull{std::move(*data)}};
    auto json = orvane::repl::to_json(reply);
    bytes = json->size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FullPullEcgHourJson)->Unit(benchmark::kMillisecond);

// The JSON writer alone on the same numbers, held in two plain vectors.
void BM_WriterAloneEcgHour(benchmark::State& state) {
  const DataPacket all = ecg_packet(0, 500 * 3600);
  std::size_t bytes = 0;
  for (auto _ : state) {
    platform::json::Writer w;
    w.begin_object().key("buffer_pull").begin_object().key("sensors").begin_array();
    w.begin_object().key("sensor").string("ecg").key("timestamps").begin_array();
    for (double t : all.timestamps) w.number(t);
    w.end_array().key("values").begin_object().key("ecg").begin_array();
    for (double v : all.data.at(BioChannel::Ecg)) w.number(v);
    w.end_array().end_object().end_object().end_array().end_object().end_object();
    bytes = w.str().size();
    benchmark::DoNotOptimize(w.str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriterAloneEcgHour)->Unit(benchmark::kMillisecond);

}  // namespace

// The LSL publisher's own cost per pushed sample, against the stand-in liblsl with its
// recording off, so the library's own work is left out: one ECG packet of 112 values through
// `LslDevice`'s handling (registry look-up for changes, outlet look-up, one push per value),
// and one Lumora armband packet of 14 eight-value samples.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include "lsl/publisher.hpp"

namespace {

using orvane::device::BioChannel;
using orvane::device::DataPacket;
using orvane::device::DeviceType;
using orvane::device::PacketType;

const orvane::lsl::Api& stand_in() {
  static const orvane::lsl::Api api = *orvane::lsl::open_library(LSL_STAND_IN);
  return api;
}

void run_packets(benchmark::State& state, DeviceType type, DataPacket packet,
                 std::size_t samples_per_packet) {
  orvane::config::DeviceConfigRegistry registry;
  registry.set("dev", orvane::device::HardwareDevice(type));
  orvane::lsl::LslDevice publisher("dev", registry, stand_in());
  auto [tx, rx] = platform::runtime::broadcast::channel<DataPacket>(256);
  for (auto _ : state) {
    (void)tx.send(packet);
    auto received = rx.blocking_recv();
    // The loop's body as the thread runs it, one packet at a time.
    auto [one_tx, one_rx] = platform::runtime::broadcast::channel<DataPacket>(1);
    (void)one_tx.send(std::move(*received));
    { auto closed = std::move(one_tx); }
    publisher.run(one_rx);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples_per_packet));
}

void BM_LslEcgPacket(benchmark::State& state) {
  DataPacket packet;
  packet.id = "dev";
  packet.mac = "AA:00";
  packet.packet_type = PacketType::Ecg;
  packet.data[BioChannel::Ecg] = std::vector<double>(112, 0.5);
  run_packets(state, DeviceType::Pellion, packet, 112);
}
BENCHMARK(BM_LslEcgPacket);

void BM_LslArmbandPacket(benchmark::State& state) {
  DataPacket packet;
  packet.id = "dev";
  packet.mac = "AA:00";
  packet.packet_type = PacketType::EmgArmband;
  for (std::size_t c = 0; c < 8; ++c) {
    packet.data[orvane::device::emg_channel(c)] = std::vector<double>(14, 0.25);
  }
  run_packets(state, DeviceType::Lumora, packet, 14);
}
BENCHMARK(BM_LslArmbandPacket);

}  // namespace

// The LSL publisher of one device (`LslDevice`): turns the device's packets into samples of
// liblsl outlets, one outlet per published channel, built from the device's registry entry
// lazily and again whenever that entry changes. It runs on an operating-system thread of its
// own and blocks on its packet channel and inside liblsl, never on the runtime.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/error.hpp"
#include "config/registry.hpp"
#include "device/packets.hpp"
#include "device/sensors.hpp"
#include "lsl/library.hpp"
#include "platform/result/expected.hpp"
#include "platform/runtime/broadcast.hpp"

namespace orvane::lsl {

inline constexpr std::string_view kPublisherLogTarget = "orvane::lsl::publisher";

using PacketReceiver = platform::runtime::broadcast::Receiver<device::DataPacket>;
// A family of outlets built together from one sensor's settings (publisher.cpp).
struct OutletFamily;
using LslResult = platform::Expected<void, config::VexoError>;

// One liblsl outlet, destroyed with this value, and the channel count and nominal rate read
// back from the description it was made from.
class Outlet {
 public:
  struct Settings {
    std::string name;
    std::string type;
    std::int32_t channel_count = 1;
    double nominal_rate = 0.0;
    std::string source_id;
  };

  // A float32 outlet with chunk size 0 and the largest buffer: "incorrectly specified
  // argument." for what liblsl cannot take (an empty name, a negative or non-finite rate, a
  // channel count below 1), "resource creation failed." when liblsl returns nothing.
  static platform::Expected<Outlet, config::VexoError> create(const Api& api,
                                                              const Settings& settings);

  Outlet(Outlet&& other) noexcept;
  Outlet& operator=(Outlet&& other) noexcept;
  Outlet(const Outlet&) = delete;
  Outlet& operator=(const Outlet&) = delete;
  ~Outlet();

  std::int32_t channel_count() const { return channel_count_; }
  double nominal_rate() const { return nominal_rate_; }

  // One sample of exactly `channel_count()` values; liblsl's error code as its text.
  LslResult push(std::span<const double> sample, double timestamp, bool pushthrough) const;

 private:
  Outlet(const Api& api, OutletHandle handle, std::int32_t channel_count, double nominal_rate)
      : api_(&api), handle_(handle), channel_count_(channel_count), nominal_rate_(nominal_rate) {}

  const Api* api_;
  OutletHandle handle_;
  std::int32_t channel_count_;
  double nominal_rate_;
};

// The text of a failed push's liblsl error code.
std::string_view push_error_text(std::int32_t code);

class LslDevice {
 public:
  // Subscribes to the registry's changes now; no source id, no outlets yet.
  LslDevice(std::string device_id, config::DeviceConfigRegistry registry, const Api& api);

  // Outlets already made keep the source id they were made with.
  void set_stream_info(std::string device_id, std::string source_id);

  // Publishes every packet of `receiver` until it closes, then logs
  // "LSL publisher {} channel closed, exiting". Failures are logged, never fatal.
  void run(PacketReceiver& receiver);

  // Rebuilds ECG, EMG, EDA, IMU, PPG and temperature in this order; stops at the first
  // failure, leaving the later families as they were.
  LslResult init();
  LslResult init_ecg();
  LslResult init_emg();
  LslResult init_eda();
  LslResult init_imu();
  LslResult init_ppg();
  LslResult init_temperature();

  // Each value as a one-value sample stamped by liblsl at the push, with push-through.
  LslResult push_single_channel(std::span<const double> values, const device::BioChannel& key);
  // Eight-value samples emg0..emg7; the last stamped now, the earlier ones back from it at
  // the outlet's nominal rate; flushed with the last sample.
  LslResult push_emg_armband(const std::map<device::BioChannel, std::vector<double>>& data);

 private:
  LslResult init_family(const OutletFamily& family);
  // Builds the family first when one of its outlets is missing.
  LslResult ensure_family(const OutletFamily& family, std::string_view lazy_label);
  // True when the device's entry changed since the last look (or changes were lost).
  bool take_config_changes();
  void publish(const device::DataPacket& packet);
  LslResult publish_family(const device::DataPacket& packet, const OutletFamily& family);

  std::string device_id_;
  std::string source_id_;
  config::DeviceConfigRegistry registry_;
  platform::runtime::broadcast::Receiver<config::DeviceChange> config_rx_;
  const Api* api_;
  std::map<device::BioChannel, Outlet> outlets_;
};

// The body of a publisher thread: `LslDevice::new`, `set_stream_info(id, mac)`, `run`.
void run_publisher(std::string device_id, std::string mac, config::DeviceConfigRegistry registry,
                   const Api& api, PacketReceiver receiver);

}  // namespace orvane::lsl

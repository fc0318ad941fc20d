/*
 * Publishes one device's packets to LSL outlets on a thread of its own. A table of OutletFamily
 * entries gives each signal family's keys and stream type, and how its channel count, rate and
 * enabled flag are read from the device model. LslDevice builds a family's outlets on demand, or
 * every family when the configuration changes, keeps them by channel and pushes packet values
 * through them. Outlet owns one liblsl outlet handle and checks the sample width before each push.
 */
#include "lsl/publisher.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "platform/log/log.hpp"
#include "platform/runtime/lag.hpp"

namespace orvane::lsl {

namespace {

using config::VexoError;
using device::BioChannel;
using device::ChannelKind;
using device::HardwareDevice;
namespace log = platform::log;

constexpr std::string_view kArgumentError = "incorrectly specified argument.";
constexpr std::string_view kCreationFailed = "resource creation failed.";
constexpr std::size_t kArmbandWidth = 8;

platform::Unexpected<VexoError> lsl_error(std::string_view text) {
  return platform::unexpected(VexoError::lsl(std::string(text)));
}

LslResult not_initialized(const BioChannel& key) {
  return lsl_error(fmt::format("{} stream not initialized.", key));
}

// Destroys a stream description when the outlet made from it has taken what it needs.
class StreamInfo {
 public:
  // A null handle is allowed: the destructor skips it, and create checks get() before use.
  StreamInfo(const Api& api, StreamInfoHandle handle) : api_(api), handle_(handle) {}
  StreamInfo(const StreamInfo&) = delete;
  StreamInfo& operator=(const StreamInfo&) = delete;
  ~StreamInfo() {
    if (handle_ != nullptr) api_.destroy_streaminfo(handle_);
  }
  StreamInfoHandle get() const { return handle_; }

 private:
  const Api& api_;
  StreamInfoHandle handle_;
};

}  // namespace

// ---- Outlet

platform::Expected<Outlet, VexoError> Outlet::create(const Api& api, const Settings& settings) {
  // Bad input is rejected before any liblsl call: an empty name, no channels, or a negative,
  // infinite or NaN rate all give the argument error.
  if (settings.name.empty() || settings.channel_count < 1 ||
      !std::isfinite(settings.nominal_rate) || settings.nominal_rate < 0.0) {
    return lsl_error(kArgumentError);
  }
  const StreamInfo info(api,
                        api.create_streaminfo(settings.name.c_str(), settings.type.c_str(),
                                              settings.channel_count, settings.nominal_rate,
                                              kChannelFormatFloat32, settings.source_id.c_str()));
  if (info.get() == nullptr) return lsl_error(kCreationFailed);
  // This uses chunk size 0 and the largest buffer; on failure, info's destructor still frees the
  // description.
  OutletHandle handle = api.create_outlet(info.get(), 0, kMaxBuffered);
  if (handle == nullptr) return lsl_error(kCreationFailed);
  // Count and rate are read back from the description, so pushes are checked against what liblsl
  // recorded.
  return Outlet(api, handle, api.get_channel_count(info.get()), api.get_nominal_srate(info.get()));
}

Outlet::Outlet(Outlet&& other) noexcept
    : api_(other.api_),
      handle_(std::exchange(other.handle_, nullptr)),
      channel_count_(other.channel_count_),
      nominal_rate_(other.nominal_rate_) {}

Outlet& Outlet::operator=(Outlet&& other) noexcept {
  if (this != &other) {
    // The current outlet is destroyed before taking the other's handle; self-assignment is skipped
    // so a kept handle is never destroyed.
    if (handle_ != nullptr) api_->destroy_outlet(handle_);
    api_ = other.api_;
    handle_ = std::exchange(other.handle_, nullptr);
    channel_count_ = other.channel_count_;
    nominal_rate_ = other.nominal_rate_;
  }
  return *this;
}

Outlet::~Outlet() {
  if (handle_ != nullptr) api_->destroy_outlet(handle_);
}

LslResult Outlet::push(std::span<const double> sample, double timestamp, bool pushthrough) const {
  // liblsl reads exactly the channel count of values, whatever the buffer holds.
  if (sample.size() != static_cast<std::size_t>(channel_count_)) return lsl_error(kArgumentError);
  const std::int32_t code =
      api_->push_sample_dtp(handle_, sample.data(), timestamp, pushthrough ? 1 : 0);
  // Negative codes become text through push_error_text; zero and positive codes count as success.
  if (code < 0) return lsl_error(push_error_text(code));
  return {};
}

// Maps liblsl's negative push codes to messages; any other code gives "unknown error".
std::string_view push_error_text(std::int32_t code) {
  switch (code) {
    case -1:
      return "operation timed out";
    case -2:
      return "stream has been lost";
    case -3:
      return kArgumentError;
    case -4:
      return "internal error in native library";
    default:
      return "unknown error";
  }
}

// ---- LslDevice

// One family of outlets: its keys (one outlet each), stream type, channel count, nominal
// rate and the condition for creating it, all read from the device's model.
struct OutletFamily {
  std::span<const ChannelKind> keys;
  std::string_view type;  // also the family's name in "Lazy initializing LSL {} stream"
  std::int32_t (*channel_count)(const HardwareDevice&);
  double (*nominal_rate)(const HardwareDevice&);
  bool (*enabled)(const HardwareDevice&);

  // The name in "Initializing LSL {} stream": the key's display name, or the type for the
  // families of several keys.
  std::string_view label() const {
    // For example, the ECG family shows its single key's display text, while IMU, with seven keys,
    // shows "IMU".
    return keys.size() == 1 ? device::display_text(BioChannel(keys.front())) : type;
  }
};

namespace {

constexpr std::array kEcgKeys{ChannelKind::Ecg};
constexpr std::array kEmgKeys{ChannelKind::Emg};
constexpr std::array kEdaKeys{ChannelKind::Eda};
// IMU and PPG get one single-channel outlet per key: seven and four outlets.
constexpr std::array kImuKeys{ChannelKind::AccX,  ChannelKind::AccY,  ChannelKind::AccZ,
                              ChannelKind::QuatW, ChannelKind::QuatX, ChannelKind::QuatY,
                              ChannelKind::QuatZ};
constexpr std::array kPpgKeys{ChannelKind::PpgIr, ChannelKind::PpgR, ChannelKind::PpgG,
                              ChannelKind::PpgB};
constexpr std::array kTemperatureKeys{ChannelKind::Temperature};

std::int32_t one_channel(const HardwareDevice&) { return 1; }

const OutletFamily kEcg{kEcgKeys, "ECG", one_channel,
                        [](const HardwareDevice& d) { return d.ecg.fs; },
                        [](const HardwareDevice& d) { return d.ecg.enabled; }};
const OutletFamily kEmg{
    kEmgKeys, "EMG",
    [](const HardwareDevice& d) {
      // EMG is one outlet; on a Lumora device it carries eight channels so that armband samples
      // fit, and otherwise one.
      return d.device == device::DeviceType::Lumora ? static_cast<std::int32_t>(kArmbandWidth) : 1;
    },
    [](const HardwareDevice& d) { return d.emg.fs; },
    [](const HardwareDevice& d) { return d.emg.enabled; }};
const OutletFamily kEda{kEdaKeys, "EDA", one_channel,
                        [](const HardwareDevice& d) { return d.eda.fs; },
                        [](const HardwareDevice& d) { return d.eda.enabled; }};
const OutletFamily kImu{kImuKeys, "IMU", one_channel,
                        [](const HardwareDevice& d) { return d.imu.fs; },
                        [](const HardwareDevice& d) { return d.imu.enabled; }};
const OutletFamily kPpg{
    kPpgKeys, "PPG", one_channel,
    [](const HardwareDevice& d) { return static_cast<double>(d.ppg.sps) / d.ppg.avg; },
    [](const HardwareDevice& d) { return d.ppg.enabled; }};
const OutletFamily kTemperature{kTemperatureKeys, "Temperature", one_channel,
                                [](const HardwareDevice& d) { return d.temperature.fs; },
                                [](const HardwareDevice&) { return true; }};

}  // namespace

// The subscription starts here, so only changes made from now on reach take_config_changes.
LslDevice::LslDevice(std::string device_id, config::DeviceConfigRegistry registry, const Api& api)
    : device_id_(std::move(device_id)),
      registry_(std::move(registry)),
      config_rx_(registry_.subscribe()),
      api_(&api) {}

void LslDevice::set_stream_info(std::string device_id, std::string source_id) {
  device_id_ = std::move(device_id);
  source_id_ = std::move(source_id);
}

LslResult LslDevice::init() {
  // Families are rebuilt in this order and the first failure stops the rest, leaving later
  // families with their previous outlets.
  for (const OutletFamily* family : {&kEcg, &kEmg, &kEda, &kImu, &kPpg, &kTemperature}) {
    if (auto built = init_family(*family); !built) return built;
  }
  return {};
}

LslResult LslDevice::init_ecg() { return init_family(kEcg); }
LslResult LslDevice::init_emg() { return init_family(kEmg); }
LslResult LslDevice::init_eda() { return init_family(kEda); }
LslResult LslDevice::init_imu() { return init_family(kImu); }
LslResult LslDevice::init_ppg() { return init_family(kPpg); }
LslResult LslDevice::init_temperature() { return init_family(kTemperature); }

// Rebuilds a family from scratch: its outlets are removed first, so a disabled family or unknown
// device ends with none, and a failure midway keeps only the keys built before it.
LslResult LslDevice::init_family(const OutletFamily& family) {
  log::debug(kPublisherLogTarget, "Initializing LSL {} stream for {}", family.label(), device_id_);
  for (const ChannelKind key : family.keys) {
    const auto existing = outlets_.find(key);
    if (existing == outlets_.end()) continue;
    if (family.keys.size() == 1) {
      log::debug(kPublisherLogTarget, "Deleting previous LSL {} stream for {}", family.label(),
                 device_id_);
    }
    outlets_.erase(existing);
  }
  const auto entry = registry_.get(device_id_);
  // A missing registry entry or a disabled family is not an error; the family is just left without
  // outlets.
  if (!entry || !family.enabled(**entry)) return {};
  const HardwareDevice& model = **entry;
  for (const ChannelKind key : family.keys) {
    const BioChannel channel(key);
    // Each key's stream is named "{device id}:{channel}" and shares the family's type, count, rate
    // and the current source id.
    auto outlet = Outlet::create(*api_, {.name = fmt::format("{}:{}", device_id_, channel),
                                         .type = std::string(family.type),
                                         .channel_count = family.channel_count(model),
                                         .nominal_rate = family.nominal_rate(model),
                                         .source_id = source_id_});
    if (!outlet) return platform::unexpected(std::move(outlet).error());
    outlets_.insert_or_assign(channel, std::move(*outlet));
  }
  return {};
}

// The whole family is rebuilt once any key lacks an outlet, and lazy_label only changes the log
// text. For a disabled family this runs on every call, since the family never gains outlets.
LslResult LslDevice::ensure_family(const OutletFamily& family, std::string_view lazy_label) {
  for (const ChannelKind key : family.keys) {
    if (!outlets_.contains(key)) {
      log::debug(kPublisherLogTarget, "Lazy initializing LSL {} stream for {}", lazy_label,
                 device_id_);
      return init_family(family);
    }
  }
  return {};
}

// Each value goes out as its own one-channel sample, stamped by liblsl at push time and flushed at
// once; the first failing push stops the rest.
LslResult LslDevice::push_single_channel(std::span<const double> values, const BioChannel& key) {
  const auto outlet = outlets_.find(key);
  if (outlet == outlets_.end()) return not_initialized(key);
  for (const double& value : values) {
    if (auto pushed = outlet->second.push({&value, 1}, kStampNow, true); !pushed) return pushed;
  }
  return {};
}

LslResult LslDevice::push_emg_armband(const std::map<BioChannel, std::vector<double>>& data) {
  const auto outlet_entry = outlets_.find(ChannelKind::Emg);
  if (outlet_entry == outlets_.end()) return not_initialized(ChannelKind::Emg);
  const Outlet& outlet = outlet_entry->second;
  // Eight values a sample, from emg0..emg7 all present and as long as emg0: anything else
  // would have liblsl read past the sample.
  std::array<const std::vector<double>*, kArmbandWidth> channels{};
  for (std::size_t c = 0; c < kArmbandWidth; ++c) {
    const auto found = data.find(device::emg_channel(c));
    if (found == data.end()) return lsl_error(kArgumentError);
    channels[c] = &found->second;
  }
  // Lengths are checked against emg0: longer channels are accepted and their extra values ignored.
  const std::size_t n = channels[0]->size();
  for (const auto* channel : channels) {
    if (channel->size() < n) return lsl_error(kArgumentError);
  }
  // An empty packet succeeds without the outlet's width being checked.
  if (n == 0) return {};
  if (outlet.channel_count() != static_cast<std::int32_t>(kArmbandWidth)) {
    return lsl_error(kArgumentError);
  }
  // Row-major layout: sample k holds channel c at k*8+c, e.g. emg3 of sample 2 sits at index 19.
  std::vector<double> samples(n * kArmbandWidth);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t c = 0; c < kArmbandWidth; ++c)
      samples[k * kArmbandWidth + c] = (*channels[c])[k];
  }
  const double now = api_->local_clock();
  const double rate = outlet.nominal_rate();
  // The first sample is backdated so that the run ends now. At 1000 Hz and n = 5 it is stamped now
  // - 0.004, and later samples follow at 1/rate through the deduced stamp. A zero rate stamps the
  // first sample now.
  const double first = rate == 0.0 ? now : now - static_cast<double>(n - 1) / rate;
  for (std::size_t k = 0; k < n; ++k) {
    const std::span<const double> sample(samples.data() + k * kArmbandWidth, kArmbandWidth);
    // Only the last sample asks for pushthrough, so the run is flushed together.
    auto pushed = outlet.push(sample, k == 0 ? first : kStampDeduced, k + 1 == n);
    if (!pushed) return pushed;
  }
  return {};
}

// Drains every pending change without blocking. Returns true if any change named this device, or
// if the listener lagged, since skipped changes could have been for it.
bool LslDevice::take_config_changes() {
  bool changed = false;
  for (;;) {
    auto change = config_rx_.try_recv();
    if (change) {
      changed = changed || change->first == device_id_;
      continue;
    }
    if (change.error().kind != platform::runtime::RecvError::Kind::Lagged) return changed;
    log::warn(kPublisherLogTarget, "LSL config listener for {} lagged by {}, reinitializing",
              device_id_, change.error().skipped);
    changed = true;
  }
}

// Builds the family if needed, then pushes each of its keys that the packet carries; absent keys
// are skipped.
LslResult LslDevice::publish_family(const device::DataPacket& packet, const OutletFamily& family) {
  if (auto built = ensure_family(family, family.type); !built) return built;
  for (const ChannelKind key : family.keys) {
    const auto values = packet.data.find(key);
    if (values == packet.data.end()) continue;
    if (auto pushed = push_single_channel(values->second, key); !pushed) return pushed;
  }
  return {};
}

void LslDevice::publish(const device::DataPacket& packet) {
  if (packet.id != device_id_) return;
  // Only an empty source id is filled, so later packets never change it; outlets already built
  // keep the source id they were created with.
  if (source_id_.empty() && !packet.mac.empty()) set_stream_info(device_id_, packet.mac);
  // A failed rebuild is logged and publishing goes on; the lazy path below retries families left
  // without outlets.
  if (take_config_changes()) {
    log::info(kPublisherLogTarget, "Device config changed for {}, reinitializing LSL outlets",
              device_id_);
    if (auto rebuilt = init(); !rebuilt) {
      log::error(kPublisherLogTarget, "Failed to reinitialize LSL outlets for {}: {}", device_id_,
                 rebuilt.error());
    }
  }
  LslResult published;
  switch (packet.packet_type.kind()) {
    case device::PacketKind::Ecg:
      published = publish_family(packet, kEcg);
      break;
    case device::PacketKind::Emg:
      published = publish_family(packet, kEmg);
      break;
    case device::PacketKind::Eda:
      published = publish_family(packet, kEda);
      break;
    case device::PacketKind::Temperature:
      published = publish_family(packet, kTemperature);
      break;
    case device::PacketKind::Imu:
      published = publish_family(packet, kImu);
      break;
    case device::PacketKind::Ppg:
      published = publish_family(packet, kPpg);
      break;
    // Armband packets go through the EMG family's outlet, built under its own log label, as
    // interleaved samples.
    case device::PacketKind::EmgArmband:
      published = ensure_family(kEmg, "EMG Armband");
      if (published) published = push_emg_armband(packet.data);
      break;
    default:
      break;
  }
  if (!published) {
    log::error(kPublisherLogTarget, "Failed to push LSL data for {}: {}", device_id_,
               published.error());
  }
}

// Blocks on the receiver and skips lagged gaps with a warning, until the channel closes; publish
// errors never end the loop.
void LslDevice::run(PacketReceiver& receiver) {
  const auto on_lag = [this](std::uint64_t skipped) {
    log::warn(kPublisherLogTarget, "LSL publisher {} fell behind, skipped {} messages", device_id_,
              skipped);
  };
  for (;;) {
    auto packet = receiver.blocking_recv();
    switch (platform::runtime::step_past_lag(packet, on_lag)) {
      case platform::runtime::Step::Handle:
        publish(*packet);
        continue;
      case platform::runtime::Step::Again:
        continue;
      case platform::runtime::Step::End:
        break;
    }
    break;
  }
  log::info(kPublisherLogTarget, "LSL publisher {} channel closed, exiting", device_id_);
}

void run_publisher(std::string device_id, std::string mac, config::DeviceConfigRegistry registry,
                   const Api& api, PacketReceiver receiver) {
  // device_id is copied into the constructor before being moved into set_stream_info, which sets
  // the same id along with mac as the source id.
  LslDevice publisher(device_id, std::move(registry), api);
  publisher.set_stream_info(std::move(device_id), std::move(mac));
  publisher.run(receiver);
}

}  // namespace orvane::lsl

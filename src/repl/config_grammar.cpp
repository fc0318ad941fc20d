// The thirteen subcommands of `configure` and their conversion into a `ConfigCommand`.
#include "device/rate_validation.hpp"
#include "repl/grammar.hpp"
#include "repl/grammar_support.hpp"

namespace orvane::repl {

namespace cli = platform::cli;
using grammar::int_value;
using grammar::required;
using grammar::word_parser;
using grammar::word_value;

namespace {

using C = ConfigCommand;

// Builds a named option whose long form is the long name. The converters read values back by the
// id, not the long name, so the option typed as `--dc-notch` is fetched as "dc_notch".
cli::Arg option(const char* id, const char* long_name, const char* value_name,
                cli::ValueParser parser, const char* help) {
  return cli::Arg(id)
      .long_name(long_name)
      .value_name(value_name)
      .value_parser(std::move(parser))
      .help(help);
}

// The rate option accepts only the words built from `rates`. Each sensor passes its own list, so a
// rate missing from that list is refused during parsing.
cli::Arg fs_option(std::span<const double> rates) {
  return option("fs", "fs", "FS", fs_value_parser(rates), "Set sampling rate in Hz");
}

// Cutoff and frequency options take any integer of the 32-bit unsigned type. No narrower range is
// checked here.
cli::Arg hertz_option(const char* id, const char* long_name, const char* value_name,
                      const char* help) {
  return option(id, long_name, value_name, cli::ValueParser::integer_of<std::uint32_t>(), help);
}

// Gives ECG, EMG and EDA their six shared options. These ids must match the ones `exg_fields`
// reads when converting.
cli::Command exg_command(cli::Command c, const char* about, std::span<const double> rates) {
  return c.about(about)
      .arg(fs_option(rates))
      .arg(option("dc_notch", "dc-notch", "DC_NOTCH", word_parser<OnOff>(), "Enable DC notch"))
      .arg(option("mains_notch", "mains-notch", "MAINS_NOTCH", word_parser<device::MainsNotch>(),
                  "Enable mains notch"))
      .arg(option("bandpass", "bandpass", "BANDPASS", word_parser<OnOff>(),
                  "Enable bandpass filter"))
      .arg(hertz_option("bandpass_low", "bandpass-low", "BANDPASS_LOW",
                        "Bandpass filter lower cutoff frequency in Hz"))
      .arg(hertz_option("bandpass_high", "bandpass-high", "BANDPASS_HIGH",
                        "Bandpass filter higher cutoff frequency in Hz"));
}

// Adds five on/off options, each using its id as its long name. None is required, so a bare
// `configure sensors` converts to a command with all five absent, which leaves every sensor as it
// is.
cli::Command sensors_command(cli::Command sensors) {
  sensors.about("Configure active sensors");
  const struct {
    const char* id;
    const char* value_name;
    const char* help;
  } switches[] = {
      {"ecg", "ECG", "ECG state"}, {"emg", "EMG", "EMG state"}, {"eda", "EDA", "EDA state"},
      {"imu", "IMU", "IMU state"}, {"ppg", "PPG", "PPG state"},
  };
  for (const auto& s : switches) {
    sensors.arg(option(s.id, s.id, s.value_name, word_parser<OnOff>(), s.help));
  }
  return sensors;
}

cli::Command ppg_command(cli::Command c) {
  // LED currents are parsed as integers of the 8-bit type that each `Ppg` current field holds.
  const auto current = [](const char* id, const char* long_name, const char* value_name,
                          const char* help) {
    return option(id, long_name, value_name, cli::ValueParser::integer_of<std::uint8_t>(), help);
  };
  return c.about("Configure photoplethysmography (PPG) sensor")
      .arg(option("sps", "sps", "SPS", sps_value_parser(),
                  "Raw AFE sample rate in Hz. The effective output rate delivered over the "
                  "stream is this divided by `--avg`, and is reported live in each packet's "
                  "`sample_rate`"))
      .arg(current("led_ir", "led-ir", "LED_IR", "IR LED current in mA"))
      .arg(current("led_red", "led-red", "LED_RED", "Red LED current in mA"))
      .arg(current("led_green", "led-green", "LED_GREEN", "Green LED current in mA"))
      .arg(current("led_blue", "led-blue", "LED_BLUE", "Blue LED current in mA"))
      .arg(option("sens", "sens", "SENS", word_parser<device::PpgSensitivity>(),
                  "Sensor sensitivity"))
      .arg(option("avg", "avg", "AVG", avg_value_parser(), "Signal averaging factor")
               .long_help(
                   "Signal averaging factor. Higher values provide smoother signals but slower "
                   "response to changes."));
}

cli::Command imu_command(cli::Command c) {
  return c.about("Configure inertial measurement unit (IMU) sensor")
      .arg(fs_option(device::kImuRates))
      .arg(option("acc_range", "acc-range", "ACC_RANGE", word_parser<device::AccelRange>(),
                  "Accelerometer range (g)"))
      .arg(option("gyro_range", "gyro-range", "GYRO_RANGE", word_parser<device::GyroRange>(),
                  "Gyroscope range (dps)"));
}

// Variants 7 to 12: one required positional word, no options.
template <class E>
cli::Command value_command(cli::Command command, const char* about, const char* long_about,
                           const char* id, const char* value_name, const char* help) {
  // The value is positional and marked required, and its word parser accepts only the words of
  // `E`.
  cli::Arg value(id);
  value.value_name(value_name).required().value_parser(word_parser<E>());
  // A null help or long help leaves that text unset; `night` passes no help, and `filtering` and
  // `ble-power` pass no long help.
  if (help != nullptr) value.help(help);
  command.about(about).arg(std::move(value));
  if (long_about != nullptr) command.long_about(long_about);
  return command;
}

// Reads the six shared options in the order of the `ExgFields` members, because aggregate
// initialisation is positional. `fs` comes back as the double that the rate parser stored.
C::ExgFields exg_fields(const cli::Matches& m) {
  return C::ExgFields{m.get<double>("fs"),
                      word_value<OnOff>(m, "dc_notch"),
                      word_value<device::MainsNotch>(m, "mains_notch"),
                      word_value<OnOff>(m, "bandpass"),
                      int_value<std::uint32_t>(m, "bandpass_low"),
                      int_value<std::uint32_t>(m, "bandpass_high")};
}

// Variants 7 to 12 carry their one word.
template <class T, class E>
platform::Expected<ConfigCommand, ConversionError> with_word(const cli::Matches& m,
                                                             const char* id) {
  // If `required` reports the word missing, its error becomes the converter's failure unchanged.
  // Otherwise the word becomes the variant's single member.
  auto value = required(word_value<E>(m, id), id);
  if (!value) return platform::unexpected(value.error());
  return ConfigCommand{T{*value}};
}

using Converted = platform::Expected<ConfigCommand, ConversionError>;

// In the order of `ConfigCommand`'s variants.
constexpr grammar::Declared<ConfigCommand> kConfigCommands[] = {
    {"sensors", sensors_command,
     [](const cli::Matches& m) -> Converted {
       // The five reads follow the member order of `Sensors` (ecg, emg, eda, imu, ppg), which
       // differs from the order of the sensor subcommands.
       return C{C::Sensors{word_value<OnOff>(m, "ecg"), word_value<OnOff>(m, "emg"),
                           word_value<OnOff>(m, "eda"), word_value<OnOff>(m, "imu"),
                           word_value<OnOff>(m, "ppg")}};
     }},
    {"ecg",
     [](cli::Command c) {
       return exg_command(std::move(c), "Configure electrocardiography (ECG) sensor",
                          device::kEcgRates);
     },
     [](const cli::Matches& m) -> Converted { return C{C::Ecg{exg_fields(m)}}; }},
    {"emg",
     [](cli::Command c) {
       return exg_command(std::move(c), "Configure electromyography (EMG) sensor",
                          device::kEmgRates);
     },
     [](const cli::Matches& m) -> Converted { return C{C::Emg{exg_fields(m)}}; }},
    {"eda",
     [](cli::Command c) {
       return exg_command(std::move(c), "Configure electrodermal activity (EDA) sensor",
                          device::kEdaRates)
           .arg(hertz_option("freq", "freq", "FREQ", "Signal frequency in Hz (0 for DC)"));
     },
     [](const cli::Matches& m) -> Converted {
       // The base is filled first from the shared options, then `freq`. Without `--freq`, `freq`
       // is left absent.
       return C{C::Eda{exg_fields(m), int_value<std::uint32_t>(m, "freq")}};
     }},
    {"ppg", ppg_command,
     [](const cli::Matches& m) -> Converted {
       // Arguments are positional, in the member order of `Ppg`: sps, the four LED currents,
       // sensitivity, then averaging factor. The four currents share one type, so swapping two of
       // these reads would still compile and would put each value in the wrong colour.
       return C{C::Ppg{
           int_value<std::uint16_t>(m, "sps"), int_value<std::uint8_t>(m, "led_ir"),
           int_value<std::uint8_t>(m, "led_red"), int_value<std::uint8_t>(m, "led_green"),
           int_value<std::uint8_t>(m, "led_blue"), word_value<device::PpgSensitivity>(m, "sens"),
           int_value<std::uint8_t>(m, "avg")}};
     }},
    {"imu", imu_command,
     [](const cli::Matches& m) -> Converted {
       // IMU has no filter options; it reads only the rate and the two range words.
       return C{C::Imu{m.get<double>("fs"), word_value<device::AccelRange>(m, "acc_range"),
                       word_value<device::GyroRange>(m, "gyro_range")}};
     }},
    {"temperature",
     [](cli::Command c) {
       // Temperature reuses the shared rate option with its own rate list and has nothing else.
       return c.about("Configure skin temperature sensor")
           .arg(fs_option(device::kTemperatureRates));
     },
     [](const cli::Matches& m) -> Converted { return C{C::Temperature{m.get<double>("fs")}}; }},
    {"filtering",
     [](cli::Command c) {
       // The id given here must be the same one passed to `with_word` below: `state` for the
       // on/off switches, `mode` for memory and `power` for BLE power.
       return value_command<OnOff>(std::move(c), "Enable on-board filtering", nullptr, "state",
                                   "STATE", "Filtering state");
     },
     [](const cli::Matches& m) { return with_word<C::Filtering, OnOff>(m, "state"); }},
    {"high-gain",
     [](cli::Command c) {
       return value_command<OnOff>(
           std::move(c), "Enable high gain on the ECG and EMG ADC",
           "Enable high gain on the ECG and EMG ADC.\n\n"
           "High gain uses more of the dynamic range but saturates the sensor more easily. "
           "`off` reverts to normal gain.",
           "state", "STATE", "High gain state");
     },
     [](const cli::Matches& m) { return with_word<C::HighGain, OnOff>(m, "state"); }},
    {"memory",
     [](cli::Command c) {
       // The word parser accepts only `device::MemoryMode` words, and the converter reads the
       // result back under `mode`.
       return value_command<device::MemoryMode>(
           std::move(c), "Set memory mode",
           "Set memory mode.\n\n"
           "Data can be stored in the internal memory of the device and/or streamed over BLE to "
           "the host computer.\n\n"
           "For Lumora, only 'streaming' is supported.",
           "mode", "MODE", "Memory mode");
     },
     [](const cli::Matches& m) { return with_word<C::Memory, device::MemoryMode>(m, "mode"); }},
    {"low-latency",
     [](cli::Command c) {
       return value_command<OnOff>(
           std::move(c), "Set low latency mode",
           "Set low latency mode.\n\n"
           "This mode is used in latency-critical applications, where a single BLE packet "
           "contains data from multiple sensors.\n\n"
           "Not compatible with all devices.",
           "state", "STATE", "Low latency mode state");
     },
     [](const cli::Matches& m) { return with_word<C::LowLatency, OnOff>(m, "state"); }},
    {"ble-power",
     [](cli::Command c) {
       return value_command<device::BlePower>(std::move(c), "Set BLE transmission power level",
                                              nullptr, "power", "POWER", "Power level");
     },
     [](const cli::Matches& m) { return with_word<C::BlePower, device::BlePower>(m, "power"); }},
    {"night",
     [](cli::Command c) {
       return value_command<OnOff>(
           std::move(c), "Configure night mode",
           "Configure night mode.\n\n"
           "Night mode disables LEDs during an acquisition. For example, this can be useful "
           "during sleep studies.",
           "state", "STATE", nullptr);
     },
     [](const cli::Matches& m) { return with_word<C::Night, OnOff>(m, "state"); }},
};

}  // namespace

// Attaches each entry of `kConfigCommands`, in table order, as a subcommand of `configure` through
// the shared declaration helper.
cli::Command add_config_commands(cli::Command configure) {
  return grammar::add_declared<ConfigCommand>(std::move(configure), kConfigCommands);
}

// Takes the matches of `configure` itself and converts them with the same table that built the
// subcommands, so the grammar and the conversion come from one list.
platform::Expected<ConfigCommand, ConversionError> config_command_from_parse(
    const cli::Matches& configure) {
  return grammar::convert_declared<ConfigCommand>(kConfigCommands, configure);
}

}  // namespace orvane::repl

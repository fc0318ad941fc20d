// The root of the command language and its command words.
#include "repl/grammar.hpp"

#include <fmt/format.h>

#include "device/rate_validation.hpp"
#include "platform/json/writer.hpp"
#include "repl/cli.hpp"
#include "repl/grammar_support.hpp"

namespace orvane::repl {

namespace cli = platform::cli;
using grammar::all_flag;
using grammar::int_value;
using grammar::required;
using grammar::word_parser;
using grammar::word_value;

namespace {

// This is the short root help. `kLongAbout` below repeats it as its first sentence, followed by
// the usage notes.
const char* const kAbout =
    "Orvane talks to one or more Vexo Labs hardware devices (e.g. a Lumora) over BLE";
const char* const kLongAbout =
    "Orvane talks to one or more Vexo Labs hardware devices (e.g. a Lumora) over BLE.\n\n"
    "Use `connect` to attach to a device \u2014 this both creates a session and opens the BLE "
    "link. Use `disconnect` to release a device \u2014 this both closes the link and removes "
    "the session. With multiple devices connected, `select` switches which one subsequent "
    "commands target.\n\n"
    "Every command has detailed help with examples and response format, which is accessible "
    "with 'help <command>'.\n\n"
    "Commands may be chained together in a single line, separated by semicolons.";

using U = UserCommand;
// A converter returns either the built value or the `ConversionError` that ends conversion.
template <class T>
using Converted = platform::Expected<T, ConversionError>;

// A positional `handle` with no long name. It stays optional unless the caller adds `.required()`,
// as `select` does.
cli::Arg handle_positional(const char* help) {
  return cli::Arg("handle").value_name("HANDLE").help(help);
}

// A `--state` option that takes an on/off word. `led` makes it required, while `motor` leaves it
// optional and relies on its argument group.
cli::Arg state_option(const char* help) {
  return cli::Arg("state")
      .long_name("state")
      .value_name("STATE")
      .value_parser(word_parser<OnOff>())
      .help(help);
}

// The command words, in the order of `UserCommand`'s variants (the program's own `Command`
// and `Ping` have none).
constexpr grammar::Declared<UserCommand> kUserCommands[] = {
    {"select",
     [](cli::Command c) {
       return c.about("Select a device")
           .long_about(
               "Select which device subsequent commands target.\n\n"
               "The argument can be either the device id (BLE MAC/UUID) or the\n"
               "device's local name. If multiple devices share a name, the id\n"
               "must be used to disambiguate.")
           .arg(handle_positional("Device handle (id or local name)").required());
     },
     [](const cli::Matches& m) -> Converted<U> {
       // The grammar already marks the handle required. This check still turns a missing value
       // into an error instead of dereferencing an empty optional.
       auto handle = required(m.text("handle"), "handle");
       if (!handle) return platform::unexpected(handle.error());
       return U{U::Select{*handle}};
     }},
    {"list",
     [](cli::Command c) {
       // `from` is a required positional word naming a `ListSource`.
       return c.about("List devices")
           .long_about("List devices from a given source.")
           .arg(cli::Arg("from").value_name("FROM").required().value_parser(
               word_parser<ListSource>()));
     },
     [](const cli::Matches& m) -> Converted<U> {
       auto from = required(word_value<ListSource>(m, "from"), "from");
       if (!from) return platform::unexpected(from.error());
       return U{U::List{*from}};
     }},
    {"connect",
     [](cli::Command c) {
       // The handle is optional. When it is absent, `Connect::handle` stays empty, which is the
       // auto-connect case the help describes.
       return c.about("Connect to a device")
           .long_about(
               "Connect to a device. On success a new session is\n"
               "created (keyed internally by the device's stable BLE id) and\n"
               "selected as the active device.\n\n"
               "The connection handle can be:\n"
               "- Empty to auto-connect to the first matching device\n"
               "- BLE device name (e.g. 'Pellion')\n"
               "- (Windows/Linux) BLE MAC address (e.g. '00:11:22:33:44:55')\n"
               "- (MacOS) BLE UUID (e.g. '00001122-3344-5566-7788-99AABBCCDDEE')")
           .arg(handle_positional("Connection handle"));
     },
     [](const cli::Matches& m) -> Converted<U> { return U{U::Connect{m.text("handle")}}; }},
    {"disconnect",
     [](cli::Command c) {
       // As with `connect`, an absent handle leaves `Disconnect::handle` empty, which the help
       // says targets the active device.
       return c.about("Disconnect from a device")
           .long_about(
               "Disconnect from a device and remove its session.\n"
               "With no argument, disconnects the active device. Pass a device\n"
               "id or BLE local name to disconnect a specific one. After\n"
               "disconnection the next remaining device (if any) becomes the\n"
               "active one.\n\n"
               "Buffered acquisitions for the device are retained \u2014 use\n"
               "'buffer clear' to drop them.")
           .arg(handle_positional("Device handle (id or local name)"));
     },
     [](const cli::Matches& m) -> Converted<U> { return U{U::Disconnect{m.text("handle")}}; }},
    {"rename",
     [](cli::Command c) {
       // `name` is required unless `--reset` is given, and it conflicts with `--reset`, so exactly
       // one of the two reaches the converter. This is the rule that `Rename` documents.
       return c.about("Rename the device")
           .long_about("Rename the current device.")
           .arg(cli::Arg("name")
                    .value_name("NAME")
                    .required_unless_present("reset")
                    .conflicts_with("reset")
                    .value_parser(cli::ValueParser::custom(
                        [](std::string_view text) -> platform::Expected<cli::Value, std::string> {
                          // Length is checked during parsing, so an overlong name fails with the
                          // validator's message before any command is built.
                          auto name = validate_device_name(text);
                          if (!name) return platform::unexpected(std::move(name).error());
                          return cli::Value{std::move(*name)};
                        }))
                    .help("New device name (max 14 bytes)"))
           .arg(cli::Arg("reset")
                    .long_name("reset")
                    .action(cli::ArgAction::SetTrue)
                    .help("Reset the device's name to its factory default"));
     },
     [](const cli::Matches& m) -> Converted<U> {
       // With `--reset`, `name` is absent and `reset` is true; without it, `name` holds the
       // validated text and `reset` is false.
       return U{U::Rename{m.text("name"), m.flag("reset")}};
     }},
    {"configure",
     [](cli::Command c) {
       // `--all` belongs to `configure` itself, not to its subcommands. The converter reads it
       // from the same matches that it passes down to the config converter.
       c.about("Configure the device")
           .long_about("Configure the current device, or all devices when --all is set.")
           .arg(cli::Arg("all")
                    .long_name("all")
                    .action(cli::ArgAction::SetTrue)
                    .help("Apply to all devices"));
       // Adds the config subcommands, then requires one of them and asks for help when `configure`
       // is given no arguments.
       return add_config_commands(std::move(c)).subcommand_required().arg_required_else_help();
     },
     [](const cli::Matches& m) -> Converted<U> {
       // `m` holds the matches of `configure`, and the config converter looks for the chosen
       // subcommand within it.
       auto config = config_command_from_parse(m);
       if (!config) return platform::unexpected(config.error());
       return U{U::Configure{m.flag("all"), std::move(*config)}};
     }},
    {"info", [](cli::Command c) { return c.about("Print device information"); },
     [](const cli::Matches&) -> Converted<U> { return U{U::Info{}}; }},
    {"led",
     [](cli::Command c) {
       // The index is a required positional limited to 1 or 2. `--state` is required here, unlike
       // in `motor`.
       return c.about("Turn a device LED on or off")
           .arg(cli::Arg("index")
                    .value_name("INDEX")
                    .required()
                    .value_parser(cli::ValueParser::integer(1, 2))
                    .help("LED index (1 or 2)"))
           .arg(state_option("LED state").required())
           .arg(all_flag());
     },
     [](const cli::Matches& m) -> Converted<U> {
       // The parser stores an integer that is already limited to 1 or 2, and it is read here as
       // the 8-bit type of `Led::index`.
       auto index = required(int_value<std::uint8_t>(m, "index"), "index");
       if (!index) return platform::unexpected(index.error());
       auto state = required(word_value<OnOff>(m, "state"), "state");
       if (!state) return platform::unexpected(state.error());
       return U{U::Led{*index, *state, m.flag("all")}};
     }},
    {"motor",
     [](cli::Command c) {
       // The `motor_action` group is required and allows more than one member, so one or both of
       // `--intensity` and `--state` must appear. This enforces the rule stated on
       // `UserCommand::Motor`.
       return c.about("Control the vibration motor")
           .long_about(
               "Control the vibration motor.\n\n"
               "Set the intensity, change the run state, or both; at least one of "
               "`--intensity`/`--state` is required.")
           .arg(cli::Arg("intensity")
                    .long_name("intensity")
                    .value_name("INTENSITY")
                    .value_parser(cli::ValueParser::integer(0, 10))
                    .help("Vibration intensity (0-10)"))
           .arg(state_option("Motor run state"))
           .arg(all_flag())
           .group(
               cli::ArgGroup("motor_action").arg("intensity").arg("state").required().multiple());
     },
     [](const cli::Matches& m) -> Converted<U> {
       // Either field may be absent here, but the group ensures that at least one is present.
       return U{U::Motor{int_value<std::uint8_t>(m, "intensity"), word_value<OnOff>(m, "state"),
                         m.flag("all")}};
     }},
    {"status-update",
     [](cli::Command c) {
       // Here the state is a positional word, not the `--state` option used by `led` and `motor`:
       // for example `status-update on`.
       return c.about("Start or stop periodic device status updates")
           .arg(cli::Arg("state")
                    .value_name("STATE")
                    .required()
                    .value_parser(word_parser<OnOff>())
                    .help("Status update state"))
           .arg(all_flag());
     },
     [](const cli::Matches& m) -> Converted<U> {
       auto state = required(word_value<OnOff>(m, "state"), "state");
       if (!state) return platform::unexpected(state.error());
       return U{U::StatusUpdate{*state, m.flag("all")}};
     }},
    {"erase-memory",
     [](cli::Command c) { return c.about("Erase on-device stored data").arg(all_flag()); },
     [](const cli::Matches& m) -> Converted<U> { return U{U::EraseMemory{m.flag("all")}}; }},
    {"power-off", [](cli::Command c) { return c.about("Power off the device").arg(all_flag()); },
     [](const cli::Matches& m) -> Converted<U> { return U{U::PowerOff{m.flag("all")}}; }},
    {"start",
     [](cli::Command c) {
       // The flag has the id `set_default` and is typed as `--set-default`; the converter reads it
       // by id.
       return c.about("Start acquisition")
           .arg(cli::Arg("set_default")
                    .long_name("set-default")
                    .action(cli::ArgAction::SetTrue)
                    .help("Set current configuration as default"))
           .arg(all_flag());
     },
     [](const cli::Matches& m) -> Converted<U> {
       return U{U::Start{m.flag("set_default"), m.flag("all")}};
     }},
    {"stop", [](cli::Command c) { return c.about("Stop acquisition").arg(all_flag()); },
     [](const cli::Matches& m) -> Converted<U> { return U{U::Stop{m.flag("all")}}; }},
    {"event", [](cli::Command c) { return c.about("Generate a software event").arg(all_flag()); },
     [](const cli::Matches& m) -> Converted<U> { return U{U::Event{m.flag("all")}}; }},
    {"download-memory",
     [](cli::Command c) {
       // Without `--serial`, `DownloadMemory::serial` is absent; the port text is kept as typed.
       return c.about("Download stored data from device into buffers")
           .arg(cli::Arg("serial").long_name("serial").value_name("SERIAL").help(
               "If set, serial port to use for download instead of BLE"));
     },
     [](const cli::Matches& m) -> Converted<U> { return U{U::DownloadMemory{m.text("serial")}}; }},
    {"dfu",
     [](cli::Command c) {
       // Here the handle is a `--handle` option; the only positional is the required package path.
       // `-r` is the short form of `--resume`.
       return c.about("Update device firmware over BLE")
           .arg(cli::Arg("handle").long_name("handle").value_name("HANDLE").help(
               "Device handle (defaults to currently selected device if not provided)"))
           .arg(cli::Arg("resume")
                    .short_name('r')
                    .long_name("resume")
                    .action(cli::ArgAction::SetTrue)
                    .help("Resume the DFU process if it was interrupted"))
           .arg(cli::Arg("dfu_package")
                    .value_name("DFU_PACKAGE")
                    .required()
                    .help("Path to DFU zip package"));
     },
     [](const cli::Matches& m) -> Converted<U> {
       auto package = required(m.text("dfu_package"), "dfu_package");
       if (!package) return platform::unexpected(package.error());
       return U{U::Dfu{m.text("handle"), m.flag("resume"), *package}};
     }},
    {"buffer",
     [](cli::Command c) {
       c.about("Manage data buffers")
           .long_about("Manage data buffers for real-time data access and queries.");
       // The buffer subcommands come from their own module. As with `configure`, a subcommand is
       // required and a bare `buffer` asks for help.
       return add_buffer_commands(std::move(c)).subcommand_required().arg_required_else_help();
     },
     [](const cli::Matches& m) -> Converted<U> {
       auto buffer = buffer_command_from_parse(m);
       if (!buffer) return platform::unexpected(buffer.error());
       return U{U::Buffer{std::move(*buffer)}};
     }},
    {"quit", [](cli::Command c) { return c.about("Exit orvane").alias("exit").alias("q"); },
     [](const cli::Matches&) -> Converted<U> { return U{U::Quit{}}; }},
};

}  // namespace

// Sets up the root: a subcommand is required, no arguments asks for help, and the help ends with
// the online documentation text. The command words are attached last.
cli::Command add_repl_grammar(cli::Command root) {
  root.multicall()
      .subcommand_required()
      .arg_required_else_help()
      .about(kAbout)
      .long_about(kLongAbout)
      .after_help(online_documentation_text());
  return add_user_commands(std::move(root));
}

// Adds each entry of `kUserCommands` as a command word, in table order.
cli::Command add_user_commands(cli::Command root) {
  return grammar::add_declared<UserCommand>(std::move(root), kUserCommands);
}

// Converts the root matches with the same table that built the grammar.
platform::Expected<UserCommand, ConversionError> user_command_from_parse(const cli::Matches& root) {
  return grammar::convert_declared<UserCommand>(kUserCommands, root);
}

// Each allowed rate is offered as the word `plain_number` prints for it and maps back to that
// exact double. Parsing therefore accepts only listed rates and yields one of the list's own
// values.
cli::ValueParser fs_value_parser(std::span<const double> rates) {
  std::vector<std::pair<std::string, cli::Value>> words;
  for (double rate : rates)
    words.emplace_back(platform::json::plain_number(rate), cli::Value{rate});
  return cli::ValueParser::one_of_mapped(std::move(words));
}

namespace {

// Each list element is offered as its decimal text, so 64 becomes the word "64", and is stored
// widened to a 64-bit unsigned value. Only these words are accepted.
template <class T, std::size_t N>
cli::ValueParser unsigned_list_parser(const std::array<T, N>& list) {
  std::vector<std::pair<std::string, cli::Value>> words;
  for (T n : list) {
    words.emplace_back(std::to_string(n), cli::Value{static_cast<std::uint64_t>(n)});
  }
  return cli::ValueParser::one_of_mapped(std::move(words));
}

}  // namespace

// The parser for `--sps` accepts only the entries of `device::kPpgRawRates`.
cli::ValueParser sps_value_parser() { return unsigned_list_parser(device::kPpgRawRates); }

// The parser for `--avg` accepts only the entries of `device::kPpgAveragingFactors`.
cli::ValueParser avg_value_parser() { return unsigned_list_parser(device::kPpgAveragingFactors); }

// Counts bytes, not characters, so a name made of multi-byte characters reaches the limit sooner.
// A name exactly at the limit passes, and a longer one fails with a message that gives both the
// limit and the actual size.
platform::Expected<std::string, std::string> validate_device_name(std::string_view name) {
  if (name.size() <= kMaxDeviceNameBytes) return std::string(name);
  return platform::unexpected(fmt::format("device name must be at most {} bytes (got {})",
                                          kMaxDeviceNameBytes, name.size()));
}

}  // namespace orvane::repl

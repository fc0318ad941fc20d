/*
 * Checks parse_input, which turns one line of user input into a UserCommand or into the full text
 * to show the user. Each table case goes through check, which compares either the command's debug
 * text or the error text in full, so punctuation, blank lines and the closing newline all count.
 * The tables cover device, configuration and buffer commands, word splitting, value errors and
 * structural errors. Help pages are checked too, and they come back on the error side. The last
 * tests check that messages hold no escape sequences and that one failed parse leaves the next
 * unaffected.
 */
#include "repl/parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::repl {
namespace {

// A piece of input and what it gives: the debug text of the command, or the whole message.
struct Case {
  // The line handed to parse_input as it stands.
  const char* piece;
  // Expected debug text of the parsed command; when set, the parse must succeed.
  const char* command = nullptr;
  // Expected error text, compared whole; used when command is null.
  const char* message = nullptr;
};

// Builds a case that must parse, leaving message null.
Case command(const char* piece, const char* debug) { return Case{piece, debug, nullptr}; }
// Builds a case that must fail with exactly this text, leaving command null.
Case message(const char* piece, const char* text) { return Case{piece, nullptr, text}; }

// Runs one case. A non-null command picks the success branch, so a case with both texts set would
// never have its message checked.
void check(const Case& c) {
  // Every assertion failure inside this call then names the input line, which matters because the
  // tables loop over many cases.
  SCOPED_TRACE(c.piece);
  const auto parsed = parse_input(c.piece);
  if (c.command != nullptr) {
    // The streamed text is built only when the assertion fails, so error() is read only on a
    // failed parse. ASSERT also returns before the dereference below.
    ASSERT_TRUE(parsed) << parsed.error();
    // The whole debug text is compared, including field order and Some or None as printed.
    EXPECT_EQ(debug_text(*parsed), c.command);
  } else {
    // Likewise, the debug text of an unexpected command is built only when parsed holds one.
    ASSERT_FALSE(parsed) << debug_text(*parsed);
    // The whole message is compared, including its final newline and the help hint.
    EXPECT_EQ(parsed.error(), c.message);
  }
}

// Device commands place their handle, name, index and flag arguments straight into the matching
// variant.
TEST(ParseInput, DeviceCommands) {
  // Notable cases follow. select keeps quote characters as part of the handle, since words are
  // never unquoted. Optional handles print None when left out. rename accepts up to 14 bytes, so
  // seven two-byte characters pass. --state=off and --state off give the same value. dfu's -r and
  // --resume may come before or after the package. Flags that are left out print false. exit and q
  // give the same Quit as quit.
  const Case cases[] = {
      command("select dev", R"(Select { handle: "dev" })"),
      command(R"(select "Pellion")", R"(Select { handle: "\"Pellion\"" })"),
      command("list ble", "List { from: Ble }"),
      command("list devices", "List { from: Devices }"),
      command("connect", "Connect { handle: None }"),
      command("connect 00:11:22:33:44:55", R"(Connect { handle: Some("00:11:22:33:44:55") })"),
      command("disconnect", "Disconnect { handle: None }"),
      command("disconnect Pellion", R"(Disconnect { handle: Some("Pellion") })"),
      command("rename Pellion", R"(Rename { name: Some("Pellion"), reset: false })"),
      command("rename --reset", "Rename { name: None, reset: true }"),
      // 14 bytes: fourteen letters, or seven two-byte characters.
      command("rename ABCDEFGHIJKLMN", R"(Rename { name: Some("ABCDEFGHIJKLMN"), reset: false })"),
      command(
          "rename \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
          "Rename { name: Some(\"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\"), reset: false }"),
      command("info", "Info"),
      command("led 1 --state on", "Led { index: 1, state: On, all: false }"),
      command("led 2 --state=off --all", "Led { index: 2, state: Off, all: true }"),
      command("motor --intensity 0", "Motor { intensity: Some(0), state: None, all: false }"),
      command("motor --intensity 10 --state on --all",
              "Motor { intensity: Some(10), state: Some(On), all: true }"),
      command("motor --state off", "Motor { intensity: None, state: Some(Off), all: false }"),
      command("status-update on", "StatusUpdate { state: On, all: false }"),
      command("erase-memory --all", "EraseMemory { all: true }"),
      command("power-off", "PowerOff { all: false }"),
      command("start --set-default", "Start { set_default: true, all: false }"),
      command("start --all", "Start { set_default: false, all: true }"),
      command("stop", "Stop { all: false }"),
      command("event --all", "Event { all: true }"),
      command("download-memory", "DownloadMemory { serial: None }"),
      command("download-memory --serial /dev/ttyACM0",
              R"(DownloadMemory { serial: Some("/dev/ttyACM0") })"),
      command("dfu pkg.zip -r", R"(Dfu { handle: None, resume: true, dfu_package: "pkg.zip" })"),
      command("dfu -r pkg.zip", R"(Dfu { handle: None, resume: true, dfu_package: "pkg.zip" })"),
      command("dfu --handle Pellion --resume fw.zip",
              R"(Dfu { handle: Some("Pellion"), resume: true, dfu_package: "fw.zip" })"),
      command("quit", "Quit"),
      command("exit", "Quit"),
      command("q", "Quit"),
  };
  // An ASSERT inside check returns only from check, so later cases still run.
  for (const auto& c : cases) check(c);
}

// configure takes an optional --all before the config word and exactly one config variant after
// it.
TEST(ParseInput, ConfigurationCommands) {
  // A variant's fields print in declared order whatever order the options came in, as the eda case
  // with --freq before --fs shows. Rates print as doubles, 250 as 250.0. --mains-notch 50 becomes
  // On50. 4294967295, the top of the unsigned 32-bit range, is accepted for the bandpass limits.
  // configure sensors with no options is valid and leaves each sensor None. IMU ranges map to
  // named values, such as 16 to G16 and 63 to DPS63.
  const Case cases[] = {
      command("configure night on", "Configure { all: false, config: Night { state: On } }"),
      command("configure --all memory both",
              "Configure { all: true, config: Memory { mode: Both } }"),
      command("configure ecg --fs 250",
              "Configure { all: false, config: Ecg { fs: Some(250.0), dc_notch: None, "
              "mains_notch: None, bandpass: None, bandpass_low: None, bandpass_high: None } }"),
      command("configure ecg --fs=500 --mains-notch 50 --dc-notch on --bandpass off "
              "--bandpass-low 20 --bandpass-high 4294967295",
              "Configure { all: false, config: Ecg { fs: Some(500.0), dc_notch: Some(On), "
              "mains_notch: Some(On50), bandpass: Some(Off), bandpass_low: Some(20), "
              "bandpass_high: Some(4294967295) } }"),
      command("configure emg --fs 1600 --mains-notch off",
              "Configure { all: false, config: Emg { fs: Some(1600.0), dc_notch: None, "
              "mains_notch: Some(Off), bandpass: None, bandpass_low: None, bandpass_high: None } "
              "}"),
      command("configure eda --freq 0 --fs 4",
              "Configure { all: false, config: Eda { fs: Some(4.0), dc_notch: None, mains_notch: "
              "None, bandpass: None, bandpass_low: None, bandpass_high: None, freq: Some(0) } }"),
      command("configure temperature --fs 0.1",
              "Configure { all: false, config: Temperature { fs: Some(0.1) } }"),
      command("configure sensors",
              "Configure { all: false, config: Sensors { ecg: None, emg: None, eda: None, imu: "
              "None, ppg: None } }"),
      command("configure sensors --ppg off --imu on",
              "Configure { all: false, config: Sensors { ecg: None, emg: None, eda: None, imu: "
              "Some(On), ppg: Some(Off) } }"),
      command("configure ppg --sps 800 --avg 1 --led-ir 255 --led-blue 0 --sens max",
              "Configure { all: false, config: Ppg { sps: Some(800), led_ir: Some(255), led_red: "
              "None, led_green: None, led_blue: Some(0), sens: Some(Max), avg: Some(1) } }"),
      command("configure imu --acc-range 16 --gyro-range 63",
              "Configure { all: false, config: Imu { fs: None, acc_range: Some(G16), gyro_range: "
              "Some(DPS63) } }"),
      command("configure imu --fs 25 --acc-range 2 --gyro-range 2000",
              "Configure { all: false, config: Imu { fs: Some(25.0), acc_range: Some(G2), "
              "gyro_range: Some(DPS2000) } }"),
      command("configure filtering on",
              "Configure { all: false, config: Filtering { state: On } }"),
      command("configure high-gain off",
              "Configure { all: false, config: HighGain { state: Off } }"),
      command("configure low-latency on",
              "Configure { all: false, config: LowLatency { state: On } }"),
      command("configure ble-power medium",
              "Configure { all: false, config: BlePower { power: Medium } }"),
  };
  for (const auto& c : cases) check(c);
}

// buffer commands print wrapped in Buffer(...), with their own variant nested inside.
TEST(ParseInput, BufferCommands) {
  // -s and --sensor are one option that may repeat. Each value is appended in input order and
  // duplicates stay, so emg, ecg, ecg keeps three entries. The value may follow after a space,
  // after =, or joined directly as in -stemperature. Times take float text, so 2.5e1 reads as 25.0
  // and 3 as 3.0, and inf is accepted. export prints dir as . when --dir is not given, and clear
  // accepts the largest 32-bit id.
  const Case cases[] = {
      command("buffer pull -s ecg -s emg",
              "Buffer(Pull { handle: None, sensor: [Ecg, Emg], id: None, last_seconds: None, "
              "from: None, to: None })"),
      command("buffer pull --sensor emg -s ecg -s ecg",
              "Buffer(Pull { handle: None, sensor: [Emg, Ecg, Ecg], id: None, last_seconds: None, "
              "from: None, to: None })"),
      command("buffer pull -s emg_armband -s=ppg -stemperature -s event",
              "Buffer(Pull { handle: None, sensor: [EmgArmband, Ppg, Temperature, Event], id: "
              "None, last_seconds: None, from: None, to: None })"),
      command("buffer pull -s ppg --from 1.5 --to 3 --id 7 --handle dev",
              "Buffer(Pull { handle: Some(\"dev\"), sensor: [Ppg], id: Some(7), last_seconds: "
              "None, from: Some(1.5), to: Some(3.0) })"),
      command("buffer pull -s imu --last-seconds 2.5e1",
              "Buffer(Pull { handle: None, sensor: [Imu], id: None, last_seconds: Some(25.0), "
              "from: None, to: None })"),
      // A negative number joined to its option.
      command("buffer pull -s eda --from=-1.5 --to=-0.5",
              "Buffer(Pull { handle: None, sensor: [Eda], id: None, last_seconds: None, from: "
              "Some(-1.5), to: Some(-0.5) })"),
      command("buffer pull -s eda --last-seconds inf",
              "Buffer(Pull { handle: None, sensor: [Eda], id: None, last_seconds: Some(inf), "
              "from: None, to: None })"),
      command("buffer info", "Buffer(Info { handle: None, id: None })"),
      command("buffer info --id 0 --handle dev",
              R"(Buffer(Info { handle: Some("dev"), id: Some(0) }))"),
      command("buffer clear", "Buffer(Clear { handle: None, id: None, all: false })"),
      command("buffer clear --all", "Buffer(Clear { handle: None, id: None, all: true })"),
      command("buffer clear --id 4294967295",
              "Buffer(Clear { handle: None, id: Some(4294967295), all: false })"),
      command("buffer list", "Buffer(List { handle: None })"),
      command("buffer list --handle dev", R"(Buffer(List { handle: Some("dev") }))"),
      command("buffer export --format hdf5",
              R"(Buffer(Export { handle: None, format: Hdf5, dir: "." }))"),
      command("buffer export --format csv --dir /tmp/out --handle dev",
              R"(Buffer(Export { handle: Some("dev"), format: Csv, dir: "/tmp/out" }))"),
  };
  for (const auto& c : cases) check(c);
}

// Words are split only on white space as Unicode defines it.
TEST(ParseInput, WordsAreSplitAtUnicodeWhiteSpaceOnly) {
  // Each line here must split into the same two words. The gap may be several spaces, a tab, a
  // vertical tab and form feed, or a Unicode space or separator outside ASCII.
  const char* const same[] = {
      "select dev",      "select   dev", "select\tdev", "select \t\v\f dev",
      "select\u00a0dev",  // no-break space
      "select\u3000dev",  // ideographic space
      "select\u2028dev",  // line separator
      "select\u0085dev",  // next line
  };
  // Each gives the same command as the plain select dev.
  for (const char* piece : same) check(command(piece, R"(Select { handle: "dev" })"));
  // Not white space: the zero-width space stays inside the word.
  check(command("select a\u200bb", R"(Select { handle: "a\u{200b}b" })"));
  // No quoting: a quoted name with a blank is two words.
  check(message(R"(rename "Two words")",
                "error: unexpected argument 'words\"' found\n\n"
                "Usage: rename [OPTIONS] [NAME]\n\n"
                "For more information, try '--help'.\n"));
}

// Errors about one value name the value and the argument, then list the allowed values or say why
// the value failed. They end with the help hint but lack the Usage line that structural errors
// carry.
TEST(ParseInput, ValueErrorsCarryNoUsageLine) {
  // Choices are matched case-sensitively, so BLE, On and HDF5 fail. A tip naming a close value
  // appears only for some misses: seria gets serial, but BLE gets none. Rates must be written as
  // the list writes them, so 250.0 and .1 fail even though they equal listed rates, and each
  // sensor accepts only its own list. Numeric checks report the allowed range, such as 0..=255 for
  // LED levels or 1..=2 for the LED index. Non-numbers report an invalid digit or an invalid float
  // literal.
  const Case cases[] = {
      message("list BLE",
              "error: invalid value 'BLE' for '<FROM>'\n"
              "  [possible values: ble, serial, devices]\n\n"
              "For more information, try '--help'.\n"),
      message("list seria",
              "error: invalid value 'seria' for '<FROM>'\n"
              "  [possible values: ble, serial, devices]\n\n"
              "  tip: a similar value exists: 'serial'\n\n"
              "For more information, try '--help'.\n"),
      message("led 1 --state On",
              "error: invalid value 'On' for '--state <STATE>'\n"
              "  [possible values: off, on]\n\n"
              "For more information, try '--help'.\n"),
      message("status-update ON",
              "error: invalid value 'ON' for '<STATE>'\n"
              "  [possible values: off, on]\n\n"
              "For more information, try '--help'.\n"),
      message("configure imu --gyro-range 32",
              "error: invalid value '32' for '--gyro-range <GYRO_RANGE>'\n"
              "  [possible values: 16, 31, 63, 125, 250, 500, 1000, 2000]\n\n"
              "For more information, try '--help'.\n"),
      message("configure imu --acc-range 3",
              "error: invalid value '3' for '--acc-range <ACC_RANGE>'\n"
              "  [possible values: 2, 4, 8, 16]\n\n"
              "For more information, try '--help'.\n"),
      message("configure ecg --mains-notch 0",
              "error: invalid value '0' for '--mains-notch <MAINS_NOTCH>'\n"
              "  [possible values: off, 50, 60]\n\n"
              "For more information, try '--help'.\n"),
      message("configure ppg --sens Max",
              "error: invalid value 'Max' for '--sens <SENS>'\n"
              "  [possible values: low, medium, high, max]\n\n"
              "  tip: a similar value exists: 'max'\n\n"
              "For more information, try '--help'.\n"),
      message("configure memory stream",
              "error: invalid value 'stream' for '<MODE>'\n"
              "  [possible values: streaming, device, both]\n\n"
              "  tip: a similar value exists: 'streaming'\n\n"
              "For more information, try '--help'.\n"),
      message("configure ble-power max",
              "error: invalid value 'max' for '<POWER>'\n"
              "  [possible values: low, medium, high]\n\n"
              "For more information, try '--help'.\n"),
      message("buffer export --format HDF5",
              "error: invalid value 'HDF5' for '--format <FORMAT>'\n"
              "  [possible values: csv, hdf5]\n\n"
              "For more information, try '--help'.\n"),
      message("buffer pull -s emg-armband",
              "error: invalid value 'emg-armband' for '--sensor <SENSOR>'\n"
              "  [possible values: ecg, emg, emg_armband, eda, imu, ppg, temperature, event]\n\n"
              "  tip: a similar value exists: 'emg_armband'\n\n"
              "For more information, try '--help'.\n"),
      message("buffer pull -s ECG",
              "error: invalid value 'ECG' for '--sensor <SENSOR>'\n"
              "  [possible values: ecg, emg, emg_armband, eda, imu, ppg, temperature, event]\n\n"
              "For more information, try '--help'.\n"),
      // One value per occurrence: no list separator.
      message("buffer pull -s ecg,emg",
              "error: invalid value 'ecg,emg' for '--sensor <SENSOR>'\n"
              "  [possible values: ecg, emg, emg_armband, eda, imu, ppg, temperature, event]\n\n"
              "  tip: a similar value exists: 'ecg'\n\n"
              "For more information, try '--help'.\n"),
      // Rates are accepted only as the list writes them, and only from the sensor's own list.
      message("configure ecg --fs 250.0",
              "error: invalid value '250.0' for '--fs <FS>'\n"
              "  [possible values: 250, 500, 1000, 2000]\n\n"
              "  tip: a similar value exists: '250'\n\n"
              "For more information, try '--help'.\n"),
      message("configure emg --fs 250",
              "error: invalid value '250' for '--fs <FS>'\n"
              "  [possible values: 500, 1000, 1600, 2000]\n\n"
              "  tip: a similar value exists: '2000'\n\n"
              "For more information, try '--help'.\n"),
      message("configure eda --fs 64",
              "error: invalid value '64' for '--fs <FS>'\n"
              "  [possible values: 4, 8, 16, 32, 50]\n\n"
              "For more information, try '--help'.\n"),
      message("configure imu --fs 400",
              "error: invalid value '400' for '--fs <FS>'\n"
              "  [possible values: 25, 50, 100, 200]\n\n"
              "  tip: a similar value exists: '200'\n\n"
              "For more information, try '--help'.\n"),
      message("configure temperature --fs .1",
              "error: invalid value '.1' for '--fs <FS>'\n"
              "  [possible values: 0.1, 1, 2, 10]\n\n"
              "For more information, try '--help'.\n"),
      message("configure ppg --sps 1000",
              "error: invalid value '1000' for '--sps <SPS>'\n"
              "  [possible values: 50, 100, 200, 400, 800]\n\n"
              "  tip: a similar value exists: '100'\n\n"
              "For more information, try '--help'.\n"),
      message("configure ppg --avg 3",
              "error: invalid value '3' for '--avg <AVG>'\n"
              "  [possible values: 1, 2, 4, 8, 16, 32]\n\n"
              "  tip: a similar value exists: '32'\n\n"
              "For more information, try '--help'.\n"),
      message("configure ppg --led-ir 256",
              "error: invalid value '256' for '--led-ir <LED_IR>': 256 is not in 0..=255\n\n"
              "For more information, try '--help'.\n"),
      message("configure ecg --bandpass-low 4294967296",
              "error: invalid value '4294967296' for '--bandpass-low <BANDPASS_LOW>': "
              "4294967296 is not in 0..=4294967295\n\n"
              "For more information, try '--help'.\n"),
      message("led 0 --state on",
              "error: invalid value '0' for '<INDEX>': 0 is not in 1..=2\n\n"
              "For more information, try '--help'.\n"),
      message("led 3 --state on",
              "error: invalid value '3' for '<INDEX>': 3 is not in 1..=2\n\n"
              "For more information, try '--help'.\n"),
      message("led x --state on",
              "error: invalid value 'x' for '<INDEX>': invalid digit found in string\n\n"
              "For more information, try '--help'.\n"),
      message("motor --intensity 11",
              "error: invalid value '11' for '--intensity <INTENSITY>': 11 is not in 0..=10\n\n"
              "For more information, try '--help'.\n"),
      message("rename ABCDEFGHIJKLMNO",
              "error: invalid value 'ABCDEFGHIJKLMNO' for '[NAME]': device name must be at most "
              "14 bytes (got 15)\n\n"
              "For more information, try '--help'.\n"),
      message("rename \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
              "error: invalid value '\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9' for "
              "'[NAME]': device name must be at most 14 bytes (got 16)\n\n"
              "For more information, try '--help'.\n"),
      message("buffer info --id 4294967296",
              "error: invalid value '4294967296' for '--id <ID>': 4294967296 is not in "
              "0..=4294967295\n\n"
              "For more information, try '--help'.\n"),
      message("buffer pull -s ppg --to x",
              "error: invalid value 'x' for '--to <TO>': invalid float literal\n\n"
              "For more information, try '--help'.\n"),
      // A negative number as a word of its own is taken for an option: the one before it
      // lacks its value.
      message("buffer pull -s ppg --from -1.5 --to 3",
              "error: a value is required for '--from <FROM>' but none was supplied\n\n"
              "For more information, try '--help'.\n"),
      message("buffer info --id -1",
              "error: a value is required for '--id <ID>' but none was supplied\n\n"
              "For more information, try '--help'.\n"),
      message("configure ppg --led-ir -1",
              "error: a value is required for '--led-ir <LED_IR>' but none was supplied\n\n"
              "For more information, try '--help'.\n"),
      message("led 1 --state",
              "error: a value is required for '--state <STATE>' but none was supplied\n"
              "  [possible values: off, on]\n\n"
              "For more information, try '--help'.\n"),
  };
  for (const auto& c : cases) check(c);
}

// Errors about the shape of the line rather than one value: unknown words, extra or missing
// arguments, conflicts and repeats.
TEST(ParseInput, StructuralErrors) {
  // At the root the hint says 'help', while inside a command it says '--help', and the Usage line
  // names the path reached, such as buffer <COMMAND>. A conflict is reported with the Usage of the
  // form in use, for example the --from and --to form of buffer pull. Repeating --state, --fs or
  // --all is an error rather than keeping the last one. rename with neither a name nor --reset
  // asks for the name. configure --all with no config word lists the config words.
  const Case cases[] = {
      message("foo",
              "error: unrecognized subcommand 'foo'\n\nUsage: <COMMAND>\n\n"
              "For more information, try 'help'.\n"),
      message("selct dev",
              "error: unrecognized subcommand 'selct'\n\n"
              "  tip: a similar subcommand exists: 'select'\n\nUsage: <COMMAND>\n\n"
              "For more information, try 'help'.\n"),
      // The variants without a command word have none.
      message("command",
              "error: unrecognized subcommand 'command'\n\nUsage: <COMMAND>\n\n"
              "For more information, try 'help'.\n"),
      message("ping",
              "error: unrecognized subcommand 'ping'\n\nUsage: <COMMAND>\n\n"
              "For more information, try 'help'.\n"),
      // The root has no options.
      message("-h",
              "error: unexpected argument '-h' found\n\nUsage: <COMMAND>\n\n"
              "For more information, try 'help'.\n"),
      message("--version",
              "error: unexpected argument '--version' found\n\nUsage: <COMMAND>\n\n"
              "For more information, try 'help'.\n"),
      message("buffer pul",
              "error: unrecognized subcommand 'pul'\n\n"
              "  tip: a similar subcommand exists: 'pull'\n\nUsage: buffer <COMMAND>\n\n"
              "For more information, try '--help'.\n"),
      message("configure ekg",
              "error: unrecognized subcommand 'ekg'\n\n"
              "  tip: some similar subcommands exist: 'ecg', 'emg'\n\nUsage: configure [OPTIONS] "
              "<COMMAND>\n\n"
              "For more information, try '--help'.\n"),
      message("quit now",
              "error: unexpected argument 'now' found\n\nUsage: quit\n\n"
              "For more information, try '--help'.\n"),
      message("select a b",
              "error: unexpected argument 'b' found\n\nUsage: select <HANDLE>\n\n"
              "For more information, try '--help'.\n"),
      message("configure filtering on off",
              "error: unexpected argument 'off' found\n\nUsage: configure filtering <STATE>\n\n"
              "For more information, try '--help'.\n"),
      message("buffer list --id 1",
              "error: unexpected argument '--id' found\n\nUsage: buffer list [OPTIONS]\n\n"
              "For more information, try '--help'.\n"),
      message("configure ecg --freq 10",
              "error: unexpected argument '--freq' found\n\n"
              "Usage: configure ecg [OPTIONS]\n\n"
              "For more information, try '--help'.\n"),
      message("select",
              "error: the following required arguments were not provided:\n  <HANDLE>\n\n"
              "Usage: select <HANDLE>\n\nFor more information, try '--help'.\n"),
      message("list",
              "error: the following required arguments were not provided:\n  <FROM>\n\n"
              "Usage: list <FROM>\n\nFor more information, try '--help'.\n"),
      message("led 1",
              "error: the following required arguments were not provided:\n"
              "  --state <STATE>\n\nUsage: led --state <STATE> <INDEX>\n\n"
              "For more information, try '--help'.\n"),
      message("status-update",
              "error: the following required arguments were not provided:\n  <STATE>\n\n"
              "Usage: status-update <STATE>\n\nFor more information, try '--help'.\n"),
      message("dfu -r",
              "error: the following required arguments were not provided:\n  <DFU_PACKAGE>\n\n"
              "Usage: dfu --resume <DFU_PACKAGE>\n\nFor more information, try '--help'.\n"),
      message("rename",
              "error: the following required arguments were not provided:\n  <NAME>\n\n"
              "Usage: rename <NAME>\n\nFor more information, try '--help'.\n"),
      message("motor --all",
              "error: the following required arguments were not provided:\n"
              "  <--intensity <INTENSITY>|--state <STATE>>\n\n"
              "Usage: motor --all <--intensity <INTENSITY>|--state <STATE>>\n\n"
              "For more information, try '--help'.\n"),
      message("configure filtering",
              "error: the following required arguments were not provided:\n  <STATE>\n\n"
              "Usage: configure filtering <STATE>\n\nFor more information, try '--help'.\n"),
      message("buffer pull",
              "error: the following required arguments were not provided:\n"
              "  --sensor <SENSOR>\n\nUsage: buffer pull --sensor <SENSOR>\n\n"
              "For more information, try '--help'.\n"),
      message("buffer pull -s ppg --from 1.5",
              "error: the following required arguments were not provided:\n"
              "  --to <TO>\n\nUsage: buffer pull --sensor <SENSOR> --from <FROM> --to <TO>\n\n"
              "For more information, try '--help'.\n"),
      message("buffer export --dir out",
              "error: the following required arguments were not provided:\n"
              "  --format <FORMAT>\n\nUsage: buffer export --format <FORMAT> --dir <DIR>\n\n"
              "For more information, try '--help'.\n"),
      message("rename Pellion --reset",
              "error: the argument '[NAME]' cannot be used with '--reset'\n\n"
              "Usage: rename <NAME>\n\nFor more information, try '--help'.\n"),
      message("buffer pull -s ppg --from 1 --to 2 --last-seconds 3",
              "error: the argument '--from <FROM>' cannot be used with '--last-seconds "
              "<LAST_SECONDS>'\n\n"
              "Usage: buffer pull --sensor <SENSOR> --from <FROM> --to <TO>\n\n"
              "For more information, try '--help'.\n"),
      message("buffer clear --all --id 3",
              "error: the argument '--all' cannot be used with '--id <ID>'\n\n"
              "Usage: buffer clear --all\n\nFor more information, try '--help'.\n"),
      message("led 1 --state on --state off",
              "error: the argument '--state <STATE>' cannot be used multiple times\n\n"
              "Usage: led [OPTIONS] --state <STATE> <INDEX>\n\n"
              "For more information, try '--help'.\n"),
      message("configure ecg --fs 500 --fs 1000",
              "error: the argument '--fs <FS>' cannot be used multiple times\n\n"
              "Usage: configure ecg [OPTIONS]\n\n"
              "For more information, try '--help'.\n"),
      message("start --all --all",
              "error: the argument '--all' cannot be used multiple times\n\n"
              "Usage: start [OPTIONS]\n\n"
              "For more information, try '--help'.\n"),
      message("configure --all",
              "error: 'configure' requires a subcommand but one was not provided\n"
              "  [subcommands: sensors, ecg, emg, eda, ppg, imu, temperature, filtering, "
              "high-gain, memory, low-latency, ble-power, night, help]\n\n"
              "Usage: configure [OPTIONS] <COMMAND>\n\n"
              "For more information, try '--help'.\n"),
  };
  for (const auto& c : cases) check(c);
}

// Help requests come back on the error side of the parse result, as text for the user. This
// returns that text, or an empty string when the line parsed, which makes the caller's comparison
// fail.
std::string help_text(const char* piece) {
  const auto parsed = parse_input(piece);
  EXPECT_FALSE(parsed) << piece;
  return parsed ? std::string() : parsed.error();
}

// The root page, reached with help, opens with a long description and then lists each command word
// with its short summary in the grammar's order.
TEST(ParseInput, HelpOfTheRootListsEveryCommand) {
  const std::string text = help_text("help");
  // The whole page is compared, including its em dash characters and the line that follows the
  // command list.
  EXPECT_EQ(text,
            "Orvane talks to one or more Vexo Labs hardware devices (e.g. a Lumora) over BLE.\n\n"
            "Use `connect` to attach to a device \u2014 this both creates a session and opens the "
            "BLE link. Use `disconnect` to release a device \u2014 this both closes the link and "
            "removes the session. With multiple devices connected, `select` switches which one "
            "subsequent commands target.\n\n"
            "Every command has detailed help with examples and response format, which is "
            "accessible with 'help <command>'.\n\n"
            "Commands may be chained together in a single line, separated by semicolons.\n\n"
            "Usage: <COMMAND>\n\n"
            "Commands:\n"
            "  select           Select a device\n"
            "  list             List devices\n"
            "  connect          Connect to a device\n"
            "  disconnect       Disconnect from a device\n"
            "  rename           Rename the device\n"
            "  configure        Configure the device\n"
            "  info             Print device information\n"
            "  led              Turn a device LED on or off\n"
            "  motor            Control the vibration motor\n"
            "  status-update    Start or stop periodic device status updates\n"
            "  erase-memory     Erase on-device stored data\n"
            "  power-off        Power off the device\n"
            "  start            Start acquisition\n"
            "  stop             Stop acquisition\n"
            "  event            Generate a software event\n"
            "  download-memory  Download stored data from device into buffers\n"
            "  dfu              Update device firmware over BLE\n"
            "  buffer           Manage data buffers\n"
            "  quit             Exit orvane\n"
            "  help             Print this message or the help of the given subcommand(s)\n\n"
            "Online documentation: https://orvane.dev/cli\n");
}

// Command help comes in a long form for --help and a short form for -h. Both help <words> and
// <word> help reach the same pages.
TEST(ParseInput, HelpPagesOfCommands) {
  // --help shows the long description and puts each argument text on its own indented line, with a
  // pointer to the short form.
  EXPECT_EQ(help_text("select --help"),
            "Select which device subsequent commands target.\n\n"
            "The argument can be either the device id (BLE MAC/UUID) or the\n"
            "device's local name. If multiple devices share a name, the id\n"
            "must be used to disambiguate.\n\n"
            "Usage: select <HANDLE>\n\n"
            "Arguments:\n"
            "  <HANDLE>\n"
            "          Device handle (id or local name)\n\n"
            "Options:\n"
            "  -h, --help\n"
            "          Print help (see a summary with '-h')\n");
  // -h shows the one-line summary and aligns argument texts in a column, with a pointer to the
  // long form.
  EXPECT_EQ(help_text("select -h"),
            "Select a device\n\n"
            "Usage: select <HANDLE>\n\n"
            "Arguments:\n"
            "  <HANDLE>  Device handle (id or local name)\n\n"
            "Options:\n"
            "  -h, --help  Print help (see more with '--help')\n");
  // `buffer` alone shows its short page.
  EXPECT_EQ(help_text("buffer"),
            "Manage data buffers\n\n"
            "Usage: buffer <COMMAND>\n\n"
            "Commands:\n"
            "  pull    Pull sensor data\n"
            "  info    Get acquisition details including device config\n"
            "  clear   Clear buffered data\n"
            "  list    List acquisitions and their status\n"
            "  export  Export device acquisitions\n"
            "  help    Print this message or the help of the given subcommand(s)\n\n"
            "Options:\n"
            "  -h, --help  Print help (see more with '--help')\n");
  // configure alone also gives its short page, starting from the one-line summary.
  EXPECT_TRUE(
      help_text("configure")
          .starts_with("Configure the device\n\nUsage: configure [OPTIONS] <COMMAND>\n\nCommands:\n"
                       "  sensors      Configure active sensors\n"));
  // configure help gives the long description instead, the one that mentions --all.
  EXPECT_TRUE(help_text("configure help")
                  .starts_with("Configure the current device, or all devices when --all is "
                               "set.\n\nUsage: configure [OPTIONS] <COMMAND>\n"));

  // The help subcommand of the root and of `buffer` reach the same page.
  const std::string pull = help_text("help buffer pull");
  // All three routes to the pull page must give the same text.
  EXPECT_EQ(help_text("buffer help pull"), pull);
  EXPECT_EQ(help_text("buffer pull --help"), pull);
  EXPECT_TRUE(
      pull.starts_with("Pull sensor data\n\nUsage: buffer pull [OPTIONS] --sensor "
                       "<SENSOR>\n\nOptions:\n"))
      << pull;
  // The page lists the allowed sensor values in the same order as the value error messages.
  EXPECT_NE(pull.find("[possible values: ecg, emg, emg_armband, eda, imu, ppg, temperature, "
                      "event]"),
            std::string::npos);

  // Long option texts where they exist; the value lists of the rate options.
  const std::string ppg = help_text("configure ppg --help");
  // The long help keeps the full option text, then a line holding only indentation, then the
  // possible values on a line of their own.
  EXPECT_NE(
      ppg.find("Signal averaging factor. Higher values provide smoother signals but slower "
               "response to changes.\n          \n          [possible values: 1, 2, 4, 8, 16, 32]"),
      std::string::npos)
      << ppg;
  // The short help keeps only the first sentence of the option text, followed on the same line by
  // the values.
  EXPECT_NE(help_text("configure ppg -h")
                .find("Signal averaging factor [possible values: 1, 2, "
                      "4, 8, 16, 32]"),
            std::string::npos);
  // Rate options list their values as the rate lists write them.
  EXPECT_NE(help_text("help configure temperature").find("[possible values: 0.1, 1, 2, 10]"),
            std::string::npos);
  // Defaults are shown as well; export's --dir defaults to the current directory.
  EXPECT_NE(help_text("buffer export -h").find("[default: .]"), std::string::npos);
  EXPECT_TRUE(help_text("help configure night")
                  .starts_with("Configure night mode.\n\nNight mode disables LEDs during an "
                               "acquisition. For example, this can be useful during sleep "
                               "studies.\n\nUsage: configure night <STATE>\n"));
}

// Messages are plain text: no ESC byte, so no colour codes, and each checked message ends with a
// newline.
TEST(ParseInput, MessagesNeverCarryEscapeSequences) {
  // The inputs cover help pages, a value error, an unknown word and a missing argument.
  for (const char* piece : {"help", "buffer", "list BLE", "selct dev", "led 1", "select --help"}) {
    const std::string text = help_text(piece);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << piece;
    EXPECT_TRUE(text.ends_with('\n')) << piece;
  }
}

// parse_input keeps nothing from one call to the next, so a rejected line leaves the following one
// unaffected.
TEST(ParseInput, EveryPieceStandsAlone) {
  // Index 9 is outside the LED range 1..=2, so this line fails.
  ASSERT_FALSE(parse_input("led 9 --state on"));
  const auto second = parse_input("led 1 --state on");
  ASSERT_TRUE(second);
  EXPECT_EQ(debug_text(*second), "Led { index: 1, state: On, all: false }");
}

}  // namespace
}  // namespace orvane::repl

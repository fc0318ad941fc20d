// The five subcommands of `buffer` and their conversion into a `BufferCommand`.
#include "repl/grammar.hpp"
#include "repl/grammar_support.hpp"

namespace orvane::repl {

namespace cli = platform::cli;
using buffering::ExportFormat;
using buffering::SensorType;
using grammar::int_value;
using grammar::required;
using grammar::word_parser;
using grammar::word_value;
using grammar::word_values;

namespace {

using B = BufferCommand;

// Every one of the five subcommands uses this option. The id "handle" is the key that each
// converter reads back with `m.text("handle")`, so the two strings must stay equal.
cli::Arg handle_option(const char* help) {
  return cli::Arg("handle").long_name("handle").value_name("HANDLE").help(help);
}

// The value parser ties the accepted text to `std::uint32_t`, the same type that
// `int_value<std::uint32_t>` reads back into the `id` fields.
cli::Arg id_option(const char* help) {
  return cli::Arg("id")
      .long_name("id")
      .value_name("ID")
      .value_parser(cli::ValueParser::integer_of<std::uint32_t>())
      .help(help);
}

// The id and the long name differ only for last_seconds ("last_seconds" against "last-seconds").
// Converters and conflict rules refer to the id, never to the long name.
cli::Arg seconds_option(const char* id, const char* long_name, const char* value_name,
                        const char* help) {
  return cli::Arg(id)
      .long_name(long_name)
      .value_name(value_name)
      .value_parser(cli::ValueParser::float64())
      .help(help);
}

// These rules enforce the `Pull` invariant: --from and --to come together or not at all, and
// neither comes with --last-seconds. With a sensor given, `--from 2` alone fails to parse, while
// `--from 2 --to 5` yields from=2 and to=5 with last_seconds absent.
cli::Command pull_command(cli::Command c) {
  return c.about("Pull sensor data")
      .arg(handle_option("Device handle (id or local name)"))
      .arg(cli::Arg("sensor")
               .short_name('s')
               .long_name("sensor")
               .value_name("SENSOR")
               .action(cli::ArgAction::Append)
               .required()
               .value_parser(word_parser<SensorType>())
               .help("Sensor type(s) to pull; repeat to pull several at once"))
      .arg(id_option("Acquisition ID (defaults to latest acquisition)"))
      .arg(seconds_option("last_seconds", "last-seconds", "LAST_SECONDS",
                          "Get only last N seconds of data (if not specified, gets all data)")
               .conflicts_with("from")
               .conflicts_with("to"))
      .arg(seconds_option("from", "from", "FROM",
                          "Start of time range in seconds since recording start (relative)")
               .requires_arg("to")
               .conflicts_with("last_seconds"))
      .arg(seconds_option("to", "to", "TO",
                          "End of time range in seconds since recording start (relative)")
               .requires_arg("from")
               .conflicts_with("last_seconds"));
}

cli::Command info_command(cli::Command c) {
  return c.about("Get acquisition details including device config")
      .arg(handle_option("Device handle (id or local name)"))
      .arg(id_option("Acquisition ID (defaults to latest acquisition)"));
}

// Each option conflicts with both of the others, which gives `Clear` its at-most-one rule. With
// none of them given, the result has no handle, no id, and all set to false.
cli::Command clear_command(cli::Command c) {
  return c.about("Clear buffered data")
      .arg(handle_option("Device handle whose acquisitions should all be cleared")
               .conflicts_with("id")
               .conflicts_with("all"))
      .arg(id_option("Acquisition ID to clear").conflicts_with("handle").conflicts_with("all"))
      .arg(cli::Arg("all")
               .long_name("all")
               .action(cli::ArgAction::SetTrue)
               .conflicts_with("handle")
               .conflicts_with("id")
               .help("Clear all buffered data"));
}

cli::Command list_command(cli::Command c) {
  return c.about("List acquisitions and their status")
      .arg(handle_option("Device handle to filter by (if not specified, shows all)"));
}

// --dir has a default of ".", so the matches hold a dir even when the option is omitted. This
// matches the default of `Export::dir`.
cli::Command export_command(cli::Command c) {
  return c.about("Export device acquisitions")
      .arg(handle_option("Device handle to export"))
      .arg(cli::Arg("format")
               .long_name("format")
               .value_name("FORMAT")
               .required()
               .value_parser(word_parser<ExportFormat>())
               .help("Output format"))
      .arg(cli::Arg("dir").long_name("dir").value_name("DIR").default_value(".").help(
          "Output directory (defaults to current directory)"));
}

using Converted = platform::Expected<BufferCommand, ConversionError>;

// In the order of `BufferCommand`'s variants.
constexpr grammar::Declared<BufferCommand> kBufferCommands[] = {
    {"pull", pull_command,
     [](const cli::Matches& m) -> Converted {
       // The fields go in `Pull`'s declaration order. `word_values` gives one sensor per -s, in
       // the order typed, and each option not given becomes an empty optional.
       return BufferCommand{B::Pull{m.text("handle"), word_values<SensorType>(m, "sensor"),
                                    int_value<std::uint32_t>(m, "id"),
                                    m.get<double>("last_seconds"), m.get<double>("from"),
                                    m.get<double>("to")}};
     }},
    {"info", info_command,
     [](const cli::Matches& m) -> Converted {
       return BufferCommand{B::Info{m.text("handle"), int_value<std::uint32_t>(m, "id")}};
     }},
    {"clear", clear_command,
     [](const cli::Matches& m) -> Converted {
       return BufferCommand{
           B::Clear{m.text("handle"), int_value<std::uint32_t>(m, "id"), m.flag("all")}};
     }},
    {"list", list_command,
     [](const cli::Matches& m) -> Converted { return BufferCommand{B::List{m.text("handle")}}; }},
    {"export", export_command,
     [](const cli::Matches& m) -> Converted {
       // Although the grammar marks format as required, the converter still checks it through
       // `required`. An empty value becomes a `ConversionError` that the next line returns early,
       // instead of the default Csv.
       auto format = required(word_value<ExportFormat>(m, "format"), "format");
       if (!format) return platform::unexpected(format.error());
       // dir is checked the same way, then moved into `Export` because it is not used again.
       auto dir = required(m.text("dir"), "dir");
       if (!dir) return platform::unexpected(dir.error());
       return BufferCommand{B::Export{m.text("handle"), *format, std::move(*dir)}};
     }},
};

}  // namespace

// Both this function and `buffer_command_from_parse` read `kBufferCommands`, so each subcommand's
// grammar and its converter are declared together in one entry.
cli::Command add_buffer_commands(cli::Command buffer) {
  return grammar::add_declared<BufferCommand>(std::move(buffer), kBufferCommands);
}

// `buffer` holds the matches of the `buffer` command itself. The shared table is used to find
// which subcommand was given and which converter to run.
platform::Expected<BufferCommand, ConversionError> buffer_command_from_parse(
    const cli::Matches& buffer) {
  return grammar::convert_declared<BufferCommand>(kBufferCommands, buffer);
}

}  // namespace orvane::repl

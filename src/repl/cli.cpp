/*
 * Builds the program's command-line declaration and turns parsed matches into a `BridgeCli`.
 * `try_parse_from` parses with `command_definition` and hands the matches to `from_matches`. That
 * function copies the top-level flags and options by their ids, then maps the chosen subcommand to
 * a `Commands` alternative. The ids and subcommand names written in the builders must equal the
 * strings that `from_matches` looks up. `kShells` and `completion_shell_name` serve both sides for
 * the completion subcommands.
 */
#include "repl/cli.hpp"

namespace orvane::repl {

namespace cli = platform::cli;

// Joins the host and path constants into the line that `command_definition` places after the
// top-level help.
std::string online_documentation_text() {
  return "Online documentation: " + std::string(kDocumentationHost) +
         std::string(kDocumentationPath);
}

std::string_view completion_shell_name(CompletionShell shell) {
  switch (shell) {
    case CompletionShell::Bash:
      return "bash";
    case CompletionShell::Fish:
      return "fish";
    case CompletionShell::PowerShell:
      return "powershell";
    case CompletionShell::Zsh:
      return "zsh";
  }
  // Reached only if `shell` holds a value outside the enumerators, such as one cast from an
  // integer. Such a value falls back to bash.
  return "bash";
}

namespace {

// This order sets the order in which the completion subcommands are added and the order in which
// `from_matches` compares them.
constexpr CompletionShell kShells[] = {CompletionShell::Bash, CompletionShell::Fish,
                                       CompletionShell::PowerShell, CompletionShell::Zsh};

cli::Command dfu_command() {
  return cli::Command("dfu")
      .about("Update device firmware over BLE")
      .long_about("Upgrade the firmware of a Vexo device over BLE using a DFU package (.zip file).")
      .arg(cli::Arg("handle").value_name("HANDLE").required().help(
          "Device handle (name, MAC address, or UUID)"))
      .arg(cli::Arg("dfu_package")
               .value_name("PATH")
               .required()
               .help("Path to the DFU package (.zip file)"))
      .arg(cli::Arg("resume")
               .short_name('r')
               .long_name("resume")
               .action(cli::ArgAction::SetTrue)
               .help("Resume a previously interrupted DFU process"));
}

// Built in steps rather than in one chain, because the loop adds one subcommand per shell. A shell
// subcommand is required, and `completion` given alone shows help instead.
cli::Command completion_command() {
  cli::Command completion("completion");
  completion.about("Generate shell completion scripts")
      .long_about(
          "Generate the shell completion script for orvane for the specified shell.\n\n"
          "Once installed, shell completion can be activated by pressing TAB.\n\n"
          "Refer to your shell's documentation for installation instructions.")
      .subcommand_required()
      .arg_required_else_help();
  for (auto shell : kShells) {
    // The same name serves as the subcommand name and, in `from_matches`, as the text compared to
    // pick the `CompletionShell`. For example, `completion zsh` yields Zsh.
    const std::string name(completion_shell_name(shell));
    completion.subcommand(
        cli::Command(name).about("Generate the autocompletion script for " + name));
  }
  return completion;
}

cli::Command schema_command() {
  return cli::Command("schema")
      .about("Export JSON schemas for documentation")
      .long_about(
          "Export JSON schemas for DataPacket, PacketType, and BioChannel types for use in "
          "documentation and integration with other languages.")
      .arg(cli::Arg("output")
               .short_name('o')
               .long_name("output")
               .value_name("OUTPUT")
               .default_value(".")
               .help("Output directory for schema files"));
}

// The three socket options share the IP:PORT value name. The value is not checked here and reaches
// `BridgeCli` as an optional string.
cli::Arg address_option(std::string id, std::string long_name, std::string help) {
  cli::Arg arg(std::move(id));
  arg.long_name(std::move(long_name)).value_name("IP:PORT").help(std::move(help));
  return arg;
}

}  // namespace

// verbose and quiet are declared global, and quiet conflicts with verbose, so giving both `-v` and
// `-q` fails to parse.
cli::Command BridgeCli::command_definition() {
  return cli::Command(std::string(kProgramName))
      .version(std::string(kProgramVersion))
      .about("Orvane is the official cross-platform tool to interact with Vexo Labs devices.")
      .after_help(online_documentation_text())
      .arg(cli::Arg("pretty")
               .short_name('p')
               .long_name("pretty")
               .action(cli::ArgAction::SetTrue)
               .help("Format output as pretty JSON"))
      .arg(address_option("tcp_in", "tcp-in", "Bind a TCP port for input"))
      .arg(address_option("tcp_out", "tcp-out",
                          "Bind a TCP port and stream sensor data to connected subscribers"))
      .arg(address_option("udp_out", "udp-out", "Send sensor data to a UDP port"))
      .arg(cli::Arg("lsl")
               .long_name("lsl")
               .action(cli::ArgAction::SetTrue)
               .help("Send sensor data to Lab Streaming Layer"))
      .arg(cli::Arg("no_stdout_data")
               .long_name("no-stdout-data")
               .action(cli::ArgAction::SetTrue)
               .help("Disable sending data to stdout"))
      .arg(cli::Arg("verbose")
               .short_name('v')
               .long_name("verbose")
               .action(cli::ArgAction::Count)
               .global()
               .help("Increase logging verbosity"))
      .arg(cli::Arg("quiet")
               .short_name('q')
               .long_name("quiet")
               .action(cli::ArgAction::Count)
               .global()
               .conflicts_with("verbose")
               .help("Decrease logging verbosity"))
      .subcommand(cli::Command("repl").about("Read-Eval-Print Loop (REPL) mode (default)"))
      .subcommand(dfu_command())
      .subcommand(completion_command())
      .subcommand(schema_command());
}

BridgeCli BridgeCli::from_matches(const cli::Matches& matches) {
  BridgeCli out;
  out.pretty = matches.flag("pretty");
  out.tcp_in = matches.text("tcp_in");
  out.tcp_out = matches.text("tcp_out");
  out.udp_out = matches.text("udp_out");
  out.lsl = matches.flag("lsl");
  out.no_stdout_data = matches.flag("no_stdout_data");
  // The Count action counts repeats, so `-vvv` sets verbose to 3. The count is stored in a
  // `std::uint8_t`.
  out.verbose = matches.count("verbose");
  out.quiet = matches.count("quiet");

  const auto* name = matches.subcommand_name();
  const auto* sub = matches.subcommand_matches();
  // Without a subcommand, `command` stays empty; it is not set to `Repl`.
  if (name == nullptr || sub == nullptr) return out;
  if (*name == "repl") {
    out.command = Commands{Commands::Repl{}};
  } else if (*name == "dfu") {
    // The grammar requires handle and dfu_package, so the empty-string fallbacks apply only if the
    // matches lack them anyway.
    out.command =
        Commands{Commands::Dfu{sub->text("handle").value_or(""),
                               sub->text("dfu_package").value_or(""), sub->flag("resume")}};
  } else if (*name == "completion") {
    // If the shell name equals none of the names in `kShells`, or is missing, `command` stays
    // empty.
    const auto* shell_name = sub->subcommand_name();
    for (auto shell : kShells) {
      if (shell_name != nullptr && *shell_name == completion_shell_name(shell)) {
        out.command = Commands{Commands::Completion{shell}};
      }
    }
  } else if (*name == "schema") {
    // The "." fallback repeats the default of --output.
    out.command = Commands{Commands::Schema{sub->text("output").value_or(".")}};
  }
  // A subcommand name not handled above also leaves `command` empty.
  return out;
}

platform::Expected<BridgeCli, cli::Error> BridgeCli::try_parse_from(
    const std::vector<std::string>& args) {
  // A failed parse moves the error out and returns it unchanged. Only successful matches reach
  // `from_matches`.
  auto matches = command_definition().try_parse_from(args);
  if (!matches) return platform::unexpected(std::move(matches).error());
  return from_matches(*matches);
}

}  // namespace orvane::repl

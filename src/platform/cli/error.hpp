// A parse that did not produce values: a real error, or a request for help or the version.
#pragma once

#include <string>

#include "platform/cli/styled_text.hpp"

namespace platform::cli {

enum class ErrorKind {
  InvalidValue,             // a word outside an enumerated list, or an option without its value
  UnknownArgument,          // a word that no option or argument takes
  InvalidSubcommand,        // a word where only a subcommand may stand
  ValueValidation,          // a value that does not convert or fails the argument's check
  TooManyValues,            // a value given to a flag
  ArgumentConflict,         // two arguments that exclude each other, or one given twice
  MissingRequiredArgument,  // required arguments not given
  MissingSubcommand,        // a command that needs a subcommand given without one
  DisplayHelp,              // -h, --help or the help subcommand: the help page, not an error
  DisplayHelpOnMissingArgumentOrSubcommand,  // help shown because nothing followed a command
  DisplayVersion,                            // -V or --version: the version line, not an error
};

class Error {
 public:
  Error(ErrorKind kind, StyledText message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind() const { return kind_; }
  // The whole text to show, without styles, ending with a line end.
  std::string message() const { return message_.plain(); }
  // The same text with its styles, and rendered with or without them.
  const StyledText& styled() const { return message_; }
  std::string render(bool styled) const { return message_.render(styled); }

  // Help and version requests go to standard output and end with status 0; everything else
  // goes to standard error and ends with status 2.
  bool use_stderr() const {
    return kind_ != ErrorKind::DisplayHelp && kind_ != ErrorKind::DisplayVersion;
  }
  int exit_code() const { return use_stderr() ? 2 : 0; }

 private:
  ErrorKind kind_;
  StyledText message_;
};

}  // namespace platform::cli

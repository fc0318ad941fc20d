// Shared pieces of the grammar modules: value parsers for the word enumerations and the
// readers that take typed values back out of a parse result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/vocabulary.hpp"
#include "platform/cli/command.hpp"
#include "platform/cli/matches.hpp"
#include "platform/result/expected.hpp"
#include "repl/grammar.hpp"

namespace orvane::repl::grammar {

namespace cli = platform::cli;

// The words of an enumeration, in list order, each yielding its value (as its position in
// the declaration).
template <class E>
cli::ValueParser word_parser() {
  std::vector<std::pair<std::string, cli::Value>> words;
  for (const auto& word : device::command_words<E>()) {
    words.emplace_back(std::string(word.text), cli::Value{static_cast<std::uint64_t>(word.value)});
  }
  return cli::ValueParser::one_of_mapped(std::move(words));
}

template <class E>
std::optional<E> word_value(const cli::Matches& m, std::string_view id) {
  const auto value = m.get<std::uint64_t>(id);
  if (!value) return std::nullopt;
  return static_cast<E>(*value);
}

// The values of every occurrence of a repeatable enumeration option, in the order given.
template <class E>
std::vector<E> word_values(const cli::Matches& m, std::string_view id) {
  std::vector<E> out;
  for (const auto& value : m.values(id)) {
    if (const auto* n = std::get_if<std::uint64_t>(&value)) out.push_back(static_cast<E>(*n));
  }
  return out;
}

// An integer read by an integer or word parser, narrowed to the field's type (the parser's
// range or list guarantees it fits).
template <class T>
std::optional<T> int_value(const cli::Matches& m, std::string_view id) {
  if (const auto value = m.get<std::int64_t>(id)) return static_cast<T>(*value);
  if (const auto value = m.get<std::uint64_t>(id)) return static_cast<T>(*value);
  return std::nullopt;
}

inline std::optional<double> float_value(const cli::Matches& m, std::string_view id) {
  return m.get<double>(id);
}

// A value the grammar requires; its absence is a conversion error naming the argument.
template <class T>
platform::Expected<T, ConversionError> required(std::optional<T> value, std::string_view id) {
  if (value) return std::move(*value);
  return platform::unexpected(
      ConversionError{cli::ErrorKind::MissingRequiredArgument,
                      "the following required argument was not provided: " + std::string(id)});
}

inline ConversionError missing_subcommand() {
  return ConversionError{cli::ErrorKind::MissingSubcommand,
                         "a subcommand is required but one was not provided"};
}

inline ConversionError unknown_subcommand(std::string_view word) {
  return ConversionError{cli::ErrorKind::InvalidSubcommand,
                         "the subcommand '" + std::string(word) + "' wasn't recognized"};
}

// One command word of the language, declared once: its grammar and its conversion side by
// side. `grammar` completes the command named `word`; `convert` reads that command's values.
template <class T>
struct Declared {
  std::string_view word;
  cli::Command (*grammar)(cli::Command command);
  platform::Expected<T, ConversionError> (*convert)(const cli::Matches& m);
};

// `parent` with the declared commands as its subcommands, in table order.
template <class T>
cli::Command add_declared(cli::Command parent, std::span<const Declared<T>> table) {
  for (const auto& declared : table) {
    parent.subcommand(declared.grammar(cli::Command(std::string(declared.word))));
  }
  return parent;
}

// The command that the subcommand chosen below `parent` stands for.
template <class T>
platform::Expected<T, ConversionError> convert_declared(std::span<const Declared<T>> table,
                                                        const cli::Matches& parent) {
  const auto* word = parent.subcommand_name();
  const auto* matches = parent.subcommand_matches();
  if (word == nullptr || matches == nullptr) return platform::unexpected(missing_subcommand());
  for (const auto& declared : table) {
    if (declared.word == *word) return declared.convert(*matches);
  }
  return platform::unexpected(unknown_subcommand(*word));
}

inline cli::Arg all_flag() {
  return cli::Arg("all")
      .long_name("all")
      .action(cli::ArgAction::SetTrue)
      .help("Apply to all devices");
}

}  // namespace orvane::repl::grammar

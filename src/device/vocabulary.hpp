// The words of the command language for the setting enumerations ("off", "50", "60"):
// each enumeration lists its words once, in the order help and error texts show them,
// and both directions (value -> word, word -> value) come from that one list. Also the
// list of every variant of an enumeration.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace orvane::device {

// Every value of an enumeration numbered from 0 to `Last` without gaps, in declared order:
// the variant lists that documents describing a type (its JSON Schema) are built from.
template <class E, E Last>
constexpr auto all_variants() {
  std::array<E, static_cast<std::size_t>(Last) + 1> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<E>(i);
  return all;
}

template <class E>
struct Word {
  std::string_view text;
  E value;
};

// Specialised next to each enumeration that has words: `static constexpr std::array<Word<E>,
// N> list` in list order.
template <class E>
struct CommandWords;

template <class E>
constexpr std::span<const Word<E>> command_words() {
  return CommandWords<E>::list;
}

// Exact, case-sensitive match; nullopt when the word names no value.
template <class E>
constexpr std::optional<E> parse_command_word(std::string_view word) {
  for (const auto& entry : CommandWords<E>::list) {
    if (entry.text == word) return entry.value;
  }
  return std::nullopt;
}

// Every value of an enumeration with words has exactly one.
template <class E>
constexpr std::string_view command_word(E value) {
  for (const auto& entry : CommandWords<E>::list) {
    if (entry.value == value) return entry.text;
  }
  return {};
}

}  // namespace orvane::device

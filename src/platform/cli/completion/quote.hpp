// Quoting of names and texts for the shells' own syntax.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform::cli::completion {

// A POSIX single-quoted word (bash, zsh): 'it'\''s'.
std::string sh_quote(std::string_view text);
// A word as it may stand bare in bash or zsh code, quoted only when it must be.
std::string sh_word(std::string_view text);
// A name usable inside a shell function name: letters, digits and "_" only.
std::string identifier(std::string_view text);
// Every character in `special` preceded by a backslash (a backslash itself too).
std::string backslashed(std::string_view text, std::string_view special);

// A fish single-quoted string: only "\" and "'" are escaped.
std::string fish_quote(std::string_view text);

// A PowerShell single-quoted string: every kind of single quote doubled.
std::string ps_quote(std::string_view text);

}  // namespace platform::cli::completion

namespace platform::cli::completion {

struct Substitution {
  std::string_view key;  // "NAME" stands for "@NAME@" in the template
  std::string value;
};

// The template with every "@NAME@" of a listed key replaced, in one pass: replaced text is
// not scanned again.
std::string expand(std::string_view text, std::initializer_list<Substitution> substitutions);

}  // namespace platform::cli::completion

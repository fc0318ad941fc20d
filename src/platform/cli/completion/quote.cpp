/*
 * Escapes text so each shell reads it back as the same literal word, reduces names to identifier
 * characters, and fills script templates by replacing @KEY@ markers in one left-to-right pass.
 */
#include "platform/cli/completion/quote.hpp"

#include <algorithm>

namespace platform::cli::completion {

namespace {

// ASCII only: each byte of a multibyte character counts as not alphanumeric.
bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote and reopens: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string sh_word(std::string_view text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return is_alnum(c) || c == '_' || c == '-' || c == '.' || c == '/' || c == ',' || c == '+' ||
           c == '@' || c == '%';
  });
  return plain ? std::string(text) : sh_quote(text);
}

std::string identifier(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    // Each non-alphanumeric byte becomes one underscore: "my-tool" gives my_tool, and a two-byte
    // character gives two underscores.
    if (!is_alnum(c)) c = '_';
  }
  return out;
}

std::string backslashed(std::string_view text, std::string_view special) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string fish_quote(std::string_view text) { return "'" + backslashed(text, "'") + "'"; }

std::string ps_quote(std::string_view text) {
  // PowerShell also ends a single-quoted string at the typographic single quotes
  // U+2018 to U+201B; each is doubled like "'".
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
      continue;
    }
    // Bytes E2 80 followed by 98 to 9B are the UTF-8 form of U+2018 to U+201B; the bound check
    // keeps all three bytes inside the text.
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
        static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto third = static_cast<unsigned char>(text[i + 2]);
      if (third >= 0x98 && third <= 0x9B) {
        const std::string_view quote = text.substr(i, 3);
        out += quote;
        out += quote;
        // Skips the two bytes already copied with the quote.
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out + "'";
}

}  // namespace platform::cli::completion

namespace platform::cli::completion {

std::string expand(std::string_view text, std::initializer_list<Substitution> substitutions) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '@') {
      // An @ with no closing @ or with an unlisted key is copied as text and scanning resumes at
      // the next character, so its closing @ may open a marker: in a@x@C@ with only C listed, a@x
      // is kept and @C@ replaced.
      const std::size_t end = text.find('@', at + 1);
      if (end != std::string_view::npos) {
        const std::string_view key = text.substr(at + 1, end - at - 1);
        const auto* hit = std::find_if(substitutions.begin(), substitutions.end(),
                                       [&](const Substitution& s) { return s.key == key; });
        if (hit != substitutions.end()) {
          out += hit->value;
          at = end + 1;
          continue;
        }
      }
    }
    out += text[at++];
  }
  return out;
}

}  // namespace platform::cli::completion

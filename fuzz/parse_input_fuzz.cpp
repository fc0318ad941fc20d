// Any piece of input, as the TCP command port may receive it, either parses to a command
// whose debug text is one line, or gives a message text that ends with a line end and adds
// no escape sequence of its own (a word is quoted as typed).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "repl/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view piece(reinterpret_cast<const char*>(data), size);
  const auto parsed = orvane::repl::parse_input(piece);
  if (parsed) {
    if (orvane::repl::debug_text(*parsed).find('\n') != std::string::npos) std::abort();
    return 0;
  }
  const std::string& text = parsed.error();
  if (text.empty() || text.back() != '\n') std::abort();
  if (piece.find('\x1b') == std::string_view::npos && text.find('\x1b') != std::string::npos) {
    std::abort();
  }
  return 0;
}

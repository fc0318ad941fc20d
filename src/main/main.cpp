#include <cstdio>

#include "main/command_line.hpp"
#include "main/logging.hpp"
#include "main/panic_hook.hpp"

int main(int argc, char** argv) {
  auto command_line = orvane::app::parse_command_line(argc, argv);
  if (!command_line) {
    const auto& exit = command_line.error();
    std::FILE* stream = exit.to_stderr ? stderr : stdout;
    std::fwrite(exit.text.data(), 1, exit.text.size(), stream);
    std::fflush(stream);
    return exit.status;
  }
  orvane::app::setup_logging(command_line->verbose, command_line->quiet);
  orvane::app::setup_panic_handler();
  return 0;
}

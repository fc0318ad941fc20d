#include "repl/commands.hpp"

#include <gtest/gtest.h>

namespace orvane::repl {
namespace {

// The commands the program builds itself print like the parsed ones.
TEST(UserCommandDebug, CommandsWithoutACommandWord) {
  using U = UserCommand;
  EXPECT_EQ(debug_text(U{U::Command{device::DeviceCommand::StartAcquisition}}),
            "Command { command: StartAcquisition }");
  EXPECT_EQ(debug_text(U{U::Command{device::DeviceCommand::SoftwareEvent}}),
            "Command { command: SoftwareEvent }");
  EXPECT_EQ(debug_text(U{U::Ping{}}), "Ping");
  EXPECT_EQ(debug_text(U{U::Disconnect{}}), "Disconnect { handle: None }");
  EXPECT_EQ(debug_text(U{U::Quit{}}), "Quit");
}

TEST(UserCommandDebug, TextsAreQuotedAndEscaped) {
  using U = UserCommand;
  EXPECT_EQ(debug_text(U{U::Select{"a\"b\\c\td\ne\rf"}}),
            R"(Select { handle: "a\"b\\c\td\ne\rf" })");
  EXPECT_EQ(debug_text(U{U::Select{std::string("\0\x01", 2)}}), R"(Select { handle: "\0\u{1}" })");
  // Combining marks and invisible characters are shown by their code.
  EXPECT_EQ(debug_text(U{U::Rename{"Pe\u0301llion\u200b", false}}),
            R"(Rename { name: Some("Pe\u{301}llion\u{200b}"), reset: false })");
  EXPECT_EQ(debug_text(U{U::Buffer{
                BufferCommand{BufferCommand::Pull{"dev", {}, 3, std::nullopt, -0.5, 1e20}}}}),
            R"(Buffer(Pull { handle: Some("dev"), sensor: [], id: Some(3), last_seconds: None, )"
            R"(from: Some(-0.5), to: Some(1e20) }))");
}

}  // namespace
}  // namespace orvane::repl

/*
 * Renders a `UserCommand` as debug text. `debug_text` visits the variant and calls the `append`
 * overload for the active alternative, which writes the alternative's name and its fields through
 * `DebugStruct`. `Info`, `Quit` and `Ping` write only their name, and `Buffer` wraps the debug
 * text of its `BufferCommand` in parentheses. Every alternative needs an overload here, or the
 * visit fails to compile.
 */
#include "repl/commands.hpp"

#include "platform/text/debug_form.hpp"

namespace orvane::repl {

namespace {

using U = UserCommand;

void append(std::string& out, const U::Select& v) {
  platform::text::DebugStruct(out, "Select").field("handle", v.handle).finish();
}
void append(std::string& out, const U::List& v) {
  platform::text::DebugStruct(out, "List").field("from", v.from).finish();
}
void append(std::string& out, const U::Connect& v) {
  platform::text::DebugStruct(out, "Connect").field("handle", v.handle).finish();
}
void append(std::string& out, const U::Disconnect& v) {
  platform::text::DebugStruct(out, "Disconnect").field("handle", v.handle).finish();
}
void append(std::string& out, const U::Rename& v) {
  platform::text::DebugStruct(out, "Rename").field("name", v.name).field("reset", v.reset).finish();
}
void append(std::string& out, const U::Configure& v) {
  platform::text::DebugStruct(out, "Configure")
      .field("all", v.all)
      .field("config", v.config)
      .finish();
}
void append(std::string& out, const U::Command& v) {
  platform::text::DebugStruct(out, "Command").field("command", v.command).finish();
}
// Written as a bare name with no field list, since the alternative is used here without reading
// any member.
void append(std::string& out, const U::Info&) { out += "Info"; }
void append(std::string& out, const U::Led& v) {
  platform::text::DebugStruct(out, "Led")
      .field("index", v.index)
      .field("state", v.state)
      .field("all", v.all)
      .finish();
}
void append(std::string& out, const U::Motor& v) {
  platform::text::DebugStruct(out, "Motor")
      .field("intensity", v.intensity)
      .field("state", v.state)
      .field("all", v.all)
      .finish();
}
void append(std::string& out, const U::StatusUpdate& v) {
  platform::text::DebugStruct(out, "StatusUpdate")
      .field("state", v.state)
      .field("all", v.all)
      .finish();
}
void append(std::string& out, const U::EraseMemory& v) {
  platform::text::DebugStruct(out, "EraseMemory").field("all", v.all).finish();
}
void append(std::string& out, const U::PowerOff& v) {
  platform::text::DebugStruct(out, "PowerOff").field("all", v.all).finish();
}
void append(std::string& out, const U::Start& v) {
  platform::text::DebugStruct(out, "Start")
      .field("set_default", v.set_default)
      .field("all", v.all)
      .finish();
}
void append(std::string& out, const U::Stop& v) {
  platform::text::DebugStruct(out, "Stop").field("all", v.all).finish();
}
void append(std::string& out, const U::Event& v) {
  platform::text::DebugStruct(out, "Event").field("all", v.all).finish();
}
void append(std::string& out, const U::DownloadMemory& v) {
  platform::text::DebugStruct(out, "DownloadMemory").field("serial", v.serial).finish();
}
// The output lists the fields in the order of these calls: handle, resume, then dfu_package.
void append(std::string& out, const U::Dfu& v) {
  platform::text::DebugStruct(out, "Dfu")
      .field("handle", v.handle)
      .field("resume", v.resume)
      .field("dfu_package", v.dfu_package)
      .finish();
}
// Delegates to the `BufferCommand` overload of `debug_text`, so `buffer list` with no handle
// prints as "Buffer(List { handle: None })".
void append(std::string& out, const U::Buffer& v) {
  out += "Buffer(";
  out += debug_text(v.command);
  out += ')';
}
void append(std::string& out, const U::Quit&) { out += "Quit"; }
void append(std::string& out, const U::Ping&) { out += "Ping"; }

}  // namespace

std::string debug_text(const UserCommand& command) {
  std::string out;
  // All overloads append to the same `out`, so the result holds exactly one alternative's text.
  std::visit([&](const auto& v) { append(out, v); }, command.value);
  return out;
}

}  // namespace orvane::repl

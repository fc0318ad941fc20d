#include "repl/commands.hpp"

#include "repl/debug_format.hpp"

namespace orvane::repl {

namespace {

using U = UserCommand;

void append(std::string& out, const U::Select& v) {
  debug::Struct(out, "Select").field("handle", v.handle).finish();
}
void append(std::string& out, const U::List& v) {
  debug::Struct(out, "List").field("from", v.from).finish();
}
void append(std::string& out, const U::Connect& v) {
  debug::Struct(out, "Connect").field("handle", v.handle).finish();
}
void append(std::string& out, const U::Disconnect& v) {
  debug::Struct(out, "Disconnect").field("handle", v.handle).finish();
}
void append(std::string& out, const U::Rename& v) {
  debug::Struct(out, "Rename").field("name", v.name).field("reset", v.reset).finish();
}
void append(std::string& out, const U::Configure& v) {
  debug::Struct(out, "Configure").field("all", v.all).field("config", v.config).finish();
}
void append(std::string& out, const U::Command& v) {
  debug::Struct(out, "Command").field("command", v.command).finish();
}
void append(std::string& out, const U::Info&) { out += "Info"; }
void append(std::string& out, const U::Led& v) {
  debug::Struct(out, "Led")
      .field("index", v.index)
      .field("state", v.state)
      .field("all", v.all)
      .finish();
}
void append(std::string& out, const U::Motor& v) {
  debug::Struct(out, "Motor")
      .field("intensity", v.intensity)
      .field("state", v.state)
      .field("all", v.all)
      .finish();
}
void append(std::string& out, const U::StatusUpdate& v) {
  debug::Struct(out, "StatusUpdate").field("state", v.state).field("all", v.all).finish();
}
void append(std::string& out, const U::EraseMemory& v) {
  debug::Struct(out, "EraseMemory").field("all", v.all).finish();
}
void append(std::string& out, const U::PowerOff& v) {
  debug::Struct(out, "PowerOff").field("all", v.all).finish();
}
void append(std::string& out, const U::Start& v) {
  debug::Struct(out, "Start").field("set_default", v.set_default).field("all", v.all).finish();
}
void append(std::string& out, const U::Stop& v) {
  debug::Struct(out, "Stop").field("all", v.all).finish();
}
void append(std::string& out, const U::Event& v) {
  debug::Struct(out, "Event").field("all", v.all).finish();
}
void append(std::string& out, const U::DownloadMemory& v) {
  debug::Struct(out, "DownloadMemory").field("serial", v.serial).finish();
}
void append(std::string& out, const U::Dfu& v) {
  debug::Struct(out, "Dfu")
      .field("handle", v.handle)
      .field("resume", v.resume)
      .field("dfu_package", v.dfu_package)
      .finish();
}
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
  std::visit([&](const auto& v) { append(out, v); }, command.value);
  return out;
}

}  // namespace orvane::repl

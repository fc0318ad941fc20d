/*
 * Renders a `BufferCommand` as debug text. `debug_text` visits the variant and passes the active
 * alternative to the matching `append_fields` overload. That overload writes the struct name and
 * then each field, in the order of its calls, through `DebugStruct`. A new alternative in
 * `BufferCommand::Variant` needs its own overload here, or the visit does not compile.
 */
#include "repl/buffer_command.hpp"

#include "platform/text/debug_form.hpp"

namespace orvane::repl {

namespace {

using B = BufferCommand;

void append_fields(std::string& out, const B::Pull& v) {
  platform::text::DebugStruct(out, "Pull")
      .field("handle", v.handle)
      .field("sensor", v.sensor)
      .field("id", v.id)
      .field("last_seconds", v.last_seconds)
      .field("from", v.from)
      .field("to", v.to)
      .finish();
}
void append_fields(std::string& out, const B::Info& v) {
  platform::text::DebugStruct(out, "Info").field("handle", v.handle).field("id", v.id).finish();
}
void append_fields(std::string& out, const B::Clear& v) {
  platform::text::DebugStruct(out, "Clear")
      .field("handle", v.handle)
      .field("id", v.id)
      .field("all", v.all)
      .finish();
}
void append_fields(std::string& out, const B::List& v) {
  platform::text::DebugStruct(out, "List").field("handle", v.handle).finish();
}
void append_fields(std::string& out, const B::Export& v) {
  platform::text::DebugStruct(out, "Export")
      .field("handle", v.handle)
      .field("format", v.format)
      .field("dir", v.dir)
      .finish();
}

}  // namespace

std::string debug_text(const BufferCommand& command) {
  std::string out;
  // The generic lambda picks the `append_fields` overload at compile time for each alternative,
  // and all of them append to the same `out`.
  std::visit([&](const auto& v) { append_fields(out, v); }, command.value);
  return out;
}

}  // namespace orvane::repl

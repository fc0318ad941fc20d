// The `schema` subcommand: writes the JSON Schema document of each data type into a
// directory, one file per type, and reports each file on the given output.
#pragma once

#include <cstdio>
#include <string>

#include "platform/result/expected.hpp"

namespace orvane::cmd::schema {

// Creates `output` with every missing parent, then writes "DataPacket.schema.json",
// "PacketType.schema.json", "BioChannel.schema.json", "PacketStatus.schema.json" and
// "DeviceType.schema.json" into it in this order, replacing existing files, printing
// "Generated: {output}/{file}\n" after each and a closing line after the last. `output` is
// used as given, in paths and messages alike, save that the empty text (the working
// directory) is shown as ".".
//
// On a file-system failure the error's text ("Permission denied (os error 13)") is returned;
// the files written before it stay, and the closing line is not printed. A message that
// cannot be written to `out` (closed, full) fails the same way with that error's text.
platform::Expected<void, std::string> main(const std::string& output, std::FILE* out = stdout);

}  // namespace orvane::cmd::schema

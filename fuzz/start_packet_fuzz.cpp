// Any input either fails to read as a start record or reads and writes back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/start_packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto record = orvane::device::StartPacket::from_bytes({data, size});
  if (!record) return 0;
  const auto bytes = record->to_bytes();
  if (size != bytes.size() || std::memcmp(bytes.data(), data, size) != 0) std::abort();
  (void)record->debug_text();
  return 0;
}

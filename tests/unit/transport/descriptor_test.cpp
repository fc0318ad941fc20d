/*
 * Checks how DeviceDescriptor is built from a user's handle, normalised, printed and resolved.
 * from_handle sorts a handle into the id or the name field, and canonical_address turns any
 * accepted address spelling into one upper-case, colon-separated form. The formatter and
 * write_json give the text and JSON forms, and resolve_device_id and resolve_device_type choose
 * which descriptor field decides a device's id and family. Each test is table-driven, with no
 * shared state.
 */
#include "transport/descriptor.hpp"

#include <gtest/gtest.h>

namespace orvane::transport {
namespace {

// From the table, an address is either six colon-separated hexadecimal parts of one to three
// digits, each no more than 255 ("0ff" passes, "100" fails), or exactly twelve hexadecimal digits
// with no separator. Dashes, an empty part, five or seven parts, a non-hex digit, or eleven digits
// all make it a name, and so does the empty string.
TEST(DeviceDescriptor, FromHandleTellsAddressesFromNames) {
  const struct {
    const char* handle;
    bool address;
  } cases[] = {
      {"AA:BB:CC:DD:EE:FF", true},  {"aa:bb:cc:dd:ee:ff", true},
      {"AABBCCDDEEFF", true},       {"aAbBcCdDeEfF", true},
      {"a:b:c:0:00:0ff", true},  // each part a hexadecimal number of 0 to 255
      {"AA:BB:CC:DD:EE", false},    {"AA:BB:CC:DD:EE:FF:00", false},
      {"AA-BB-CC-DD-EE-FF", false}, {"AA:BB:CC:DD:EE:100", false},
      {"AA:BB:CC:DD::FF", false},   {"AA:BB:CC:DD:EE:FG", false},
      {"AABBCCDDEEF", false},       {"AABBCCDDEEFG", false},
      {"pe_1234", false},           {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    // Neither branch fills service_data, because a typed handle cannot carry it.
    const auto descriptor = DeviceDescriptor::from_handle(c.handle);
    // Stored exactly as typed, whichever field it goes to.
    EXPECT_EQ(descriptor.id, c.address ? c.handle : "");
    EXPECT_EQ(descriptor.name, c.address ? "" : c.handle);
    EXPECT_EQ(descriptor.service_data, std::nullopt);
  }
}

TEST(DeviceDescriptor, CanonicalAddressIgnoresCaseAndColons) {
  EXPECT_EQ(canonical_address("aa:bb:cc:dd:ee:ff"), "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(canonical_address("aabbccddeeff"), "AA:BB:CC:DD:EE:FF");
  // Single-digit parts are zero-padded to two digits before upper-casing.
  EXPECT_EQ(canonical_address("1:2:3:a:b:c"), "01:02:03:0A:0B:0C");
  EXPECT_EQ(canonical_address("pe_1234"), std::nullopt);
}

TEST(DeviceDescriptor, DisplayAndJsonForms) {
  const DeviceDescriptor named{"Pellion_1", "AA:BB:CC:DD:EE:01", ServiceData{"pe_1"}};
  const DeviceDescriptor nameless{"", "AA:BB:CC:DD:EE:02", std::nullopt};
  EXPECT_EQ(fmt::format("{}", named), "Pellion_1 (AA:BB:CC:DD:EE:01)");
  // The leading blank stays for an empty name, because the form is always name, blank, then the id
  // in parentheses.
  EXPECT_EQ(fmt::format("{}", nameless), " (AA:BB:CC:DD:EE:02)");

  platform::json::Writer with(platform::json::Layout::Compact);
  write_json(with, named);
  EXPECT_EQ(
      with.str(),
      R"({"name":"Pellion_1","id":"AA:BB:CC:DD:EE:01","service_data":{"generic_name":"pe_1"}})");
  platform::json::Writer without(platform::json::Layout::Compact);
  write_json(without, nameless);
  // The service_data key is left out entirely when it is nullopt, while an empty name is still
  // written.
  EXPECT_EQ(without.str(), R"({"name":"","id":"AA:BB:CC:DD:EE:02"})");
}

// The id is the generic name from service data when there is one, and the address otherwise. The
// type comes from the generic name's family when that family is known, and falls back to the local
// name. In the fifth case, the local "lu_9" loses to the generic "pellion_9", giving Pellion.
TEST(DeviceDescriptor, IdAndTypeResolution) {
  using device::DeviceType;
  const struct {
    DeviceDescriptor descriptor;
    const char* id;
    DeviceType type;
  } cases[] = {
      // The generic name stays the id when the local name was changed.
      {{"My armband", "AA:00:00:00:00:01", ServiceData{"lu_1234"}}, "lu_1234", DeviceType::Lumora},
      {{"pe_renamed", "AA:00:00:00:00:02", std::nullopt}, "AA:00:00:00:00:02", DeviceType::Pellion},
      // A generic name of no known family leaves the type to the local name.
      {{"pe_55", "AA:00:00:00:00:03", ServiceData{"zz_55"}}, "zz_55", DeviceType::Pellion},
      {{"other", "AA:00:00:00:00:04", ServiceData{"zz_55"}}, "zz_55", DeviceType::Invalid},
      {{"lu_9", "AA:00:00:00:00:05", ServiceData{"pellion_9"}}, "pellion_9", DeviceType::Pellion},
  };
  for (const auto& c : cases) {
    // The trace is labelled by the expected id, which tells the rows apart.
    SCOPED_TRACE(c.id);
    EXPECT_EQ(resolve_device_id(c.descriptor), c.id);
    EXPECT_EQ(resolve_device_type(c.descriptor), c.type);
  }
}

}  // namespace
}  // namespace orvane::transport

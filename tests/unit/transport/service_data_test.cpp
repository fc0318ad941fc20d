/*
 * Table-driven tests of ServiceData. They check which advertised payloads become a generic name
 * and which family prefix maps to a default local name. SCOPED_TRACE labels every case so a
 * failure names its input.
 */
#include "transport/service_data.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::transport {
namespace {

// The bytes are copied as given, so embedded and trailing zero bytes reach the parser unchanged.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ServiceData, PayloadRules) {
  const struct {
    std::string payload;
    std::optional<std::string> generic_name;
  } cases[] = {
      {std::string("lu_1234\0\0", 9), "lu_1234"},  // zero padding goes
      {std::string("pe_1") + '\0' + "2" + '\0',
       std::string("pe_1") + '\0' + "2"},                    // inner zero stays
      {std::string("\0pe_1", 5), std::string("\0pe_1", 5)},  // so does a leading one
      {std::string(4, '\0'), std::nullopt},                  // all zero
      {"", std::nullopt},                                    // empty
      {"pe_\xC3\xA9", "pe_\xC3\xA9"},                        // UTF-8 text
      {"pe_\xFF\x01", std::nullopt},                         // not UTF-8
      {"pe_\xC3", std::nullopt},                             // truncated sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    // A value is expected only for cases that list a name. Trailing zeros are dropped, and
    // all-zero, empty or invalid UTF-8 payloads give none.
    const auto data = ServiceData::try_from_bytes(bytes_of(c.payload));
    ASSERT_EQ(data.has_value(), c.generic_name.has_value());
    if (data) {
      EXPECT_EQ(data->generic_name, *c.generic_name);
    }
  }
}

TEST(ServiceData, DefaultLocalName) {
  const struct {
    const char* generic_name;
    std::optional<std::string> local_name;
  } cases[] = {
      {"lu_12_34", "Lumora_12_34"},
      {"pellion_9", "Pellion_9"},  // the family comes from the whole
                                   // name
      {"PE_ab", "Pellion_ab"},
      {"tarsina_7", "Lumora_7"},
      {"pe_", "Pellion_"},
      {"pe1234", std::nullopt},  // no "_"
      {"xx_12", std::nullopt},   // no known family
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.generic_name);
    // An underscore and a known family are both required; otherwise the result is nullopt.
    EXPECT_EQ(ServiceData{c.generic_name}.default_local_name(), c.local_name);
  }
}

}  // namespace
}  // namespace orvane::transport

/*
 * Table-driven checks of the DFU protocol codec: parse_response for each request type, encode for
 * each request, and debug_text for errors. Each case turns a parse into one line of text through
 * outcome, so payloads and error texts compare as strings.
 */
#include "dfu/protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "support/case_name.hpp"

namespace orvane::dfu::protocol {
namespace {

using B = Bytes;

// What a parse gave, as one text: "ok <payload>" or "error <text>".
template <class Request>
std::string outcome(const B& bytes) {
  // The Request type picks the parser, which fixes the echoed opcode it expects and the payload
  // type.
  auto parsed = parse_response<Request>(bytes);
  if (!parsed) return "error " + parsed.error().text();
  using R = typename Request::Response;
  // The text depends on Request::Response: monostate has no payload, integers print as numbers,
  // and structs print in their debug form.
  if constexpr (std::is_same_v<R, std::monostate>) {
    return "ok";
  } else if constexpr (std::is_integral_v<R>) {
    return "ok " + std::to_string(*parsed);
  } else {
    return "ok " + debug_text(*parsed);
  }
}

struct ResponseCase {
  const char* name;
  B bytes;
  // An outcome instantiation, which lets one table mix request types.
  std::string (*parse)(const B&);
  std::string expected;
};

class ParseResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ParseResponse, GivesThePayloadOrTheText) {
  EXPECT_EQ(GetParam().parse(GetParam().bytes), GetParam().expected);
}

// A response is preamble 0x60, the echoed opcode and a result code, then the payload. A success
// with extra bytes fails as trailing bytes, but a refusal ignores them, as refused_with_trailing
// and ext_downgrade show, and result 0x0B needs an extended error byte. Fields are little-endian:
// crc_ok reads 0,2,0,0 as offset 512 and 7,0,0,0 as CRC 7, select_ok reads 0,0x10,0,0 as 4096, and
// mtu_ok reads 0xF4,0x00 as 244. A payload one byte short fails to fill the buffer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseResponse,
    ::testing::Values(
        ResponseCase{"empty",
                     {},
                     outcome<ExecuteRequest>,
                     "error truncated response (expected at least 3 bytes, got 0)"},
        ResponseCase{"two_bytes",
                     {0x60, 0x04},
                     outcome<ExecuteRequest>,
                     "error truncated response (expected at least 3 bytes, got 2)"},
        ResponseCase{"execute_ok", {0x60, 0x04, 0x01}, outcome<ExecuteRequest>, "ok"},
        ResponseCase{"execute_trailing",
                     {0x60, 0x04, 0x01, 0x00},
                     outcome<ExecuteRequest>,
                     "error trailing bytes in response"},
        ResponseCase{
            "wrong_preamble",
            {0x61, 0x04, 0x01},
            outcome<ExecuteRequest>,
            "error malformed response (expected nrf DFU response preamble 0x60, got 0x61)"},
        ResponseCase{"wrong_echo",
                     {0x60, 0x03, 0x01},
                     outcome<ExecuteRequest>,
                     "error malformed response (expected echoed opcode Execute (0x04), got 0x03)"},
        ResponseCase{"invalid_result",
                     {0x60, 0x06, 0x06, 1, 2, 3},
                     outcome<SelectRequest>,
                     "error malformed response (invalid result code 0x06)"},
        ResponseCase{"result_above_table",
                     {0x60, 0x06, 0x0C},
                     outcome<SelectRequest>,
                     "error malformed response (invalid result code 0x0c)"},
        ResponseCase{"refused_with_trailing",
                     {0x60, 0x01, 0x08, 9, 9},
                     outcome<CreateObjectRequest>,
                     "error operation not permitted in the current state"},
        ResponseCase{"refused_invalid",
                     {0x60, 0x01, 0x00},
                     outcome<CreateObjectRequest>,
                     "error invalid request opcode"},
        ResponseCase{"refused_resources",
                     {0x60, 0x01, 0x04},
                     outcome<CreateObjectRequest>,
                     "error not enough memory to create object"},
        ResponseCase{"ext_missing",
                     {0x60, 0x06, 0x0B},
                     outcome<SelectRequest>,
                     "error malformed response (missing extended error byte)"},
        ResponseCase{"ext_unknown",
                     {0x60, 0x06, 0x0B, 0x0E},
                     outcome<SelectRequest>,
                     "error malformed response (unknown extended error code 0x0e)"},
        ResponseCase{"ext_downgrade",
                     {0x60, 0x06, 0x0B, 0x05, 0xFF},
                     outcome<SelectRequest>,
                     "error invalid firmware version (possible downgrade attempted)"},
        ResponseCase{"ext_space",
                     {0x60, 0x04, 0x0B, 0x0D},
                     outcome<ExecuteRequest>,
                     "error insufficient space for firmware"},
        ResponseCase{"crc_short",
                     {0x60, 0x03, 0x01, 0, 2, 0, 0, 7, 0, 0},
                     outcome<CrcRequest>,
                     "error failed to fill whole buffer"},
        ResponseCase{"crc_bare",
                     {0x60, 0x03, 0x01},
                     outcome<CrcRequest>,
                     "error failed to fill whole buffer"},
        ResponseCase{"crc_ok",
                     {0x60, 0x03, 0x01, 0, 2, 0, 0, 7, 0, 0, 0},
                     outcome<CrcRequest>,
                     "ok CrcResponse { offset: 512, crc: 7 }"},
        ResponseCase{"crc_long",
                     {0x60, 0x03, 0x01, 0, 2, 0, 0, 7, 0, 0, 0, 0},
                     outcome<CrcRequest>,
                     "error trailing bytes in response"},
        ResponseCase{"select_ok",
                     {0x60, 0x06, 0x01, 0, 0x10, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0},
                     outcome<SelectRequest>,
                     "ok SelectResponse { max_size: 4096, offset: 1, crc: 2 }"},
        ResponseCase{"select_short",
                     {0x60, 0x06, 0x01, 0, 0x10, 0, 0, 1, 0, 0, 0, 2, 0, 0},
                     outcome<SelectRequest>,
                     "error failed to fill whole buffer"},
        ResponseCase{"mtu_ok", {0x60, 0x07, 0x01, 0xF4, 0x00}, outcome<MtuGetRequest>, "ok 244"},
        ResponseCase{"mtu_long",
                     {0x60, 0x07, 0x01, 0xF4, 0x00, 0},
                     outcome<MtuGetRequest>,
                     "error trailing bytes in response"},
        ResponseCase{
            "version_two", {0x60, 0x00, 0x01, 0x02}, outcome<ProtocolVersionRequest>, "ok 2"},
        ResponseCase{"version_bare",
                     {0x60, 0x00, 0x01},
                     outcome<ProtocolVersionRequest>,
                     "error failed to fill whole buffer"},
        ResponseCase{"prn_ok", {0x60, 0x02, 0x01}, outcome<SetPrnRequest>, "ok"}),
    test_support::CaseName());

TEST(EncodeRequest, LaysOutOpcodeThenLittleEndianFields) {
  // The opcode comes first, then the object type, then the 32-bit size low byte first, so 141 is
  // sent as 0x8D.
  EXPECT_EQ(encode(CreateObjectRequest{ObjectType::Command, 141}),
            (B{0x01, 0x01, 0x8D, 0x00, 0x00, 0x00}));
  // 0x01020304 goes out as 04 03 02 01.
  EXPECT_EQ(encode(CreateObjectRequest{ObjectType::Data, 0x01020304}),
            (B{0x01, 0x02, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(encode(SetPrnRequest{2}), (B{0x02, 0x02, 0x00}));
  EXPECT_EQ(encode(SelectRequest{ObjectType::Data}), (B{0x06, 0x02}));
  EXPECT_EQ(encode(ProtocolVersionRequest{}), (B{0x00}));
  EXPECT_EQ(encode(CrcRequest{}), (B{0x03}));
  EXPECT_EQ(encode(ExecuteRequest{}), (B{0x04}));
  EXPECT_EQ(encode(MtuGetRequest{}), (B{0x07}));
  const B data{0xAA, 0xBB};
  // A write carries its data raw after the opcode, with no length field.
  EXPECT_EQ(encode(WriteRequest{data}), (B{0x08, 0xAA, 0xBB}));
}

// The debug form prints enum variants by name and the optional extended error as None or
// Some(...).
TEST(DfuErrorText, NamesVariantsInItsDebugForm) {
  EXPECT_EQ(debug_text(DfuError{ResultCode::OperationNotPermitted, std::nullopt}),
            "DfuError { code: OperationNotPermitted, ext_error: None }");
  EXPECT_EQ(debug_text(DfuError{ResultCode::ExtError, ExtendedError::HashFailed}),
            "DfuError { code: ExtError, ext_error: Some(HashFailed) }");
}

}  // namespace
}  // namespace orvane::dfu::protocol

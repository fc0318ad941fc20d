/*
 * Encodes DFU request records into bytes, and checks and decodes the response notifications that
 * answer them. Each request struct carries its opcode and its Response type. parse_response
 * combines these with a per-request payload size: check_response validates the preamble, echo,
 * result code and length in that order, and then the payload is decoded as little-endian integers.
 * Lookup tables turn result codes and extended error codes into names and texts, which DfuError
 * and ResponseError use for messages and debug forms.
 */
#include "dfu/protocol.hpp"

#include <fmt/format.h>

#include "platform/text/debug_form.hpp"

namespace orvane::dfu::protocol {

using platform::Expected;
using platform::unexpected;

// Returns "" for a byte that is not one of the enumerators.
std::string_view name(OpCode code) {
  switch (code) {
    case OpCode::ProtocolVersion:
      return "ProtocolVersion";
    case OpCode::CreateObject:
      return "CreateObject";
    case OpCode::ReceiptNotifSet:
      return "ReceiptNotifSet";
    case OpCode::Crc:
      return "Crc";
    case OpCode::Execute:
      return "Execute";
    case OpCode::Select:
      return "Select";
    case OpCode::MtuGet:
      return "MtuGet";
    case OpCode::Write:
      return "Write";
    case OpCode::Ping:
      return "Ping";
    case OpCode::HardwareVersionGet:
      return "HardwareVersionGet";
    case OpCode::FirmwareVersionGet:
      return "FirmwareVersionGet";
    case OpCode::Abort:
      return "Abort";
    case OpCode::Response:
      return "Response";
  }
  return "";
}

namespace {

struct ResultEntry {
  ResultCode code;
  std::string_view name;
  std::string_view text;
};
// entry falls back to the first row (Invalid) for a code not listed here. result_code accepts only
// these wire values, so for example 0x06 and 0x09 yield nullopt.
constexpr ResultEntry kResults[] = {
    {ResultCode::Invalid, "Invalid", "invalid request opcode"},
    {ResultCode::Success, "Success", "success"},
    {ResultCode::OpCodeNotSupported, "OpCodeNotSupported", "opcode not supported"},
    {ResultCode::InvalidParameter, "InvalidParameter", "missing or invalid request parameter"},
    {ResultCode::InsufficientResources, "InsufficientResources",
     "not enough memory to create object"},
    {ResultCode::InvalidObject, "InvalidObject", "invalid data object"},
    {ResultCode::UnsupportedType, "UnsupportedType",
     "invalid object type for create object request"},
    {ResultCode::OperationNotPermitted, "OperationNotPermitted",
     "operation not permitted in the current state"},
    {ResultCode::OperationFailed, "OperationFailed", "operation failed"},
    {ResultCode::ExtError, "ExtError", ""},
};

struct ExtendedEntry {
  std::string_view name;
  std::string_view text;
};
// Indexed by wire value.
constexpr ExtendedEntry kExtended[] = {
    {"NoError", "no extended error set"},
    {"InvalidErrorCode", "invalid extended error code"},
    {"WrongCommandFormat", "incorrect command format"},
    {"UnknownCommand", "unknown command"},
    {"InitCommandInvalid", "initialization command invalid"},
    {"FwVersionFailure", "invalid firmware version (possible downgrade attempted)"},
    {"HwVersionFailure", "hardware version mismatch"},
    {"SdVersionFailure", "firmware requires unavailable SoftDevice version"},
    {"SignatureMissing", "missing image signature"},
    {"WrongHashType", "unsupported hash type used in initialization command"},
    {"HashFailed", "failed to compute firmware hash"},
    {"WrongSignatureType", "unsupported signature type"},
    {"VerificationFailed", "hash verification failed"},
    {"InsufficientSpace", "insufficient space for firmware"},
};

// A linear search suits a table of ten rows. ExtError's empty text makes text(ResultCode) return
// "" for it.
const ResultEntry& entry(ResultCode code) {
  for (const auto& e : kResults) {
    if (e.code == code) return e;
  }
  return kResults[0];
}

// Little-endian order, lowest byte first: 0x12345678 is pushed as 78 56 34 12.
void put_u32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads bytes[at] to bytes[at + 3] without a bounds check. The decoders call it only on payloads
// whose exact size check_response has confirmed.
std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

ResponseError message(std::string text) { return ResponseError{std::move(text)}; }

}  // namespace

std::string_view name(ResultCode code) { return entry(code).name; }
std::string_view text(ResultCode code) { return entry(code).text; }

std::optional<ResultCode> result_code(std::uint8_t wire) {
  for (const auto& e : kResults) {
    if (static_cast<std::uint8_t>(e.code) == wire) return e.code;
  }
  return std::nullopt;
}

// Indexes the table by the enum's value directly. This holds for the enumerators 0x00 to 0x0D,
// which are the only values extended_error returns.
std::string_view name(ExtendedError error) {
  return kExtended[static_cast<std::size_t>(error)].name;
}
std::string_view text(ExtendedError error) {
  return kExtended[static_cast<std::size_t>(error)].text;
}

std::optional<ExtendedError> extended_error(std::uint8_t wire) {
  // The table has 14 entries, so wire values 0x0E and above are rejected.
  if (wire >= std::size(kExtended)) return std::nullopt;
  return static_cast<ExtendedError>(wire);
}

std::string DfuError::text() const {
  // Per the header, ext_error is present only with ExtError, whose own text is empty, so a
  // refusal's message never comes out blank.
  return std::string(ext_error ? protocol::text(*ext_error) : protocol::text(code));
}

namespace {
// Variant names print bare, as in the record's debug form.
struct Bare {
  std::string_view name;
};
// Returns the name unchanged, unlike a quoted string.
std::string debug_text(const Bare& bare) { return std::string(bare.name); }
}  // namespace

std::string debug_text(const DfuError& error) {
  std::string out;
  std::optional<Bare> ext;
  // Left as nullopt when there is no extended error, which gives "ext_error: None" in the header's
  // example.
  if (error.ext_error) ext = Bare{name(*error.ext_error)};
  platform::text::DebugStruct(out, "DfuError")
      .field("code", Bare{name(error.code)})
      .field("ext_error", ext)
      .finish();
  return out;
}

std::string debug_text(const CrcResponse& response) {
  std::string out;
  platform::text::DebugStruct(out, "CrcResponse")
      .field("offset", response.offset)
      .field("crc", response.crc)
      .finish();
  return out;
}

std::string debug_text(const SelectResponse& response) {
  std::string out;
  platform::text::DebugStruct(out, "SelectResponse")
      .field("max_size", response.max_size)
      .field("offset", response.offset)
      .field("crc", response.crc)
      .finish();
  return out;
}

std::string ResponseError::text() const {
  // A refusal shows its code's or extended error's text. Otherwise the message is returned as it
  // is.
  if (const auto* refusal = std::get_if<DfuError>(&error)) return refusal->text();
  return std::get<std::string>(error);
}

std::string ResponseError::debug() const {
  if (const auto* refusal = std::get_if<DfuError>(&error)) return debug_text(*refusal);
  // A message is quoted in debug form, while a refusal shows as its DfuError record.
  return platform::text::debug_quoted(std::get<std::string>(error));
}

Bytes encode(const ProtocolVersionRequest&) {
  return {static_cast<std::uint8_t>(OpCode::ProtocolVersion)};
}

Bytes encode(const CreateObjectRequest& request) {
  // Example: Data with size 4096 encodes as 01 02 00 10 00 00.
  Bytes out{static_cast<std::uint8_t>(OpCode::CreateObject),
            static_cast<std::uint8_t>(request.object_type)};
  put_u32(out, request.size);
  return out;
}

Bytes encode(const SetPrnRequest& request) {
  // The interval is sent low byte first: 0x0102 encodes as 02 02 01.
  return {static_cast<std::uint8_t>(OpCode::ReceiptNotifSet),
          static_cast<std::uint8_t>(request.interval & 0xFF),
          static_cast<std::uint8_t>(request.interval >> 8)};
}

Bytes encode(const CrcRequest&) { return {static_cast<std::uint8_t>(OpCode::Crc)}; }
Bytes encode(const ExecuteRequest&) { return {static_cast<std::uint8_t>(OpCode::Execute)}; }

Bytes encode(const SelectRequest& request) {
  return {static_cast<std::uint8_t>(OpCode::Select),
          static_cast<std::uint8_t>(request.object_type)};
}

Bytes encode(const MtuGetRequest&) { return {static_cast<std::uint8_t>(OpCode::MtuGet)}; }

Bytes encode(const WriteRequest& request) {
  Bytes out;
  // One extra byte is reserved for the opcode in front of the data.
  out.reserve(request.data.size() + 1);
  out.push_back(static_cast<std::uint8_t>(OpCode::Write));
  out.insert(out.end(), request.data.begin(), request.data.end());
  return out;
}

Expected<std::span<const std::uint8_t>, ResponseError> check_response(
    std::span<const std::uint8_t> notification, OpCode echo, std::size_t payload_size) {
  const std::size_t n = notification.size();
  // Three bytes are the minimum: preamble, echoed opcode and result code.
  if (n < 3) {
    return unexpected(
        message(fmt::format("truncated response (expected at least 3 bytes, got {})", n)));
  }
  if (notification[0] != static_cast<std::uint8_t>(OpCode::Response)) {
    return unexpected(message(
        fmt::format("malformed response (expected nrf DFU response preamble 0x60, got 0x{:02x})",
                    notification[0])));
  }
  if (notification[1] != static_cast<std::uint8_t>(echo)) {
    return unexpected(message(
        fmt::format("malformed response (expected echoed opcode {} (0x{:02x}), got 0x{:02x})",
                    name(echo), static_cast<std::uint8_t>(echo), notification[1])));
  }
  const auto code = result_code(notification[2]);
  if (!code) {
    return unexpected(
        message(fmt::format("malformed response (invalid result code 0x{:02x})", notification[2])));
  }
  if (*code == ResultCode::ExtError) {
    // ExtError must be followed by a fourth byte holding the extended code.
    if (n == 3) return unexpected(message("malformed response (missing extended error byte)"));
    const auto ext = extended_error(notification[3]);
    if (!ext) {
      return unexpected(message(fmt::format(
          "malformed response (unknown extended error code 0x{:02x})", notification[3])));
    }
    return unexpected(ResponseError{DfuError{*code, *ext}});
  }
  // Any other refusal is returned without checking the length of what follows.
  if (*code != ResultCode::Success) return unexpected(ResponseError{DfuError{*code, std::nullopt}});
  // Example: a Crc answer is 60 03 01 followed by 8 payload bytes, 11 bytes in all.
  const auto payload = notification.subspan(3);
  if (payload.size() < payload_size) return unexpected(message("failed to fill whole buffer"));
  if (payload.size() > payload_size) return unexpected(message("trailing bytes in response"));
  return payload;
}

namespace {

// The default of 0 applies to CreateObject, SetPrn and Execute, so their successful responses must
// be exactly 3 bytes.
template <class Request>
constexpr std::size_t kPayloadSize = 0;
template <>
constexpr std::size_t kPayloadSize<ProtocolVersionRequest> = 1;
template <>
constexpr std::size_t kPayloadSize<MtuGetRequest> = 2;
template <>
constexpr std::size_t kPayloadSize<CrcRequest> = 8;
// 12 bytes are three u32 values: max_size, offset and crc.
template <>
constexpr std::size_t kPayloadSize<SelectRequest> = 12;

// The decoders index the payload without checks. They run only after check_response has confirmed
// its exact size.
template <class Response>
Response decode(std::span<const std::uint8_t> payload);
template <>
std::monostate decode<std::monostate>(std::span<const std::uint8_t>) {
  return {};
}
template <>
std::uint8_t decode<std::uint8_t>(std::span<const std::uint8_t> payload) {
  return payload[0];
}
template <>
std::uint16_t decode<std::uint16_t>(std::span<const std::uint8_t> payload) {
  // Example: payload 17 00 decodes as 23.
  return static_cast<std::uint16_t>(payload[0] | (payload[1] << 8));
}
template <>
CrcResponse decode<CrcResponse>(std::span<const std::uint8_t> payload) {
  return {get_u32(payload, 0), get_u32(payload, 4)};
}
template <>
SelectResponse decode<SelectResponse>(std::span<const std::uint8_t> payload) {
  return {get_u32(payload, 0), get_u32(payload, 4), get_u32(payload, 8)};
}

}  // namespace

template <class Request>
Expected<typename Request::Response, ResponseError> parse_response(
    std::span<const std::uint8_t> notification) {
  // The expected length comes from kPayloadSize for this request type.
  auto payload = check_response(notification, Request::kOpCode, kPayloadSize<Request>);
  if (!payload) return unexpected(std::move(payload).error());
  return decode<typename Request::Response>(*payload);
}

// The template is defined only in this file, so these seven explicit instantiations are the only
// request types callers can use. WriteRequest has no Response type and gets none.
template Expected<std::uint8_t, ResponseError> parse_response<ProtocolVersionRequest>(
    std::span<const std::uint8_t>);
template Expected<std::monostate, ResponseError> parse_response<CreateObjectRequest>(
    std::span<const std::uint8_t>);
template Expected<std::monostate, ResponseError> parse_response<SetPrnRequest>(
    std::span<const std::uint8_t>);
template Expected<CrcResponse, ResponseError> parse_response<CrcRequest>(
    std::span<const std::uint8_t>);
template Expected<std::monostate, ResponseError> parse_response<ExecuteRequest>(
    std::span<const std::uint8_t>);
template Expected<SelectResponse, ResponseError> parse_response<SelectRequest>(
    std::span<const std::uint8_t>);
template Expected<std::uint16_t, ResponseError> parse_response<MtuGetRequest>(
    std::span<const std::uint8_t>);

}  // namespace orvane::dfu::protocol

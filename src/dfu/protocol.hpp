// The bytes exchanged with a device running its bootloader: request records, the response
// notification that answers each request, and the refusal a response can carry.
//
// Integers on the wire are little-endian and unsigned. Responses are checked strictly (echo,
// result code, exact length) so that a transfer never goes on after a reply it cannot read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result/expected.hpp"

namespace orvane::dfu::protocol {

using Bytes = std::vector<std::uint8_t>;

enum class OpCode : std::uint8_t {
  ProtocolVersion = 0x00,
  CreateObject = 0x01,
  ReceiptNotifSet = 0x02,
  Crc = 0x03,
  Execute = 0x04,
  Select = 0x06,
  MtuGet = 0x07,
  Write = 0x08,
  Ping = 0x09,
  HardwareVersionGet = 0x0A,
  FirmwareVersionGet = 0x0B,
  Abort = 0x0C,
  Response = 0x60,
};
std::string_view name(OpCode code);

enum class ObjectType : std::uint8_t { Command = 1, Data = 2 };

enum class ResultCode : std::uint8_t {
  Invalid = 0x00,
  Success = 0x01,
  OpCodeNotSupported = 0x02,
  InvalidParameter = 0x03,
  InsufficientResources = 0x04,
  InvalidObject = 0x05,
  UnsupportedType = 0x07,
  OperationNotPermitted = 0x08,
  OperationFailed = 0x0A,
  ExtError = 0x0B,
};
std::string_view name(ResultCode code);
// The text of a refusal with this code; empty for ExtError, which has none of its own.
std::string_view text(ResultCode code);
std::optional<ResultCode> result_code(std::uint8_t wire);

enum class ExtendedError : std::uint8_t {
  NoError = 0x00,
  InvalidErrorCode = 0x01,
  WrongCommandFormat = 0x02,
  UnknownCommand = 0x03,
  InitCommandInvalid = 0x04,
  FwVersionFailure = 0x05,
  HwVersionFailure = 0x06,
  SdVersionFailure = 0x07,
  SignatureMissing = 0x08,
  WrongHashType = 0x09,
  HashFailed = 0x0A,
  WrongSignatureType = 0x0B,
  VerificationFailed = 0x0C,
  InsufficientSpace = 0x0D,
};
std::string_view name(ExtendedError error);
std::string_view text(ExtendedError error);
std::optional<ExtendedError> extended_error(std::uint8_t wire);

// The device refused a request. `ext_error` is present exactly when `code` is ExtError;
// `code` is never Success.
struct DfuError {
  ResultCode code;
  std::optional<ExtendedError> ext_error;

  // The extended error's text when there is one, the code's otherwise.
  std::string text() const;
  bool operator==(const DfuError&) const = default;
};
// "DfuError { code: OperationNotPermitted, ext_error: None }"
std::string debug_text(const DfuError& error);

struct CrcResponse {
  std::uint32_t offset = 0;
  std::uint32_t crc = 0;
  bool operator==(const CrcResponse&) const = default;
};
// "CrcResponse { offset: 512, crc: 7 }"
std::string debug_text(const CrcResponse& response);

struct SelectResponse {
  std::uint32_t max_size = 0;
  std::uint32_t offset = 0;
  std::uint32_t crc = 0;
  bool operator==(const SelectResponse&) const = default;
};
std::string debug_text(const SelectResponse& response);

// What a response reader fails with: a refusal by the device, or a message for a
// notification that is not a well-formed answer. Callers use only its text.
struct ResponseError {
  std::variant<DfuError, std::string> error;

  std::string text() const;
  // Ok/Err debug forms in log records show a refusal as its record, a message quoted.
  std::string debug() const;
};

// Request records; each encodes as its opcode followed by its fields.
struct ProtocolVersionRequest {
  using Response = std::uint8_t;
  static constexpr OpCode kOpCode = OpCode::ProtocolVersion;
};
struct CreateObjectRequest {
  using Response = std::monostate;
  static constexpr OpCode kOpCode = OpCode::CreateObject;
  ObjectType object_type;
  std::uint32_t size;
};
struct SetPrnRequest {
  using Response = std::monostate;
  static constexpr OpCode kOpCode = OpCode::ReceiptNotifSet;
  std::uint16_t interval;
};
struct CrcRequest {
  using Response = CrcResponse;
  static constexpr OpCode kOpCode = OpCode::Crc;
};
struct ExecuteRequest {
  using Response = std::monostate;
  static constexpr OpCode kOpCode = OpCode::Execute;
};
struct SelectRequest {
  using Response = SelectResponse;
  static constexpr OpCode kOpCode = OpCode::Select;
  ObjectType object_type;
};
struct MtuGetRequest {
  using Response = std::uint16_t;
  static constexpr OpCode kOpCode = OpCode::MtuGet;
};
// Object data; it gets no response of its own.
struct WriteRequest {
  static constexpr OpCode kOpCode = OpCode::Write;
  std::span<const std::uint8_t> data;
};

Bytes encode(const ProtocolVersionRequest& request);
Bytes encode(const CreateObjectRequest& request);
Bytes encode(const SetPrnRequest& request);
Bytes encode(const CrcRequest& request);
Bytes encode(const ExecuteRequest& request);
Bytes encode(const SelectRequest& request);
Bytes encode(const MtuGetRequest& request);
Bytes encode(const WriteRequest& request);

// The payload of one response notification (exactly the bytes received) answering a
// request with opcode `echo`: checks the preamble, the echo, the result code and, for a
// success, that the payload is exactly `payload_size` bytes. Returns the payload bytes.
platform::Expected<std::span<const std::uint8_t>, ResponseError> check_response(
    std::span<const std::uint8_t> notification, OpCode echo, std::size_t payload_size);

// The decoded answer to `Request`.
template <class Request>
platform::Expected<typename Request::Response, ResponseError> parse_response(
    std::span<const std::uint8_t> notification);

}  // namespace orvane::dfu::protocol

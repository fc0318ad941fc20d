// Fixed binary records described once and used three ways: read, written and printed.
//
// A record type declares its layout as a static member template
//
//   template <class Fields, class Self>
//   static constexpr void describe(Fields& f, Self& self) {
//     f.field("enabled", self.enabled);                 // bool: one byte, 0 or 1
//     f.field("year", self.year, ByteOrder::Big);       // whole-byte integers and floats
//   }
//
// listing every field in wire order with no gaps. `read_record` fills a record from bytes
// (a boolean byte other than 0 or 1 is an error, and the input must be consumed exactly),
// `write_record` lays it out, and `record_debug_text` gives "Name { enabled: true, year:
// 2025 }". Multi-byte fields take their byte order per field; the default is little-endian.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/result/expected.hpp"
#include "platform/text/debug_form.hpp"

namespace platform::binary {

enum class ByteOrder { Little, Big };

template <class T>
concept Scalar = std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

class ReadError {
 public:
  enum class Kind {
    InvalidBool,    // a boolean byte other than 0 or 1
    Truncated,      // the input ended inside a field
    TrailingBytes,  // bytes left over after the last field
  };
  ReadError() = default;
  ReadError(Kind kind, std::size_t offset, std::string message)
      : kind_(kind), offset_(offset), message_(std::move(message)) {}

  Kind kind() const { return kind_; }
  // Where the offending field or the left-over bytes begin.
  std::size_t offset() const { return offset_; }
  // "Parse error: cannot parse bool value: 2"
  const std::string& message() const { return message_; }

  bool operator==(const ReadError&) const = default;

 private:
  Kind kind_ = Kind::Truncated;
  std::size_t offset_ = 0;
  std::string message_;
};

namespace detail {

template <class T>
using Bits = std::conditional_t<
    sizeof(T) == 1, std::uint8_t,
    std::conditional_t<sizeof(T) == 2, std::uint16_t,
                       std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;

template <class T>
Bits<T> to_bits(T value) {
  Bits<T> bits;
  std::memcpy(&bits, &value, sizeof value);
  return bits;
}

template <class T>
T from_bits(Bits<T> bits) {
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace detail

// Reads fields in order. After the first error every later field is skipped and keeps
// its value; `finish` reports that error, or the bytes left over.
class RecordReader {
 public:
  explicit RecordReader(std::span<const std::uint8_t> input) : input_(input) {}

  void field(std::string_view name, bool& value);
  template <Scalar T>
  void field(std::string_view name, T& value, ByteOrder order = ByteOrder::Little) {
    const std::uint8_t* p = take(name, sizeof(T));
    if (p == nullptr) return;
    detail::Bits<T> bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      const std::size_t shift = order == ByteOrder::Little ? i : sizeof(T) - 1 - i;
      bits |= static_cast<detail::Bits<T>>(static_cast<detail::Bits<T>>(p[i]) << (8 * shift));
    }
    value = detail::from_bits<T>(bits);
  }

  Expected<void, ReadError> finish() const;

 private:
  const std::uint8_t* take(std::string_view name, std::size_t width);

  std::span<const std::uint8_t> input_;
  std::size_t offset_ = 0;
  bool failed_ = false;
  ReadError error_{};
};

class RecordWriter {
 public:
  void field(std::string_view name, bool value);
  template <Scalar T>
  void field(std::string_view, T value, ByteOrder order = ByteOrder::Little) {
    const auto bits = detail::to_bits(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      const std::size_t shift = order == ByteOrder::Little ? i : sizeof(T) - 1 - i;
      out_.push_back(static_cast<std::uint8_t>(bits >> (8 * shift)));
    }
  }

  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

// "Name { a: 1, b: true, c: 36.5 }": booleans as true/false, integers in decimal,
// floats in their debug form.
class RecordPrinter {
 public:
  explicit RecordPrinter(std::string_view type_name) : fields_(out_, type_name) {}

  void field(std::string_view name, bool value) { fields_.field(name, value); }
  template <Scalar T>
  void field(std::string_view name, T value, ByteOrder = ByteOrder::Little) {
    fields_.field(name, value);
  }

  std::string finish() {
    fields_.finish();
    return std::move(out_);
  }

 private:
  std::string out_;
  text::DebugStruct fields_;  // writes to out_
};

// Counts the bytes of a layout at compile time: static_assert(record_size<R>() == 65).
class RecordSize {
 public:
  template <class T>
  constexpr void field(std::string_view, const T&, ByteOrder = ByteOrder::Little) {
    size_ += sizeof(T);
  }
  constexpr std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

template <class Record>
constexpr std::size_t record_size() {
  RecordSize counter;
  const Record record{};
  Record::describe(counter, record);
  return counter.size();
}

template <class Record>
Expected<Record, ReadError> read_record(std::span<const std::uint8_t> input) {
  Record record{};
  RecordReader reader(input);
  Record::describe(reader, record);
  if (auto done = reader.finish(); !done) return unexpected(std::move(done).error());
  return record;
}

template <class Record>
std::vector<std::uint8_t> write_record(const Record& record) {
  RecordWriter writer;
  Record::describe(writer, record);
  return writer.take();
}

template <class Record>
std::string record_debug_text(std::string_view type_name, const Record& record) {
  RecordPrinter printer(type_name);
  Record::describe(printer, record);
  return printer.finish();
}

}  // namespace platform::binary

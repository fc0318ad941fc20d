// D-Bus values as plain C++ data: every basic type, byte arrays, arrays, dicts, structs
// and variants, each of which knows its own type signature.
//
// A `Value` read from a message keeps the exact wire type (an `int16` stays an `int16`),
// so callers check the type they expect with `get_if<T>()`. Byte arrays ("ay") have a type
// of their own, `Bytes`, because they carry the payloads of BLE notifications.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::dbus {

using Bytes = std::vector<std::uint8_t>;

struct ObjectPath {
  std::string value;
  friend auto operator<=>(const ObjectPath&, const ObjectPath&) = default;
};

struct Signature {
  std::string value;
  friend auto operator<=>(const Signature&, const Signature&) = default;
};

// A file descriptor passed over the bus ("h"). Copies share it; the last one closes it.
class UnixFd {
 public:
  UnixFd() = default;
  // Takes ownership of `fd`.
  explicit UnixFd(int fd);

  // -1 when empty.
  int get() const { return fd_ ? *fd_ : -1; }
  // A descriptor of the caller's own for the same file (dup); -1 when empty or on failure.
  int duplicate() const;

  friend bool operator==(const UnixFd& a, const UnixFd& b) { return a.get() == b.get(); }

 private:
  std::shared_ptr<const int> fd_;
};

class Value;

// An array of any element type but bytes and dict entries; the element signature is
// kept so that an empty array still has a type.
struct Array {
  std::string element_signature;
  std::vector<Value> items;
};

// An array of dict entries, in wire order (keys are not deduplicated).
struct Dict {
  std::string key_signature;
  std::string value_signature;
  std::vector<std::pair<Value, Value>> entries;
};

struct Struct {
  std::vector<Value> fields;
};

// A variant holds one value of any type; it is immutable once made.
struct Variant {
  std::shared_ptr<const Value> value;
};

class Value {
 public:
  using Storage = std::variant<std::uint8_t, bool, std::int16_t, std::uint16_t, std::int32_t,
                               std::uint32_t, std::int64_t, std::uint64_t, double, std::string,
                               ObjectPath, Signature, UnixFd, Bytes, Array, Dict, Struct, Variant>;

  // The empty string.
  Value();
  Value(std::uint8_t v);
  Value(bool v);
  Value(std::int16_t v);
  Value(std::uint16_t v);
  Value(std::int32_t v);
  Value(std::uint32_t v);
  Value(std::int64_t v);
  Value(std::uint64_t v);
  Value(double v);
  Value(std::string v);
  Value(std::string_view v);
  Value(const char* v);
  Value(ObjectPath v);
  Value(Signature v);
  Value(UnixFd v);
  Value(Bytes v);
  Value(Array v);
  Value(Dict v);
  Value(Struct v);
  Value(Variant v);

  // A variant that holds `inner`.
  static Value variant(Value inner);
  // "as": an array of strings.
  static Value strings(const std::vector<std::string>& items);
  // "a{sv}": every value wrapped in a variant.
  static Value property_map(const std::map<std::string, Value>& properties);

  // The type signature of this single value, e.g. "a{sv}".
  std::string signature() const;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&storage_);
  }
  template <class T>
  bool holds() const {
    return std::holds_alternative<T>(storage_);
  }
  // The value inside any number of variants (itself when it is no variant).
  const Value& unwrapped() const;
  const Storage& storage() const { return storage_; }

  // A readable form for logs and test failures, close to GVariant's text format:
  // strings quoted, variants in <>, dicts in {}, arrays in [], structs in ().
  std::string to_text() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Storage storage_;
};

bool operator==(const Array& a, const Array& b);
bool operator==(const Dict& a, const Dict& b);
bool operator==(const Struct& a, const Struct& b);
bool operator==(const Variant& a, const Variant& b);

// True for a complete, single-type signature ("s", "a{sv}", "(ay)"), the only kind an
// array element, a dict value or a variant may have.
bool is_single_complete_type(std::string_view signature);

}  // namespace platform::dbus

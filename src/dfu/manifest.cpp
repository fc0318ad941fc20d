/*
 * Turns a manifest JSON document into a Manifest, accepting each structure either as an object
 * keyed by field name or as an array holding its fields in order. Errors carry the end position of
 * the offending value through platform::json::at. Unknown keys in objects are skipped, except in
 * the inner manifest, where every key other than application is recorded in other_slots.
 */
#include "dfu/manifest.hpp"

#include <fmt/format.h>

#include "platform/json/reader.hpp"

namespace orvane::dfu {

namespace {

using platform::Expected;
using platform::unexpected;
using platform::json::Value;
using Kind = Value::Kind;

std::string invalid_type(const Value& value, std::string_view expected) {
  return platform::json::at(
      fmt::format("invalid type: {}, expected {}", value.description(), expected), value.end);
}

std::string missing(std::string_view field, const Value& where) {
  return platform::json::at(fmt::format("missing field `{}`", field), where.end);
}

std::string duplicate(std::string_view field, const Value& value) {
  return platform::json::at(fmt::format("duplicate field `{}`", field), value.end);
}

std::string invalid_length(std::size_t length, std::string_view expected, const Value& where) {
  return platform::json::at(fmt::format("invalid length {}, expected {}", length, expected),
                            where.end);
}

// A sequence form holds exactly the structure's fields.
std::string trailing(const Value& extra) {
  return platform::json::at("trailing characters", extra.end);
}

Expected<std::string, std::string> file_name(const Value& value) {
  if (value.kind != Kind::String) return unexpected(invalid_type(value, "a string"));
  return value.text;
}

Expected<ImageSlot, std::string> image_slot(const Value& value) {
  constexpr std::string_view kName = "struct ImageSlot";
  std::optional<std::string> bin_file;
  std::optional<std::string> dat_file;
  if (value.kind == Kind::Array) {
    const auto& items = value.items;
    // Fewer than two items is reported against the whole array; the two names are checked before
    // extra items, so a bad name is reported ahead of trailing ones.
    if (items.size() < 2) {
      return unexpected(invalid_length(items.size(), "struct ImageSlot with 2 elements", value));
    }
    auto bin = file_name(items[0]);
    if (!bin) return unexpected(std::move(bin).error());
    auto dat = file_name(items[1]);
    if (!dat) return unexpected(std::move(dat).error());
    if (items.size() > 2) return unexpected(trailing(items[2]));
    return ImageSlot{std::move(*bin), std::move(*dat)};
  }
  if (value.kind != Kind::Object) return unexpected(invalid_type(value, kName));
  for (const auto& [key, member] : value.members) {
    // Only the two known keys select a field; any other key leaves field null and is skipped
    // without looking at its value.
    std::optional<std::string>* field = key == "bin_file"   ? &bin_file
                                        : key == "dat_file" ? &dat_file
                                                            : nullptr;
    if (field == nullptr) continue;
    // A repeated key fails even when its first value was valid, and the error points at the
    // repeated key's value.
    if (*field) return unexpected(duplicate(key, member));
    auto name = file_name(member);
    if (!name) return unexpected(std::move(name).error());
    *field = std::move(*name);
  }
  if (!bin_file) return unexpected(missing("bin_file", value));
  if (!dat_file) return unexpected(missing("dat_file", value));
  return ImageSlot{std::move(*bin_file), std::move(*dat_file)};
}

Expected<Manifest, std::string> manifest_inner(const Value& value) {
  if (value.kind != Kind::Object) return unexpected(invalid_type(value, "struct ManifestInner"));
  Manifest manifest;
  bool seen_application = false;
  for (const auto& [key, member] : value.members) {
    if (key != "application") {
      // Keys are recorded in document order; a repeated non-application key is recorded again.
      manifest.other_slots.push_back(key);
      continue;
    }
    if (seen_application) return unexpected(duplicate(key, member));
    seen_application = true;
    // A null application is accepted and leaves the manifest's application untouched, but still
    // counts as seen for the duplicate check.
    if (member.kind == Kind::Null) continue;
    auto slot = image_slot(member);
    if (!slot) return unexpected(std::move(slot).error());
    manifest.application = std::move(*slot);
  }
  return manifest;
}

}  // namespace

Expected<Manifest, std::string> parse_manifest(std::string_view document) {
  auto root = platform::json::read(document);
  if (!root) return unexpected(std::move(root).error());
  if (root->kind == Kind::Array) {
    const auto& items = root->items;
    if (items.empty()) {
      return unexpected(invalid_length(0, "struct Manifest with 1 element", *root));
    }
    auto inner = manifest_inner(items[0]);
    // Trailing items are reported only when the first element parsed; otherwise that element's own
    // error comes back.
    if (inner && items.size() > 1) return unexpected(trailing(items[1]));
    return inner;
  }
  if (root->kind != Kind::Object) return unexpected(invalid_type(*root, "struct Manifest"));
  std::optional<Manifest> manifest;
  for (const auto& [key, member] : root->members) {
    // Top-level keys other than manifest are ignored.
    if (key != "manifest") continue;
    if (manifest) return unexpected(duplicate(key, member));
    auto inner = manifest_inner(member);
    // The inner error is returned unchanged, so a later duplicate key is never looked at.
    if (!inner) return inner;
    manifest = std::move(*inner);
  }
  if (!manifest) return unexpected(missing("manifest", *root));
  return std::move(*manifest);
}

}  // namespace orvane::dfu

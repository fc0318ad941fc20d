/*
 * Keeps a map from object path to interfaces to properties, and edits it in place as added,
 * removed and changed interfaces are reported. Lookups run over the ordered map. paths_below uses
 * that order to scan only the block of paths that share a prefix. device_path_of is a free text
 * helper that cuts a path down to its device part.
 */
#include "platform/bluez/object_cache.hpp"

namespace platform::bluez {

void ObjectCache::replace(dbus::ManagedObjects objects) { objects_ = std::move(objects); }

void ObjectCache::clear() { objects_.clear(); }

void ObjectCache::add(const std::string& path, const dbus::InterfaceMap& interfaces) {
  // operator[] creates an empty entry for an unknown path. Each named interface then gets its
  // whole property map replaced, and interfaces not named are kept.
  auto& object = objects_[path];
  for (const auto& [name, properties] : interfaces) object.insert_or_assign(name, properties);
}

void ObjectCache::remove(const std::string& path, const std::vector<std::string>& interfaces) {
  auto it = objects_.find(path);
  // A removal for an unknown path is ignored.
  if (it == objects_.end()) return;
  for (const auto& name : interfaces) it->second.erase(name);
  // Erasing the emptied entry keeps an object with no interfaces out of paths_with and size().
  if (it->second.empty()) objects_.erase(it);
}

bool ObjectCache::update(const std::string& path, std::string_view interface,
                         const dbus::PropertyMap& changed,
                         const std::vector<std::string>& invalidated) {
  auto object = objects_.find(path);
  if (object == objects_.end()) return false;
  auto properties = object->second.find(std::string(interface));
  if (properties == object->second.end()) return false;
  // Changed values are applied before invalidated names are erased, so a name in both lists ends
  // up absent.
  for (const auto& [name, value] : changed) properties->second.insert_or_assign(name, value);
  for (const auto& name : invalidated) properties->second.erase(name);
  return true;
}

const dbus::PropertyMap* ObjectCache::find(const std::string& path,
                                           std::string_view interface) const {
  auto object = objects_.find(path);
  if (object == objects_.end()) return nullptr;
  auto properties = object->second.find(std::string(interface));
  return properties == object->second.end() ? nullptr : &properties->second;
}

std::vector<std::string> ObjectCache::paths_with(std::string_view interface) const {
  std::vector<std::string> out;
  const std::string name(interface);
  for (const auto& [path, interfaces] : objects_)
    if (interfaces.contains(name)) out.push_back(path);
  return out;
}

std::vector<std::string> ObjectCache::paths_below(const std::string& parent,
                                                  std::string_view interface) const {
  std::vector<std::string> out;
  const std::string name(interface);
  // The trailing slash keeps the parent itself and siblings such as ".../dev_AB" out when parent
  // is ".../dev_A".
  const std::string prefix = parent + "/";
  for (auto it = objects_.lower_bound(prefix); it != objects_.end(); ++it) {
    // In sorted order, every key starting with the prefix lies in one run from lower_bound on, so
    // the first miss ends the scan.
    if (!it->first.starts_with(prefix)) break;
    if (it->second.contains(name)) out.push_back(it->first);
  }
  return out;
}

std::string device_path_of(std::string_view path) {
  // BlueZ names devices /org/bluez/<adapter>/dev_<address>; everything of a device
  // (services, characteristics, descriptors) lies below that object.
  const auto start = path.find("/dev_");
  if (start == std::string_view::npos) return {};
  // With no later slash, end is npos and substr keeps the whole path.
  const auto end = path.find('/', start + 1);
  return std::string(path.substr(0, end));
}

}  // namespace platform::bluez

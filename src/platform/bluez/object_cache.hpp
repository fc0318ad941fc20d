// The client-side copy of BlueZ's object tree: object path -> interface -> properties,
// kept up to date from GetManagedObjects, InterfacesAdded/Removed and PropertiesChanged.
// Plain data, no locking: its owner serialises access.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dbus/properties.hpp"

namespace platform::bluez {

class ObjectCache {
 public:
  // Replaces everything with a fresh GetManagedObjects answer.
  void replace(dbus::ManagedObjects objects);
  void clear();
  // InterfacesAdded: each named interface's properties are replaced.
  void add(const std::string& path, const dbus::InterfaceMap& interfaces);
  // InterfacesRemoved: the object goes when its last interface goes.
  void remove(const std::string& path, const std::vector<std::string>& interfaces);
  // PropertiesChanged; false (and nothing changed) when the object lacks that interface.
  bool update(const std::string& path, std::string_view interface, const dbus::PropertyMap& changed,
              const std::vector<std::string>& invalidated);

  const dbus::PropertyMap* find(const std::string& path, std::string_view interface) const;
  // Objects with `interface`, in path order: all of them, or those strictly below `parent`.
  std::vector<std::string> paths_with(std::string_view interface) const;
  std::vector<std::string> paths_below(const std::string& parent, std::string_view interface) const;
  std::size_t size() const { return objects_.size(); }

 private:
  dbus::ManagedObjects objects_;
};

// The device object that `path` is or lies below ("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF"),
// or the empty text when `path` is no device's.
std::string device_path_of(std::string_view path);

}  // namespace platform::bluez

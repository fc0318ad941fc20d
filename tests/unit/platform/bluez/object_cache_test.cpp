/*
 * Tests a cache of D-Bus objects keyed by path, each holding interfaces with their property maps.
 * The cache is loaded whole with replace, grown with add, patched with update and shrunk with
 * remove. The tests also cover lookups by interface and by path ancestry, and the free function
 * device_path_of.
 */
#include "platform/bluez/object_cache.hpp"

#include <gtest/gtest.h>

namespace platform::bluez {
namespace {

using dbus::PropertyMap;
using dbus::Value;

const std::string device = "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF";

TEST(ObjectCache, FollowsAddedChangedAndRemovedInterfaces) {
  ObjectCache cache;
  // replace loads the complete object set, here the adapter alone.
  cache.replace({{"/org/bluez/hci0", {{"org.bluez.Adapter1", {{"Powered", Value(true)}}}}}});
  cache.add(device, {{"org.bluez.Device1", {{"Connected", Value(false)}, {"Name", Value("a")}}},
                     {"org.freedesktop.DBus.Properties", {}}});
  // update sets the changed properties and drops the invalidated names given last; it returns true
  // because the object has Device1.
  ASSERT_TRUE(cache.update(device, "org.bluez.Device1", {{"Connected", Value(true)}}, {"Name"}));
  const PropertyMap* properties = cache.find(device, "org.bluez.Device1");
  ASSERT_NE(properties, nullptr);
  EXPECT_EQ(properties->at("Connected"), Value(true));
  // The map seen through find reflects the update made just before.
  EXPECT_FALSE(properties->contains("Name"));  // invalidated

  // A change for an interface the object lacks is ignored, not invented.
  EXPECT_FALSE(cache.update(device, "org.bluez.GattService1", {{"UUID", Value("x")}}, {}));
  EXPECT_EQ(cache.find(device, "org.bluez.GattService1"), nullptr);

  cache.remove(device, {"org.bluez.Device1"});
  EXPECT_EQ(cache.find(device, "org.bluez.Device1"), nullptr);
  // size counts objects: the adapter plus the device, which still holds its Properties interface.
  EXPECT_EQ(cache.size(), 2u);  // Properties still there
  cache.remove(device, {"org.freedesktop.DBus.Properties"});
  EXPECT_EQ(cache.size(), 1u);  // the object went with its last interface
}

TEST(ObjectCache, ListsObjectsByInterfaceAndParent) {
  ObjectCache cache;
  const auto service = device + "/service000a";
  cache.replace({
      {"/org/bluez/hci0", {{"org.bluez.Adapter1", {}}}},
      {device, {{"org.bluez.Device1", {}}}},
      {service, {{"org.bluez.GattService1", {}}}},
      {service + "/char000d", {{"org.bluez.GattCharacteristic1", {}}}},
      {service + "/char000b", {{"org.bluez.GattCharacteristic1", {}}}},
      {"/org/bluez/hci0/dev_AA_BB_CC_DD_EE_F0/service0001/char0002",
       {{"org.bluez.GattCharacteristic1", {}}}},
  });
  // Only characteristics below device are returned, in sorted path order (char000b before char000d
  // although listed after it); the one under the other device is left out.
  EXPECT_EQ(cache.paths_below(device, "org.bluez.GattCharacteristic1"),
            (std::vector<std::string>{service + "/char000b", service + "/char000d"}));
  // The same query works from the adapter down to its devices.
  EXPECT_EQ(cache.paths_below("/org/bluez/hci0", "org.bluez.Device1"),
            std::vector<std::string>{device});
  EXPECT_EQ(cache.paths_with("org.bluez.Adapter1"), std::vector<std::string>{"/org/bluez/hci0"});
}

TEST(ObjectCache, DevicePathOfAnyObjectOfADevice) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {device, device},
      {device + "/service000a", device},
      {device + "/service000a/char000d/desc000f", device},
      {"/org/bluez/hci0", ""},
      {"/org/bluez", ""},
  };
  // Service, characteristic and descriptor paths all map back to their device path, while paths at
  // adapter level or above yield an empty string.
  for (const auto& [path, expected] : cases) EXPECT_EQ(device_path_of(path), expected) << path;
}

}  // namespace
}  // namespace platform::bluez

#!/usr/bin/python3
"""A fake BlueZ for tests: owns org.bluez on a private bus and acts as bluetoothd would.

It exports adapters (powered or not) and devices under /org/bluez through an
org.freedesktop.DBus.ObjectManager at "/", with the Adapter1, Device1, GattService1 and
GattCharacteristic1 interfaces and their PropertiesChanged signals. Devices appear when
discovery starts on their adapter (or at once when they are "known"); connecting one
resolves its services: Generic Access and the Nordic UART service, whose TX characteristic
(6e400003) notifies and whose RX characteristic (6e400002) takes writes.

Notifications reach the host as BlueZ sends them: through the socket that AcquireNotify
hands out (a SOCK_SEQPACKET socket, one record per notification, a zero-length one for an
empty value) once a client has acquired them, else as PropertiesChanged signals of TX's
Value after StartNotify.

A connected device answers command frames written to RX the way the real devices do: its
firmware (device_firmware.py) sends the device information, the echo of a start record,
the start time and ECG frames, status reports, memory results and downloads, renames the
device, and powers it off. Every frame is 227 bytes.

A device added with the `Dfu` option (see dfu_bootloader.py) also has the buttonless DFU
characteristic: asked to, it restarts into a bootloader that advertises as "DfuTarg" (at the
next address) and takes a firmware update; after it the application returns. A device added
with `Bootloader` true is such a bootloader from the start.

Tests drive it through org.orvane.Sim at /org/orvane/sim (bus name org.orvane.Sim): add
and remove adapters and devices, change properties, inject frames, drop links, switch
faults on and off, script what a device's memory holds, and read the log of calls (each
command the firmware took is logged as "Command" with its name).

Run: fake_bluez.py --address ADDRESS [--adapter hci0[:off]]... (defaults: the
DBUS_SYSTEM_BUS_ADDRESS bus, one powered adapter hci0). Prints READY once both names are
owned; ends on SIGTERM/SIGINT or when the bus goes away.
"""

import argparse
import collections
import os
import signal
import socket
import sys
import threading
import time

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

import dfu_bootloader
from device_firmware import DeviceFirmware, FirmwareError, to_bytes

BLUEZ = "org.bluez"
SIM_NAME = "org.orvane.Sim"
SIM_PATH = "/org/orvane/sim"
SIM_IFACE = "org.orvane.Sim"
OM_IFACE = "org.freedesktop.DBus.ObjectManager"
PROPS_IFACE = "org.freedesktop.DBus.Properties"
ADAPTER_IFACE = "org.bluez.Adapter1"
DEVICE_IFACE = "org.bluez.Device1"
SERVICE_IFACE = "org.bluez.GattService1"
CHAR_IFACE = "org.bluez.GattCharacteristic1"

GAP_SERVICE = "00001800-0000-1000-8000-00805f9b34fb"
DEVICE_NAME_CHAR = "00002a00-0000-1000-8000-00805f9b34fb"
NUS_SERVICE = "6e400001-b5a3-f393-e0a9-e50e24dcca9e"
NUS_RX = "6e400002-b5a3-f393-e0a9-e50e24dcca9e"  # host to device, written without response
NUS_TX = "6e400003-b5a3-f393-e0a9-e50e24dcca9e"  # device to host, notifies
SERVICE_DATA_UUID = "0000b001-0000-1000-8000-00805f9b34fb"

FAULTS = {
    "connect_refused",          # Connect fails with org.bluez.Error.Failed
    "connect_hangs",            # Connect never replies
    "services_never_resolved",  # connects, but no services and ServicesResolved stays false
    "no_nus",                   # the Nordic UART service is missing
    "no_notify_flag",           # TX lacks the notify flag (StartNotify is refused)
    "no_rx",                    # the RX characteristic is missing
    "subscribe_fails",          # StartNotify and AcquireNotify fail with org.bluez.Error.Failed
    "acquire_notify_refused",   # AcquireNotify is refused (NotSupported); StartNotify works
    "write_fails",              # WriteValue fails with org.bluez.Error.Failed
}
ADAPTER_FAULTS = {
    "start_discovery_fails",    # StartDiscovery fails with org.bluez.Error.Failed
    "stop_discovery_fails",     # StopDiscovery fails with org.bluez.Error.Failed (discovery goes on)
}


class BluezError(dbus.DBusException):
    def __init__(self, name, message):
        super().__init__(message, name="org.bluez.Error." + name)


class SimError(dbus.DBusException):
    def __init__(self, message):
        super().__init__(message, name="org.orvane.Sim.Error")


def byte_array(data):
    return dbus.Array([dbus.Byte(b) for b in data], signature="y")


class Bus:
    """The connection, the object registry and signal emission shared by every object."""

    def __init__(self, connection):
        self.connection = connection
        self.objects = {}  # path -> BluezObject, every exported BlueZ object
        self.calls = []  # (path, member, data, options) of every logged call

    def log(self, path, member, data=b"", options=None):
        self.calls.append((path, member, bytes(data), dict(options or {})))

    def emit(self, path, interface, member, signature, *args):
        message = dbus.lowlevel.SignalMessage(path, interface, member)
        message.append(*args, signature=signature)
        self.connection.send_message(message)

    def properties_changed(self, path, interface, changed, invalidated=()):
        self.emit(path, PROPS_IFACE, "PropertiesChanged", "sa{sv}as", interface,
                  dbus.Dictionary(changed, signature="sv"),
                  dbus.Array(invalidated, signature="s"))

    def export(self, obj):
        self.objects[obj.path] = obj
        self.emit("/", OM_IFACE, "InterfacesAdded", "oa{sa{sv}}", dbus.ObjectPath(obj.path),
                  obj.interfaces())

    def unexport(self, obj):
        if self.objects.pop(obj.path, None) is None:
            return
        names = list(obj.props.keys()) + [PROPS_IFACE]
        obj.remove_from_connection()
        self.emit("/", OM_IFACE, "InterfacesRemoved", "oas", dbus.ObjectPath(obj.path),
                  dbus.Array(names, signature="s"))


class BluezObject(dbus.service.Object):
    """An exported object with properties per interface and org.freedesktop.DBus.Properties."""

    def __init__(self, bus, path, props):
        self.bus = bus
        self.path = path
        self.props = props  # interface -> {name: dbus value}
        super().__init__(bus.connection, path)

    def interfaces(self):
        out = {iface: dbus.Dictionary(values, signature="sv") for iface, values in self.props.items()}
        out[PROPS_IFACE] = dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary(out, signature="sa{sv}")

    def set(self, interface, name, value, emit=True):
        self.props[interface][name] = value
        if emit and self.path in self.bus.objects:
            self.bus.properties_changed(self.path, interface, {name: value})

    def drop(self, interface, name):
        if self.props[interface].pop(name, None) is not None and self.path in self.bus.objects:
            self.bus.properties_changed(self.path, interface, {}, [name])

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        try:
            return self.props[interface][name]
        except KeyError:
            raise dbus.DBusException("No such property " + name,
                                     name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.props.get(interface, {}), signature="sv")

    @dbus.service.method(PROPS_IFACE, in_signature="ssv", out_signature="")
    def Set(self, interface, name, value):
        if interface == ADAPTER_IFACE and name == "Powered":
            self.set_powered(bool(value))
            return
        raise dbus.DBusException("Property " + name + " is read-only",
                                 name="org.freedesktop.DBus.Error.PropertyReadOnly")


class Root(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        super().__init__(bus.connection, "/")

    @dbus.service.method(OM_IFACE, in_signature="", out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        return dbus.Dictionary(
            {dbus.ObjectPath(path): obj.interfaces() for path, obj in sorted(self.bus.objects.items())},
            signature="oa{sa{sv}}")


class Adapter(BluezObject):
    def __init__(self, bus, sim, name, powered, address=None, modalias="usb:v1D6Bp0246d0540"):
        self.sim = sim
        self.name = name
        self.discovery_clients = set()
        self.faults = set()
        index = int("".join(c for c in name if c.isdigit()) or 0)
        props = {
            "Address": dbus.String(address or "00:1A:7D:DA:71:%02X" % (index & 0xFF)),
            "AddressType": dbus.String("public"),
            "Name": dbus.String("fake-" + name),
            "Alias": dbus.String("fake-" + name),
            "Class": dbus.UInt32(0),
            "Powered": dbus.Boolean(powered),
            "Discoverable": dbus.Boolean(False),
            "Pairable": dbus.Boolean(True),
            "Discovering": dbus.Boolean(False),
            "UUIDs": dbus.Array([], signature="s"),
        }
        if modalias:
            props["Modalias"] = dbus.String(modalias)
        super().__init__(bus, "/org/bluez/" + name, {ADAPTER_IFACE: props})

    @property
    def powered(self):
        return bool(self.props[ADAPTER_IFACE]["Powered"])

    def set_powered(self, on):
        self.set(ADAPTER_IFACE, "Powered", dbus.Boolean(on))
        if not on:
            self.discovery_clients.clear()
            self.set(ADAPTER_IFACE, "Discovering", dbus.Boolean(False))
            for device in self.sim.devices_of(self):
                if device.connected:
                    device.lose_link()

    @property
    def discovering(self):
        return bool(self.discovery_clients)

    @dbus.service.method(ADAPTER_IFACE, in_signature="", out_signature="", sender_keyword="sender")
    def StartDiscovery(self, sender=None):
        self.bus.log(self.path, "StartDiscovery")
        if not self.powered:
            raise BluezError("NotReady", "Resource Not Ready")
        if "start_discovery_fails" in self.faults:
            raise BluezError("Failed", "Discovery refused")
        if sender in self.discovery_clients:
            raise BluezError("InProgress", "Operation already in progress")
        self.discovery_clients.add(sender)
        self.set(ADAPTER_IFACE, "Discovering", dbus.Boolean(True))
        for device in self.sim.devices_of(self):
            device.schedule_appearance()

    @dbus.service.method(ADAPTER_IFACE, in_signature="", out_signature="", sender_keyword="sender")
    def StopDiscovery(self, sender=None):
        self.bus.log(self.path, "StopDiscovery")
        if not self.powered:
            raise BluezError("NotReady", "Resource Not Ready")
        if "stop_discovery_fails" in self.faults:
            raise BluezError("Failed", "Stopping discovery failed")
        if sender not in self.discovery_clients:
            raise BluezError("Failed", "No discovery started")
        self.discovery_clients.discard(sender)
        if not self.discovery_clients:
            self.set(ADAPTER_IFACE, "Discovering", dbus.Boolean(False))

    @dbus.service.method(ADAPTER_IFACE, in_signature="a{sv}", out_signature="")
    def SetDiscoveryFilter(self, filter):
        self.bus.log(self.path, "SetDiscoveryFilter", options=filter)

    @dbus.service.method(ADAPTER_IFACE, in_signature="", out_signature="as")
    def GetDiscoveryFilters(self):
        return dbus.Array(["UUIDs", "RSSI", "Pathloss", "Transport", "DuplicateData"],
                          signature="s")

    @dbus.service.method(ADAPTER_IFACE, in_signature="o", out_signature="")
    def RemoveDevice(self, path):
        self.bus.log(self.path, "RemoveDevice")
        device = self.sim.devices.get(str(path))
        if device is None or device.adapter is not self or not device.exported:
            raise BluezError("DoesNotExist", "Does Not Exist")
        device.vanish()


class Characteristic(BluezObject):
    def __init__(self, bus, device, service_path, index, uuid, flags):
        self.device = device
        props = {
            "UUID": dbus.String(uuid),
            "Service": dbus.ObjectPath(service_path),
            "Flags": dbus.Array(flags, signature="s"),
            "Handle": dbus.UInt16(index),
            "MTU": dbus.UInt16(247),
        }
        if "notify" in flags or "indicate" in flags:
            props["Notifying"] = dbus.Boolean(False)
            props["NotifyAcquired"] = dbus.Boolean(False)
        self.notify_socket = None  # our end of an acquired notification socket
        self.notify_watch = None
        super().__init__(bus, "%s/char%04x" % (service_path, index), {CHAR_IFACE: props})

    @property
    def uuid(self):
        return str(self.props[CHAR_IFACE]["UUID"])

    @property
    def notifying(self):
        return bool(self.props[CHAR_IFACE].get("Notifying", False))

    @property
    def listening(self):
        """Whether a client takes the notifications, either way."""
        return self.notifying or self.notify_socket is not None

    def flags(self):
        return [str(f) for f in self.props[CHAR_IFACE]["Flags"]]

    def send_notification(self, data):
        if self.notify_socket is not None:
            try:
                self.notify_socket.send(data)
            except OSError:
                self.release_notify()  # the client closed its end
        elif self.notifying:
            self.bus.properties_changed(self.path, CHAR_IFACE, {"Value": dbus.ByteArray(data)})

    def release_notify(self, *_):
        """BlueZ closes its end of the socket, as when the link drops or the client lets go."""
        if self.notify_watch is not None:
            GLib.source_remove(self.notify_watch)
            self.notify_watch = None
        if self.notify_socket is not None:
            self.notify_socket.close()
            self.notify_socket = None
            self.set(CHAR_IFACE, "NotifyAcquired", dbus.Boolean(False))
        return False

    @dbus.service.method(CHAR_IFACE, in_signature="a{sv}", out_signature="ay")
    def ReadValue(self, options):
        self.bus.log(self.path, "ReadValue", options=options)
        if "read" not in self.flags():
            raise BluezError("NotPermitted", "Read not permitted")
        value = self.device.read(self)
        self.set(CHAR_IFACE, "Value", byte_array(value))
        return byte_array(value)

    @dbus.service.method(CHAR_IFACE, in_signature="aya{sv}", out_signature="", byte_arrays=True)
    def WriteValue(self, value, options):
        self.bus.log(self.path, "WriteValue", value, options)
        flags = self.flags()
        kind = str(options.get("type", "request"))
        if kind == "command" and "write-without-response" not in flags:
            raise BluezError("NotPermitted", "Write without response not permitted")
        if kind != "command" and "write" not in flags:
            raise BluezError("NotPermitted", "Write not permitted")
        if "write_fails" in self.device.faults:
            raise BluezError("Failed", "Write failed")
        if not self.device.connected:
            raise BluezError("NotConnected", "Not Connected")
        self.device.on_write(self, bytes(value))

    @dbus.service.method(CHAR_IFACE, in_signature="", out_signature="")
    def StartNotify(self):
        self.bus.log(self.path, "StartNotify")
        if "subscribe_fails" in self.device.faults:
            raise BluezError("Failed", "Subscribe failed")
        if "notify" not in self.flags() and "indicate" not in self.flags():
            raise BluezError("NotSupported", "Operation is not supported")
        if not self.notifying:
            self.set(CHAR_IFACE, "Notifying", dbus.Boolean(True))

    @dbus.service.method(CHAR_IFACE, in_signature="", out_signature="")
    def StopNotify(self):
        self.bus.log(self.path, "StopNotify")
        if self.notifying:
            self.set(CHAR_IFACE, "Notifying", dbus.Boolean(False))

    @dbus.service.method(CHAR_IFACE, in_signature="a{sv}", out_signature="hq")
    def AcquireNotify(self, options):
        self.bus.log(self.path, "AcquireNotify", options=options)
        if "subscribe_fails" in self.device.faults:
            raise BluezError("Failed", "Subscribe failed")
        if "acquire_notify_refused" in self.device.faults or "notify" not in self.flags():
            raise BluezError("NotSupported", "Operation is not supported")
        if self.listening:
            raise BluezError("NotPermitted", "Notify already acquired")
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.notify_socket = ours
        self.notify_watch = GLib.io_add_watch(ours.fileno(), GLib.PRIORITY_DEFAULT,
                                              GLib.IO_HUP | GLib.IO_ERR, self.release_notify)
        handed = dbus.types.UnixFd(theirs.fileno())  # a duplicate, sent with the reply
        theirs.close()
        self.set(CHAR_IFACE, "NotifyAcquired", dbus.Boolean(True))
        return handed, dbus.UInt16(int(self.props[CHAR_IFACE]["MTU"]))

    @dbus.service.method(CHAR_IFACE, in_signature="a{sv}", out_signature="hq")
    def AcquireWrite(self, options):
        raise BluezError("NotSupported", "Operation is not supported")


class Service(BluezObject):
    def __init__(self, bus, device, index, uuid):
        props = {
            "UUID": dbus.String(uuid),
            "Device": dbus.ObjectPath(device.path),
            "Primary": dbus.Boolean(True),
            "Includes": dbus.Array([], signature="o"),
        }
        super().__init__(bus, "%s/service%04x" % (device.path, index), {SERVICE_IFACE: props})


class DeviceObject(BluezObject):
    """The Device1 object of a SimDevice, exported while BlueZ knows the device."""

    def __init__(self, bus, sim_device, props):
        self.sim_device = sim_device
        super().__init__(bus, sim_device.path, {DEVICE_IFACE: props})

    @dbus.service.method(DEVICE_IFACE, in_signature="", out_signature="",
                         async_callbacks=("reply", "error"))
    def Connect(self, reply, error):
        self.bus.log(self.path, "Connect")
        self.sim_device.connect(reply, error)

    @dbus.service.method(DEVICE_IFACE, in_signature="", out_signature="")
    def Disconnect(self):
        self.bus.log(self.path, "Disconnect")
        self.sim_device.lose_link()

    @dbus.service.method(DEVICE_IFACE, in_signature="", out_signature="")
    def Pair(self):
        raise BluezError("NotSupported", "Operation is not supported")

    @dbus.service.method(DEVICE_IFACE, in_signature="s", out_signature="")
    def ConnectProfile(self, uuid):
        raise BluezError("NotSupported", "Operation is not supported")


class SimDevice:
    """One simulated peripheral: what it advertises, its link, its GATT table and replies."""

    def __init__(self, sim, adapter, address, options):
        self.sim = sim
        self.bus = sim.bus
        self.adapter = adapter
        self.address = address.upper()
        self.path = "%s/dev_%s" % (adapter.path, self.address.replace(":", "_"))
        self.name = str(options["Name"]) if "Name" in options else None
        self.service_data = {str(k): to_bytes(v) for k, v in options.get("ServiceData", {}).items()}
        self.uuids = [str(u) for u in options.get("UUIDs", [])]
        self.rssi = int(options.get("RSSI", -60))
        self.advertising = bool(options.get("Advertising", True))
        self.faults = set(str(f) for f in options.get("Faults", []))
        self.connect_delay_ms = int(options.get("ConnectDelayMs", 20))
        self.resolve_delay_ms = int(options.get("ResolveDelayMs", 30))
        self.appear_delay_ms = int(options.get("AppearDelayMs", 50))
        self.check_faults(self.faults)
        self.obj = None
        self.connected = False
        self.gatt = []  # exported services and characteristics, in path order
        self.pending_connect = None
        self.appear_timer = None
        self.firmware = DeviceFirmware(self, options)
        try:
            self.dfu = (dfu_bootloader.settings(options.get("Dfu", {}))
                        if "Dfu" in options or "Bootloader" in options else None)
        except dfu_bootloader.DfuError as e:
            raise SimError(str(e))
        self.app = None  # the application a bootloader returns to
        self.bootloader = None
        if bool(options.get("Bootloader", False)):
            self.bootloader = dfu_bootloader.Bootloader(self.dfu, self.notify_control,
                                                        self.log, self.leave_bootloader,
                                                        self.lose_link)

    @staticmethod
    def check_faults(faults):
        unknown = set(faults) - FAULTS
        if unknown:
            raise SimError("unknown fault(s): " + ", ".join(sorted(unknown)))

    def generic_name(self):
        data = self.service_data.get(SERVICE_DATA_UUID)
        if data is None:
            return None
        try:
            return data.decode("utf-8").rstrip("\0")
        except UnicodeDecodeError:
            return None

    @property
    def exported(self):
        return self.obj is not None

    # --- what BlueZ shows -------------------------------------------------------------

    def device_props(self):
        props = {
            "Address": dbus.String(self.address),
            "AddressType": dbus.String("random"),
            "Alias": dbus.String(self.name or self.address.replace(":", "-")),
            "Paired": dbus.Boolean(False),
            "Bonded": dbus.Boolean(False),
            "Trusted": dbus.Boolean(False),
            "Blocked": dbus.Boolean(False),
            "LegacyPairing": dbus.Boolean(False),
            "Connected": dbus.Boolean(False),
            "ServicesResolved": dbus.Boolean(False),
            "Adapter": dbus.ObjectPath(self.adapter.path),
            "UUIDs": dbus.Array(self.uuids, signature="s"),
            "RSSI": dbus.Int16(self.rssi),
        }
        if self.name is not None:
            props["Name"] = dbus.String(self.name)
        if self.service_data:
            props["ServiceData"] = dbus.Dictionary(
                {k: byte_array(v) for k, v in self.service_data.items()}, signature="sv")
        return props

    def appear(self):
        self.appear_timer = None
        if not self.exported and self.adapter.path in self.bus.objects:
            self.obj = DeviceObject(self.bus, self, self.device_props())
            self.bus.export(self.obj)
        return False

    def schedule_appearance(self):
        if self.exported or not self.advertising or self.appear_timer is not None:
            return
        self.appear_timer = GLib.timeout_add(self.appear_delay_ms, self.appear)

    def set_advertised(self, name, value):
        """Changes an advertised property; an exported device reports the change."""
        if name == "Name":
            self.name = str(value)
            if self.exported:
                self.obj.set(DEVICE_IFACE, "Name", dbus.String(self.name))
                self.obj.set(DEVICE_IFACE, "Alias", dbus.String(self.name))
        elif name == "ServiceData":
            self.service_data = {str(k): to_bytes(v) for k, v in value.items()}
            if self.exported:
                if self.service_data:
                    self.obj.set(DEVICE_IFACE, "ServiceData", dbus.Dictionary(
                        {k: byte_array(v) for k, v in self.service_data.items()}, signature="sv"))
                else:
                    self.obj.drop(DEVICE_IFACE, "ServiceData")
        elif name == "UUIDs":
            self.uuids = [str(u) for u in value]
            if self.exported:
                self.obj.set(DEVICE_IFACE, "UUIDs", dbus.Array(self.uuids, signature="s"))
        elif name == "RSSI":
            self.rssi = int(value)
            if self.exported:
                self.obj.set(DEVICE_IFACE, "RSSI", dbus.Int16(self.rssi))
        elif name == "Advertising":
            self.advertising = bool(value)
            if self.advertising and self.adapter.discovering:
                self.schedule_appearance()
        else:
            raise SimError("cannot set property " + name)

    # --- link ---------------------------------------------------------------------------

    def connect(self, reply, error):
        if not self.adapter.powered:
            error(BluezError("NotReady", "Resource Not Ready"))
            return
        if self.connected:
            reply()
            return
        if "connect_hangs" in self.faults:
            self.pending_connect = (reply, error)  # never answered
            return
        if "connect_refused" in self.faults or not self.firmware.powered:
            error(BluezError("Failed", "le-connection-abort-by-local"))
            return

        def connected():
            if not self.exported or not self.adapter.powered:
                error(BluezError("Failed", "Software caused connection abort"))
                return False
            self.connected = True
            self.obj.set(DEVICE_IFACE, "Connected", dbus.Boolean(True))
            reply()
            if "services_never_resolved" not in self.faults:
                GLib.timeout_add(self.resolve_delay_ms, self.resolve_services)
            return False

        GLib.timeout_add(self.connect_delay_ms, connected)

    def resolve_services(self):
        if not self.connected or self.gatt:
            return False
        gap = Service(self.bus, self, 0x0001, GAP_SERVICE)
        self.gatt = [gap, Characteristic(self.bus, self, gap.path, 0x0002, DEVICE_NAME_CHAR,
                                         ["read"])]
        if self.dfu is not None and (self.bootloader or self.dfu["Buttonless"]):
            dfu = Service(self.bus, self, 0x0010, dfu_bootloader.DFU_SERVICE)
            self.gatt.append(dfu)
            if self.bootloader:
                self.gatt.append(Characteristic(self.bus, self, dfu.path, 0x0011,
                                                dfu_bootloader.CONTROL_POINT, ["write", "notify"]))
                self.gatt.append(Characteristic(self.bus, self, dfu.path, 0x0014,
                                                dfu_bootloader.PACKET, ["write-without-response"]))
            else:
                self.gatt.append(Characteristic(self.bus, self, dfu.path, 0x0011,
                                                dfu_bootloader.BUTTONLESS, ["write", "indicate"]))
        if "no_nus" not in self.faults and not self.bootloader:
            nus = Service(self.bus, self, 0x000a, NUS_SERVICE)
            self.gatt.append(nus)
            if "no_rx" not in self.faults:
                self.gatt.append(Characteristic(self.bus, self, nus.path, 0x000b, NUS_RX,
                                                ["write-without-response", "write"]))
            tx_flags = [] if "no_notify_flag" in self.faults else ["notify"]
            self.gatt.append(Characteristic(self.bus, self, nus.path, 0x000d, NUS_TX, tx_flags))
        for obj in self.gatt:
            self.bus.export(obj)
        uuids = sorted(set(self.uuids) | {GAP_SERVICE} | (set() if "no_nus" in self.faults else {NUS_SERVICE}))
        self.obj.set(DEVICE_IFACE, "UUIDs", dbus.Array(uuids, signature="s"))
        self.obj.set(DEVICE_IFACE, "ServicesResolved", dbus.Boolean(True))
        return False

    def lose_link(self):
        """Disconnect, asked for or not: BlueZ's order of events."""
        self.firmware.on_link_lost()
        self.sim.discard_frames(self)
        if self.pending_connect is not None:
            _, error = self.pending_connect
            self.pending_connect = None
            error(BluezError("Failed", "Connection aborted"))
        if not self.connected:
            return
        self.connected = False
        self.release_notify_sockets()
        self.obj.set(DEVICE_IFACE, "ServicesResolved", dbus.Boolean(False))
        for obj in reversed(self.gatt):
            self.bus.unexport(obj)
        self.gatt = []
        self.obj.set(DEVICE_IFACE, "Connected", dbus.Boolean(False))

    def vanish(self, abruptly=False):
        """BlueZ forgets the device (out of range, removed). Abruptly, as when its adapter is
        unplugged: the objects go without a word about the link first."""
        if self.appear_timer is not None:
            GLib.source_remove(self.appear_timer)
            self.appear_timer = None
        if abruptly:
            self.firmware.on_link_lost()
            self.sim.discard_frames(self)
            self.connected = False
            self.release_notify_sockets()
            for obj in reversed(self.gatt):
                self.bus.unexport(obj)
            self.gatt = []
        else:
            self.lose_link()
        if self.exported:
            self.bus.unexport(self.obj)
            self.obj = None

    def release_notify_sockets(self):
        for obj in self.gatt:
            if isinstance(obj, Characteristic):
                obj.release_notify()

    # --- GATT traffic -------------------------------------------------------------------

    def characteristic(self, uuid):
        for obj in self.gatt:
            if isinstance(obj, Characteristic) and obj.uuid == uuid:
                return obj
        return None

    def read(self, characteristic):
        if characteristic.uuid == DEVICE_NAME_CHAR:
            return (self.name or "").encode("utf-8")
        return b""

    def notify(self, data):
        """Queues one notification on TX, if the host listens."""
        tx = self.characteristic(NUS_TX)
        if tx is None or not tx.listening:
            return False
        self.sim.queue_frame(self, tx, bytes(data))
        return True

    def on_write(self, characteristic, data):
        if characteristic.uuid == NUS_RX:
            self.firmware.on_command(data)
        elif characteristic.uuid == dfu_bootloader.BUTTONLESS:
            self.enter_bootloader(characteristic, data)
        elif characteristic.uuid == dfu_bootloader.CONTROL_POINT:
            self.bootloader.on_control(data)
            if not self.connected:
                raise BluezError("Failed", "Disconnected")
        elif characteristic.uuid == dfu_bootloader.PACKET:
            self.bootloader.on_packet(data)

    # --- firmware update ----------------------------------------------------------------

    def log(self, member, data):
        self.bus.log(self.path, member, data)

    def notify_control(self, data):
        """Sent at once, before the write that caused it is answered, as BlueZ may."""
        control = self.characteristic(dfu_bootloader.CONTROL_POINT)
        if control is not None:
            control.send_notification(bytes(data))

    def enter_bootloader(self, characteristic, data):
        if data != b"\x01" or self.dfu["Silence"]:
            return
        characteristic.send_notification(self.dfu["Answer"])
        if self.dfu["Answer"] == b"\x20\x01\x01":
            GLib.timeout_add(50, self.restart_into_bootloader)

    def restart_into_bootloader(self):
        self.log("Restart", b"")
        self.advertising = False
        self.vanish()
        if not self.dfu["BootloaderAppears"]:
            return False
        number = (int(self.address.replace(":", ""), 16) + 1) % (1 << 48)
        address = ":".join("%02X" % ((number >> (8 * i)) & 0xFF) for i in range(5, -1, -1))
        options = {"Name": self.dfu["BootloaderName"], "Bootloader": True, "Dfu": {}}
        bootloader = SimDevice(self.sim, self.adapter, address, options)
        bootloader.dfu = self.dfu
        bootloader.bootloader.config = self.dfu
        bootloader.app = self
        self.sim.devices[bootloader.path] = bootloader
        if self.adapter.discovering:
            bootloader.schedule_appearance()
        return False

    def leave_bootloader(self):
        def restart():
            self.vanish()
            self.sim.devices.pop(self.path, None)
            if self.app is not None:
                self.app.advertising = True
                if self.app.adapter.discovering:
                    self.app.schedule_appearance()
            return False
        GLib.timeout_add(50, restart)


class Sim(dbus.service.Object):
    """The control interface tests use, and the owner of adapters and devices."""

    BATCH = 200  # notifications sent per main-loop turn, so calls stay answered meanwhile

    def __init__(self, bus):
        self.bus = bus
        self.adapters = {}  # name -> Adapter
        self.devices = {}  # path -> SimDevice
        self.frames = collections.deque()  # (device, characteristic, data)
        self.flush_waiters = []  # replies owed once the queue is empty
        self.sending = None
        super().__init__(bus.connection, SIM_PATH)

    def devices_of(self, adapter):
        return [d for d in self.devices.values() if d.adapter is adapter]

    def device(self, path):
        device = self.devices.get(str(path))
        if device is None:
            raise SimError("no device " + str(path))
        return device

    def acquired_tx(self, path):
        """TX of the device at `path`, whose AcquireNotify socket is handed out."""
        device = self.device(path)
        tx = device.characteristic(NUS_TX)
        if not device.connected or tx is None or tx.notify_socket is None:
            raise SimError("TX of %s has no notify socket" % device.path)
        return tx

    def add_adapter(self, name, powered=True, address=None, modalias="usb:v1D6Bp0246d0540"):
        if name in self.adapters:
            raise SimError("adapter %s exists" % name)
        adapter = Adapter(self.bus, self, name, powered, address, modalias)
        self.adapters[name] = adapter
        self.bus.export(adapter)
        return adapter

    # --- notification queue ---------------------------------------------------------------

    def queue_frame(self, device, characteristic, data):
        self.frames.append((device, characteristic, data))
        if self.sending is None:
            self.sending = GLib.idle_add(self.send_frames)

    def when_sent(self, callback):
        """Calls back once every queued notification has gone out."""
        if self.sending is None:
            GLib.idle_add(lambda: (callback(), False)[1])
        else:
            self.flush_waiters.append(callback)

    def discard_frames(self, device):
        self.frames = collections.deque(f for f in self.frames if f[0] is not device)

    def send_frames(self):
        for _ in range(self.BATCH):
            if not self.frames:
                break
            device, characteristic, data = self.frames.popleft()
            if device.connected:
                characteristic.send_notification(data)
        if self.frames:
            return True
        self.sending = None
        waiters, self.flush_waiters = self.flush_waiters, []
        for reply in waiters:
            reply()
        return False

    # --- control interface --------------------------------------------------------------

    @dbus.service.method(SIM_IFACE, in_signature="sa{sv}", out_signature="o")
    def AddAdapter(self, name, options):
        adapter = self.add_adapter(str(name), bool(options.get("Powered", True)),
                                   str(options["Address"]) if "Address" in options else None,
                                   str(options.get("Modalias", "usb:v1D6Bp0246d0540")) or None)
        return dbus.ObjectPath(adapter.path)

    @dbus.service.method(SIM_IFACE, in_signature="s", out_signature="")
    def RemoveAdapter(self, name):
        """The adapter is unplugged: it and its devices go at once."""
        adapter = self.adapters.pop(str(name), None)
        if adapter is None:
            raise SimError("no adapter " + str(name))
        for device in self.devices_of(adapter):
            device.vanish(abruptly=True)
            del self.devices[device.path]
        self.bus.unexport(adapter)

    @dbus.service.method(SIM_IFACE, in_signature="ssv", out_signature="")
    def SetAdapterProperty(self, name, prop, value):
        adapter = self.adapters.get(str(name))
        if adapter is None:
            raise SimError("no adapter " + str(name))
        if prop == "Powered":
            adapter.set_powered(bool(value))
        elif prop in ("Alias", "Modalias"):
            adapter.set(ADAPTER_IFACE, prop, dbus.String(value))
        else:
            raise SimError("cannot set adapter property " + prop)

    @dbus.service.method(SIM_IFACE, in_signature="ssb", out_signature="")
    def SetAdapterFault(self, name, fault, on):
        adapter = self.adapters.get(str(name))
        if adapter is None:
            raise SimError("no adapter " + str(name))
        if str(fault) not in ADAPTER_FAULTS:
            raise SimError("unknown adapter fault: " + str(fault))
        if on:
            adapter.faults.add(str(fault))
        else:
            adapter.faults.discard(str(fault))

    @dbus.service.method(SIM_IFACE, in_signature="ssa{sv}", out_signature="o")
    def AddDevice(self, adapter_name, address, options):
        adapter = self.adapters.get(str(adapter_name))
        if adapter is None:
            raise SimError("no adapter " + str(adapter_name))
        device = SimDevice(self, adapter, str(address), options)
        if device.path in self.devices:
            raise SimError("device %s exists" % device.path)
        self.devices[device.path] = device
        if bool(options.get("Known", False)):
            device.appear()
        elif adapter.discovering:
            device.schedule_appearance()
        return dbus.ObjectPath(device.path)

    @dbus.service.method(SIM_IFACE, in_signature="o", out_signature="")
    def RemoveDevice(self, path):
        device = self.device(path)
        device.vanish()
        del self.devices[device.path]

    @dbus.service.method(SIM_IFACE, in_signature="osv", out_signature="")
    def SetDeviceProperty(self, path, prop, value):
        self.device(path).set_advertised(str(prop), value)

    @dbus.service.method(SIM_IFACE, in_signature="osb", out_signature="")
    def SetFault(self, path, fault, on):
        device = self.device(path)
        SimDevice.check_faults([str(fault)])
        if on:
            device.faults.add(str(fault))
        else:
            device.faults.discard(str(fault))

    @dbus.service.method(SIM_IFACE, in_signature="oa{sv}", out_signature="")
    def SetBehaviour(self, path, options):
        device = self.device(path)
        for key, value in options.items():
            if key == "ConnectDelayMs":
                device.connect_delay_ms = int(value)
            elif key == "ResolveDelayMs":
                device.resolve_delay_ms = int(value)
            elif key == "AppearDelayMs":
                device.appear_delay_ms = int(value)
            else:
                try:
                    device.firmware.configure({key: value})
                except FirmwareError as e:
                    raise SimError(str(e))

    @dbus.service.method(SIM_IFACE, in_signature="oa{sv}", out_signature="")
    def SetMemory(self, path, options):
        """What the device's memory holds and how its BLE downloads end (see
        DeviceFirmware.set_memory)."""
        try:
            self.device(path).firmware.set_memory(options)
        except FirmwareError as e:
            raise SimError(str(e))

    @dbus.service.method(SIM_IFACE, in_signature="oaay", out_signature="",
                         async_callbacks=("reply", "error"), byte_arrays=True)
    def InjectFrames(self, path, frames, reply, error):
        """Notifies each frame on TX, in order (an empty one as a zero-length record on the
        notify socket); answers once all have been sent."""
        try:
            device = self.device(path)
        except SimError as e:
            error(e)
            return
        tx = device.characteristic(NUS_TX)
        if not device.connected or tx is None or not tx.listening:
            error(SimError("TX of %s is not notifying" % device.path))
            return
        for data in frames:
            self.queue_frame(device, tx, bytes(data))
        self.flush_waiters.append(reply)
        if self.sending is None:
            self.sending = GLib.idle_add(self.send_frames)

    @dbus.service.method(SIM_IFACE, in_signature="oayud", out_signature="",
                         async_callbacks=("reply", "error"), byte_arrays=True)
    def PaceFrames(self, path, frame, count, rate, reply, error):
        """Sends `count` copies of the frame on TX's AcquireNotify socket, one at a time at
        `rate` per second (each on its own deadline, so the rate holds on average), from a
        thread of its own so that the pace does not depend on the main loop; answers once
        all have been sent. A device paced like this shows the per-frame cost of a reader,
        which a burst hides."""
        try:
            tx = self.acquired_tx(path)
        except SimError as e:
            error(e)
            return
        out = tx.notify_socket.dup()
        data = bytes(frame)
        period = 1.0 / float(rate)

        def pace():
            start = time.monotonic()
            try:
                for n in range(int(count)):
                    wait = start + n * period - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
                    out.send(data)
            except OSError:
                pass
            finally:
                out.close()
            GLib.idle_add(lambda: (reply(), False)[1])

        threading.Thread(target=pace, daemon=True).start()

    @dbus.service.method(SIM_IFACE, in_signature="oayu", out_signature="",
                         async_callbacks=("reply", "error"), byte_arrays=True)
    def InjectNumbered(self, path, frame, count, reply, error):
        """Notifies `count` copies of the frame, the n-th with n (32 bits, little-endian) in
        bytes 1 to 4; answers once all have been sent. Saves the caller building them all."""
        frames = []
        data = bytearray(frame)
        for n in range(int(count)):
            data[1:5] = n.to_bytes(4, "little")
            frames.append(bytes(data))
        self.InjectFrames(path, frames, reply, error)

    @dbus.service.method(SIM_IFACE, in_signature="oa{sv}", out_signature="")
    def SetDfu(self, path, options):
        """Changes a device's DFU settings (dfu_bootloader.py); a device without them gets them."""
        device = self.device(path)
        try:
            device.dfu = dfu_bootloader.settings(options, device.dfu)
        except dfu_bootloader.DfuError as e:
            raise SimError(str(e))
        if device.bootloader is not None:
            device.bootloader.config = device.dfu

    @dbus.service.method(SIM_IFACE, in_signature="o", out_signature="")
    def DropLink(self, path):
        self.device(path).lose_link()

    @dbus.service.method(SIM_IFACE, in_signature="o", out_signature="")
    def CloseNotifySocket(self, path):
        """BlueZ closes TX's AcquireNotify socket while the device stays connected."""
        self.acquired_tx(path).release_notify()

    @dbus.service.method(SIM_IFACE, in_signature="o", out_signature="b")
    def NotifySocketHeld(self, path):
        """Whether TX's AcquireNotify socket is still handed out (BlueZ's NotifyAcquired)."""
        tx = self.device(path).characteristic(NUS_TX)
        return dbus.Boolean(tx is not None and tx.notify_socket is not None)

    @dbus.service.method(SIM_IFACE, in_signature="", out_signature="a(ssaya{sv})")
    def GetCalls(self):
        out = []
        for path, member, data, options in self.bus.calls:
            plain = {str(k): (dbus.String(str(v)) if isinstance(v, str) else v)
                     for k, v in options.items()}
            out.append(dbus.Struct((dbus.String(path), dbus.String(member), byte_array(data),
                                    dbus.Dictionary(plain, signature="sv")), signature="ssaya{sv}"))
        return dbus.Array(out, signature="(ssaya{sv})")

    @dbus.service.method(SIM_IFACE, in_signature="", out_signature="")
    def ClearCalls(self):
        self.bus.calls.clear()

    @dbus.service.method(SIM_IFACE, in_signature="u", out_signature="",
                         async_callbacks=("reply", "error"))
    def Sleep(self, ms, reply, error):
        """Answers after `ms` milliseconds (for call time-out tests)."""
        GLib.timeout_add(int(ms), lambda: (reply(), False)[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", default=os.environ.get("DBUS_SYSTEM_BUS_ADDRESS"))
    parser.add_argument("--adapter", action="append", default=None,
                        help="NAME or NAME:off; repeatable (default: hci0)")
    parser.add_argument("--no-adapter", action="store_true", help="start without adapters")
    args = parser.parse_args()
    if not args.address:
        parser.error("no bus address (--address or DBUS_SYSTEM_BUS_ADDRESS)")

    DBusGMainLoop(set_as_default=True)
    connection = dbus.bus.BusConnection(args.address)
    loop = GLib.MainLoop()
    bus = Bus(connection)
    Root(bus)
    sim = Sim(bus)
    if not args.no_adapter:
        for given in args.adapter or ["hci0"]:
            name, _, state = given.partition(":")
            sim.add_adapter(name, powered=(state != "off"))
    names = [dbus.service.BusName(BLUEZ, connection, do_not_queue=True),
             dbus.service.BusName(SIM_NAME, connection, do_not_queue=True)]

    connection.call_on_disconnection(lambda _: loop.quit())
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, signum, lambda: (loop.quit(), False)[1])
    print("READY", flush=True)
    loop.run()
    # Skip the bindings' finalisers: with the bus gone they would only raise.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())

"""The DFU side of the fake BlueZ's devices: the buttonless entry of the application and the
bootloader it restarts into, with its control point and packet characteristics.

The bootloader speaks the Secure DFU control-point protocol as far as the program uses it:
protocol version, receipt interval, MTU, select, create, CRC and execute, with a CRC receipt
after every n-th packet write. It assembles the init packet (the command object) and the
image (the executed data objects) and logs both: "DfuInit" when the command object is
executed, "DfuImage" when the bootloader leaves, which it does after executing a data object
shorter than its maximum object size (or the one that completes `ImageSize`).

Settings (the `Dfu` option of AddDevice, or SetDfu), with their fault switches:
  Buttonless (b, true)        the application has the buttonless characteristic
  Answer (ay, 20 01 01)       its answer to the request to enter the bootloader
  Silence (b, false)          the application never answers that request
  BootloaderAppears (b, true) the bootloader advertises after the restart
  BootloaderName (s, DfuTarg)
  ProtocolVersion (u, 1), Mtu (u, 240), MaxObjectSize (u, 4096), ImageSize (u, 0: unknown)
  RefuseReceipts (b)          the receipt interval request is refused (op code not supported)
  WrongInitCrc (b)            the CRC of the command object is reported wrong
  WrongCrcObject (u, 0)       the CRC of data object k (from 1) is reported wrong
  RefuseCreate (u, 0)         data object creates are refused with this extended error
  VanishAtObject (u, 0)       the link drops at the create of data object k (from 1)
"""

import struct
import zlib

DFU_SERVICE = "0000fe59-0000-1000-8000-00805f9b34fb"
CONTROL_POINT = "8ec90001-f315-4f60-9fb8-838830daea50"
PACKET = "8ec90002-f315-4f60-9fb8-838830daea50"
BUTTONLESS = "8ec90003-f315-4f60-9fb8-838830daea50"

RESPONSE = 0x60
SUCCESS = 0x01
OP_NOT_SUPPORTED = 0x02
INVALID_OBJECT = 0x05
EXT_ERROR = 0x0B

DEFAULTS = {
    "Buttonless": True,
    "Answer": b"\x20\x01\x01",
    "Silence": False,
    "BootloaderAppears": True,
    "BootloaderName": "DfuTarg",
    "ProtocolVersion": 1,
    "Mtu": 240,
    "MaxObjectSize": 4096,
    "ImageSize": 0,
    "RefuseReceipts": False,
    "WrongInitCrc": False,
    "WrongCrcObject": 0,
    "RefuseCreate": 0,
    "VanishAtObject": 0,
}


class DfuError(ValueError):
    pass


def settings(options, base=None):
    out = dict(base or DEFAULTS)
    for key, value in options.items():
        key = str(key)
        if key not in DEFAULTS:
            raise DfuError("unknown DFU setting: " + key)
        kind = type(DEFAULTS[key])
        out[key] = bytes(bytearray(value)) if kind is bytes else kind(value)
    return out


class Bootloader:
    """The protocol state of one bootloader; `notify` sends one control-point notification."""

    def __init__(self, config, notify, log, leave, drop):
        self.config = config
        self.drop = drop
        self.notify = notify
        self.log = log
        self.leave = leave
        self.prn = 0
        self.command = bytearray()  # the command object being received
        self.image = bytearray()  # executed data objects
        self.current = None  # (type, size)
        self.received = bytearray()  # bytes of the current data object
        self.writes = 0  # packet writes into the current object
        self.data_objects = 0

    def reply(self, opcode, result=SUCCESS, payload=b""):
        self.notify(bytes([RESPONSE, opcode, result]) + payload)

    def object_crc(self, kind):
        if kind == 1:
            return zlib.crc32(bytes(self.command))
        return zlib.crc32(bytes(self.image) + bytes(self.received))

    def on_control(self, data):
        opcode = data[0] if data else 0xFF
        if opcode == 0x00:
            self.reply(0x00, payload=bytes([self.config["ProtocolVersion"]]))
        elif opcode == 0x02:
            if self.config["RefuseReceipts"]:
                self.reply(0x02, OP_NOT_SUPPORTED)
                return
            self.prn = struct.unpack_from("<H", data, 1)[0]
            self.reply(0x02)
        elif opcode == 0x07:
            self.reply(0x07, payload=struct.pack("<H", self.config["Mtu"]))
        elif opcode == 0x06:
            kind = data[1]
            offset = len(self.command) if kind == 1 else len(self.image) + len(self.received)
            crc = self.object_crc(kind)
            self.reply(0x06, payload=struct.pack("<III", self.config["MaxObjectSize"], offset, crc))
        elif opcode == 0x01:
            kind, size = data[1], struct.unpack_from("<I", data, 2)[0]
            if kind == 2 and self.config["RefuseCreate"]:
                self.reply(0x01, EXT_ERROR, bytes([self.config["RefuseCreate"]]))
                return
            if kind == 2 and self.data_objects + 1 == self.config["VanishAtObject"]:
                self.drop()
                return
            self.current = (kind, size)
            self.writes = 0
            if kind == 1:
                self.command = bytearray()
            else:
                self.received = bytearray()
                self.data_objects += 1
            self.reply(0x01)
        elif opcode == 0x03:
            kind = self.current[0] if self.current else 1
            crc = self.object_crc(kind)
            wrong = (kind == 1 and self.config["WrongInitCrc"]) or (
                kind == 2 and self.data_objects == self.config["WrongCrcObject"])
            if wrong:
                crc ^= 0xFFFFFFFF
            offset = len(self.command) if kind == 1 else len(self.image) + len(self.received)
            self.reply(0x03, payload=struct.pack("<II", offset, crc))
        elif opcode == 0x04:
            self.execute()
        else:
            self.reply(opcode, OP_NOT_SUPPORTED)

    def execute(self):
        if self.current is None:
            self.reply(0x04, INVALID_OBJECT)
            return
        kind, size = self.current
        self.current = None
        self.reply(0x04)
        if kind == 1:
            self.log("DfuInit", bytes(self.command))
            return
        self.image += self.received
        self.received = bytearray()
        wanted = self.config["ImageSize"]
        if (wanted and len(self.image) >= wanted) or (
                not wanted and size < self.config["MaxObjectSize"]):
            self.log("DfuImage", bytes(self.image))
            self.leave()

    def on_packet(self, data):
        if self.current is None:
            return
        if self.current[0] == 1:
            self.command += data
        else:
            self.received += data
        self.writes += 1
        if self.prn and self.writes % self.prn == 0:
            kind = self.current[0]
            offset = len(self.command) if kind == 1 else len(self.image) + len(self.received)
            self.reply(0x03, payload=struct.pack("<II", offset, self.object_crc(kind)))

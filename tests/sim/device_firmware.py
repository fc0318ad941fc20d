"""The firmware of a simulated device: what it answers, over its UART TX notifications, to
the command frames written to its RX characteristic.

A command frame is [length - 1, opcode, payload...]; every frame the device sends is 227
bytes, its first byte the frame kind. Every command taken is logged as "Command" with its
name. The firmware keeps what a device keeps: its LEDs and motor, whether it acquires and
whether status reports run, whether it is on, and its memory. The memory holds one
recording: a start-time frame, then numbered ECG frames whose samples count on across
frames (sample k of stored frame i is (112 i + k) mod 2^16, little-endian), so a test can
tell from the frames alone that none was dropped, repeated or reordered.

What the firmware uses of its device (`SimDevice`): notify(bytes) to send one
notification, `connected`, `path`, `name`, generic_name(), `bus.log`,
set_advertised("Name", ...), lose_link(), `advertising`, and sim.when_sent(callback),
which calls back once every queued notification has gone out.
"""

import datetime
import math
import struct

from gi.repository import GLib

FRAME_SIZE = 227
SAMPLES_PER_ECG_FRAME = 112

# Frame kinds the device sends.
KIND_ECG = 0x00
KIND_EVENT = 0x09
KIND_MEMORY = 0xAA
KIND_START_TIME = 0xBB
KIND_START_PACKET = 0xDD
KIND_STATUS = 0xEE
KIND_DEVICE_INFO = 0xA0

# Memory frame codes.
MEMORY_ERASED = 1
MEMORY_DOWNLOAD_COMPLETED = 2

EVENT_SOFTWARE = 2

# Opcode -> the command's name, as the call log records it.
COMMANDS = {
    0x00: "StartAcquisition",
    0x01: "StopAcquisition",
    0x02: "SetBlePower",
    0x03: "SetFiltering",
    0x04: "EraseMemory",
    0x05: "DownloadMemory",
    0x06: "StartStatusUpdate",
    0x07: "OpenLed1",
    0x08: "OpenLed2",
    0x09: "CloseLed1",
    0x0A: "CloseLed2",
    0x0B: "StartMotor",
    0x0C: "StopMotor",
    0x0D: "PowerOff",
    0x0F: "SetPpgCurrents",
    0x10: "SetPpgSensitivity",
    0x11: "SetEmgMainsNotch",
    0x12: "SetEdaFreq",
    0x13: "SetEdaGain",
    0x14: "DownloadMemorySerial",
    0x15: "StopStatusUpdate",
    0x16: "GetMemorySize",
    0x17: "SetEmgSamplingRate",
    0x19: "SetDefaultConfig",
    0x1A: "GetDeviceInfo",
    0x1B: "SetMotorIntensity",
    0x1C: "SoftwareEvent",
    0x1E: "RenameDevice",
}

# How a download over BLE ends: with the completion frame, by falling silent with the link
# up, or by dropping the link.
DOWNLOAD_ENDINGS = ("complete", "stall", "drop")

# When the stored recording began.
RECORDED_AT = datetime.datetime(2024, 3, 7, 10, 20, 30)

# Frames handed to the link per step of a download that goes as fast as the link takes them.
DOWNLOAD_CHUNK = 64


class FirmwareError(ValueError):
    """A control request the firmware cannot take."""


def download_ending(value):
    if str(value) not in DOWNLOAD_ENDINGS:
        raise FirmwareError("unknown download ending " + str(value))
    return str(value)


def frame(kind, payload=b""):
    """A notification frame: the kind byte, then the payload, zero-padded to 227 bytes."""
    data = bytes([kind]) + bytes(payload)
    return data[:FRAME_SIZE] + bytes(max(0, FRAME_SIZE - len(data)))


def to_bytes(value):
    return bytes(int(b) for b in value)


def start_time_frame(at):
    return frame(KIND_START_TIME, bytes([at.hour, at.minute, at.second, at.month, at.day])
                 + at.year.to_bytes(2, "big"))


def stored_ecg_frame(index):
    """Stored frame `index` of the recording: no lost samples, then the running count."""
    first = index * SAMPLES_PER_ECG_FRAME
    payload = bytearray([0, 0])
    for k in range(SAMPLES_PER_ECG_FRAME):
        payload += ((first + k) & 0xFFFF).to_bytes(2, "little")
    return frame(KIND_ECG, payload)


class Periodic:
    """Sends make_frame() every interval while the device stays connected, until stopped."""

    def __init__(self, device, interval_ms, make_frame):
        self.device = device
        self.make_frame = make_frame
        self.source = GLib.timeout_add(max(1, interval_ms), self.tick)

    def tick(self):
        if not self.device.connected:
            self.source = None
            return False
        self.device.notify(self.make_frame())
        return True

    def stop(self):
        if self.source is not None:
            GLib.source_remove(self.source)
            self.source = None


def stopped(periodic):
    """Stops a periodic send, if there is one; None, for the slot that held it."""
    if periodic is not None:
        periodic.stop()
    return None


class Download:
    """One memory download over BLE in progress: where it is and how it is to end."""

    def __init__(self, frames, ending, stop_after, interval_ms):
        self.frames = frames  # the recording, start-time frame first
        self.sent = 0
        self.ending = ending
        self.interval_ms = interval_ms  # 0: as fast as the link takes them
        # Stored frames sent before a stall or drop (the start-time frame counts as one).
        self.stop_at = len(frames) if ending == "complete" else min(stop_after, len(frames))
        self.timer = None


class DeviceFirmware:
    """The command handlers and scripted streams of one simulated device."""

    def __init__(self, device, options):
        self.device = device
        self.boot_us = GLib.get_monotonic_time()
        named = device.generic_name() or device.name or ""
        family = 2 if named.lower().startswith(("lu_", "lumora")) else 1
        self.device_info = bytes([family, 1, 4 if family == 1 else 0, 0, 1, 0])
        self.ecg_interval_ms = 224  # 112 samples at 500 Hz
        self.status_interval_ms = 1000
        self.battery_volts = 4.0
        self.temperature_c = 31.5
        self.configure({k: v for k, v in options.items() if k in self.BEHAVIOURS})
        # Memory: one recording of `stored` ECG frames after its start-time frame.
        self.stored = 0
        self.download_ending = "complete"
        self.download_stop_after = 0
        self.download_interval_ms = 0
        self.download = None
        self.acquisition = None  # Periodic ECG frames
        self.status_reports = None  # Periodic status frames
        self.powered = True
        self.clear_session_state()
        # Commands without a handler (the settings: PPG currents and sensitivity, motor
        # intensity, default configuration, ...) are taken and logged, and change nothing the
        # device sends.
        self.handlers = {
            0x00: self.start_acquisition,
            0x01: self.stop_acquisition,
            0x04: self.erase_memory,
            0x05: self.download_memory,
            0x06: self.start_status_update,
            0x07: lambda data: self.set_output("led1", True),
            0x08: lambda data: self.set_output("led2", True),
            0x09: lambda data: self.set_output("led1", False),
            0x0A: lambda data: self.set_output("led2", False),
            0x0B: lambda data: self.set_output("motor", True),
            0x0C: lambda data: self.set_output("motor", False),
            0x0D: self.power_off,
            0x15: self.stop_status_update,
            0x1A: self.get_device_info,
            0x1C: self.software_event,
            0x1E: self.rename,
        }

    # --- control ---------------------------------------------------------------------------

    BEHAVIOURS = {
        "DeviceInfo": ("device_info", to_bytes),
        "EcgIntervalMs": ("ecg_interval_ms", int),
        "StatusIntervalMs": ("status_interval_ms", int),
        "BatteryVolts": ("battery_volts", float),
        "TemperatureC": ("temperature_c", float),
    }

    # Frames (u): stored ECG frames; Ending (s): complete, stall or drop; StopAfter (u):
    # stored frames sent before a stall or drop, the start-time frame included;
    # FrameIntervalMs (u): the pause between frames, 0 for as fast as the link takes them.
    MEMORY = {
        "Frames": ("stored", int),
        "Ending": ("download_ending", download_ending),
        "StopAfter": ("download_stop_after", int),
        "FrameIntervalMs": ("download_interval_ms", int),
    }

    def configure(self, options):
        """Sets behaviours by their control names; unknown names are refused."""
        self.apply(self.BEHAVIOURS, options, "behaviour")

    def set_memory(self, options):
        """What the memory holds and how the next BLE downloads end."""
        self.apply(self.MEMORY, options, "memory option")

    def apply(self, table, options, what):
        for key, value in options.items():
            if key not in table:
                raise FirmwareError("unknown %s %s" % (what, key))
            attribute, convert = table[key]
            setattr(self, attribute, convert(value))

    # --- the link --------------------------------------------------------------------------

    def clear_session_state(self):
        """What a device forgets when its link goes: streams, outputs and a running download."""
        self.stop_acquisition()
        self.stop_status_update()
        if self.download is not None and self.download.timer is not None:
            GLib.source_remove(self.download.timer)
        self.download = None
        self.outputs = {"led1": False, "led2": False, "motor": False}
        self.sample = 0

    def on_link_lost(self):
        self.clear_session_state()

    def on_command(self, data):
        name = COMMANDS.get(data[1], "Unknown") if len(data) >= 2 else "Unknown"
        # A length byte that disagrees with the frame is a frame the device cannot trust.
        if len(data) < 2 or data[0] != len(data) - 1:
            name = "Malformed"
        self.device.bus.log(self.device.path, "Command", data, {"Name": name})
        handler = self.handlers.get(data[1]) if name in COMMANDS.values() else None
        if handler is not None:
            handler(data)

    def set_output(self, output, on):
        self.outputs[output] = on

    def device_clock_ms(self):
        return (GLib.get_monotonic_time() - self.boot_us) // 1000

    # --- replies ---------------------------------------------------------------------------

    def get_device_info(self, data=None):
        self.device.notify(frame(KIND_DEVICE_INFO, self.device_info))

    def software_event(self, data):
        at = self.device_clock_ms() & 0xFFFFFFFF
        self.device.notify(frame(KIND_EVENT, bytes([0, 0, EVENT_SOFTWARE]) + at.to_bytes(4, "big")))

    def rename(self, data):
        name = bytes(data[2:]).split(b"\0", 1)[0].decode("utf-8", errors="replace")
        self.device.set_advertised("Name", name)

    def power_off(self, data):
        # After the write has been answered: the device goes dark, as a real one does once it
        # has taken the command.
        def off():
            self.powered = False
            self.device.lose_link()
            self.device.advertising = False
            return False

        GLib.idle_add(off)

    # --- acquisition -----------------------------------------------------------------------

    def start_acquisition(self, data):
        record = bytes(data[2:67])
        self.device.notify(frame(KIND_START_PACKET, record))
        self.device.notify(start_time_frame(datetime.datetime.now()))
        self.sample = 0
        if self.acquisition is None:
            self.acquisition = Periodic(self.device, self.ecg_interval_ms, self.ecg_frame)

    def stop_acquisition(self, data=None):
        self.acquisition = stopped(self.acquisition)

    def ecg_frame(self):
        payload = bytearray([0, 0])  # no lost samples
        for _ in range(SAMPLES_PER_ECG_FRAME):
            value = int(1000 * math.sin(2 * math.pi * self.sample / 500.0))
            payload += (value & 0xFFFF).to_bytes(2, "little")
            self.sample += 1
        return frame(KIND_ECG, payload)

    # --- status reports --------------------------------------------------------------------

    def memory_size_gb(self):
        return self.device_info[2] if len(self.device_info) > 2 else 0

    def memory_pages(self):
        """Pages in use: each page holds ⌊GB × 1024 / 227⌋ frames, as the host counts them."""
        frames = self.stored + 1 if self.stored else 0
        per_page = self.memory_size_gb() * 1024 // FRAME_SIZE
        return -(-frames // per_page) if per_page else 0

    def status_frame(self):
        # Never recording: this device streams, its memory holds only the scripted recording.
        record = (self.memory_pages().to_bytes(4, "big")
                  + bytes([0, self.outputs["led1"], self.outputs["led2"], self.outputs["motor"]])
                  + struct.pack("<ff", self.temperature_c, self.battery_volts)
                  + bytes([self.memory_size_gb()]))
        return frame(KIND_STATUS, record)

    def start_status_update(self, data=None):
        if self.status_reports is not None:
            return
        self.device.notify(self.status_frame())
        self.status_reports = Periodic(self.device, self.status_interval_ms, self.status_frame)

    def stop_status_update(self, data=None):
        self.status_reports = stopped(self.status_reports)

    # --- memory ----------------------------------------------------------------------------

    def erase_memory(self, data):
        self.stored = 0
        self.device.notify(frame(KIND_MEMORY, bytes([MEMORY_ERASED])))

    def recording_frames(self):
        if not self.stored:
            return []
        return [start_time_frame(RECORDED_AT)] + [stored_ecg_frame(i)
                                                       for i in range(self.stored)]

    def download_memory(self, data):
        if self.download is not None:
            return  # one download at a time; the running one goes on
        download = Download(self.recording_frames(), self.download_ending,
                            self.download_stop_after, self.download_interval_ms)
        self.download = download
        if download.interval_ms > 0:
            download.timer = GLib.timeout_add(download.interval_ms, self.download_step, download)
        else:
            self.download_step(download)

    def download_step(self, download):
        """Sends the next frames of `download` while it is the running one; True while its
        timer should run."""
        if self.download is not download or not self.device.connected:
            return False
        paced = download.interval_ms > 0
        for _ in range(1 if paced else DOWNLOAD_CHUNK):
            if download.sent == download.stop_at:
                self.end_download(download)
                return False
            self.device.notify(download.frames[download.sent])
            download.sent += 1
        if not paced:
            self.device.sim.when_sent(lambda: self.download_step(download))
        return paced

    def end_download(self, download):
        self.download = None
        if download.ending == "complete":
            self.device.notify(frame(KIND_MEMORY, bytes([MEMORY_DOWNLOAD_COMPLETED])))
        elif download.ending == "drop":
            # Only once what was sent has reached the host, so the drop falls after it.
            self.device.sim.when_sent(self.device.lose_link)
        # A stall sends nothing more and keeps the link.


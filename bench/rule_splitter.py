#!/usr/bin/python3
"""A Python splitter that keeps the capture's read rule and file promises, for comparison.

The line is opened and set up through pyserial; its reads are the capture's own, since
pyserial's read has no quiet interval: at most 100 bytes, ending after 1 ms of quiet
following a byte or 101 ms after they began, emulated with poll, and after a read that got
all it asked for the next one tries the line before it polls. Every run of bytes of one read
goes to its record in one write. A
record is made unnamed and locked (O_TMPFILE, flock), linked in under a hidden name
(.OP-<n>.part) and named OP-<n>.txt by a rename that never replaces a file (renameat2), while
it is still open. Records end at an empty line (CR LF CR LF): a record holds its bytes up to
and including the CR LF of its last line. Ends when the line goes away.

    rule_splitter.py PORT FOLDER [SPEED]
"""

import ctypes
import fcntl
import math
import os
import select
import sys
import termios
import time

import serial

READ_COUNT = 100
AT_FDCWD = -100
RENAME_NOREPLACE = 1
AT_SYMLINK_FOLLOW = 0x400

_libc = ctypes.CDLL(None, use_errno=True)


def link_open_file(fd, target):
    """Gives the unnamed open file a name (os.link would link the /proc entry itself)."""
    if _libc.linkat(AT_FDCWD, ("/proc/self/fd/%d" % fd).encode(), AT_FDCWD, target.encode(),
                    AT_SYMLINK_FOLLOW) == 0:
        return True
    error = ctypes.get_errno()
    if error == 17:  # EEXIST
        return False
    raise OSError(error, os.strerror(error), target)


def rename_no_replace(source, target):
    """True when renamed; False when the target exists."""
    if _libc.renameat2(AT_FDCWD, source.encode(), AT_FDCWD, target.encode(),
                       RENAME_NOREPLACE) == 0:
        return True
    error = ctypes.get_errno()
    if error == 17:  # EEXIST
        return False
    raise OSError(error, os.strerror(error), target)


class Records:
    """The record files: hidden while written, named when whole."""

    def __init__(self, folder):
        self.folder = folder
        self.number = int(time.time()) & 0xFFFFFF
        self.fd = None
        self.hidden = None
        self.record_number = 0

    def write(self, data):
        if self.fd is None:
            self.open()
        os.write(self.fd, data)

    def open(self):
        self.fd = os.open(self.folder, os.O_TMPFILE | os.O_RDWR | os.O_CLOEXEC, 0o666)
        fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        while True:
            self.record_number = self.number
            self.number += 1
            self.hidden = os.path.join(self.folder, ".OP-%d.part" % self.record_number)
            if link_open_file(self.fd, self.hidden):
                return

    def end(self):
        if self.fd is None:
            return
        number = self.record_number
        while not rename_no_replace(self.hidden,
                                    os.path.join(self.folder, "OP-%d.txt" % number)):
            number += 1
        os.close(self.fd)
        self.fd = None


class Splitter:
    """The record rule over the reads as they come."""

    def __init__(self, records):
        self.records = records
        self.line_end = False  # the last bytes stored were a line end
        self.last_cr = False  # the last byte stored was a CR
        self.held_cr = False  # a CR right after a line end, waiting for its next byte

    def take(self, data):
        run, at, n = bytearray(), 0, len(data)
        if self.held_cr and n:
            self.held_cr = False
            if data[0] == 10:
                self.end(run)
                at = 1
            else:
                run += b"\r"
                self.line_end, self.last_cr = False, True
        if self.last_cr and at < n and data[at] == 10:  # a CR LF split between two reads
            run += b"\n"
            self.line_end, self.last_cr, at = True, False, at + 1
        while at < n:
            if self.line_end and data.startswith(b"\r\n", at):  # the empty line
                self.end(run)
                at += 2
            elif self.line_end and at == n - 1 and data[at] == 13:
                self.held_cr = True
                at = n
            else:
                end = data.find(b"\r\n", at)
                stop = n if end == -1 else end + 2
                run += data[at:stop]
                self.line_end = end != -1
                self.last_cr = end == -1 and data[n - 1] == 13
                at = stop
        if run:
            self.records.write(bytes(run))

    def end(self, run):
        if run:
            self.records.write(bytes(run))
            run.clear()
        self.records.end()

    def finish(self):
        if self.held_cr:
            self.records.write(b"\r")
        self.records.end()


class Line:
    """The capture's reads on an open terminal."""

    def __init__(self, fd):
        self.fd = fd
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
        # pyserial leaves VMIN 0, where an empty read returns 0 like a line that has gone.
        attributes = termios.tcgetattr(fd)
        attributes[6][termios.VMIN] = 1
        attributes[6][termios.VTIME] = 0
        termios.tcsetattr(fd, termios.TCSANOW, attributes)
        self.poller = select.poll()
        self.poller.register(fd, select.POLLIN)
        self.read_at_once = False
        self.failed = False

    def read(self, count):
        """Up to count bytes; self.failed once the line has gone (after the bytes it gave)."""
        total = time.monotonic() + (count + 1) / 1000
        last = 0.0
        got = bytearray()
        poll_first = not self.read_at_once
        while len(got) < count:
            if poll_first:
                wait = total - time.monotonic()
                if got:
                    wait = min(wait, last + 0.001 - time.monotonic())
                if wait <= 0:
                    break
                events = self.poller.poll(math.ceil(wait * 1000))
                if not events:
                    continue
                if not events[0][1] & select.POLLIN:
                    self.failed = True
                    break
            poll_first = True
            try:
                data = os.read(self.fd, count - len(got))
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                self.failed = True
                break
            got += data
            last = time.monotonic()
        self.read_at_once = len(got) == count
        return bytes(got)


def main():
    port_name, folder = sys.argv[1], sys.argv[2]
    speed = int(sys.argv[3]) if len(sys.argv) > 3 else 57600
    port = serial.Serial(port_name, speed, xonxoff=True)
    line = Line(port.fd)
    splitter = Splitter(Records(folder))
    while not line.failed:
        splitter.take(line.read(READ_COUNT))
    splitter.finish()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The splitter an operator would write instead: no read rule, no hidden names.

pyserial, one file per record, created under its final name and written as bytes arrive; each
read takes whatever is waiting (up to all of it), with none of the capture's time-outs.

Records end at an empty line (CR LF CR LF). A record file holds the record's bytes up to
and including the CR LF of its last line; the empty line and any further CR LF right after
it are dropped. Bytes are written as they arrive, so a long record never piles up in
memory. Ends when the line goes away.

    naive_splitter.py PORT FOLDER [SPEED]
"""

import os
import sys
import time

import serial

LINE_END = b"\r\n"


def main():
    port_name, folder = sys.argv[1], sys.argv[2]
    speed = int(sys.argv[3]) if len(sys.argv) > 3 else 57600
    port = serial.Serial(port_name, speed, xonxoff=True, timeout=1)
    number = int(time.time()) & 0xFFFFFF
    record = None  # open file of the current record
    after_line_end = False  # the last bytes taken were a line end
    pending = b""  # a CR that may start a line end in the next read
    while True:
        try:
            data = port.read(port.in_waiting or 1)
        except serial.SerialException:
            break
        if not data:
            continue
        data = pending + data
        pending = b""
        at = 0
        while at < len(data):
            end = data.find(LINE_END, at)
            if end == -1:
                stop = len(data) - 1 if data.endswith(b"\r") else len(data)
                pending = data[stop:]
                end, line_end = stop, b""
            else:
                line_end = LINE_END
            if end == at and line_end and after_line_end:
                if record:  # the empty line: the record is complete
                    record.close()
                    record = None
                at += 2
                continue
            if record is None and (end > at or line_end):
                record = open(os.path.join(folder, "OP-%d.txt" % number), "wb")
                number += 1
            if record:
                record.write(data[at:end] + line_end)
            after_line_end = bool(line_end) or (end == at and after_line_end)
            at = end + len(line_end)
            if not line_end:
                break
    if record:
        if pending:
            record.write(pending)
        record.close()


if __name__ == "__main__":
    main()

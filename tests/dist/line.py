#!/usr/bin/env python3
"""The serial line of the container's capture: a pseudo-terminal whose device belongs to the
group dialout, reached by a link, with a local socket through which the test sends what the
device would.

    line.py serve LINK SOCKET   makes the line and serves it until it is stopped
    line.py send SOCKET         sends standard input down the line, returns once written
"""
import grp
import os
import socket
import sys
import threading


def drain(master):
    # What the capture writes back (nothing, or an echo before it set the line raw) must not
    # fill the terminal's buffer.
    while True:
        try:
            if not os.read(master, 4096):
                return
        except OSError:
            return


def serve(link, path):
    master, slave = os.openpty()  # the slave stays open here: no hang-up between opens
    device = os.ttyname(slave)
    os.chown(device, 0, grp.getgrnam("dialout").gr_gid)
    os.chmod(device, 0o660)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(device, link)
    threading.Thread(target=drain, args=(master,), daemon=True).start()
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(4)
    while True:
        client, _ = server.accept()
        with client:
            data = b""
            while chunk := client.recv(65536):
                data += chunk
            view = memoryview(data)
            while view:
                view = view[os.write(master, view):]
            client.sendall(b"sent\n")


def send(path):
    data = sys.stdin.buffer.read()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.connect(path)
        client.sendall(data)
        client.shutdown(socket.SHUT_WR)
        if client.recv(16) != b"sent\n":
            sys.exit("the line did not take the bytes")


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2], sys.argv[3])
    else:
        send(sys.argv[2])

#!/usr/bin/env bash
# The bash completion of corvinetta-capture, sourced into a plain bash: the options, and --port
# from the serial lines present as the built command lists them, the /dev/serial/by-id/ names
# first, with none of them opened. The lines are made up: a /dev and /sys/class/tty of its own
# in a mount namespace, whose device nodes are /dev/null's, so that nothing of this machine
# could be reached even by a fault.
#
# Usage: completion.sh <completion file> <corvinetta-capture>
set -euo pipefail
completion=$(realpath "$1")
program=$(realpath "$2")
if [ "${CORVINETTA_COMPLETION_NAMESPACE:-}" != 1 ]; then
    exec unshare --mount --propagation private \
        env CORVINETTA_COMPLETION_NAMESPACE=1 bash "$0" "$completion" "$program"
fi
strace=$(command -v strace)
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT

mount -t tmpfs corvinetta-dev /dev
mknod -m 666 /dev/null c 1 3
for tty in ttyS0 ttyS1 ttyUSB0 ttyACM0; do
    mknod -m 660 "/dev/$tty" c 1 3
done
mkdir -p /dev/serial/by-id
ln -s ../../ttyUSB0 /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0
ln -s ../../ttyUSB7 /dev/serial/by-id/usb-gone-if00-port0  # its device went
mount -t tmpfs corvinetta-tty /sys/class/tty
for tty in ttyS0 ttyS1 ttyUSB0 ttyACM0; do
    mkdir -p "/sys/class/tty/$tty/device"
    ln -s "../../../../bus/tty/drivers/$tty" "/sys/class/tty/$tty/device/driver"
done
echo 4 > /sys/class/tty/ttyS0/type  # a 16550A
echo 0 > /sys/class/tty/ttyS1/type  # no UART behind the node

# What the completion offers for a command line whose last word is being completed; the
# words are given as bash splits them (with '=' a word of its own).
offered() {
    # The leak checker of a sanitized command cannot work under ptrace, and says so fatally.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        "$strace" -f -qq -e trace=open,openat,openat2 -o "$trace" bash -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        _corvinetta_capture
        printf "%s\n" "${COMPREPLY[@]}"' completion "$completion" "$program" "$@"
    # bash opens /dev/tty for itself, and the by-id folder is listed: neither is a line.
    if grep -E '"/dev/(tty[A-Z]|serial/by-id/[^"])' "$trace" >&2; then
        echo "a serial line was opened" >&2
        return 1
    fi
}

status=0
expect() {
    local name=$1 wanted=$2
    shift 2
    local got
    got=$(offered "$@" | paste -sd ' ')
    if [ "$got" = "$wanted" ]; then
        echo "ok: $name"
    else
        echo "FAIL: $name: offered '$got', wanted '$wanted'"
        status=1
    fi
}
by_id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0
expect "ports, by-id first" "$by_id /dev/ttyS0 /dev/ttyUSB0 /dev/ttyACM0" --port ""
expect "ports after --port=" "$by_id /dev/ttyS0 /dev/ttyUSB0 /dev/ttyACM0" --port = ""
expect "ports by their start" "/dev/ttyUSB0" --port /dev/ttyU
expect "options" "--verbose --version" --v
expect "the list option" "--list-ports" --l
expect "options after a port" "--speed --stop-bits --settings" --port /dev/ttyS0 --s
expect "speeds" "115200" --speed 11
expect "data bits" "5 6 7 8" --data-bits ""
expect "parities by their start" "none" --parity n
expect "stop bits after --stop-bits=" "1 1.5" --stop-bits = 1
expect "flow controls" "xonxoff rtscts none" --flow ""
# Readline sorts what it shows unless told not to, which would put the by-id names last.
if bash -c 'source "$1"; complete -p corvinetta-capture' completion "$completion" | grep -q -- '-o nosort'; then
    echo "ok: shown in the order given"
else
    echo "FAIL: the ports would be shown sorted"
    status=1
fi
exit $status

#!/usr/bin/env bash
# The capture package under a real systemd: a small Debian root file system (made once with
# mmdebstrap from this machine's Debian mirror, then kept as a tarball in CACHE) booted with
# systemd-nspawn, the package installed there with apt, and its service run on pseudo-terminals
# made inside the container. Fails, with the reason, where the container cannot be made or
# does not boot.
#
#     systemd.sh PACKAGES CACHE   (PACKAGES: the folder of the .deb files)
set -uo pipefail
packages=$(realpath "$1")
cache=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
# Ends the test at once: what follows needs what failed.
die() {
    echo "FAIL: $*"
    exit 1
}

for tool in mmdebstrap systemd-nspawn nsenter; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/deps.sh installs it)"
done
shopt -s nullglob
debs=("$packages"/corvinetta-capture_*.deb)
[ ${#debs[@]} -eq 1 ] || die "no single corvinetta-capture package in $packages"

# The root file system: the release this machine runs (the package is built against its
# libraries), from the Debian sources its apt uses.
. /etc/os-release
sources=""
for file in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list /etc/apt/sources.list; do
    if [ -f "$file" ] && grep -qE '^[^#]*debian' "$file"; then
        sources=$file
        break
    fi
done
[ -n "$sources" ] || die "no Debian source in this machine's apt sources"
include=systemd,systemd-sysv,dbus,udev,socat,python3,procps
key=$(printf '%s\n' "$VERSION_CODENAME" "$include" | cat - "$sources" | sha256sum | cut -c1-16)
tarball=$cache/root-$VERSION_CODENAME-$key.tar
if [ ! -f "$tarball" ]; then
    mkdir -p "$cache"
    echo "making the root file system ($VERSION_CODENAME, from $sources)"
    if ! mmdebstrap --quiet --format=tar --variant=minbase --include="$include" "$VERSION_CODENAME" \
        "$tarball.part" "$sources"; then
        rm -f "$tarball.part"
        die "mmdebstrap could not make the root file system"
    fi
    mv "$tarball.part" "$tarball"
fi

work=$(mktemp -d "${TMPDIR:-/var/tmp}/corvinetta-systemd.XXXXXX")
root=$work/root
nspawn=""
leader=""
group=""
cleanup() {
    if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
        kill -TERM "$nspawn" 2>/dev/null  # nspawn halts the container
        for _ in $(seq 1 100); do
            kill -0 "$nspawn" 2>/dev/null || break
            sleep 0.2
        done
        kill -KILL "$nspawn" 2>/dev/null
        wait "$nspawn" 2>/dev/null
    fi
    # The container's processes go with its first one; wait for it before the files go.
    if [ -n "$leader" ] && kill -0 "$leader" 2>/dev/null; then
        kill -KILL "$leader" 2>/dev/null
        for _ in $(seq 1 50); do
            kill -0 "$leader" 2>/dev/null || break
            sleep 0.2
        done
    fi
    if [ -n "$group" ] && [ -d "$group" ]; then
        find "$group" -depth -type d -exec rmdir {} + 2>/dev/null
    fi
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
mkdir "$root"
tar -xf "$tarball" -C "$root" || die "cannot unpack $tarball"
mkdir -p "$root/root/test"
cp "${debs[0]}" "$root/root/test/"
install -m 0755 "$here/line.py" "$root/usr/local/bin/test-line"

# A control group of its own for the container (--keep-unit boots it in the group nspawn runs
# in): two containers in one group would manage the same units' groups, and one's device
# policy or stop would reach the other's services.
hierarchy=$(findmnt -n -t cgroup2 -o TARGET | head -n1)
if [ -n "$hierarchy" ]; then
    group=$hierarchy$(sed -n 's/^0:://p' /proc/self/cgroup)/corvinetta-systemd-$$
    group=${group//\/\//\/}
    mkdir "$group" || die "cannot make the control group $group"
fi
machine=corvinetta-$$
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 bash -c '[ -z "$1" ] || echo $$ >"$1/cgroup.procs" || exit 1
    shift; exec "$@"' boot "$group" systemd-nspawn -b -D "$root" --machine="$machine" \
    --register=no --keep-unit --private-network --console=passive \
    --capability=CAP_BPF,CAP_PERFMON --system-call-filter='bpf perf_event_open' \
    >"$work/boot.log" 2>&1 &
nspawn=$!
for _ in $(seq 1 300); do
    kill -0 "$nspawn" 2>/dev/null || break
    child=$(cat /proc/"$nspawn"/task/*/children 2>/dev/null | awk '{print $1}')
    if [ -n "$child" ] && [ "$(cat /proc/"$child"/comm 2>/dev/null)" = systemd ]; then
        leader=$child
        break
    fi
    sleep 0.2
done
inside() { nsenter -t "$leader" -m -u -i -n -p -C -r -w -- "$@"; }
# Asked again while systemd's socket is not there yet.
booted=""
if [ -n "$leader" ]; then
    end=$((SECONDS + 90))
    while booted=$(inside timeout 90 systemctl is-system-running --wait 2>&1); \
        [ "$booted" != running ] && [ "$booted" != degraded ] && [ $SECONDS -lt $end ] &&
        kill -0 "$nspawn" 2>/dev/null; do
        sleep 0.5
    done
fi
if [ "$booted" != running ] && [ "$booted" != degraded ]; then
    echo "systemd-nspawn's output:"
    cat "$work/boot.log"
    die "the container did not boot (${booted:-no systemd came up in it})"
fi
pass "the container booted ($booted)"

# The property of a unit, as systemctl show gives it.
property() { inside systemctl show -P "$2" "$1"; }
# Waits (up to $1 seconds) until the command succeeds.
within() {
    local seconds=$1
    shift
    local end=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.5
    done
}
status_has() { [[ "$(property "$1" StatusText)" == *"$2"* ]]; }
state_is() { [ "$(property "$1" ActiveState)" = "$2" ]; }
main_pid_not() {
    local pid
    pid=$(property "$1" MainPID)
    [ "$pid" != 0 ] && [ "$pid" != "$2" ]
}
journal_has() { inside journalctl -q -o cat -u "$1" | grep -qF -- "$2"; }
# A pseudo-terminal as the line of an instance, linked as /dev/tty<instance>; send_to writes
# to it what a device would send.
start_line() {
    inside systemd-run --quiet --unit="line-$1" /usr/local/bin/test-line serve "/dev/tty$1" \
        "/run/line-$1.sock"
    within 10 inside test -S "/run/line-$1.sock"
}
send_to() { printf "$2" | inside /usr/local/bin/test-line send "/run/line-$1.sock"; }
# The instance's file. (The pseudo-terminals are among the devices that systemd allows every
# unit with a closed device policy.)
configure() { printf '%b' "$2" | inside tee "/etc/corvinetta/$1.conf" >/dev/null; }
unit() { echo "corvinetta-capture@$1.service"; }

inside apt-get install -y -qq "/root/test/$(basename "${debs[0]}")" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; die "apt could not install the package"; }
pass "the package installed"
inside useradd --no-create-home --groups corvinetta picker

# The instances, started early so that the slow checks (start limits, restarts) run together.
configure lab1 'PORT=/dev/ttylab1\nFLOW=none\nOPTIONS=--verbose\n'
configure policy 'PORT=/dev/ttypolicy\nFLOW=none\n'
configure readonly 'PORT=/dev/ttyreadonly\nOPTIONS=--records=/srv/records\n'
configure badspeed 'PORT=/dev/ttybadspeed\nSPEED=fast\n'
configure usb 'PORT=/dev/ttyUSBlate\n'
configure acm 'PORT=/dev/ttyACMlate\n'
configure probe 'PORT=/dev/null\n'
# The instance's sandbox with a command that makes a call outside the filter (setpriority, one
# of the resource calls).
inside mkdir -p /etc/systemd/system/corvinetta-capture@probe.service.d
printf '%s\n' '[Service]' 'Type=exec' 'Restart=no' 'ExecStart=' \
    'ExecStart=/usr/bin/python3 /usr/local/bin/test-probe' |
    inside tee /etc/systemd/system/corvinetta-capture@probe.service.d/probe.conf >/dev/null
printf '%s\n' 'import os' 'try:' '    os.setpriority(os.PRIO_PROCESS, 0, 5)' \
    '    print("setpriority went through")' 'except OSError as error:' \
    '    print("setpriority:", error.strerror)' |
    inside tee /usr/local/bin/test-probe >/dev/null
inside systemctl daemon-reload
# A device of a major that the policy does not allow and no driver serves (one of those kept
# for local use).
inside mknod -m 0660 /dev/ttypolicy c 60 0
inside chgrp dialout /dev/ttypolicy
# (The start of readonly fails, and is retried.)
inside systemctl start "$(unit lab1)" "$(unit policy)" "$(unit readonly)" "$(unit usb)" \
    "$(unit acm)" 2>/dev/null
inside systemctl start "$(unit badspeed)" 2>/dev/null
inside systemctl start "$(unit probe)" 2>/dev/null

# Ready while it waits for its line, then connected, with both on the status line.
if within 20 status_has "$(unit lab1)" "waiting for /dev/ttylab1: No such file or directory" &&
    state_is "$(unit lab1)" active; then
    pass "ready while waiting, and the status line says for what"
else
    fail "no waiting status: $(property "$(unit lab1)" StatusText)"
fi
start_line lab1 || die "the line of lab1 did not come up"
if within 20 status_has "$(unit lab1)" "connected at 57600 bit/s"; then
    pass "connected once the line came"
else
    fail "not connected: $(property "$(unit lab1)" StatusText)"
fi
status=$(inside systemctl status --no-pager "$(unit lab1)")
if grep -q 'Active: active (running)' <<<"$status" && grep -q 'Status: "connected at' <<<"$status"; then
    pass "systemctl status shows it running with its status line"
else
    fail "systemctl status: $status"
fi

# Records byte for byte.
records_of() { inside sh -c "cd /var/lib/corvinetta/$1/exp-data && ls OP-*.txt 2>/dev/null | sort -t- -k2 -n"; }
count_is() { [ "$(records_of "$1" | wc -l)" -ge "$2" ]; }
send_to lab1 'first record\r\nits second line\r\n\r\nsecond \001\177\377 record\r\n\r\n'
if within 20 count_is lab1 2; then
    expected=("first record\r\nits second line\r\n" "second \001\177\377 record\r\n")
    index=0
    for name in $(records_of lab1); do
        if inside cat "/var/lib/corvinetta/lab1/exp-data/$name" |
            cmp -s - <(printf "${expected[$index]}"); then
            pass "record $name holds the bytes sent"
        else
            fail "record $name: $(inside od -c "/var/lib/corvinetta/lab1/exp-data/$name")"
        fi
        index=$((index + 1))
    done
else
    fail "no two records: $(records_of lab1)"
fi

# Records for the service's group (which a picker joins), not for everyone.
folder=/var/lib/corvinetta/lab1
first=$folder/exp-data/$(records_of lab1 | head -n1)
modes=$(inside stat -c '%a %G' "$folder" "$folder/exp-data" "$first" | tr '\n' ' ')
if [ "$modes" = "750 corvinetta 750 corvinetta 640 corvinetta " ]; then
    pass "folders 750, records 640, all of the group corvinetta"
else
    fail "modes and groups: $modes"
fi
if inside runuser -u picker -- cat "$first" >/dev/null && ! inside runuser -u nobody -- cat "$first" >/dev/null 2>&1; then
    pass "a member of the group corvinetta reads the records; nobody else does"
else
    fail "a picker in the group could not read $first, or another user could"
fi
seen=$(inside nsenter -t "$(property "$(unit lab1)" MainPID)" -m ls /var/lib/corvinetta | tr '\n' ' ')
if [ "$seen" = "lab1 " ]; then
    pass "an instance sees only its own state folder"
else
    fail "lab1 sees in /var/lib/corvinetta: $seen"
fi

# Warnings and errors alone at -p warning; the notices and the rest below it.
warnings=$(inside journalctl -q -o cat -p warning -u "$(unit lab1)")
if grep -q '^waiting for /dev/ttylab1' <<<"$warnings" && ! grep -qE '^(connected|record|pass ended \(the line fell)' <<<"$warnings"; then
    pass "journalctl -p warning holds the warnings and no notices"
else
    fail "journalctl -p warning: $warnings"
fi
if inside journalctl -q -o cat -p notice..notice -u "$(unit lab1)" | grep -q '^connected to /dev/ttylab1'; then
    pass "the connection is a notice"
else
    fail "no notice of the connection"
fi

# A refusal by the device policy says so and names the drop-in.
if within 20 journal_has "$(unit policy)" "waiting for /dev/ttypolicy: Operation not permitted (the service's device policy refused it; allow it with a drop-in: systemctl edit corvinetta-capture@policy.service, [Service] DeviceAllow=char-60 rw)"; then
    pass "the device policy's refusal is told as such"
else
    fail "the refused pseudo-terminal: $(inside journalctl -q -o cat -u "$(unit policy)" | tail -n 3)"
fi

# A device of the USB serial and modem majors that comes after the start: the policy lets it
# through, and the kernel answers that no driver serves it (a real adapter would open).
late_device() {
    local instance=$1 node=$2 major=$3 minor=$4
    within 20 status_has "$(unit "$instance")" "waiting for $node: No such file or directory" ||
        fail "$instance did not wait for $node: $(property "$(unit "$instance")" StatusText)"
    inside mknod -m 0660 "$node" c "$major" "$minor"
    inside chgrp dialout "$node"
    if within 20 status_has "$(unit "$instance")" "waiting for $node: No such device"; then
        pass "a device of major $major made after the start reaches the kernel ($(property "$(unit "$instance")" StatusText | cut -d';' -f1))"
    else
        fail "a device of major $major made after the start: $(property "$(unit "$instance")" StatusText); $(property "$(unit "$instance")" DeviceAllow); $(inside journalctl -q -o cat -u "$(unit "$instance")" | tail -n 5)"
    fi
}
# Minors far above any adapter's, so that no real device of the machine is ever named.
late_device usb /dev/ttyUSBlate 188 511
late_device acm /dev/ttyACMlate 166 255

# A syscall outside the filter fails with EPERM instead of killing the process.
within 20 state_is "$(unit probe)" inactive
if [ "$(property "$(unit probe)" Result)" = success ] && journal_has "$(unit probe)" "setpriority: Operation not permitted"; then
    pass "a call outside the filter fails with EPERM"
else
    fail "the call outside the filter: result $(property "$(unit probe)" Result), $(inside journalctl -q -o cat -u "$(unit probe)" | tail -n 2)"
fi

# A missing instance file: the start fails at once and says so, with no restarts. (systemd
# leaves a unit whose assertion failed inactive, not failed, and logs the path only at debug.)
started=$(inside systemctl start "$(unit nosuch)" 2>&1) && fail "an instance without its file started"
if [[ "$started" == *"Assertion failed on job for $(unit nosuch)"* ]] &&
    journal_has "$(unit nosuch)" "Assertion failed for $(unit nosuch)" &&
    [ "$(property "$(unit nosuch)" NRestarts)" = 0 ] && state_is "$(unit nosuch)" inactive; then
    pass "an instance without its file fails its start at once, without restarts"
else
    fail "the instance without its file: $started; $(property "$(unit nosuch)" ActiveState), $(property "$(unit nosuch)" NRestarts) restarts"
fi
# Status 2 is not restarted.
if within 10 state_is "$(unit badspeed)" failed && [ "$(property "$(unit badspeed)" NRestarts)" = 0 ] &&
    [ "$(property "$(unit badspeed)" ExecMainStatus)" = 2 ]; then
    pass "a bad setting (status 2) is not restarted"
else
    fail "the bad speed: $(property "$(unit badspeed)" ActiveState), $(property "$(unit badspeed)" NRestarts) restarts"
fi

# A stray SIGHUP ends the capture cleanly; it comes back.
pid=$(property "$(unit lab1)" MainPID)
inside systemctl kill -s HUP "$(unit lab1)"
if within 30 main_pid_not "$(unit lab1)" "$pid" && within 20 status_has "$(unit lab1)" "connected at"; then
    pass "a capture ended by SIGHUP is started again"
else
    fail "after SIGHUP: $(property "$(unit lab1)" ActiveState) $(property "$(unit lab1)" SubState)"
fi

# A failure every start: the start limit ends it in "failed".
if within 90 journal_has "$(unit readonly)" "Start request repeated too quickly." &&
    state_is "$(unit readonly)" failed; then
    pass "a start that fails every time ends at the start limit ($(property "$(unit readonly)" NRestarts) restarts)"
else
    fail "the read-only record folder: $(property "$(unit readonly)" ActiveState), result $(property "$(unit readonly)" Result), $(property "$(unit readonly)" NRestarts) restarts"
fi

# The watchdog restarts a capture that hangs.
pid=$(property "$(unit lab1)" MainPID)
if [ "$pid" = 0 ]; then
    inside systemctl start "$(unit lab1)"
    within 20 status_has "$(unit lab1)" "connected at"
    pid=$(property "$(unit lab1)" MainPID)
fi
[ "$pid" != 0 ] && inside kill -STOP "$pid"
if within 90 main_pid_not "$(unit lab1)" "$pid" && within 20 status_has "$(unit lab1)" "connected at"; then
    pass "the watchdog restarted the stopped capture"
else
    fail "after SIGSTOP: $(property "$(unit lab1)" ActiveState) $(property "$(unit lab1)" SubState), $(inside journalctl -q -o cat -u "$(unit lab1)" | tail -n 3)"
fi

# A stop stores the record being written.
before=$(records_of lab1 | wc -l)
send_to lab1 'cut short\r\nby the stop'
inside systemctl stop "$(unit lab1)"
last=$(records_of lab1 | tail -n1)
if [ "$(records_of lab1 | wc -l)" -eq $((before + 1)) ] &&
    inside cat "/var/lib/corvinetta/lab1/exp-data/$last" | cmp -s - <(printf 'cut short\r\nby the stop'); then
    pass "systemctl stop stored the record being written"
else
    fail "after the stop: $(records_of lab1 | tr '\n' ' ')"
fi

# Removal: every instance stopped, none left failed; the purge keeps the operator's files.
inside systemctl start "$(unit lab1)"
within 20 status_has "$(unit lab1)" "connected at" || fail "lab1 did not start again"
inside apt-get remove -y -qq corvinetta-capture >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt remove failed"; }
left=$(inside systemctl list-units --no-legend --plain --all --state=active,activating,failed 'corvinetta-capture@*')
if [ -z "$left" ]; then
    pass "apt remove stopped every instance and left none failed"
else
    fail "after apt remove: $left"
fi
inside apt-get purge -y -qq corvinetta-capture >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt purge failed"; }
if inside test -f /etc/corvinetta/lab1.conf && inside test -f "$first"; then
    pass "apt purge kept the instance's file and its records"
else
    fail "apt purge took the operator's files"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]

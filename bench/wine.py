"""The Windows build under Wine, on the same stream as the Linux build.

The Windows side is wine-probe.exe of the MinGW build (`capture <port> <speed>`: one pass of
the capture engine the Windows program ships into exp-data in its working folder). It runs in
a prefix of its own, made here in a temporary folder and removed afterwards, whose COM1 to
COM32 all lead to /dev/null except the bench's number, which leads to a link in the
prefix's folder: the link leads to the pseudo-terminal of the run (checked before the
probe starts) and back to /dev/null before the line closes, so that no number ever leads to
a device of the machine or to a freed pseudo-terminal. Runs alternate with the Linux capture
(capture-bench) on the same records; every run is checked against the record model.
"""

import os
import shutil
import statistics
import subprocess
import tempfile

import bench

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
COM_NUMBER = 5
# The records a second a 57,600 bit/s line brings, as the target counts them; at 10 bits a
# byte it carries 87 records of 64 bytes (and the empty line), so this is the stricter figure.
LINE_RECORDS = 443
# Fewer than the Linux streams: each record costs the Windows build a flush of its own.
RECORDS = 4000


class WinePrefix:
    """A throw-away prefix whose COM ports lead nowhere but to the bench's own link."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="corv-wine-bench-")
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.root, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("DISPLAY", None)
        self.link = os.path.join(self.root, "com%d" % COM_NUMBER)
        self.log = open(os.path.join(self.root, "wine.log"), "w")
        os.symlink("/dev/null", self.link)
        os.makedirs(self.env["WINEPREFIX"])
        self.call(WINESERVER, "-p")
        self.call(WINE, "wineboot", "-i")
        for number in range(1, 33):
            target = self.link if number == COM_NUMBER else "/dev/null"
            self.call(WINE, "reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM%d" % number,
                      "/t", "REG_SZ", "/d", target, "/f")
        self.call(WINESERVER, "-k", check=False)
        self.call(WINESERVER, "-w", check=False)
        self.call(WINESERVER, "-p")
        self.call(WINE, "wineboot")
        for number in range(1, 33):
            device = os.path.join(self.env["WINEPREFIX"], "dosdevices", "com%d" % number)
            expected = self.link if number == COM_NUMBER else "/dev/null"
            if os.readlink(device) != expected:
                raise RuntimeError("COM%d of the bench prefix leads to %s, not %s" % (
                    number, os.readlink(device), expected))

    def call(self, *argv, check=True):
        subprocess.run(argv, env=self.env, stdout=self.log, stderr=self.log, check=check,
                       timeout=300)

    def point_at(self, target):
        """The link leads to target; made under another name and renamed over it, so that it
        never dangles (Wine would answer a dangling one with a device of its own)."""
        fresh = self.link + ".new"
        if os.path.lexists(fresh):
            os.unlink(fresh)
        os.symlink(target, fresh)
        os.rename(fresh, self.link)

    def leads_to(self, pty):
        device = os.path.join(self.env["WINEPREFIX"], "dosdevices", "com%d" % COM_NUMBER)
        return os.readlink(device) == self.link and os.path.realpath(device) == os.path.realpath(
            pty)

    def close(self):
        self.call(WINESERVER, "-k", check=False)
        self.call(WINESERVER, "-w", check=False)
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)


def wine_run(build, prefix, probe, feed_args):
    """One run of the Windows capture under Wine: its figures as Reader.run gives them."""
    with tempfile.TemporaryDirectory(prefix="corv-bench-") as workdir:
        run = bench.Run(build, feed_args, workdir)
        prefix.point_at(run.port)
        if not prefix.leads_to(run.port):
            prefix.point_at("/dev/null")
            raise RuntimeError("COM%d does not lead to the run's pseudo-terminal" % COM_NUMBER)
        process = subprocess.Popen([WINE, probe, "capture", "COM%d:" % COM_NUMBER, "57600"],
                                   cwd=workdir, env=prefix.env, stdout=subprocess.PIPE,
                                   stderr=prefix.log, text=True)
        run.reader = process
        connected = process.stdout.readline().split()
        if connected != ["connect", "1"]:
            prefix.point_at("/dev/null")
            raise RuntimeError("the Windows capture did not connect: %s" % connected)
        try:
            figures = run.play()
        finally:
            prefix.point_at("/dev/null")  # before the line closes
        run.feed.stdin.close()
        run.feed.wait(30)
        said = process.stdout.read().split()
        process.wait(60)
        files, others = bench.record_files(run.folder)
        model = bench.model_records(run.sent_bytes())
        ok = not others and files == model and said[:2] == ["pass", str(int(figures["bytes"]))]
        if not ok:
            bench.describe_mismatch("Windows build", files, others, model)
        outputs = [os.path.join(run.folder, name) for name in os.listdir(run.folder)]
        finish_s = max((bench.last_change_ns(outputs) - figures["start_real_ns"]) / 1e9, 1e-6)
        return {"records_per_s": figures["records"] / finish_s,
                "mbps": figures["bytes"] / 1e6 / finish_s, "ok": ok}


def measure(build, windows_build, repeat, records):
    """Records a second of 64-byte records: the Windows build under Wine and the Linux build,
    alternating on the same stream, median of the repeats."""
    probe = os.path.join(windows_build, "tests", "wine", "wine-probe.exe")
    linux = bench.Reader("corvinetta", lambda b, port, folder: bench.capture_argv(b, port))
    feed_args = ["--records", str(records), "--size", "64"]
    load = bench.load_average()
    prefix = WinePrefix()
    try:
        results = {"windows": [], "linux": []}
        for _ in range(repeat):
            results["windows"].append(wine_run(build, prefix, probe, feed_args))
            results["linux"].append(linux.run(build, feed_args))
    finally:
        prefix.close()
    row = {"records": records, "load": load}
    for name, runs in results.items():
        row[name] = {"records_per_s": statistics.median(r["records_per_s"] for r in runs),
                     "ok": all(r["ok"] for r in runs)}
    row["ratio"] = statistics.median(w["records_per_s"] / l["records_per_s"]
                                     for w, l in zip(results["windows"], results["linux"]))
    print("  64 B records: Windows build under Wine %.0f/s, Linux build %.0f/s (%.2f)" % (
        row["windows"]["records_per_s"], row["linux"]["records_per_s"], row["ratio"]),
        file=bench.sys.stderr)
    return row


def report(row, repeat):
    line = LINE_RECORDS
    return [
        "Windows build under Wine (wine-probe.exe capture, the capture engine of the Windows "
        "program, MinGW Release; Wine %s on this machine's ext4), beside the Linux build on the "
        "same stream of %d records of 64 bytes, alternating, median of %d; against the %d "
        "records a second of a 57,600 bit/s line (at 10 bits a byte it carries 87 of these)"
        ":" % (wine_version(), row["records"], repeat, line), "",
        "| build | records/s | MB/s | / a 57,600 bit/s line | / the Linux build | checked |",
        "|---|---|---|---|---|---|",
        "| Windows, under Wine | %.0f | %.2f | %.1fx | %.2f | %s |" % (
            row["windows"]["records_per_s"], row["windows"]["records_per_s"] * 66 / 1e6,
            row["windows"]["records_per_s"] / line, row["ratio"], bench.yes(row["windows"]["ok"])),
        "| Linux | %.0f | %.2f | %.1fx | 1.00 | %s |" % (
            row["linux"]["records_per_s"], row["linux"]["records_per_s"] * 66 / 1e6,
            row["linux"]["records_per_s"] / line, bench.yes(row["linux"]["ok"])),
        "", "Load when these runs began (1, 5, 15 min): %s." % ", ".join(row["load"]),
    ]


def wine_version():
    try:
        return subprocess.run([WINE, "--version"], capture_output=True, text=True,
                              timeout=30).stdout.strip()
    except OSError:
        return "unknown"

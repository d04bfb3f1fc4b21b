#!/usr/bin/python3
"""Capture benchmarks: throughput, record rate, latency and idle cost, side by side.

Every figure goes through a real pseudo-terminal: pty-feed plays generated records into
the master; the reader is the capture (capture-bench: serial port, worker thread, capture
pass, record files), `cat` copying the same bytes into one file, or the Python splitter
(naive_splitter.py). Runs alternate between the readers, so that the machine's noise falls
on all of them alike, and the median of the repeats is reported. Every run's output is
checked byte for byte against what was sent.

    bench.py --build DIR [--repeat N] [--quick] [--write RESULTS.md]
"""

import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LINE_RATE = 4_000_000 // 10  # bytes per second of a 4 Mbit/s line, 10 bits a byte
RECORD_RE = re.compile(r"OP-(\d+)\.txt$")


def model_records(stream):
    """The record rule on a whole stream; the same rule the capture pass follows."""
    records, record, line_end, at = [], bytearray(), False, 0
    n = len(stream)
    while at < n:
        is_line_end = stream[at] == 13 and at + 1 < n and stream[at + 1] == 10
        if is_line_end and line_end:
            if record:
                records.append(bytes(record))
                record = bytearray()
            at += 2
            continue
        line_end = is_line_end
        step = 2 if is_line_end else 1
        record += stream[at:at + step]
        at += step
    if record:
        records.append(bytes(record))
    return records


def record_files(folder):
    """The record files' contents in the order of their numbers, and any other entries."""
    numbered, others = [], []
    for name in os.listdir(folder):
        match = RECORD_RE.match(name)
        if match:
            numbered.append((int(match.group(1)), name))
        else:
            others.append(name)
    contents = []
    for _, name in sorted(numbered):
        with open(os.path.join(folder, name), "rb") as f:
            contents.append(f.read())
    return contents, others


def parse_fields(line):
    return {k: float(v) for k, v in (item.split("=") for item in line.split())}


class Run:
    """One pty-feed run with one reader."""

    def __init__(self, build, feed_args, workdir):
        self.build = build
        self.workdir = workdir
        self.sent = os.path.join(workdir, "sent.bin")
        self.folder = os.path.join(workdir, "exp-data")
        os.makedirs(self.folder)
        self.feed = subprocess.Popen(
            [os.path.join(build, "bench", "pty-feed"), "--out", self.sent] + feed_args,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = self.feed.stdout.readline().strip()

    def start_reader(self, argv, **kwargs):
        self.reader = subprocess.Popen(argv, cwd=self.workdir, **kwargs)
        wait_until_open(self.reader.pid, self.port)

    def play(self):
        """Plays the records; the feed's figures once the reader has taken every byte."""
        self.feed.stdin.write("go\n")
        self.feed.stdin.flush()
        figures = parse_fields(self.feed.stdout.readline())
        return figures

    def finish(self, timeout=30):
        """Lets the line go (the reader ends on the hang-up); the reader's resource use."""
        self.feed.stdin.close()
        self.feed.wait(timeout)
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.reader.pid, os.WNOHANG)
            if pid:
                self.reader.returncode = status
                return usage
            if time.monotonic() > deadline:
                self.reader.kill()
                raise RuntimeError("reader did not end after the hang-up")
            time.sleep(0.01)

    def sent_bytes(self):
        with open(self.sent, "rb") as f:
            return f.read()


def wait_until_open(pid, path, timeout=10):
    """Until the process holds the path open."""
    deadline = time.monotonic() + timeout
    fds = "/proc/%d/fd" % pid
    while time.monotonic() < deadline:
        try:
            for fd in os.listdir(fds):
                try:
                    if os.readlink(os.path.join(fds, fd)) == path:
                        return
                except OSError:
                    pass
        except FileNotFoundError:
            raise RuntimeError("reader ended before it opened %s" % path)
        time.sleep(0.002)
    raise RuntimeError("reader did not open %s" % path)


def capture_argv(build, port, *extra):
    return [os.path.join(build, "bench", "capture-bench"), port] + list(extra)


def run_capture(build, feed_args):
    with tempfile.TemporaryDirectory(prefix="corv-bench-") as workdir:
        run = Run(build, feed_args, workdir)
        run.start_reader(capture_argv(build, run.port), stdout=subprocess.DEVNULL)
        figures = run.play()
        usage = run.finish()
        files, others = record_files(run.folder)
        ok = not others and files == model_records(run.sent_bytes())
        return measure(figures, usage, ok)


def run_cat(build, feed_args):
    with tempfile.TemporaryDirectory(prefix="corv-bench-") as workdir:
        run = Run(build, feed_args, workdir)
        copy = os.path.join(workdir, "copy.bin")
        port = os.open(run.port, os.O_RDONLY | os.O_NOCTTY)
        with open(copy, "wb") as out:
            run.start_reader(["cat"], stdin=port, stdout=out, stderr=subprocess.DEVNULL)
        os.close(port)
        figures = run.play()
        usage = run.finish()
        with open(copy, "rb") as f:
            ok = f.read() == run.sent_bytes()
        return measure(figures, usage, ok)


def run_python(build, feed_args):
    with tempfile.TemporaryDirectory(prefix="corv-bench-") as workdir:
        run = Run(build, feed_args, workdir)
        run.start_reader(["/usr/bin/python3", os.path.join(HERE, "naive_splitter.py"),
                          run.port, run.folder])
        figures = run.play()
        usage = run.finish()
        files, others = record_files(run.folder)
        ok = not others and files == model_records(run.sent_bytes())
        return measure(figures, usage, ok)


def measure(figures, usage, ok):
    megabytes = figures["bytes"] / 1e6
    cpu = usage.ru_utime + usage.ru_stime
    return {
        "mbps": megabytes / figures["drain_s"],
        "records_per_s": figures["records"] / figures["drain_s"],
        "cpu_per_mb": cpu / megabytes,
        "rss_kib": usage.ru_maxrss,
        "ok": ok,
    }


READERS = [("corvinetta", run_capture), ("cat", run_cat), ("python", run_python)]


def median_of(results, key):
    return statistics.median(r[key] for r in results)


def throughput(build, workloads, repeat):
    """For each workload, the median figures of each reader over the repeats."""
    table = []
    for label, feed_args in workloads:
        results = {name: [] for name, _ in READERS}
        for _ in range(repeat):
            for name, runner in READERS:
                results[name].append(runner(build, feed_args))
        row = {"label": label}
        for name, _ in READERS:
            row[name] = {key: median_of(results[name], key)
                         for key in ("mbps", "records_per_s", "cpu_per_mb", "rss_kib")}
            row[name]["ok"] = all(r["ok"] for r in results[name])
        table.append(row)
        print("  %-22s corvinetta %.2f MB/s, cat %.1f MB/s, python %.2f MB/s" % (
            label, row["corvinetta"]["mbps"], row["cat"]["mbps"], row["python"]["mbps"]),
            file=sys.stderr)
    return table


def latency(build, rate_bits, seconds, record_size):
    byte_rate = rate_bits / 10
    records = max(10, int(byte_rate * seconds / (record_size + 2)))
    feed_args = ["--records", str(records), "--size", str(record_size), "--rate",
                 str(rate_bits)]
    with tempfile.TemporaryDirectory(prefix="corv-bench-") as workdir:
        run = Run(build, feed_args + ["--latency-dir", os.path.join(workdir, "exp-data")],
                  workdir)
        run.start_reader(capture_argv(build, run.port), stdout=subprocess.DEVNULL)
        figures = run.play()
        run.finish()
        files, others = record_files(run.folder)
        figures["ok"] = not others and files == model_records(run.sent_bytes())
        figures["rate"] = rate_bits
        return figures


def idle(build, seconds):
    with tempfile.TemporaryDirectory(prefix="corv-bench-") as workdir:
        run = Run(build, ["--records", "0"], workdir)
        run.start_reader(capture_argv(build, run.port, "--idle-seconds", str(seconds)),
                         stdout=subprocess.PIPE, text=True)
        run.play()
        figures = parse_fields(run.reader.stdout.readline())
        run.finish()
        return figures


def machine_facts(build):
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    compiler = "unknown"
    cache = os.path.join(build, "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache) as f:
            for line in f:
                if line.startswith("CMAKE_CXX_COMPILER:"):
                    path = line.split("=", 1)[1].strip()
                    compiler = subprocess.run([path, "--version"], capture_output=True,
                                              text=True).stdout.splitlines()[0]
                elif line.startswith("CMAKE_BUILD_TYPE:"):
                    compiler += ", " + (line.split("=", 1)[1].strip() or "no build type")
    return [("nproc", str(os.cpu_count())), ("CPU", cpu), ("kernel", platform.release()),
            ("compiler", compiler), ("Python", platform.python_version()),
            ("date", time.strftime("%Y-%m-%d"))]


def report(facts, table, latencies, idle_figures, repeat):
    out = []
    out.append("Machine: " + "; ".join("%s %s" % fact for fact in facts) + ".")
    out.append("")
    out.append("Throughput (median of %d runs each, readers alternating; MB = 10^6 bytes; "
               "every run checked byte for byte):" % repeat)
    out.append("")
    out.append("| stream | corvinetta MB/s | CPU s/MB | cat MB/s | CPU s/MB | ours/cat "
               "| python MB/s | CPU s/MB | ours/python | ours/4 Mbit line | checked |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for row in table:
        ours, cat, py = row["corvinetta"], row["cat"], row["python"]
        ok = ours["ok"] and cat["ok"] and py["ok"]
        out.append("| %s | %.2f | %.3f | %.1f | %.4f | %.3f | %.2f | %.3f | %.2f | %.1fx | %s |"
                   % (row["label"], ours["mbps"], ours["cpu_per_mb"], cat["mbps"],
                      cat["cpu_per_mb"], ours["mbps"] / cat["mbps"], py["mbps"],
                      py["cpu_per_mb"], ours["mbps"] / py["mbps"],
                      ours["mbps"] * 1e6 / LINE_RATE, "yes" if ok else "NO"))
    small = next((row for row in table if row["label"].startswith("64 B")), None)
    if small:
        line_records = LINE_RATE / 66
        rate = small["corvinetta"]["records_per_s"]
        out.append("")
        out.append("Records per second, 64-byte records: corvinetta %.0f, python %.0f; a 4 Mbit/s "
                   "line carries %.0f (64 bytes and the empty line's CR LF): %.1fx the line."
                   % (rate, small["python"]["records_per_s"], line_records, rate / line_records))
    out.append("")
    out.append("Latency, write into the master to the byte in its record file (inotify on the "
               "record folder, one sample per write; 200-byte records):")
    out.append("")
    out.append("| line | writes | p50 ms | p99 ms | max ms | checked |")
    out.append("|---|---|---|---|---|---|")
    for lat in latencies:
        out.append("| %s bit/s | %d | %.2f | %.2f | %.2f | %s |" % (
            format(int(lat["rate"]), ","), lat["lat_samples"], lat["lat_p50_us"] / 1e3,
            lat["lat_p99_us"] / 1e3, lat["lat_max_us"] / 1e3, "yes" if lat["ok"] else "NO"))
    out.append("")
    out.append("Idle, connected and silent for %.0f s: CPU %.3f s (%.3f %% of one core), %.1f "
               "wake-ups/s (voluntary context switches, all threads, getrusage), peak resident "
               "memory %.0f KiB (VmHWM)." % (
                   idle_figures["seconds"], idle_figures["cpu_s"],
                   100 * idle_figures["cpu_s"] / idle_figures["seconds"],
                   idle_figures["voluntary_switches"] / idle_figures["seconds"],
                   idle_figures["max_rss_kib"]))
    return "\n".join(out) + "\n"


def write_results(path, text):
    with open(path) as f:
        old = f.read()
    begin, end = "<!-- bench:begin -->\n", "<!-- bench:end -->"
    head, rest = old.split(begin, 1)
    tail = rest.split(end, 1)[1]
    with open(path, "w") as f:
        f.write(head + begin + text + end + tail)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--quick", action="store_true",
                        help="small streams, one run, nothing written")
    parser.add_argument("--write", help="replace the figures in this RESULTS.md")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    scale = 8 if args.quick else 1
    repeat = 1 if args.quick else args.repeat
    megabytes = 8_000_000 // scale
    records = {64: megabytes // 2 // 66, 1024: megabytes // 1026, 65536: megabytes // 65538}
    workloads = [("%s records, %.1f MB" % (name, records[size] * (size + 2) / 1e6),
                  ["--records", str(records[size]), "--size", str(size)])
                 for name, size in (("64 B", 64), ("1 KiB", 1024), ("64 KiB", 65536))]
    workloads.append(("no empty line, %.1f MB" % (megabytes / 1e6), ["--stream", str(megabytes)]))
    print("throughput:", file=sys.stderr)
    table = throughput(build, workloads, repeat)
    print("latency:", file=sys.stderr)
    latencies = [latency(build, 57600, 4 / scale * 2, 200),
                 latency(build, 4_000_000, 3 / scale * 2, 200)]
    print("idle:", file=sys.stderr)
    idle_figures = idle(build, 10)
    text = report(machine_facts(build), table, latencies, idle_figures, repeat)
    print(text)
    if args.write and not args.quick:
        write_results(args.write, text)


if __name__ == "__main__":
    main()

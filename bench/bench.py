#!/usr/bin/python3
"""Capture benchmarks: throughput, record rate, latency, pass start and idle cost, side by side.

Every figure goes through a real pseudo-terminal: pty-feed plays generated records into
the master; the reader is the capture (capture-bench: serial port, worker thread, capture
pass, record files), the design's reference reader in C (reference-reader, without the flush
before naming, with it between reads, with it on a flusher thread, and with the catch-up read
too), `cat` copying the same bytes into one file, or one of two Python splitters
(rule_splitter.py keeps the read rule and the hidden names; naive_splitter.py has neither).
With --lines, headless captures side by side on 1, 4 and 16 lines (lines.py); with
--wine-build, the Windows capture under Wine beside the Linux one (wine.py); last, the
targets checked against the figures (targets.py). Runs alternate between the readers, so that the machine's noise falls on all of
them alike, and the median of the repeats is reported. Every run's output is checked byte
for byte against the record model. A reader's finish is the change time of the last file it
wrote (a record's rename), taken once it has ended: listing the folder while it works would
slow it.

    bench.py --build DIR [--before DIR] [--repeat N] [--quick] [--write RESULTS.md]
             [--lines CORVINETTA_CAPTURE] [--wine-build WINDOWS_BUILD_DIR]

--before names a build of an earlier tree, measured in the same run as "before".
"""

import argparse
import os
import platform
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The sections in modules of their own use this one's helpers, as "bench" also when it runs
# as the main program; no compiled copies are left in the tree.
sys.dont_write_bytecode = True
sys.modules.setdefault("bench", sys.modules[__name__])
import lines  # noqa: E402
import targets  # noqa: E402
import wine  # noqa: E402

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

    def go(self):
        """Starts the records playing."""
        self.feed.stdin.write("go\n")
        self.feed.stdin.flush()

    def result(self):
        """The feed's figures, once the reader has taken every byte."""
        while not select.select([self.feed.stdout], [], [], 1.0)[0]:
            if self.reader.poll() is not None:
                self.feed.kill()
                raise RuntimeError("%s ended (%s) before it took every byte" % (
                    self.reader.args[0], self.reader.returncode))
        return parse_fields(self.feed.stdout.readline())

    def play(self):
        self.go()
        return self.result()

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


def process_tree(pid):
    """The process and its descendants (a reader may run under strace)."""
    tree, at = [pid], 0
    while at < len(tree):
        try:
            with open("/proc/%d/task/%d/children" % (tree[at], tree[at])) as f:
                tree += [int(child) for child in f.read().split()]
        except OSError:
            pass
        at += 1
    return tree


def holds_open(pid, path):
    fds = "/proc/%d/fd" % pid
    try:
        for fd in os.listdir(fds):
            try:
                if os.readlink(os.path.join(fds, fd)) == path:
                    return True
            except OSError:
                pass
    except FileNotFoundError:
        pass
    return False


def alive(pid):
    """True while the process runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_until_open(pid, path, timeout=10):
    """Until the process, or one it started, holds the path open."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not alive(pid):
            raise RuntimeError("reader ended before it opened %s" % path)
        if any(holds_open(p, path) for p in process_tree(pid)):
            return
        time.sleep(0.002)
    raise RuntimeError("reader did not open %s" % path)


def capture_argv(build, port, *extra):
    return [os.path.join(build, "bench", "capture-bench"), port] + list(extra)


def last_change_ns(paths):
    """The latest change time among the files: a rename or a write sets it."""
    return max((os.stat(p).st_ctime_ns for p in paths), default=0)


def describe_mismatch(name, files, others, model):
    """What a failed check found, on standard error."""
    at = next((i for i, (a, b) in enumerate(zip(files, model)) if a != b),
              min(len(files), len(model)))
    print("  %s: NOT the record model: %d files for %d records, other entries %s; first "
          "difference at record %d (%s bytes, the model %s)" % (
              name, len(files), len(model), others[:5], at,
              len(files[at]) if at < len(files) else "-",
              len(model[at]) if at < len(model) else "-"), file=sys.stderr)


class Reader:
    """One reader of the line: how it is started and where its output goes."""

    def __init__(self, name, argv, copies=False):
        self.name = name
        self.argv = argv  # (build, port, folder) -> argv
        self.copies = copies  # one copy of the stream instead of record files

    def run(self, build, feed_args):
        with tempfile.TemporaryDirectory(prefix="corv-bench-") as workdir:
            run = Run(build, feed_args, workdir)
            if self.copies:
                copy = os.path.join(workdir, "copy.bin")
                port = os.open(run.port, os.O_RDONLY | os.O_NOCTTY)
                with open(copy, "wb") as out:
                    run.start_reader(self.argv(build, run.port, run.folder), stdin=port,
                                     stdout=out, stderr=subprocess.DEVNULL)
                os.close(port)
            else:
                report = open(os.path.join(workdir, "reader.out"), "w+")
                run.start_reader(self.argv(build, run.port, run.folder), stdout=report)
            figures = run.play()
            usage = run.finish()
            said = {}
            if not self.copies:
                report.seek(0)
                text = report.read().strip()
                report.close()
                said = parse_fields(text) if text else {}
            sent = run.sent_bytes()
            if self.copies:
                with open(copy, "rb") as f:
                    ok = f.read() == sent
                outputs = [copy]
            else:
                files, others = record_files(run.folder)
                model = model_records(sent)
                ok = not others and files == model
                if not ok:
                    describe_mismatch(self.name, files, others, model)
                outputs = [os.path.join(run.folder, name) for name in os.listdir(run.folder)]
            # cat's one file changes at every write: its finish is when the line was drained.
            finish_s = figures["drain_s"] if self.copies else (
                last_change_ns(outputs) - figures["start_real_ns"]) / 1e9
            result = measure(figures, usage, ok, finish_s)
            if said.get("batches"):
                result["flush_ms_per_batch"] = said["flush_ms"] / said["batches"]
                result["records_per_batch"] = said["records"] / said["batches"]
            return result


PYTHON = "/usr/bin/python3"


def reference_argv(*extra):
    return lambda b, port, folder: [os.path.join(b, "bench", "reference-reader"), port] + list(
        extra)


# The design's reader with the flush on a thread of its own, and with the catch-up read too.
FLUSHER = "reference+flusher"
CATCH_UP = "reference+flusher, catch-up"
RATIO_REFERENCES = ("reference", "reference+flush", FLUSHER, CATCH_UP, "python, read rule",
                    "python, no read rule")


def make_readers(before):
    readers = [
        Reader("corvinetta", lambda b, port, folder: capture_argv(b, port)),
        Reader("reference", reference_argv()),
        Reader("reference+flush", reference_argv("--flush")),
        Reader(FLUSHER, reference_argv("--flusher")),
        Reader(CATCH_UP, reference_argv("--flusher", "--catch-up")),
        Reader("cat", lambda b, port, folder: ["cat"], copies=True),
        Reader("python, read rule", lambda b, port, folder: [
            PYTHON, os.path.join(HERE, "rule_splitter.py"), port, folder]),
        Reader("python, no read rule", lambda b, port, folder: [
            PYTHON, os.path.join(HERE, "naive_splitter.py"), port, folder]),
    ]
    if before:
        readers.insert(1, Reader("before", lambda b, port, folder: capture_argv(before, port)))
    return readers


def measure(figures, usage, ok, finish_s):
    megabytes = figures["bytes"] / 1e6
    cpu = usage.ru_utime + usage.ru_stime
    finish_s = max(finish_s, 1e-6)
    return {
        "cpu_s": cpu,
        "mbps": megabytes / finish_s,
        "drain_mbps": megabytes / figures["drain_s"],
        "records_per_s": figures["records"] / finish_s,
        "cpu_per_mb": cpu / megabytes,
        "rss_kib": usage.ru_maxrss,
        "ok": ok,
    }


def median_of(results, key):
    return statistics.median(r[key] for r in results)


def throughput(build, readers, workloads, repeat):
    """For each workload, the median figures of each reader over the repeats; the ratio to
    the reference is the median of the ratios of runs side by side."""
    table = []
    for label, feed_args in workloads:
        results = {reader.name: [] for reader in readers}
        for _ in range(repeat):
            for reader in readers:
                results[reader.name].append(reader.run(build, feed_args))
        row = {"label": label}
        for reader in readers:
            row[reader.name] = {key: median_of(results[reader.name], key)
                                for key in ("mbps", "drain_mbps", "records_per_s",
                                            "cpu_per_mb", "rss_kib")}
            row[reader.name]["ok"] = all(r["ok"] for r in results[reader.name])
            for key in ("flush_ms_per_batch", "records_per_batch"):
                if all(key in r for r in results[reader.name]):
                    row[reader.name][key] = median_of(results[reader.name], key)
        for name in results:
            for ref in results:
                ratios = [a["mbps"] / b["mbps"] for a, b in zip(results[name], results[ref])]
                row[name]["/" + ref] = statistics.median(ratios)
                row[name]["/" + ref + " spread"] = (min(ratios), max(ratios))
        table.append(row)
        print("  %-22s " % label + ", ".join(
            "%s %.2f" % (reader.name, row[reader.name]["mbps"]) for reader in readers) +
            " MB/s", file=sys.stderr)
    return table


def with_spread(figures, key):
    low, high = figures[key + " spread"]
    return "%.2f (%.2f-%.2f)" % (figures[key], low, high)


# A paced line as a USB adapter delivers it: 115,200 bit/s in 1 ms frames, 200-byte records.
PACED_BITS = 115_200
PACED_RECORD = 200
PACED_TICK_US = 1000


def paced_cpu(build, readers, repeat, seconds):
    """CPU of each reader on a paced line, rounds alternating; each reader's median CPU and,
    against each model, the median, lowest and highest of the ratios of the rounds."""
    records = int(PACED_BITS / 10 * seconds / (PACED_RECORD + 2))
    feed_args = ["--records", str(records), "--size", str(PACED_RECORD), "--rate",
                 str(PACED_BITS), "--tick-us", str(PACED_TICK_US)]
    results = {reader.name: [] for reader in readers}
    for _ in range(repeat):
        for reader in readers:
            results[reader.name].append(reader.run(build, feed_args))
    rows = []
    for reader in readers:
        mine = results[reader.name]
        row = {"name": reader.name, "records": records, "cpu_s": median_of(mine, "cpu_s"),
               "ok": all(r["ok"] for r in mine)}
        for model in (FLUSHER, CATCH_UP):
            ratios = [a["cpu_s"] / max(b["cpu_s"], 1e-6) for a, b in zip(mine, results[model])]
            row["/" + model] = statistics.median(ratios)
            row["/" + model + " spread"] = (min(ratios), max(ratios))
        rows.append(row)
        print("  %-28s CPU %.3f s, %.2f of %s" % (reader.name, row["cpu_s"], row["/" + CATCH_UP],
                                               CATCH_UP), file=sys.stderr)
    return rows


def paced_cpu_report(rows, repeat, seconds):
    out = ["CPU at a paced line (%d records of %d bytes at %s bit/s in 1 ms frames, about %d s; "
           "user and system time of all threads, from wait4; rounds alternating, median of %d, "
           "and in brackets the lowest and highest ratio of the rounds):" % (
               rows[0]["records"], PACED_RECORD, format(PACED_BITS, ","), seconds, repeat), "",
           "| reader | CPU s | / %s | / %s | checked |" % (FLUSHER, CATCH_UP),
           "|---|---|---|---|---|"]
    for row in rows:
        out.append("| %s | %.3f | %s | %s | %s |" % (
            row["name"], row["cpu_s"],
            "-" if row["name"] == FLUSHER else with_spread(row, "/" + FLUSHER),
            "-" if row["name"] == CATCH_UP else with_spread(row, "/" + CATCH_UP),
            yes(row["ok"])))
    return out


def latency(build, reader, rate_bits, seconds, record_size):
    byte_rate = rate_bits / 10
    records = max(10, int(byte_rate * seconds / (record_size + 2)))
    feed_args = ["--records", str(records), "--size", str(record_size), "--rate",
                 str(rate_bits)]
    with tempfile.TemporaryDirectory(prefix="corv-bench-") as workdir:
        run = Run(build, feed_args + ["--latency-dir", os.path.join(workdir, "exp-data")],
                  workdir)
        run.start_reader(reader.argv(build, run.port, run.folder), stdout=subprocess.DEVNULL)
        figures = run.play()
        run.finish()
        files, others = record_files(run.folder)
        figures["ok"] = not others and files == model_records(run.sent_bytes())
        figures["rate"] = rate_bits
        return figures


def fill_folder(folder, count, below):
    """count record files numbered just below the clock's counter, as a picker that stopped
    leaves them."""
    for number in range(below - count, below):
        os.close(os.open(os.path.join(folder, "OP-%d.txt" % number),
                         os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))


def pass_start(build, reader, files, repeat):
    """Port open to the first record: its file made (so the first read did not wait for the
    folder) and named, with files already in exp-data, seen by inotify; and the peak resident
    memory. One 200-byte record waits in the line before the port opens, as a driver's buffer
    holds what came meanwhile."""
    results = []
    with tempfile.TemporaryDirectory(prefix="corv-bench-") as workdir:
        folder = os.path.join(workdir, "exp-data")
        os.makedirs(folder)
        below = (int(time.time()) & 0xFFFFFF) - 10
        fill_folder(folder, files, below)
        for _ in range(repeat):
            feed = subprocess.Popen(
                [os.path.join(build, "bench", "pty-feed"), "--records", "1", "--size", "200",
                 "--latency-dir", folder],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            port = feed.stdout.readline().strip()
            feed.stdin.write("go\n")
            feed.stdin.flush()
            time.sleep(0.05)  # the record is in the line
            process = subprocess.Popen(reader.argv(build, port, folder), cwd=workdir,
                                       stdout=subprocess.PIPE, text=True)
            # The feed reports half a second after the reader has taken the record: the
            # capture names it, not the end of the line.
            figures = parse_fields(feed.stdout.readline())
            feed.stdin.close()
            feed.wait(30)
            opened = parse_fields(process.communicate(timeout=60)[0])
            new = [e.name for e in os.scandir(folder)
                   if not (e.name.startswith("OP-") and int(e.name[3:-4]) < below)]
            results.append({
                "made_ms": (figures["first_made_mono_ns"] - opened["opened_mono_ns"]) / 1e6,
                "named_ms": (figures["first_named_mono_ns"] - opened["opened_mono_ns"]) / 1e6,
                "rss_kib": opened.get("max_rss_kib", 0),
                "ok": len(new) == 1 and new[0].startswith("OP-") and
                figures["first_named_mono_ns"] > 0,
            })
            for name in new:
                os.unlink(os.path.join(folder, name))
    row = {key: statistics.median(r[key] for r in results)
           for key in ("made_ms", "named_ms", "rss_kib")}
    row["ok"] = all(r["ok"] for r in results)
    row["files"] = files
    return row


def parse_strace(path):
    """Calls by system call name from strace -c's table."""
    calls = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and re.match(r"^\d+\.\d+$", fields[0]) and fields[-1] != "total":
                calls[fields[-1]] = int(fields[3])
    return calls


def system_calls(build, reader, records, size):
    """System calls per record of a reader, counted by strace -c over a whole run."""
    with tempfile.TemporaryDirectory(prefix="corv-bench-") as workdir:
        run = Run(build, ["--records", str(records), "--size", str(size)], workdir)
        counts = os.path.join(workdir, "strace.txt")
        run.start_reader(["strace", "-f", "-c", "-o", counts] +
                         reader.argv(build, run.port, run.folder), stdout=subprocess.DEVNULL)
        run.play()
        run.finish(timeout=120)
        files, others = record_files(run.folder)
        calls = parse_strace(counts)
        return {"per_record": {k: v / records for k, v in calls.items()},
                "ok": not others and files == model_records(run.sent_bytes())}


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


def yes(ok):
    return "yes" if ok else "NO"


def checked(row, names):
    failed = [name for name in names if not row[name]["ok"]]
    return "NO: " + ", ".join(failed) if failed else "yes"


def throughput_report(table, readers, repeat):
    names = [reader.name for reader in readers]
    out = ["Throughput (MB/s = 10^6 bytes a second from the first byte sent to the change time "
           "of the last record file; median of %d runs each, readers alternating; every run "
           "checked byte for byte against the record model):" % repeat, ""]
    out.append("| stream | " + " | ".join(names) + " | corvinetta CPU s/MB | "
               "reference CPU s/MB | corvinetta/4 Mbit line | checked |")
    out.append("|---|" + "---|" * (len(names) + 4))
    for row in table:
        cells = ["%.2f" % row[name]["mbps"] for name in names]
        out.append("| %s | %s | %.3f | %.3f | %.1fx | %s |" % (
            row["label"], " | ".join(cells), row["corvinetta"]["cpu_per_mb"],
            row["reference"]["cpu_per_mb"], row["corvinetta"]["mbps"] * 1e6 / LINE_RATE,
            checked(row, names)))
    out += ["", "Ratios side by side (the median of the ratios of runs side by side, and in "
            "brackets the lowest and highest of the %d rounds): a reader's MB/s over another's, "
            "on the same stream in the same round:" % repeat, ""]
    subjects = [name for name in ("corvinetta", "before", FLUSHER, CATCH_UP) if name in names]
    against = [name for name in RATIO_REFERENCES if name in names]
    out.append("| stream | reader | " + " | ".join("/ " + ref for ref in against) + " |")
    out.append("|---|---|" + "---|" * len(against))
    for row in table:
        if row["label"].startswith("no empty line"):
            continue
        for subject in subjects:
            out.append("| %s | %s | %s |" % (row["label"], subject, " | ".join(
                "-" if ref == subject else with_spread(row[subject], "/" + ref)
                for ref in against)))
    small = next((row for row in table if row["label"].startswith("64 B")), None)
    if small:
        line_records = LINE_RATE / 66
        rate = small["corvinetta"]["records_per_s"]
        out += ["", "Records per second, 64-byte records: %s; a 4 Mbit/s line carries %.0f (64 "
                "bytes and the empty line's CR LF): corvinetta %.1fx the line." % (
                    ", ".join("%s %.0f" % (name, small[name]["records_per_s"]) for name in names
                              if name != "cat"), line_records, rate / line_records)]
    flushes = ["%s: %s" % (row["label"], ", ".join(
        "%s %.1f ms for %.0f records" % (name, row[name]["flush_ms_per_batch"],
                                         row[name]["records_per_batch"])
        for name in names if "flush_ms_per_batch" in row[name]))
        for row in table if any("flush_ms_per_batch" in row[name] for name in names)]
    if flushes:
        out += ["", "The flush on this machine's disk, per batch (median; syncfs of the record "
                "folder's file system, then the folder's fsync after the renames): " +
                "; ".join(flushes) + "."]
    return out


def latency_report(latencies):
    out = ["Latency (200-byte records, one sample per write): a write into the master to its "
           "bytes in the record file, and a record's empty line to its OP- name (inotify on "
           "the record folder):", ""]
    out.append("| build | line | writes | bytes p50 ms | p99 ms | max ms | records | "
               "named p50 ms | p99 ms | max ms | checked |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for name, lat in latencies:
        out.append("| %s | %s bit/s | %d | %.2f | %.2f | %.2f | %d | %.1f | %.1f | %.1f | %s |" % (
            name, format(int(lat["rate"]), ","), lat.get("lat_samples", 0),
            lat.get("lat_p50_us", 0) / 1e3, lat.get("lat_p99_us", 0) / 1e3,
            lat.get("lat_max_us", 0) / 1e3, lat.get("name_samples", 0),
            lat.get("name_p50_us", 0) / 1e3, lat.get("name_p99_us", 0) / 1e3,
            lat.get("name_max_us", 0) / 1e3, yes(lat["ok"])))
    return out


def pass_start_report(starts, repeat):
    out = ["Pass start (one record waiting in the line when the port opens; median of %d): "
           "port open to the first record's file made (its birth time) and to its OP- name "
           "(change time), and the peak resident memory (VmHWM):" % repeat, ""]
    out.append("| build | files in exp-data | file made ms | named ms | peak resident KiB "
               "| checked |")
    out.append("|---|---|---|---|---|---|")
    for name, row in starts:
        out.append("| %s | %s | %.1f | %.1f | %s | %s |" % (
            name, format(row["files"], ","), row["made_ms"], row["named_ms"],
            "%.0f" % row["rss_kib"] if row["rss_kib"] else "-", yes(row["ok"])))
    return out


def calls_report(calls, records, size):
    out = ["System calls per record (strace -f -c over a whole run of %d records of %d bytes; "
           "start-up calls included):" % (records, size), ""]
    shown = ["poll", "read", "write", "openat", "flock", "linkat", "renameat2", "close",
             "newfstatat", "fdatasync", "syncfs", "fsync"]
    out.append("| reader | all | " + " | ".join(shown) + " | other | checked |")
    out.append("|---|---|" + "---|" * (len(shown) + 2))
    for name, figures in calls:
        per = figures["per_record"]
        other = sum(v for k, v in per.items() if k not in shown)
        out.append("| %s | %.1f | %s | %.2f | %s |" % (
            name, sum(per.values()), " | ".join("%.2f" % per.get(k, 0) for k in shown), other,
            yes(figures["ok"])))
    return out


def report(facts, sections, idle_figures):
    out = ["Machine: " + "; ".join("%s %s" % fact for fact in facts) + ".", ""]
    for section in sections:
        out += section + [""]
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
    parser.add_argument("--before", help="a build of an earlier tree, measured beside")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--quick", action="store_true",
                        help="small streams, one run, nothing written")
    parser.add_argument("--write", help="replace the figures in this RESULTS.md")
    parser.add_argument("--lines", help="the headless command (corvinetta-capture) to run "
                        "side by side on many lines")
    parser.add_argument("--wine-build", help="a Windows build (MinGW) to measure under Wine")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    before = os.path.abspath(args.before) if args.before else None
    scale = 8 if args.quick else 1
    repeat = 1 if args.quick else args.repeat
    megabytes = 8_000_000 // scale
    records = {64: megabytes // 2 // 66, 1024: megabytes // 1026, 65536: megabytes // 65538}
    workloads = [("%s records, %.1f MB" % (name, records[size] * (size + 2) / 1e6),
                  ["--records", str(records[size]), "--size", str(size)])
                 for name, size in (("64 B", 64), ("1 KiB", 1024), ("64 KiB", 65536))]
    workloads.append(("no empty line, %.1f MB" % (megabytes / 1e6), ["--stream", str(megabytes)]))
    readers = make_readers(before)
    by_name = {reader.name: reader for reader in readers}
    builds = [name for name in ("corvinetta", "before") if name in by_name]
    models = ["reference", "reference+flush", FLUSHER, CATCH_UP]

    print("throughput:", file=sys.stderr)
    load = [load_note()]
    table = throughput(build, readers, workloads, repeat)
    print("latency:", file=sys.stderr)
    load.append(load_note())
    latencies = [(name, latency(build, by_name[name], rate, seconds / scale, 200))
                 for name in builds for rate, seconds in ((57600, 8), (4_000_000, 6))]
    latencies += [(name, latency(build, by_name[name], 4_000_000, 6 / scale, 200))
                  for name in models]
    print("pass start:", file=sys.stderr)
    load.append(load_note())
    starts = [(name, pass_start(build, by_name[name], files // scale, repeat))
              for files in (0, 300_000) for name in builds]
    starts += [(name, pass_start(build, by_name[name], 0, repeat))
               for name in ("reference+flush", FLUSHER, CATCH_UP)]
    print("system calls:", file=sys.stderr)
    load.append(load_note())
    call_records = 2000 // scale
    calls = [(reader.name, system_calls(build, reader, call_records, 1024))
             for reader in readers if reader.name in builds + ["reference", "reference+flush",
                                                              FLUSHER, CATCH_UP]]
    print("paced line's CPU:", file=sys.stderr)
    load.append(load_note())
    paced_seconds = 10 / scale
    paced = paced_cpu(build, [by_name[name] for name in builds + [FLUSHER, CATCH_UP]], repeat,
                      paced_seconds)
    print("idle:", file=sys.stderr)
    idle_figures = idle(build, 10)
    sections = [throughput_report(table, readers, repeat) + ["", load[0]],
                latency_report(latencies) + ["", load[1]],
                pass_start_report(starts, repeat) + ["", load[2]],
                calls_report(calls, call_records, 1024) + ["", load[3]],
                paced_cpu_report(paced, repeat, paced_seconds) + ["", load[4]]]
    lines_table = None
    if args.lines:
        print("lines side by side:", file=sys.stderr)
        lines_table = lines.measure(build, os.path.abspath(args.lines), quick=args.quick)
        sections.append(lines.report(lines_table))
    wine_rows = None
    if args.wine_build:
        print("Windows build under Wine:", file=sys.stderr)
        wine_rows = wine.measure(build, os.path.abspath(args.wine_build), repeat,
                                 wine.RECORDS // scale)
        sections.append(wine.report(wine_rows, repeat))
    verdicts = targets.check(table, latencies, starts, lines_table, wine_rows, paced)
    sections.append(targets.report(verdicts))
    text = report(machine_facts(build), sections, idle_figures)
    print(text)
    print("summary:\n" + targets.summary(verdicts), file=sys.stderr)
    if args.write and not args.quick:
        write_results(args.write, text)


def load_average():
    """The machine's load average over 1, 5 and 15 minutes: it is shared with other builds."""
    with open("/proc/loadavg") as f:
        return tuple(f.read().split()[:3])


def load_note():
    return "Load when these runs began (1, 5, 15 min): %s, %s, %s." % load_average()


if __name__ == "__main__":
    main()

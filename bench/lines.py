"""Many lines on one machine: N headless captures side by side, each on a pseudo-terminal of
its own, all writing into folders on one file system.

Each line is a pty-feed playing 200-byte records, paced at 115,200 bit/s (in 1 ms frames)
or as fast as the terminal takes them, with inotify on its record folder for the naming delay; each capture is
`corvinetta-capture --port <its pty> --records <its folder> --once`, always with a port, so
that it never looks for a default one. The feeds start together; once every line has been
taken, they let go of their lines, each capture ends its pass on the hang-up, and its CPU
(user and system, all threads) comes from wait4. Every line's records are checked byte for
byte against the record model.
"""

import os
import statistics
import subprocess
import tempfile

import bench

COUNTS = (1, 4, 16)
PACED_BITS = 115_200
RECORD_SIZE = 200
# A paced line delivers in 1 ms frames, as a USB adapter does (a UART's FIFO, about as often).
TICK_US = 1000


def run_lines(build, command, count, feed_args, speed):
    """One run of count lines side by side: per line its feed's figures, its CPU seconds and
    whether its records are the model's."""
    with tempfile.TemporaryDirectory(prefix="corv-lines-") as workdir:
        lines, errors = [], []
        for at in range(count):
            home = os.path.join(workdir, "line-%d" % at)
            folder = os.path.join(home, "exp-data")
            os.makedirs(folder)
            sent = os.path.join(home, "sent.bin")
            feed = subprocess.Popen(
                [os.path.join(build, "bench", "pty-feed"), "--out", sent, "--seed",
                 str(at + 1), "--latency-dir", folder] + feed_args,
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            port = feed.stdout.readline().strip()
            errors.append(open(os.path.join(home, "capture.err"), "w"))
            capture = subprocess.Popen(
                [command, "--port", port, "--speed", str(speed), "--records", folder, "--once"],
                cwd=home, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors[-1])
            lines.append({"feed": feed, "capture": capture, "port": port, "folder": folder,
                          "sent": sent, "home": home})
        for line in lines:
            bench.wait_until_open(line["capture"].pid, line["port"])
        for line in lines:
            line["feed"].stdin.write("go\n")
            line["feed"].stdin.flush()
        for line in lines:
            line["figures"] = bench.parse_fields(line["feed"].stdout.readline())
        for line in lines:
            line["feed"].stdin.close()
            line["feed"].wait(30)
        results = []
        for line in lines:
            _, status, usage = os.wait4(line["capture"].pid, 0)
            line["capture"].returncode = status
            with open(line["sent"], "rb") as f:
                model = bench.model_records(f.read())
            files, others = bench.record_files(line["folder"])
            ok = not others and files == model
            if not ok:
                bench.describe_mismatch("line %s" % line["home"], files, others, model)
            outputs = [os.path.join(line["folder"], name) for name in os.listdir(line["folder"])]
            figures = line["figures"]
            finish_s = max((bench.last_change_ns(outputs) - figures["start_real_ns"]) / 1e9, 1e-6)
            results.append({
                "records": figures["records"],
                "records_per_s": figures["records"] / finish_s,
                "cpu_s": usage.ru_utime + usage.ru_stime,
                "name_p50_ms": figures.get("name_p50_us", 0) / 1e3,
                "name_p99_ms": figures.get("name_p99_us", 0) / 1e3,
                "named": int(figures.get("name_samples", 0)),
                "ok": ok and len(model) == figures["records"],
            })
        for error in errors:
            error.close()
        return results


def measure(build, command, quick=False):
    """The table: for each kind of line and each count, the figures of all lines."""
    seconds = 2 if quick else 10
    paced_records = int(PACED_BITS / 10 * seconds / (RECORD_SIZE + 2))
    full_records = 500 if quick else 5000
    kinds = [
        ("115,200 bit/s", ["--records", str(paced_records), "--size", str(RECORD_SIZE), "--rate",
                           str(PACED_BITS), "--tick-us", str(TICK_US)]),
        ("full speed", ["--records", str(full_records), "--size", str(RECORD_SIZE)]),
    ]
    table = []
    for kind, feed_args in kinds:
        alone = None
        for count in COUNTS:
            load = bench.load_average()[0]
            results = run_lines(build, command, count, feed_args, PACED_BITS)
            cpu = statistics.median(r["cpu_s"] for r in results)
            alone = alone or cpu
            row = {
                "kind": kind,
                "lines": count,
                "records": int(results[0]["records"]),
                "records_per_s": statistics.median(r["records_per_s"] for r in results),
                "all_records_per_s": sum(r["records_per_s"] for r in results),
                "cpu_s": cpu,
                "cpu_max_s": max(r["cpu_s"] for r in results),
                "cpu_per_record_us": cpu / results[0]["records"] * 1e6,
                "cpu_vs_one": cpu / alone,
                "name_p50_ms": statistics.median(r["name_p50_ms"] for r in results),
                "name_p99_ms": max(r["name_p99_ms"] for r in results),
                "named": sum(r["named"] for r in results),
                "ok": all(r["ok"] for r in results),
                "load": load,
            }
            table.append(row)
            print("  %-13s %2d lines: %.0f records/s a line, CPU %.3f s a line (%.2fx one), "
                  "named p99 %.1f ms, %s" % (kind, count, row["records_per_s"], cpu,
                                             row["cpu_vs_one"], row["name_p99_ms"],
                                             "checked" if row["ok"] else "NOT the model"),
                  file=bench.sys.stderr)
    return table


def report(table):
    out = ["Lines side by side (N headless captures, `corvinetta-capture --once`, each on a "
           "pseudo-terminal of its own, 200-byte records, paced in 1 ms frames or at full speed, "
           "all folders on one file system; one run of each; CPU is user and system time of all its threads, from wait4; the median "
           "line, and the worst line's p99):", ""]
    out.append("| line | lines | records each | records/s a line | all lines records/s | "
               "CPU a line s | most CPU of a line s | CPU us a record | CPU a line / one line "
               "alone | named p50 ms | worst p99 ms | records named | checked |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for row in table:
        paced = row["named"] > 0  # a feed at full speed keeps no clock of its writes
        out.append("| %s | %d | %d | %.0f | %.0f | %.3f | %.3f | %.1f | %.2f | %s | %s | %s | "
                   "%s |" % (row["kind"], row["lines"], row["records"], row["records_per_s"],
                             row["all_records_per_s"], row["cpu_s"], row["cpu_max_s"],
                             row["cpu_per_record_us"], row["cpu_vs_one"],
                             "%.1f" % row["name_p50_ms"] if paced else "-",
                             "%.1f" % row["name_p99_ms"] if paced else "-",
                             row["named"] if paced else "-", bench.yes(row["ok"])))
    out += ["", "Load (1 min) when each run began: " + ", ".join(
        "%s %d: %s" % (row["kind"], row["lines"], row["load"]) for row in table) + "."]
    return out

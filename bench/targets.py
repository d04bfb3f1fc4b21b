"""The durable capture's targets, checked against the figures of one run."""

FLUSHER = "reference+flusher"
CATCH_UP = "reference+flusher, catch-up"


def verdict(ok):
    return "met" if ok else "missed"


def stream_row(table, prefix):
    return next((row for row in table if row["label"].startswith(prefix)), None)


def throughput_targets(table):
    verdicts = []
    wanted = {"64 B": (("reference", 1.0), (CATCH_UP, 0.95)), "1 KiB": ((CATCH_UP, 0.95),)}
    for label in ("64 B", "1 KiB"):
        row = stream_row(table, label)
        if row is None:
            continue
        me = row["corvinetta"]
        against = [(ref, least, me["/" + ref]) for ref, least in wanted[label]
                   if "/" + ref in me]
        verdicts.append((
            "%s records with the flush, side by side: %s" % (label, ", ".join(
                "at least %.2f of %s" % (least, ref) for ref, least, _ in against)),
            ", ".join("%.2f of %s" % (ratio, ref) for ref, _, ratio in against),
            verdict(all(ratio >= least for _, least, ratio in against))))
    row = stream_row(table, "1 KiB")
    if row is not None and "/python, no read rule" in row["corvinetta"]:
        naive = row["corvinetta"]["/python, no read rule"]
        rule = row["corvinetta"]["/python, read rule"]
        verdicts.append((
            "1 KiB records, catch-up read: at least 0.8 of the Python splitter that reads "
            "whatever waits, and ahead of the one with the read rule",
            "%.2f and %.2f" % (naive, rule), verdict(naive >= 0.8 and rule > 1.0)))
    return verdicts


def latency_targets(latencies, starts):
    verdicts = []
    fast = next((lat for name, lat in latencies
                 if name == "corvinetta" and lat["rate"] == 4_000_000), None)
    if fast is not None:
        named = fast.get("name_p99_us", 0) / 1e3
        verdicts.append(("naming delay at a paced 4 Mbit/s line, 200-byte records: p99 at most "
                         "40 ms", "p99 %.1f ms (p50 %.1f ms)" % (
                             named, fast.get("name_p50_us", 0) / 1e3), verdict(named <= 40)))
        into = fast.get("lat_p99_us", 0) / 1e3
        verdicts.append(("bytes into their file at 4 Mbit/s: p99 at most 3 ms",
                         "p99 %.2f ms" % into, verdict(into <= 3)))
    first = [(row["files"], row["named_ms"]) for name, row in starts if name == "corvinetta"]
    if first:
        verdicts.append(("first record of a pass named within 50 ms of the open",
                         ", ".join("%.1f ms with %s files" % (ms, format(files, ","))
                                   for files, ms in first),
                         verdict(all(ms <= 50 for _, ms in first))))
    return verdicts


def lines_targets(lines_table):
    rows = [row for row in lines_table or [] if row["kind"].startswith("115,200")]
    most = max(rows, key=lambda row: row["lines"], default=None)
    if most is None:
        return []
    ok = most["ok"] and most["name_p99_ms"] < 100 and most["cpu_vs_one"] <= 1.5
    return [("%d lines at 115,200 bit/s: every record stored and named, naming p99 under 100 ms, "
             "CPU a line within 1.5x of one line alone" % most["lines"],
             "%s, p99 %.1f ms, CPU %.2fx" % ("all stored and named" if most["ok"] else
                                             "NOT all stored and named", most["name_p99_ms"],
                                             most["cpu_vs_one"]), verdict(ok))]


def wine_targets(row, line_records=443):
    if row is None:
        return []
    rate = row["windows"]["records_per_s"]
    ok = row["windows"]["ok"] and rate >= 2 * line_records and row["ratio"] >= 0.5
    return [("Windows under Wine, 64-byte records: at least 2x the %d a second of a 57,600 bit/s "
             "line and 0.5 of the Linux build" % line_records,
             "%.0f a second (%.1fx), %.2f of Linux" % (rate, rate / line_records, row["ratio"]),
             verdict(ok))]


def paced_targets(paced):
    me = next((row for row in paced or [] if row["name"] == "corvinetta"), None)
    if me is None:
        return []
    ratio = me["/" + CATCH_UP]
    return [("a paced 115,200 bit/s line: CPU at most 1.2x the design's model (%s)" % CATCH_UP,
             "%.2fx (%.2f-%.2f)" % ((ratio,) + me["/" + CATCH_UP + " spread"]),
             verdict(me["ok"] and ratio <= 1.2))]


def check(table, latencies, starts, lines_table, wine_row, paced=None):
    """(target, figure, met or missed) for each target the run's figures speak of (the order
    of the flush and rename calls is the test suite's, with strace, not a figure)."""
    return (throughput_targets(table) + paced_targets(paced) +
            latency_targets(latencies, starts) + lines_targets(lines_table) +
            wine_targets(wine_row))


def report(verdicts):
    out = ["Against the durable capture's targets (this run):", "",
           "| target | figure | |", "|---|---|---|"]
    out += ["| %s | %s | %s |" % item for item in verdicts]
    return out


def summary(verdicts):
    return "\n".join("  %-6s %s: %s" % (met, target, figure) for target, figure, met in verdicts)

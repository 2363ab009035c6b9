"""The bench's report: figures as "median (min..max)" and ratios, the table on the terminal and
in Markdown, and the chart."""

import math
import os
import statistics

def summary(values, scale, form):
    """"median (min..max)" of the values, scaled."""
    if not values:
        return "-"
    ordered = sorted(v * scale for v in values)
    text = format(statistics.median(ordered), form)
    return text if len(ordered) == 1 else f"{text} ({ordered[0]:{form}}..{ordered[-1]:{form}})"


def ratio(values, others):
    if not values or not others or not statistics.median(others):
        return "-"
    return f"{statistics.median(values) / statistics.median(others):.2f}"


def ms(value, form=".3f"):
    return "-" if value is None else format(value, form)


def draw_chart(path, results, concurrencies, idle_cadence, flood_cadence):
    """Requests per second per concurrency, tool beside nginx; the datagram intervals idle and
    under the flood."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (rps, feed) = plt.subplots(1, 2, figsize=(12, 4.8), gridspec_kw={"width_ratios": [3, 2]})
    series = (("get{}_rps_tv", "tallyvane GET /state"), ("get{}_rps_ng", "nginx GET /state"),
              ("post{}_rps_tv", "tallyvane POST /increment_home"))
    for i, (key, label) in enumerate(series):
        values = [results[key.format(c)] or [0] for c in concurrencies]
        middle = [statistics.median(v) for v in values]
        spread = [[m - min(v) for m, v in zip(middle, values)], [max(v) - m for m, v in zip(middle, values)]]
        bars = rps.bar([x + (i - 1) * 0.27 for x in range(len(concurrencies))], middle, 0.27, yerr=spread,
                       capsize=3, label=label, hatch="//" if key.startswith("post") else None)
        rps.bar_label(bars, labels=[f"{m / 1000:.1f}k" for m in middle], fontsize=7, padding=2)
    rps.set_xticks(range(len(concurrencies)), [f"{c} connection{'s' * (c > 1)}" for c in concurrencies])
    rps.set_ylabel("requests/s (median; bars: min..max over rounds)")
    rps.set_title("Requests per second by concurrency")
    rps.legend(fontsize=8, loc="upper left")

    samples = [idle_cadence.intervals or [math.nan], flood_cadence.intervals or [math.nan]]
    feed.boxplot(samples, labels=[f"idle ({len(idle_cadence.intervals)} intervals)",
                                  f"under flood ({len(flood_cadence.intervals)})"], whis=(0, 100), widths=0.4)
    for position, values in enumerate(samples, start=1):
        # A fixed spread of the points, so the same figures draw the same chart.
        feed.scatter([position + 0.3 * ((k * 0.618) % 1 - 0.5) for k in range(len(values))], values, s=10,
                     alpha=0.6, zorder=3)
    feed.axhline(1000, linestyle=":", color="grey")
    feed.ticklabel_format(axis="y", useOffset=False)
    feed.set_ylabel("interval between datagrams, ms (box: quartiles, whiskers: min..max)", fontsize=8)
    feed.set_title("Datagram intervals")
    figure.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(path, dpi=100)
    plt.close(figure)


def print_table(facts, setup, rows, notes, header=("figure", "tallyvane", "nginx", "ratio")):
    """rows: (figure, tallyvane, nginx, ratio) as text, or the columns the header names."""
    widths = [max(len(row[i]) for row in (header, *rows)) for i in range(len(header))]
    print(f"\n{facts}\n{setup}\n")
    for row in (header, *rows):
        print(row[0].ljust(widths[0]) + "".join(f"  {cell:>{width}}" for cell, width in zip(row[1:], widths[1:])))
    for text in notes:
        print(f"note: {text}")


def write_table(out, chart, facts, setup, rows, notes):
    """The same table in Markdown, with the chart beside it."""
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text("\n".join(["# tallyvane against nginx", "", f"{facts}.", "", f"{setup}.", "",
                              "| figure | tallyvane | nginx | ratio |", "|---|---:|---:|---:|",
                              *(f"| {' | '.join(row)} |" for row in rows), *([""] if notes else []),
                              *(f"- {text}" for text in notes), "",
                              f"![requests per second and datagram intervals]({os.path.relpath(chart, out.parent)})"])
                   + "\n")


def markdown_rows(header, rows):
    """A Markdown table of text rows, the figures right-aligned."""
    return [f"| {' | '.join(header)} |", "|---|" + "---:|" * (len(header) - 1),
            *(f"| {' | '.join(row)} |" for row in rows)]

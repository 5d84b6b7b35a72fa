#!/usr/bin/python3
"""The notes store at 1,000 notes: `notesList` (all notes, the default sort; then a search) and `noteGet`
of a note of 2,000 lines (headings, tasks, links, a table, a chart fence), and `chartFromClip` on a clip
of 1,000 rows (each call makes a note, as the drawer's Make a chart does), timed on the real host
through its pipes as the shell calls it. Medians of RUNS calls each, printed with the load average.
No peer has a notes window, so there is nothing to compare with.

Usage: bench/notes_bench.py HOST_BINARY [--runs N]
"""
import argparse
import statistics
import tempfile
import time

from benchlib import Host, load

NOTES = 1000
LONG_LINES = 2000
CHART_ROWS = 1000


def long_note():
    lines = []
    for i in range(LONG_LINES // 20):
        lines += [f"## Part {i}", "", f"Some **words** about part {i}, with a link to [[Note {i}]] and `code`.",
                  f"- [ ] task {i}", f"- [x] done {i}", "  - nested item", "> a quote line", "",
                  "| A | B |", "| --- | --- |", f"| {i} | [ ] cell |", "",
                  "```chart", f"P{i} {i}, Q{i} {i + 1}", "```", "", "1. first", "2. second", "---", ""]
    return "\n".join(lines[:LONG_LINES])


def median_ms(host, method, params, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        host.call(method, params)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as data_dir:
        host = Host(args.host, data_dir)
        for i in range(NOTES - 1):
            host.call("noteSave", {"id": None, "title": f"Note {i}", "force": False,
                                   "content": f"# Note {i}\n\nText of note {i} with - [ ] a task and [[Note {i + 1}]].\n"})
        long_id = host.call("noteSave", {"id": None, "title": "Long", "content": long_note(), "force": True})["id"]
        rows = "Region,Sales\n" + "".join(f"Region {chr(65 + i % 26)}{i // 26},{(i * 37) % 1000 + 0.5}\n" for i in range(CHART_ROWS))
        clip_id = host.call("copied", {"text": rows})["id"]
        colors = {"accent": "#3b82f6", "canvas": "#ffffff", "text": "#1f2328", "secondary": "#59636e",
                  "hairline": "#d0d7de", "backdrop": "#ffffff", "dark": False}
        cases = [
            ("notesList, all notes", "notesList", {"query": "", "filter": "all", "sort": "modified"}),
            ("notesList, search 'note 5'", "notesList", {"query": "note 5", "filter": "all", "sort": "modified"}),
            ("noteGet, 2,000 lines", "noteGet", {"id": long_id, "colors": colors}),
            (f"chartFromClip, {CHART_ROWS:,} rows", "chartFromClip", {"id": clip_id}),
        ]
        print(f"{NOTES} notes, {args.runs} calls each, load average {load()}")
        for title, method, params in cases:
            print(f"  {title}: median {median_ms(host, method, params, args.runs):.1f} ms (load {load()})")
        host.close(timeout=10)


if __name__ == "__main__":
    main()

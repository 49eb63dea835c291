"""What the two gradient examples share: a figure drawn by gnuplot (no
plotting package needed; `gnuplot-nox` is one of the demo's packages)."""

import shutil
import subprocess
import tempfile
from pathlib import Path


def figure(path, panels, size=(900, 360)):
    """Writes a PNG of side-by-side panels to `path`. Each panel is a dict:
    title, xlabel, ylabel, logy (bool), optionally xrange (lo, hi) and key
    (gnuplot's placement), and series, a list of (label, xs,
    ys, style) with style "lines" or "points"."""
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        raise RuntimeError("the figure needs gnuplot (Debian: gnuplot-nox)")
    with tempfile.TemporaryDirectory() as folder:
        lines = [f"set terminal pngcairo size {size[0]},{size[1]} font ',10'",
                 f"set output '{Path(path).resolve()}'",
                 f"set multiplot layout 1,{len(panels)}", "set key top right", "set grid"]
        for p, panel in enumerate(panels):
            lines += [f"set title '{panel['title']}'", f"set xlabel '{panel['xlabel']}'",
                      f"set ylabel '{panel['ylabel']}'",
                      "set logscale y" if panel.get("logy") else "unset logscale y",
                      f"set xrange [{panel['xrange'][0]}:{panel['xrange'][1]}]"
                      if "xrange" in panel else "set autoscale x",
                      f"set key {panel.get('key', 'top right')}"]
            plots = []
            for s, (label, xs, ys, style) in enumerate(panel["series"]):
                data = Path(folder) / f"{p}_{s}.dat"
                data.write_text("".join(f"{x!r} {y!r}\n" for x, y in zip(xs, ys)))
                plots.append(f"'{data}' using 1:2 with {style} lw 2 title '{label}'")
            lines.append("plot " + ", ".join(plots))
        lines.append("unset multiplot")
        subprocess.run([gnuplot], input="\n".join(lines) + "\n", text=True, check=True)

"""The progress of a long run on stderr: a tqdm bar when tqdm is installed
(Debian's python3-tqdm), else a line rewritten in place."""

import sys


class Progress:
    """``Progress("earstage corpus")``: each ``update(done, total, text)``
    shows the bar at done / total (tqdm) and `text`, the run's own words;
    ``close()`` ends the line."""

    def __init__(self, desc):
        self.desc = desc
        self.bar = None
        self.shown = 0
        self.width = 0
        try:
            from tqdm import tqdm
        except ImportError:
            tqdm = None
        self.tqdm = tqdm

    def update(self, done, total, text):
        if self.tqdm is None:
            line = f"{self.desc}: {text}"
            sys.stderr.write("\r" + line.ljust(self.width))
            sys.stderr.flush()
            self.width = len(line)
            return
        if self.bar is None:
            self.bar = self.tqdm(total=total, initial=done, desc=text, dynamic_ncols=True,
                                 bar_format=self.desc + ": {bar:24}| {desc}")
        else:
            self.bar.set_description_str(text, refresh=False)
            self.bar.update(done - self.shown)
        self.shown = done

    def close(self):
        if self.bar is not None:
            self.bar.close()
            self.bar = None
        elif self.width:
            sys.stderr.write("\n")
            self.width = 0

"""Writes a short speech-like sound, for the examples of the README and docs:

    python3 examples/talk.py FILE [SECONDS [RATE]]

A mono sound of SECONDS (default 3) at RATE Hz (default 16000), in the format
that FILE's extension names (talk.flac, talk.wav): syllables of about 200 ms,
four a second with short pauses between words, each a voiced sound (a pulse
train at a falling and rising pitch near 120 Hz) through three formant
resonators that glide from one vowel to the next, with a breath of noise at
its onset. The same arguments give the same file; the peak is 0.5.
"""

import sys

import numpy as np
import soundfile

# Formant frequencies (Hz) of a few vowels: /a/, /i/, /u/, /e/, /o/.
VOWELS = np.array([[730, 1090, 2440], [270, 2290, 3010], [300, 870, 2240],
                   [530, 1840, 2480], [570, 840, 2410]], dtype=float)
BANDWIDTHS = np.array([90.0, 110.0, 170.0])


def resonate(x, f, bw, fs):
    """x through a two-pole resonator whose centre f[n] changes per sample."""
    r = np.exp(-np.pi * bw / fs)
    c1, c2 = 2 * r * np.cos(2 * np.pi * f / fs), -r * r
    y = np.zeros_like(x)
    y1 = y2 = 0.0
    for n in range(len(x)):
        y1, y2 = (1 - r) * x[n] + c1[n] * y1 + c2 * y2, y1
        y[n] = y1
    return y


def talk(seconds, fs):
    rng = np.random.default_rng(7)
    n = int(round(seconds * fs))
    t = np.arange(n) / fs
    syllable = np.floor(t / 0.25).astype(int)
    phase = t % 0.25
    voiced = (phase < 0.2) & (syllable % 5 != 4)            # a pause every fifth slot
    envelope = np.where(voiced, np.sin(np.pi * np.clip(phase / 0.2, 0, 1)) ** 0.6, 0.0)
    f0 = 120 * (1 + 0.15 * np.sin(2 * np.pi * 0.7 * t)) * (1 - 0.1 * phase / 0.25)
    pulses = np.diff(np.floor(np.cumsum(f0) / fs), prepend=0.0)
    source = pulses * envelope + 0.02 * rng.standard_normal(n) * (phase < 0.03) * voiced
    vowel = rng.integers(0, len(VOWELS), syllable.max() + 2)
    glide = np.clip(phase / 0.2, 0, 1)[:, None]
    formants = (1 - glide) * VOWELS[vowel[syllable]] + glide * VOWELS[vowel[syllable + 1]]
    x = sum(resonate(source, formants[:, k], BANDWIDTHS[k], fs) / (k + 1) for k in range(3))
    return 0.5 * x / np.max(np.abs(x))


def main(argv):
    if not 1 <= len(argv) <= 3:
        sys.exit(__doc__.split("\n\n")[1].strip())
    seconds = float(argv[1]) if len(argv) > 1 else 3.0
    fs = int(argv[2]) if len(argv) > 2 else 16000
    soundfile.write(argv[0], talk(seconds, fs), fs)
    print(f"{argv[0]}: {seconds:g} s of a speech-like sound at {fs} Hz")


if __name__ == "__main__":
    main(sys.argv[1:])

"""Writes a small corpus of synthesised sounds to try `earstage corpus` on:

    python3 examples/corpus_sounds.py FOLDER [COUNT [SECONDS]]

COUNT files (default 8) of SECONDS each (default 2), in turn a 16-bit WAV
at 16 kHz, a 24-bit WAV at 22.05 kHz, a float WAV at 44.1 kHz and a stereo
FLAC at 32 kHz, under FOLDER and FOLDER/more/. Each holds tone bursts (20 to
120 ms of every 250, with raised-cosine ramps, at a frequency of the file's
own) over quiet noise and a click every second; the same arguments give
the same files.
"""

import os
import sys

import numpy as np
import soundfile

FORMS = [("wav", 16000, "PCM_16", 1), ("wav", 22050, "PCM_24", 1),
         ("wav", 44100, "FLOAT", 1), ("flac", 32000, "PCM_16", 2)]


def sound(k, seconds, fs, channels):
    t = np.arange(int(round(seconds * fs))) / fs
    f = 250.0 * 2 ** (k % 12 / 3)                       # 250 Hz to 3.2 kHz
    phase = t % 0.25
    ramp = np.clip(np.minimum(phase - 0.02, 0.12 - phase) / 0.005, 0, 1)
    gate = np.where((phase >= 0.02) & (phase < 0.12), np.sin(np.pi / 2 * ramp) ** 2, 0)
    x = 0.3 * gate * np.sin(2 * np.pi * f * t)
    x += 0.01 * np.random.default_rng(k).standard_normal(t.size)
    x[(np.arange(t.size) % fs) == fs // 2] = 0.9
    return np.repeat(x[:, None], channels, axis=1) * np.linspace(1, 0.5, channels)


def main(argv):
    if not 1 <= len(argv) <= 3:
        sys.exit(__doc__.split("\n\n")[1].strip())
    folder = argv[0]
    count = int(argv[1]) if len(argv) > 1 else 8
    seconds = float(argv[2]) if len(argv) > 2 else 2.0
    for k in range(count):
        ext, fs, subtype, channels = FORMS[k % len(FORMS)]
        where = os.path.join(folder, "more") if k % 2 else folder
        os.makedirs(where, exist_ok=True)
        path = os.path.join(where, f"sound{k:03d}.{ext}")
        soundfile.write(path, sound(k, seconds, fs, channels), fs, subtype=subtype)
    print(f"{count} sound files of {seconds:g} s under '{folder}'")


if __name__ == "__main__":
    main(sys.argv[1:])

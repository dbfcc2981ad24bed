#!/usr/bin/env python3
"""Writes the two bundled example clips, clip-a.wav and clip-b.wav.

Both are the same ten-second synthesized phrase (plucked melody, bass, hi-hat),
stereo, 44.1 kHz, 16-bit PCM. Clip B is clip A through a gentle high-shelf cut
(-3 dB above about 5 kHz) and 1 dB quieter: a subtle difference that is audible
on the hi-hat and the melody's upper harmonics, and that loudness matching
partly hides. Standard library only; the output is the same on every run.

    python3 examples/make-clips.py [output-directory]
"""
import math
import random
import struct
import sys
import wave
from pathlib import Path

RATE = 44100
SECONDS = 10.0
FRAMES = int(RATE * SECONDS)
TEMPO_BPM = 96
BEAT = 60.0 / TEMPO_BPM

# A minor pentatonic phrase in eighth notes: (MIDI note or None for a rest).
MELODY = [69, 72, 74, 76, 79, 76, 74, 72, 69, None, 67, 69, 72, 74, 72, None,
          76, 79, 81, 79, 76, 74, 72, 74, 69, 72, 74, 72, 69, 67, 69, None]
BASS = [45, 45, 41, 43]  # one per bar of four beats: A2, A2, F2, G2


def frequency(midi_note):
    return 440.0 * 2.0 ** ((midi_note - 69) / 12.0)


def add_pluck(left, right, start, note, length, gain, pan):
    """A plucked tone: a few harmonics with faster decay for the upper ones."""
    f0 = frequency(note)
    first = int(start * RATE)
    count = min(int(length * RATE), FRAMES - first)
    harmonics = [(1, 1.0, 3.0), (2, 0.5, 5.0), (3, 0.3, 8.0), (4, 0.18, 11.0), (6, 0.08, 16.0)]
    left_gain = gain * math.cos(pan * math.pi / 2)
    right_gain = gain * math.sin(pan * math.pi / 2)
    for i in range(count):
        t = i / RATE
        attack = min(1.0, t / 0.004)
        value = 0.0
        for number, amplitude, decay in harmonics:
            if f0 * number < RATE / 2:
                value += amplitude * math.exp(-decay * t) * math.sin(2 * math.pi * f0 * number * t)
        value *= attack
        left[first + i] += value * left_gain
        right[first + i] += value * right_gain


def add_hat(left, right, start, gain, rng):
    """A short noise burst, high-passed by a first difference."""
    first = int(start * RATE)
    count = min(int(0.06 * RATE), FRAMES - first)
    previous = 0.0
    for i in range(count):
        noise = rng.uniform(-1.0, 1.0)
        value = (noise - previous) * math.exp(-70.0 * i / RATE) * gain
        previous = noise
        left[first + i] += value * 0.6
        right[first + i] += value


def render_phrase():
    rng = random.Random(20240611)
    left = [0.0] * FRAMES
    right = [0.0] * FRAMES
    for index, note in enumerate(MELODY * 2):
        start = index * BEAT / 2
        if start >= SECONDS:
            break
        if note is not None:
            add_pluck(left, right, start, note, 1.2, 0.22, 0.4)
    bar = 0
    while bar * 4 * BEAT < SECONDS:
        for beat in range(4):
            start = (bar * 4 + beat) * BEAT
            if start < SECONDS:
                add_pluck(left, right, start, BASS[bar % len(BASS)], BEAT * 1.5, 0.3, 0.5)
            hat = start + BEAT / 2  # on the off-beat
            if hat < SECONDS:
                add_hat(left, right, hat, 0.12, rng)
        bar += 1
    fade = int(0.02 * RATE)
    for i in range(fade):
        ramp = i / fade
        left[i] *= ramp
        right[i] *= ramp
        left[FRAMES - 1 - i] *= ramp
        right[FRAMES - 1 - i] *= ramp
    return left, right


def high_shelf(samples, corner_hz, gain_db):
    """RBJ Audio EQ Cookbook high shelf, shelf slope 1, as a direct-form I biquad."""
    a = 10.0 ** (gain_db / 40.0)
    w0 = 2 * math.pi * corner_hz / RATE
    cos_w0 = math.cos(w0)
    alpha = math.sin(w0) / 2 * math.sqrt(2.0)
    root = 2 * math.sqrt(a) * alpha
    b0 = a * ((a + 1) + (a - 1) * cos_w0 + root)
    b1 = -2 * a * ((a - 1) + (a + 1) * cos_w0)
    b2 = a * ((a + 1) + (a - 1) * cos_w0 - root)
    a0 = (a + 1) - (a - 1) * cos_w0 + root
    a1 = 2 * ((a - 1) - (a + 1) * cos_w0)
    a2 = (a + 1) - (a - 1) * cos_w0 - root
    b0, b1, b2, a1, a2 = b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0
    out = []
    x1 = x2 = y1 = y2 = 0.0
    for x in samples:
        y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, x, y1, y
        out.append(y)
    return out


def write_wav(path, left, right, scale):
    data = bytearray()
    for l, r in zip(left, right):
        for value in (l, r):
            sample = max(-32768, min(32767, round(value * scale * 32767)))
            data += struct.pack("<h", sample)
    with wave.open(str(path), "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(data))


def main():
    directory = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent
    left, right = render_phrase()
    peak = max(max(abs(v) for v in left), max(abs(v) for v in right))
    scale = 10.0 ** (-3.0 / 20.0) / peak  # clip A peaks at -3 dBFS
    write_wav(directory / "clip-a.wav", left, right, scale)
    b_left = high_shelf(left, 5000.0, -3.0)
    b_right = high_shelf(right, 5000.0, -3.0)
    write_wav(directory / "clip-b.wav", b_left, b_right, scale * 10.0 ** (-1.0 / 20.0))


if __name__ == "__main__":
    main()

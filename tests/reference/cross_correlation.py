#!/usr/bin/python3
"""Independent reference for the alignment estimate: the lag of the largest
|normalised cross-correlation| between two mono 16-bit lanes, by numpy's FFT.

Usage: cross_correlation.py REFERENCE.raw LANE.raw [REFERENCE.raw LANE.raw ...]
  One line per pair. The files are signed 16-bit little-endian mono samples. Every lag at which
  at least a quarter of the shorter lane overlaps the other is considered,
  however far, so that a true lag past the estimator's bounds is found; at each, the correlation is normalised over the overlapping samples
  with each side's mean removed. Prints "LAG CORRELATION" (positive LAG: the
  lane's content occurs later; CORRELATION signed), or "none" when no lag has
  any variance to correlate.
"""
import sys

import numpy as np


def peak(reference_path, lane_path):
    reference = np.fromfile(reference_path, dtype="<i2").astype(np.float64)
    lane = np.fromfile(lane_path, dtype="<i2").astype(np.float64)
    # lane[t + lag] against reference[t] for every lag; t runs over the
    # overlap [lo, hi). The products by FFT, the plain sums by running sums.
    lags = np.arange(-(len(reference) - 1), len(lane))
    lo = np.maximum(0, -lags)
    hi = np.minimum(len(reference), len(lane) - lags)
    size = 1 << (len(reference) + len(lane) - 2).bit_length()
    full = np.fft.irfft(np.conj(np.fft.rfft(reference, size)) * np.fft.rfft(lane, size), size)
    sum_rl = np.concatenate([full[size - (len(reference) - 1):], full[: len(lane)]])

    def running(values):
        return np.concatenate([[0.0], np.cumsum(values)])

    r, rr, l, ll = running(reference), running(reference**2), running(lane), running(lane**2)
    count = (hi - lo).astype(np.float64)
    sum_r, sum_rr = r[hi] - r[lo], rr[hi] - rr[lo]
    sum_l, sum_ll = l[hi + lags] - l[lo + lags], ll[hi + lags] - ll[lo + lags]
    with np.errstate(divide="ignore", invalid="ignore"):
        covariance = count * sum_rl - sum_r * sum_l
        variance = (count * sum_rr - sum_r * sum_r) * (count * sum_ll - sum_l * sum_l)
        correlation = covariance / np.sqrt(variance)
    shorter = min(len(reference), len(lane))
    usable = (count >= (shorter + 3) // 4) & (variance > 1e-6 * np.max(variance, initial=0)) & (variance > 0)
    if not usable.any():
        return "none"
    correlation = np.where(usable, correlation, 0.0)
    best = int(np.argmax(np.abs(correlation)))
    return f"{lags[best]} {correlation[best]:.6f}"


for i in range(1, len(sys.argv) - 1, 2):
    print(peak(sys.argv[i], sys.argv[i + 1]))

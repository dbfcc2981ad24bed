#!/usr/bin/python3
"""Independent reference for the ABX run statistics, by scipy.

Usage: abx_statistics.py K/N [K/N ...]
  One line per run of K correct answers out of N trials:
    CP_LOWER CP_UPPER D_PRIME D_LOWER D_UPPER POWER_0.6 POWER_0.7 POWER_0.8
  CP_*: the Clopper-Pearson 95 % interval of the proportion correct, from its
  definition: the p at which P(K >= K_observed) or P(K <= K_observed) is 2.5 %,
  found by Brent's method on binomial sums written out with exact binomial
  coefficients (so no beta quantile is shared with the program's library). D_*: d' under the independent-observation model of ABX
  (Macmillan & Creelman), found by Brent's method: the estimate from K/N (or
  1 - 1/(2N) for a perfect run) and the interval's ends mapped through the
  model; "inf" where the proportion is 1. POWER_*: the chance that a fixed
  run of N trials at alpha 0.05 is significant, for a listener right with
  that probability, by the same written-out sums. The normal distribution is
  scipy's (its own ndtr, not Boost).
"""
import math
import sys

from scipy import optimize, stats  # brentq; the normal distribution


def proportion_correct(d):
    phi = stats.norm.cdf
    return phi(d / math.sqrt(2)) * phi(d / 2) + phi(-d / math.sqrt(2)) * phi(-d / 2)


def d_prime(proportion):
    if proportion <= 0.5:
        return 0.0
    if proportion >= 1:
        return math.inf
    return optimize.brentq(lambda d: proportion_correct(d) - proportion, 0, 40, xtol=1e-15, rtol=1e-15, maxiter=500)


def at_least(k, n, p):
    return sum(math.comb(n, i) * p**i * (1 - p) ** (n - i) for i in range(k, n + 1))


def at_most(k, n, p):
    return sum(math.comb(n, i) * p**i * (1 - p) ** (n - i) for i in range(0, k + 1))


def solve(f):
    return optimize.brentq(f, 0, 1, xtol=1e-16, rtol=1e-15, maxiter=500)


def clopper_pearson(k, n):
    lower = 0.0 if k == 0 else solve(lambda p: at_least(k, n, p) - 0.025)
    upper = 1.0 if k == n else solve(lambda p: at_most(k, n, p) - 0.025)
    return lower, upper


def power(n, p1, alpha=0.05):
    # The chance tail under guessing is exact: a count of paths over 2^n.
    critical = next(c for c in range(n + 2) if sum(math.comb(n, i) for i in range(c, n + 1)) <= alpha * 2**n)
    return at_least(critical, n, p1)


def main():
    for argument in sys.argv[1:]:
        k, n = (int(part) for part in argument.split("/"))
        lower, upper = clopper_pearson(k, n)
        estimate = d_prime(1 - 1 / (2 * n) if k == n else k / n)
        figures = [lower, upper, estimate, d_prime(lower), d_prime(upper)]
        figures += [power(n, p1) for p1 in (0.6, 0.7, 0.8)]
        print(" ".join(repr(float(figure)) for figure in figures))


main()

#!/usr/bin/python3
# Independent reference for the linear layout's lengths: the same objective minimised with
# scipy's L-BFGS-B, then the same rounding and remainder pass.
# Input lines: "L min,max,pref min,max,pref ..."; output: the lengths, one line per input.
import sys

import numpy as np
from scipy.optimize import minimize

for line in sys.stdin:
    fields = line.split()
    if not fields:
        continue
    length = float(fields[0])
    items = [tuple(float(v) for v in f.split(",")) for f in fields[1:]]
    n = len(items)
    lower = np.array([mn - 0.3 for mn, _, _ in items])
    upper = np.array([mx + 0.3 for _, mx, _ in items])
    p = np.array([pr for _, _, pr in items])
    x0 = np.clip(p, lower, upper)

    def f(x):
        d = np.where(p != 0.0, p - x, 0.0)
        return (x.sum() - length) ** 2 + (d ** 4).sum() / n

    res = minimize(f, x0, method="L-BFGS-B", bounds=list(zip(lower, upper)),
                   options={"ftol": 1e-15, "gtol": 1e-10, "maxiter": 10000})
    s = [int(v + 0.5) for v in res.x]
    r = int(length) - sum(s)
    for i in range(n):
        if r == 0:
            break
        lo, hi = int(lower[i] + 0.5), int(upper[i] + 0.5)
        c = s[i] + r
        s[i] = lo if c < lo else min(c, hi)
        r = c - s[i]
    print(" ".join(str(v) for v in s))

#!/usr/bin/env python3
"""Independent numpy evaluation of the engine's 16-state motion Kalman filter.

State: position 0-2, velocity 3-5, world acceleration 6-8, attitude quaternion 9-12 (w, x, y, z),
angular rate 13-15; dt = 0.01 s. Each sample of the recorded sequence runs:
  x_pred, F, Q = dynamic_update(x)          (x_pred = F @ x, but attitude q (x) (c, k w))
  P_pred = F @ P @ F.T + Q
  x, P = correct(x_pred, P_pred, H_gyro, H_gyro @ x_pred, gyro, 1e-6 I)
  x, P = correct(x, P, H_acc, H_acc @ x_pred, acc, 1e-4 I)
with correct(): S = H P H^T + R, K = P H^T S^-1, x + K (z - h), P - K S K^T (plain form).

The sequence (3 s at 100 Hz: a phone carried in a walk with a turn, gyroscope and world-frame
linear acceleration with sensor noise) is generated here with a fixed seed and recorded in the
fixture with the filter's mean and covariance at checkpoints, and transition matrices of a few
states.

Writes tests/location/fixtures/kalman_oracle.json (or the file given as the argument).
Needs numpy.
"""
import numpy as np

from oracle_io import write_fixture

DT = 0.01
CHECKPOINTS = [1, 2, 10, 50, 100, 200, 300]


def dynamic_update(x):
    F = np.zeros((16, 16))
    for i in range(3):
        F[i, i] = 1.0
        F[i, i + 3] = DT
        F[i, i + 6] = 0.5 * DT * DT
        F[i + 3, i + 3] = 1.0
        F[i + 3, i + 6] = DT
    q = x[9:13]
    w = x[13:16]
    rate = np.linalg.norm(w)
    c = np.cos(0.5 * DT * rate)
    k = np.sin(0.5 * DT * rate) / rate if rate > 0 else 0.5 * DT
    # q' = q (x) (c, k w): the quaternion block is left multiplication by (c, k w) viewed as a
    # matrix acting on q; the rate block is the derivative of q (x) (0, k w) in w.
    qw, qx, qy, qz = q
    ox, oy, oz = k * w
    F[9:13, 9:13] = np.array([
        [c, -ox, -oy, -oz],
        [ox, c, oz, -oy],
        [oy, -oz, c, ox],
        [oz, oy, -ox, c],
    ])
    F[9:13, 13:16] = k * np.array([
        [-qx, -qy, -qz],
        [qw, -qz, qy],
        [qz, qw, -qx],
        [-qy, qx, qw],
    ])
    Q = np.diag([0.0] * 3 + [1e-6] * 3 + [1e-4] * 3 + [1e-8] * 4 + [1e-6] * 3)
    # F is the Jacobian and serves the covariance; F @ x would turn the attitude twice (the rate
    # block adds q (x) (0, k w) a second time), so the attitude is predicted by the product itself.
    x_pred = F @ x
    x_pred[9:13] = hamilton(q, np.array([c, ox, oy, oz]))
    return x_pred, F, Q


def hamilton(a, b):
    """The Hamilton product a (x) b of quaternions given as (w, x, y, z)."""
    aw, av = a[0], np.asarray(a[1:4])
    bw, bv = b[0], np.asarray(b[1:4])
    return np.concatenate(([aw * bw - av @ bv], aw * bv + bw * av + np.cross(av, bv)))


def selector(first):
    H = np.zeros((3, 16))
    for i in range(3):
        H[i, first + i] = 1.0
    return H


def correct(x, P, H, h, z, R):
    D = P @ H.T
    S = H @ D + R
    K = D @ np.linalg.inv(S)
    return x + K @ (z - h), P - (K @ S) @ K.T


def sequence(n):
    rng = np.random.default_rng(20180304)
    t = np.arange(n) * DT
    turn = np.where((t > 1.0) & (t < 2.0), 0.9, 0.05)
    gyro = np.stack([0.3 * np.sin(2 * np.pi * 0.5 * t), 0.2 * np.cos(2 * np.pi * 0.3 * t),
                     turn], axis=1) + rng.normal(0, 0.01, (n, 3))
    step = 2 * np.pi * 1.8 * t
    acc = np.stack([0.4 * np.sin(step), 0.3 * np.cos(step), 1.2 * np.sin(step + 0.5)],
                   axis=1) + rng.normal(0, 0.05, (n, 3))
    return gyro, acc


def main():
    n = CHECKPOINTS[-1]
    gyro, acc = sequence(n)
    x = np.zeros(16)
    x[9] = 1.0
    P = np.zeros((16, 16))
    Hg, Ha = selector(13), selector(6)
    Rg, Ra = 1e-6 * np.eye(3), 1e-4 * np.eye(3)
    checkpoints = []
    for i in range(n):
        xp, F, Q = dynamic_update(x)
        Pp = F @ P @ F.T + Q
        x, P = correct(xp, Pp, Hg, Hg @ xp, gyro[i], Rg)
        x, P = correct(x, P, Ha, Ha @ xp, acc[i], Ra)
        if i + 1 in CHECKPOINTS:
            checkpoints.append({"step": i + 1, "mean": x.tolist(), "cov": P.ravel().tolist()})

    # Transition matrices of chosen states, one with a zero angular rate.
    dynamic = []
    for q, w in [((0.9, 0.1, -0.3, 0.2), (0.4, -1.1, 2.5)), ((1.0, 0.0, 0.0, 0.0), (0, 0, 0))]:
        s = np.concatenate([[1.5, -2.0, 0.25], [0.7, 0.1, -0.2], [0.3, -0.4, 9.0], q, w])
        xp, F, _ = dynamic_update(s)
        dynamic.append({"x": s.tolist(), "F": F.ravel().tolist(), "x_pred": xp.tolist()})

    write_fixture("kalman_oracle.json", {
        "dt": DT,
        "gyro": gyro.tolist(),
        "acc": acc.tolist(),
        "checkpoints": checkpoints,
        "dynamic": dynamic,
    })


if __name__ == "__main__":
    main()

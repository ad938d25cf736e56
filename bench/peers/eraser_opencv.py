#!/usr/bin/python3
"""The peer of the eraser's work around the network for one 2300 x 2300 window with a 1000 x 1000
hole: the same steps in OpenCV and NumPy. The hole grown twice with cv2.dilate (radius d + b = 18
and d = 8), the weights blurred twice with cv2.blur (radius 10), the colours and the network hole
scaled to 512 with cv2.resize (bilinear) and the hole thresholded, the answer scaled back with
cv2.resize (cubic) and blended into the window with NumPy.

Usage: eraser_opencv.py [RUNS]. Prints "window_steps_ms <best>" after one warm-up run.
"""
import sys
import time

import cv2
import numpy as np

SIDE = 2300
D, B = 8, 10


def steps(rgb, hole):
    grown = cv2.dilate(hole, np.ones((2 * (D + B) + 1, 2 * (D + B) + 1), np.uint8))
    weights = (cv2.dilate(hole, np.ones((2 * D + 1, 2 * D + 1), np.uint8)) > 0).astype(np.float32)
    k = (2 * B + 1, 2 * B + 1)
    weights = cv2.blur(cv2.blur(weights, k, borderType=cv2.BORDER_REPLICATE), k, borderType=cv2.BORDER_REPLICATE)
    weights = np.where(hole > 0, 1.0, np.clip(weights, 0.0, 1.0)).astype(np.float32)
    small = cv2.resize(rgb, (512, 512), interpolation=cv2.INTER_LINEAR)
    small_hole = (cv2.resize(grown, (512, 512), interpolation=cv2.INTER_LINEAR) >= 64).astype(np.uint8) * 255
    network_in = small.astype(np.float32) * (1.0 / 255.0)
    network_in[small_hole > 0] = 0
    answer = np.clip(network_in * 255.0 + 0.5, 0, 255).astype(np.uint8)
    back = cv2.resize(answer, (SIDE, SIDE), interpolation=cv2.INTER_CUBIC)
    alpha = weights[..., None]
    return np.clip(rgb * (1.0 - alpha) + back * alpha + 0.5, 0, 255).astype(np.uint8)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    rng = np.random.default_rng(1)
    rgb = rng.integers(0, 256, (SIDE, SIDE, 3), dtype=np.uint8)
    hole = np.zeros((SIDE, SIDE), np.uint8)
    hole[650:1650, 650:1650] = 255
    steps(rgb, hole)
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        steps(rgb, hole)
        ms = (time.perf_counter() - start) * 1000
        best = ms if best is None or ms < best else best
    print(f"window_steps_ms {best:.1f}")


if __name__ == "__main__":
    main()

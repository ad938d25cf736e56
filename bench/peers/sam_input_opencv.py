#!/usr/bin/python3
"""The peer of our cut-out encoder input: the same picture shrunk to 1024 x 1024 with OpenCV's area
filter, then normalised in NumPy into three float planes (red, green, blue, each row-major) with the
same single-precision factors.

Usage: sam_input_opencv.py RAW_RGB WIDTH HEIGHT [RUNS]. RAW_RGB holds WIDTH x HEIGHT x 3 bytes, rows
top to bottom (bench_cutout_encoder --write-source writes it). Prints "sam_input <best ms>" timed
from the decoded picture to the planes, after one warm-up run, and the mean of the red plane.
"""
import sys
import time

import cv2
import numpy as np

SIDE = 1024
SCALE = np.float32(0.003921569)
MEAN = np.array([0.485, 0.456, 0.406], np.float32)
FACTOR = np.array([4.366812, 4.4642854, 4.4444447], np.float32)


def encoder_input(rgb):
    small = cv2.resize(rgb, (SIDE, SIDE), interpolation=cv2.INTER_AREA)
    # Planes first, then the arithmetic in place on contiguous planes: the fastest of the plain
    # NumPy forms tried (normalising the interleaved pixels and transposing after is five times slower).
    planes = small.transpose(2, 0, 1).astype(np.float32, order="C")
    planes *= SCALE
    planes -= MEAN[:, None, None]
    planes *= FACTOR[:, None, None]
    return planes


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    rgb = np.fromfile(path, np.uint8).reshape(height, width, 3)
    planes = encoder_input(rgb)  # warm-up: OpenCV's threads start on the first call
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        planes = encoder_input(rgb)
        ms = (time.perf_counter() - t0) * 1000
        best = ms if best is None else min(best, ms)
    print(f"sam_input {best:.2f} red_mean {planes[0].mean():.4f}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The peer of the cut-out's trimap and guided matte refinement: the same work in OpenCV, two
cv2.distanceTransform calls (exact L2, foreground to background and back) and
cv2.ximgproc.guidedFilter with radius 2 and eps 0.015 over the colour image as guide, from the
8-bit picture, mask and matte to the filtered matte.

Usage: cutout_opencv.py IMAGE.ppm MASK.pgm MATTE.pgm [RUNS]. Prints "refine_ms <best>", timed from
the decoded bytes to the filtered matte, after one warm-up run.
"""
import sys
import time

import cv2
import numpy as np


def refine(bgr, mask, matte):
    foreground = (mask >= 128).astype(np.uint8)
    # distanceTransform measures to the nearest zero: each side's distance to the other.
    inside = cv2.distanceTransform(foreground, cv2.DIST_L2, cv2.DIST_MASK_PRECISE)
    outside = cv2.distanceTransform(1 - foreground, cv2.DIST_L2, cv2.DIST_MASK_PRECISE)
    guide = bgr.astype(np.float32) * (1.0 / 255.0)
    alpha = matte.astype(np.float32) * (1.0 / 255.0)
    return inside, outside, cv2.ximgproc.guidedFilter(guide, alpha, 2, 0.015)


def main():
    bgr = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
    mask = cv2.imread(sys.argv[2], cv2.IMREAD_GRAYSCALE)
    matte = cv2.imread(sys.argv[3], cv2.IMREAD_GRAYSCALE)
    if bgr is None or mask is None or matte is None:
        sys.exit("cutout_opencv.py: cannot read the inputs")
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    refine(bgr, mask, matte)
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        refine(bgr, mask, matte)
        ms = (time.perf_counter() - start) * 1000
        best = ms if best is None or ms < best else best
    print(f"refine_ms {best:.2f}")


if __name__ == "__main__":
    main()

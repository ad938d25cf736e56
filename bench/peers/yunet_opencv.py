#!/usr/bin/python3
"""The peer of our face detection: the same YuNet ONNX file through OpenCV's dnn module, the same
steps (area shrink to 640, the whole picture and, for a picture longer than 1199 pixels, four
overlapping tiles, decoding of the three strides' grids with NumPy, NMSBoxes).

Usage: yunet_opencv.py MODEL IMAGE [RUNS]. Prints "detect <best ms> faces <n>", timed from the
decoded picture to the kept boxes, after one warm-up run.
"""
import sys
import time

import cv2
import numpy as np

SIDE = 640
SCORE = 0.35
NMS = 0.32
STRIDES = (8, 16, 32)


def tile_ranges(length):
    half = length - length // 2
    margin = int(round(0.2 * length))
    return ((0, min(half + margin, length)), (max(half - margin, 0), length))


def run_pass(net, names, bgr, ox, oy):
    h, w = bgr.shape[:2]
    longer = max(w, h)
    if longer > SIDE:
        s = SIDE / longer
        nw, nh = max(1, int(round(w * s))), max(1, int(round(h * s)))
        small = cv2.resize(bgr, (nw, nh), interpolation=cv2.INTER_AREA)
    else:
        nw, nh, small = w, h, bgr
    sx, sy = nw / w, nh / h
    blob = np.zeros((1, 3, SIDE, SIDE), np.float32)
    blob[0, :, :nh, :nw] = small.transpose(2, 0, 1)
    net.setInput(blob, "input")
    outs = dict(zip(names, net.forward(names)))
    boxes, scores = [], []
    for stride in STRIDES:
        cells = SIDE // stride
        cls = outs[f"cls_{stride}"].reshape(-1)
        obj = outs[f"obj_{stride}"].reshape(-1)
        bbox = outs[f"bbox_{stride}"].reshape(-1, 4)
        score = np.sqrt(np.clip(cls, 0, 1) * np.clip(obj, 0, 1))
        keep = np.nonzero(score >= SCORE)[0]
        if keep.size == 0:
            continue
        r, c = np.divmod(keep, cells)
        b = bbox[keep]
        cx = (c + b[:, 0]) * stride
        cy = (r + b[:, 1]) * stride
        bw = np.exp(np.clip(b[:, 2], -10, 10)) * stride
        bh = np.exp(np.clip(b[:, 3], -10, 10)) * stride
        x1 = np.clip((cx - bw / 2) / sx, 0, w)
        x2 = np.clip((cx + bw / 2) / sx, 0, w)
        y1 = np.clip((cy - bh / 2) / sy, 0, h)
        y2 = np.clip((cy + bh / 2) / sy, 0, h)
        ok = (x2 - x1 >= 4) & (y2 - y1 >= 4)
        boxes.append(np.stack([x1 + ox, y1 + oy, x2 - x1, y2 - y1], axis=1)[ok])
        scores.append(score[keep][ok])
    return boxes, scores


def detect(net, names, bgr):
    h, w = bgr.shape[:2]
    boxes, scores = run_pass(net, names, bgr, 0, 0)
    if max(w, h) > 1199:
        for y0, y1 in tile_ranges(h):
            for x0, x1 in tile_ranges(w):
                if x1 - x0 < 64 or y1 - y0 < 64:
                    continue
                b, s = run_pass(net, names, bgr[y0:y1, x0:x1], x0, y0)
                boxes += b
                scores += s
    if not boxes:
        return []
    boxes = np.concatenate(boxes)
    scores = np.concatenate(scores)
    min_side = max(min(w, h) * 0.004, 8.0)
    big = (boxes[:, 2] >= min_side) & (boxes[:, 3] >= min_side)
    boxes, scores = boxes[big], scores[big]
    kept = cv2.dnn.NMSBoxes(boxes.tolist(), scores.tolist(), SCORE, NMS)
    return [boxes[i] for i in np.array(kept).reshape(-1)]


def main():
    model, image = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    net = cv2.dnn.readNetFromONNX(model)
    names = [f"{head}_{s}" for s in STRIDES for head in ("cls", "obj", "bbox", "kps")]
    bgr = cv2.imread(image, cv2.IMREAD_COLOR)
    if bgr is None:
        sys.exit(f"cannot read {image}")
    faces = detect(net, names, bgr)  # warm-up: the first forward pass sets the network up
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        faces = detect(net, names, bgr)
        ms = (time.perf_counter() - t0) * 1000
        best = ms if best is None else min(best, ms)
    print(f"detect {best:.0f} faces {len(faces)}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
# Writes the tiny stand-in ONNX models the inference tests run, with the input and output names,
# types and layouts of the real networks (which are far too large to keep in the repository).
# Run with Debian's python3-onnx: /usr/bin/python3 tests/models/make_models.py  (output is byte-stable)
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
HERE = os.path.dirname(os.path.abspath(__file__))


def save(graph, file_name, opset=OPSET):
    model = helper.make_model(graph, producer_name="morvane-test-models", producer_version="1",
                              opset_imports=[helper.make_opsetid("", opset)])
    model.ir_version = 8
    if opset == OPSET:  # the checker knows no opset from the future
        onnx.checker.check_model(model, full_check=True)
    with open(os.path.join(HERE, file_name), "wb") as f:
        f.write(model.SerializeToString())


def const(name, values, dtype=np.float32):
    return numpy_helper.from_array(np.asarray(values, dtype=dtype), name)


def nearest_upscaler(name):
    # [1, 3, h, w] in 0..1 -> [1, 3, 4h, 4w]: each pixel repeated into a 4 x 4 block, so a test
    # can predict every output value from its input.
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "height", "width"])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, "height_x4", "width_x4"])
    resize = helper.make_node("Resize", ["input", "", "scales"], ["output"], mode="nearest",
                              coordinate_transformation_mode="asymmetric", nearest_mode="floor")
    return helper.make_graph([resize], name, [x], [y], initializer=[const("scales", [1, 1, 4, 4])])


def upscaler():
    save(nearest_upscaler("upscale_x4_nearest"), "upscale_x4_nearest.onnx")


def segmentation():
    # ImageNet-normalised [1, 3, 1024, 1024] -> one logit per pixel, [1, 1, 1024, 1024]: the sum of
    # the three normalised channels, so white is clearly foreground (about +7.3) and black clearly
    # background (about -6.0).
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 1024, 1024])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, 1024, 1024])
    conv = helper.make_node("Conv", ["input", "weight", "bias"], ["output"], kernel_shape=[1, 1])
    graph = helper.make_graph([conv], "segmentation_channel_sum", [x], [y],
                              initializer=[const("weight", np.ones((1, 3, 1, 1))), const("bias", [0.0])])
    save(graph, "segmentation_channel_sum.onnx")


def yunet_like():
    # YuNet's interface: "input" [1, 3, 640, 640] BGR 0..255, and per stride s of 8, 16, 32 with
    # n = (640 / s)^2 cells: cls_s and obj_s [1, n, 1], bbox_s [1, n, 4], kps_s [1, n, 10].
    # It "detects" bright cells: cls = obj = sigmoid(12 x mean / 255 - 6) over the cell; every box
    # is the cell itself (centre offset 0.5, log size 0) and the five landmarks sit at fixed places
    # inside it (eyes level, left eye first).
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 640, 640])
    nodes, outputs, inits = [], [], []
    score_w = np.full((1, 3, 1, 1), 12.0 / (3 * 255.0))
    kps = [0.3, 0.4, 0.7, 0.4, 0.5, 0.55, 0.35, 0.75, 0.65, 0.75]
    heads = {
        "cls": (score_w, [-6.0], True),
        "obj": (score_w, [-6.0], True),
        "bbox": (np.zeros((4, 3, 1, 1)), [0.5, 0.5, 0.0, 0.0], False),
        "kps": (np.zeros((10, 3, 1, 1)), kps, False),
    }
    strides = (8, 16, 32)
    for s in strides:
        nodes.append(helper.make_node("AveragePool", ["input"], [f"pool_{s}"], kernel_shape=[s, s], strides=[s, s]))
    # Outputs in the real model's order: cls_8, cls_16, cls_32, obj_8, ... kps_32.
    for head, (weight, bias, sigmoid) in heads.items():
        for s in strides:
            n = (640 // s) ** 2
            pooled = f"pool_{s}"
            k = weight.shape[0]
            name = f"{head}_{s}"
            inits += [const(f"{name}_w", weight), const(f"{name}_b", bias),
                      const(f"{name}_shape", [1, k, n], np.int64)]
            conv = f"{name}_conv"
            nodes.append(helper.make_node("Conv", [pooled, f"{name}_w", f"{name}_b"], [conv], kernel_shape=[1, 1]))
            if sigmoid:
                nodes.append(helper.make_node("Sigmoid", [conv], [f"{name}_act"]))
                conv = f"{name}_act"
            nodes.append(helper.make_node("Reshape", [conv, f"{name}_shape"], [f"{name}_flat"]))
            nodes.append(helper.make_node("Transpose", [f"{name}_flat"], [name], perm=[0, 2, 1]))
            outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, n, k]))
    graph = helper.make_graph(nodes, "yunet_bright_cells", [x], outputs, initializer=inits)
    save(graph, "yunet_bright_cells.onnx")


def upscaler_x2():
    # The 4x upscaler's interface, but it enlarges by 2 only: what a wrong model file gives.
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "height", "width"])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, "height_x2", "width_x2"])
    resize = helper.make_node("Resize", ["input", "", "scales"], ["output"], mode="nearest",
                              coordinate_transformation_mode="asymmetric", nearest_mode="floor")
    graph = helper.make_graph([resize], "upscale_x2_nearest", [x], [y],
                              initializer=[const("scales", [1, 1, 2, 2])])
    save(graph, "upscale_x2_nearest.onnx")


def upscaler_out_of_range():
    # The 4x upscaler's interface with values outside 0..1: (v - 0.2) x 2 repeated into 4 x 4
    # blocks, and not-a-number where the input is 0 (v / v), to exercise clamping and NaN handling.
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "height", "width"])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, "height_x4", "width_x4"])
    nodes = [
        helper.make_node("Sub", ["input", "fifth"], ["shifted"]),
        helper.make_node("Mul", ["shifted", "two"], ["stretched"]),
        helper.make_node("Div", ["input", "input"], ["one_or_nan"]),
        helper.make_node("Mul", ["stretched", "one_or_nan"], ["values"]),
        helper.make_node("Resize", ["values", "", "scales"], ["output"], mode="nearest",
                         coordinate_transformation_mode="asymmetric", nearest_mode="floor"),
    ]
    graph = helper.make_graph(nodes, "upscale_x4_out_of_range", [x], [y],
                              initializer=[const("fifth", [0.2]), const("two", [2.0]),
                                           const("scales", [1, 1, 4, 4])])
    save(graph, "upscale_x4_out_of_range.onnx")


def segmentation_half_size():
    # The segmentation model's input, but a [1, 1, 512, 512] output: a wrong model file.
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 1024, 1024])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, 512, 512])
    nodes = [
        helper.make_node("Conv", ["input", "weight", "bias"], ["summed"], kernel_shape=[1, 1]),
        helper.make_node("AveragePool", ["summed"], ["output"], kernel_shape=[2, 2], strides=[2, 2]),
    ]
    graph = helper.make_graph(nodes, "segmentation_half_size", [x], [y],
                              initializer=[const("weight", np.ones((1, 3, 1, 1))), const("bias", [0.0])])
    save(graph, "segmentation_half_size.onnx")


def upscaler_wide_context():
    # The 4x upscaler's interface with a wide view: a 49 x 49 box mean (zero outside the input,
    # made as a 1 x 49 then a 49 x 1 pass per channel) repeated into 4 x 4 blocks. Each output pixel
    # depends on the input 24 pixels around it, so a tile with less context than that shows.
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "height", "width"])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, "height_x4", "width_x4"])
    nodes = [
        helper.make_node("Conv", ["input", "row_mean"], ["rows"], group=3, kernel_shape=[1, 49],
                         pads=[0, 24, 0, 24]),
        helper.make_node("Conv", ["rows", "column_mean"], ["box"], group=3, kernel_shape=[49, 1],
                         pads=[24, 0, 24, 0]),
        helper.make_node("Resize", ["box", "", "scales"], ["output"], mode="nearest",
                         coordinate_transformation_mode="asymmetric", nearest_mode="floor"),
    ]
    graph = helper.make_graph(nodes, "upscale_x4_box49", [x], [y],
                              initializer=[const("row_mean", np.full((3, 1, 1, 49), 1.0 / 49)),
                                           const("column_mean", np.full((3, 1, 49, 1), 1.0 / 49)),
                                           const("scales", [1, 1, 4, 4])])
    save(graph, "upscale_x4_box49.onnx")


def half_precision(graph_nodes, name, x_shape, y_shape, initializer, file_name):
    # A half-precision export's interface: float16 input and output around the float graph (the CPU
    # kernels of these operators take float), as the catalog's fp16 files present themselves.
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT16, x_shape)
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT16, y_shape)
    nodes = [helper.make_node("Cast", ["input"], ["input_f32"], to=TensorProto.FLOAT)]
    nodes += graph_nodes
    nodes.append(helper.make_node("Cast", ["output_f32"], ["output"], to=TensorProto.FLOAT16))
    save(helper.make_graph(nodes, name, [x], [y], initializer=initializer), file_name)


def upscaler_fp16():
    # upscale_x4_nearest with float16 input and output.
    resize = helper.make_node("Resize", ["input_f32", "", "scales"], ["output_f32"], mode="nearest",
                              coordinate_transformation_mode="asymmetric", nearest_mode="floor")
    half_precision([resize], "upscale_x4_nearest_fp16", [1, 3, "height", "width"],
                   [1, 3, "height_x4", "width_x4"], [const("scales", [1, 1, 4, 4])],
                   "upscale_x4_nearest_fp16.onnx")


def segmentation_fp16():
    # segmentation_channel_sum with float16 input and output.
    conv = helper.make_node("Conv", ["input_f32", "weight", "bias"], ["output_f32"], kernel_shape=[1, 1])
    half_precision([conv], "segmentation_channel_sum_fp16", [1, 3, 1024, 1024], [1, 1, 1024, 1024],
                   [const("weight", np.ones((1, 3, 1, 1))), const("bias", [0.0])],
                   "segmentation_channel_sum_fp16.onnx")


def upscaler_nan():
    # The 4x upscaler's interface answering not-a-number for every value: a broken export.
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "height", "width"])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, "height_x4", "width_x4"])
    nodes = [
        helper.make_node("Mul", ["input", "nan"], ["values"]),
        helper.make_node("Resize", ["values", "", "scales"], ["output"], mode="nearest",
                         coordinate_transformation_mode="asymmetric", nearest_mode="floor"),
    ]
    graph = helper.make_graph(nodes, "upscale_x4_nan", [x], [y],
                              initializer=[const("nan", [np.nan]), const("scales", [1, 1, 4, 4])])
    save(graph, "upscale_x4_nan.onnx")


def segmentation_nan():
    # The segmentation interface answering not-a-number for every logit.
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 1024, 1024])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, 1024, 1024])
    nodes = [
        helper.make_node("Conv", ["input", "weight", "bias"], ["summed"], kernel_shape=[1, 1]),
        helper.make_node("Mul", ["summed", "nan"], ["output"]),
    ]
    graph = helper.make_graph(nodes, "segmentation_nan", [x], [y],
                              initializer=[const("weight", np.ones((1, 3, 1, 1))), const("bias", [0.0]),
                                           const("nan", [np.nan])])
    save(graph, "segmentation_nan.onnx")


def upscaler_byte_input():
    # An upscaler taking bytes ("image", uint8 [1, 3, h, w]): a model no tool can feed.
    x = helper.make_tensor_value_info("image", TensorProto.UINT8, [1, 3, "height", "width"])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, "height_x4", "width_x4"])
    nodes = [
        helper.make_node("Cast", ["image"], ["values"], to=TensorProto.FLOAT),
        helper.make_node("Resize", ["values", "", "scales"], ["output"], mode="nearest",
                         coordinate_transformation_mode="asymmetric", nearest_mode="floor"),
    ]
    graph = helper.make_graph(nodes, "upscale_x4_byte_input", [x], [y], initializer=[const("scales", [1, 1, 4, 4])])
    save(graph, "upscale_x4_byte_input.onnx")


def upscaler_future_opset():
    # upscale_x4_nearest stamped with an opset no released runtime knows: the library refuses it
    # with a message that carries its own source location and a newline.
    save(nearest_upscaler("upscale_x4_future_opset"), "upscale_x4_future_opset.onnx", opset=99)


SAM_SIDE = 1024
# The encoder's three outputs: (channels, block side) for "image_embeddings.0", ".1" and ".2".
SAM_EMBEDDINGS = ((32, 4), (64, 8), (256, 16))


def sam_encoder(file_name, outputs=3, rank3_second=False, fp16_first=False):
    # The SAM 2.1 image encoder's interface: "pixel_values" [1, 3, 1024, 1024] -> three embeddings
    # [1, 32, 256, 256], [1, 64, 128, 128], [1, 256, 64, 64]. Channel k of output j is input plane
    # k mod 3 averaged over 4-, 8- or 16-pixel blocks, so a test can tell which plane, which pixels
    # and which output landed where. The variants drop the last output, make the second one rank 3
    # or the first one float16: what a wrong or differently exported file gives.
    x = helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, SAM_SIDE, SAM_SIDE])
    nodes, inits, ys = [], [], []
    for j, (channels, block) in enumerate(SAM_EMBEDDINGS[:outputs]):
        side = SAM_SIDE // block
        name = f"image_embeddings.{j}"
        nodes.append(helper.make_node("AveragePool", ["pixel_values"], [f"pool_{j}"], kernel_shape=[block, block],
                                      strides=[block, block]))
        inits.append(const(f"planes_{j}", [k % 3 for k in range(channels)], np.int64))
        shape, elem = [1, channels, side, side], TensorProto.FLOAT
        if rank3_second and j == 1:
            nodes.append(helper.make_node("Gather", [f"pool_{j}", f"planes_{j}"], [f"gathered_{j}"], axis=1))
            inits.append(const("batch_axis", [0], np.int64))
            nodes.append(helper.make_node("Squeeze", [f"gathered_{j}", "batch_axis"], [name]))
            shape = shape[1:]
        elif fp16_first and j == 0:
            nodes.append(helper.make_node("Gather", [f"pool_{j}", f"planes_{j}"], [f"gathered_{j}"], axis=1))
            nodes.append(helper.make_node("Cast", [f"gathered_{j}"], [name], to=TensorProto.FLOAT16))
            elem = TensorProto.FLOAT16
        else:
            nodes.append(helper.make_node("Gather", [f"pool_{j}", f"planes_{j}"], [name], axis=1))
        ys.append(helper.make_tensor_value_info(name, elem, shape))
    graph = helper.make_graph(nodes, os.path.splitext(file_name)[0], [x], ys, initializer=inits)
    save(graph, file_name)


def sam_encoders():
    sam_encoder("sam_encoder_pool.onnx")
    sam_encoder("sam_encoder_pool_two_outputs.onnx", outputs=2)
    sam_encoder("sam_encoder_pool_rank3.onnx", rank3_second=True)
    sam_encoder("sam_encoder_pool_fp16.onnx", fp16_first=True)


# Candidate k's square: half side h_k around the first positive point, and g_k added to the inside
# distance of the box, so candidate 0 is the smallest mask and 2 the largest.
SAM_SQUARE_HALF = (48.0, 96.0, 192.0)
SAM_BOX_GROWTH = (-16.0, 0.0, 16.0)
# An absent prompt's term drops this far below the floor of -1e5 that a cell with neither gets.
SAM_ABSENT = 1e9


def sam_decoder(file_name, points_name="input_points", grid=256, masks_shape=None, scores=(0.5, 0.8, 0.7),
                scores_shape=None):
    # The SAM 2.1 prompt decoder's interface: "input_points" [1, 1, N, 2], "input_labels" int64
    # [1, 1, N], "input_boxes" [1, B, 4] (N and B may be 0) and the three embeddings with their
    # fixed shapes (so swapped ones are refused), then "iou_scores" [1, 1, 3] = (0.5, 0.8, 0.7) and
    # "pred_masks" [1, 1, 3, 256, 256]. At the cell with centre q = (4c + 2, 4r + 2) candidate k is
    # max(h_k - max(|qx - px|, |qy - py|), min(qx - x1, x2 - qx, qy - y1, y2 - qy) + g_k, -1e5) with
    # p the first point whose label is positive and (x1, y1, x2, y2) the first box; a term whose
    # prompt is absent falls below -1e5. The embeddings are checked, not read.
    # The variants reshape the masks ([1, 3, 256, 256]), change the grid (128 x 128), empty the
    # masks ([1, 0, 3, 256, 256]) or the scores ([1, 0, 3]), shorten the scores ([1, 1, 2]) or
    # rename the first input.
    step = SAM_SIDE // grid
    inputs = [
        helper.make_tensor_value_info(points_name, TensorProto.FLOAT, [1, 1, "points", 2]),
        helper.make_tensor_value_info("input_labels", TensorProto.INT64, [1, 1, "points"]),
        helper.make_tensor_value_info("input_boxes", TensorProto.FLOAT, [1, "boxes", 4]),
    ]
    for j, (channels, block) in enumerate(SAM_EMBEDDINGS):
        side = SAM_SIDE // block
        inputs.append(helper.make_tensor_value_info(f"image_embeddings.{j}", TensorProto.FLOAT,
                                                    [1, channels, side, side]))
    centres = np.arange(grid, dtype=np.float32) * step + step / 2
    inits = [
        const("qx", centres.reshape(1, 1, 1, 1, grid)),
        const("qy", centres.reshape(1, 1, 1, grid, 1)),
        const("half", np.array(SAM_SQUARE_HALF).reshape(1, 1, 3, 1, 1)),
        const("growth", np.array(SAM_BOX_GROWTH).reshape(1, 1, 3, 1, 1)),
        const("floor", [-1e5]),
        const("absent", [-SAM_ABSENT]),
        const("one_f", [1.0]),
        const("zero_i", [0], np.int64),
        const("point_shape", [-1, 2], np.int64),
        const("box_shape", [-1, 4], np.int64),
        const("label_shape", [-1], np.int64),
        const("no_point", [[0.0, 0.0]]),
        const("no_box", [[0.0, 0.0, 0.0, 0.0]]),
        const("sentinel", [0.5]),
        const("coord_shape", [1, 1, 1, 1, 1], np.int64),
        const("x_index", [0], np.int64),
        const("y_index", [1], np.int64),
        const("x2_index", [2], np.int64),
        const("y2_index", [3], np.int64),
    ]
    nodes = [
        # The first positive point: a sentinel of 0.5 after the labels' 1/0 flags makes ArgMax find
        # the first 1, or the sentinel itself when there is none (also for N = 0).
        helper.make_node("Reshape", [points_name, "point_shape"], ["points_flat"]),
        helper.make_node("Concat", ["points_flat", "no_point"], ["points_ext"], axis=0),
        helper.make_node("Reshape", ["input_labels", "label_shape"], ["labels_flat"]),
        helper.make_node("Greater", ["labels_flat", "zero_i"], ["positive"]),
        helper.make_node("Cast", ["positive"], ["positive_f"], to=TensorProto.FLOAT),
        helper.make_node("Concat", ["positive_f", "sentinel"], ["positive_ext"], axis=0),
        helper.make_node("ArgMax", ["positive_ext"], ["first"], axis=0, keepdims=1, select_last_index=0),
        helper.make_node("Gather", ["positive_ext", "first"], ["first_flag"], axis=0),
        helper.make_node("Equal", ["first_flag", "one_f"], ["has_point"]),
        helper.make_node("Gather", ["points_ext", "first"], ["point"], axis=0),
        helper.make_node("Gather", ["point", "x_index"], ["px_flat"], axis=1),
        helper.make_node("Gather", ["point", "y_index"], ["py_flat"], axis=1),
        helper.make_node("Reshape", ["px_flat", "coord_shape"], ["px"]),
        helper.make_node("Reshape", ["py_flat", "coord_shape"], ["py"]),
        helper.make_node("Sub", ["qx", "px"], ["dx"]),
        helper.make_node("Sub", ["qy", "py"], ["dy"]),
        helper.make_node("Abs", ["dx"], ["adx"]),
        helper.make_node("Abs", ["dy"], ["ady"]),
        helper.make_node("Max", ["adx", "ady"], ["chebyshev"]),
        helper.make_node("Sub", ["half", "chebyshev"], ["point_square"]),
        helper.make_node("Where", ["has_point", "point_square", "absent"], ["point_term"]),
        # The first box, or a stand-in when B = 0 (its term is then replaced).
        helper.make_node("Reshape", ["input_boxes", "box_shape"], ["boxes_flat"]),
        helper.make_node("Concat", ["boxes_flat", "no_box"], ["boxes_ext"], axis=0),
        helper.make_node("Gather", ["boxes_ext", "zero_i"], ["box"], axis=0),
        helper.make_node("Shape", ["boxes_flat"], ["boxes_shape"]),
        helper.make_node("Gather", ["boxes_shape", "zero_i"], ["box_count"], axis=0),
        helper.make_node("Greater", ["box_count", "zero_i"], ["has_box"]),
    ]
    for coord, index in (("x1", "x_index"), ("y1", "y_index"), ("x2", "x2_index"), ("y2", "y2_index")):
        nodes.append(helper.make_node("Gather", ["box", index], [f"{coord}_flat"], axis=1))
        nodes.append(helper.make_node("Reshape", [f"{coord}_flat", "coord_shape"], [coord]))
    nodes += [
        helper.make_node("Sub", ["qx", "x1"], ["from_left"]),
        helper.make_node("Sub", ["x2", "qx"], ["from_right"]),
        helper.make_node("Sub", ["qy", "y1"], ["from_top"]),
        helper.make_node("Sub", ["y2", "qy"], ["from_bottom"]),
        helper.make_node("Min", ["from_left", "from_right"], ["inside_x"]),
        helper.make_node("Min", ["from_top", "from_bottom"], ["inside_y"]),
        helper.make_node("Min", ["inside_x", "inside_y"], ["inside"]),
        helper.make_node("Add", ["inside", "growth"], ["box_square"]),
        helper.make_node("Where", ["has_box", "box_square", "absent"], ["box_term"]),
        helper.make_node("Max", ["point_term", "box_term", "floor"], ["masks"]),
    ]
    full_masks = [1, 1, 3, grid, grid]
    if masks_shape is None:
        masks_shape = full_masks
    if masks_shape == full_masks:
        nodes.append(helper.make_node("Identity", ["masks"], ["pred_masks"]))
    elif 0 in masks_shape:
        inits += [const("empty_start", [0], np.int64), const("empty_end", [0], np.int64),
                  const("empty_axis", [masks_shape.index(0)], np.int64)]
        nodes.append(helper.make_node("Slice", ["masks", "empty_start", "empty_end", "empty_axis"], ["pred_masks"]))
    else:
        inits.append(const("masks_shape", masks_shape, np.int64))
        nodes.append(helper.make_node("Reshape", ["masks", "masks_shape"], ["pred_masks"]))
    scores_shape = scores_shape or [1, 1, len(scores)]
    scores_value = numpy_helper.from_array(np.asarray(scores, dtype=np.float32).reshape(scores_shape), "scores")
    nodes.insert(0, helper.make_node("Constant", [], ["iou_scores"], value=scores_value))
    outputs = [
        helper.make_tensor_value_info("iou_scores", TensorProto.FLOAT, scores_shape),
        helper.make_tensor_value_info("pred_masks", TensorProto.FLOAT, masks_shape),
    ]
    graph = helper.make_graph(nodes, os.path.splitext(file_name)[0], inputs, outputs, initializer=inits)
    save(graph, file_name)


def sam_decoders():
    sam_decoder("sam_decoder_squares.onnx")
    sam_decoder("sam_decoder_squares_rank4.onnx", masks_shape=[1, 3, 256, 256])
    sam_decoder("sam_decoder_squares_128.onnx", grid=128)
    sam_decoder("sam_decoder_squares_no_masks.onnx", masks_shape=[1, 0, 3, 256, 256])
    sam_decoder("sam_decoder_squares_two_scores.onnx", scores=(0.5, 0.8))
    sam_decoder("sam_decoder_squares_no_scores.onnx", scores=(), scores_shape=[1, 0, 3])
    sam_decoder("sam_decoder_squares_points_renamed.onnx", points_name="points")


def vitmatte(file_name, plane=0, mirrored=False, output="full", nan_at_zero=False, fp16_output=False):
    # The ViTMatte matting network's interface: "pixel_values" [1, 4, h, w] (red, green, blue in
    # -1..1, then the trimap plane in 0..1; h and w multiples of 32) -> "alphas" [1, 1, h, w]. It
    # answers (plane 0 + 1) / 2, the window's red over white back in 0..1, so a test predicts every
    # alpha from the picture; plane 3 gives the trimap plane as it came in. The variants turn the
    # window by 180 degrees (each alpha then comes from the opposite corner, padding included),
    # halve the output ([1, 1, h/2, w/2]), empty it ([0, 1, h, w]), answer not-a-number where the
    # red is 0 (the alpha divided by itself) or give float16 alphas.
    x = helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 4, "height", "width"])
    inits = [const("plane_start", [plane], np.int64), const("plane_end", [plane + 1], np.int64),
             const("plane_axis", [1], np.int64)]
    nodes = [helper.make_node("Slice", ["pixel_values", "plane_start", "plane_end", "plane_axis"], ["plane"])]
    value = "plane"
    if plane < 3:
        inits += [const("one", [1.0]), const("half", [0.5])]
        nodes += [helper.make_node("Add", ["plane", "one"], ["shifted"]),
                  helper.make_node("Mul", ["shifted", "half"], ["red"])]
        value = "red"
    if nan_at_zero:
        nodes += [helper.make_node("Div", [value, value], ["one_or_nan"]),
                  helper.make_node("Mul", [value, "one_or_nan"], ["with_nan"])]
        value = "with_nan"
    if mirrored:
        inits += [const("turn_start", [-1, -1], np.int64), const("turn_end", [-(2 ** 62), -(2 ** 62)], np.int64),
                  const("turn_axes", [2, 3], np.int64), const("turn_steps", [-1, -1], np.int64)]
        nodes.append(helper.make_node("Slice", [value, "turn_start", "turn_end", "turn_axes", "turn_steps"],
                                      ["turned"]))
        value = "turned"
    shape = [1, 1, "height", "width"]
    if output == "half_size":
        nodes.append(helper.make_node("AveragePool", [value], ["pooled"], kernel_shape=[2, 2], strides=[2, 2]))
        value, shape = "pooled", [1, 1, "half_height", "half_width"]
    elif output == "empty":
        inits += [const("empty_start", [0], np.int64), const("empty_end", [0], np.int64),
                  const("empty_axis", [0], np.int64)]
        nodes.append(helper.make_node("Slice", [value, "empty_start", "empty_end", "empty_axis"], ["emptied"]))
        value, shape = "emptied", [0, 1, "height", "width"]
    elem = TensorProto.FLOAT
    if fp16_output:
        nodes.append(helper.make_node("Cast", [value], ["alphas"], to=TensorProto.FLOAT16))
        elem = TensorProto.FLOAT16
    else:
        nodes.append(helper.make_node("Identity", [value], ["alphas"]))
    y = helper.make_tensor_value_info("alphas", elem, shape)
    graph = helper.make_graph(nodes, os.path.splitext(file_name)[0], [x], [y], initializer=inits)
    save(graph, file_name)


def vitmattes():
    vitmatte("vitmatte_red.onnx")
    vitmatte("vitmatte_red_mirrored.onnx", mirrored=True)
    vitmatte("vitmatte_red_half_size.onnx", output="half_size")
    vitmatte("vitmatte_red_empty.onnx", output="empty")
    vitmatte("vitmatte_red_nan.onnx", nan_at_zero=True)
    vitmatte("vitmatte_red_fp16.onnx", fp16_output=True)
    vitmatte("vitmatte_red_trimap_plane.onnx", plane=3)


def lama(file_name, names=("image", "mask"), mask_first=False, scale=1.0, negate=False, nan_off_hole=False,
         output="full", fill=(0.25, 0.5, 0.75)):
    # The LaMa inpainting network's interface: "image" [1, 3, 512, 512] (red, green, blue in 0..1,
    # 0 in the hole) and "mask" [1, 1, 512, 512] (1 in the hole) -> "output" [1, 3, 512, 512]. It
    # answers image + mask x fill, so a painted pixel becomes (64, 128, 191) and every other pixel
    # comes back as it went in. The variants answer in 0..255, negated, with not-a-number where
    # the mask is 0, at half size, empty, or take their inputs under other names and in another order.
    image_name, mask_name = names
    x = helper.make_tensor_value_info(image_name, TensorProto.FLOAT, [1, 3, 512, 512])
    m = helper.make_tensor_value_info(mask_name, TensorProto.FLOAT, [1, 1, 512, 512])
    inits = [const("fill", np.asarray(fill).reshape(1, 3, 1, 1))]
    nodes = [helper.make_node("Mul", [mask_name, "fill"], ["painted"]),
             helper.make_node("Add", [image_name, "painted"], ["filled"])]
    value = "filled"
    if scale != 1.0:
        inits.append(const("scale", [scale]))
        nodes.append(helper.make_node("Mul", [value, "scale"], ["scaled"]))
        value = "scaled"
    if negate:
        inits.append(const("offset", [255.0]))
        nodes += [helper.make_node("Add", [value, "offset"], ["offset_value"]),
                  helper.make_node("Neg", ["offset_value"], ["negated"])]
        value = "negated"
    if nan_off_hole:
        nodes += [helper.make_node("Div", [mask_name, mask_name], ["one_or_nan"]),
                  helper.make_node("Mul", [value, "one_or_nan"], ["with_nan"])]
        value = "with_nan"
    shape = [1, 3, 512, 512]
    if output == "half_size":
        nodes.append(helper.make_node("AveragePool", [value], ["pooled"], kernel_shape=[2, 2], strides=[2, 2]))
        value, shape = "pooled", [1, 3, 256, 256]
    elif output == "empty":
        inits += [const("empty_start", [0], np.int64), const("empty_end", [0], np.int64),
                  const("empty_axis", [0], np.int64)]
        nodes.append(helper.make_node("Slice", [value, "empty_start", "empty_end", "empty_axis"], ["emptied"]))
        value, shape = "emptied", [0, 3, 512, 512]
    nodes.append(helper.make_node("Identity", [value], ["output"]))
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, shape)
    inputs = [m, x] if mask_first else [x, m]
    graph = helper.make_graph(nodes, os.path.splitext(file_name)[0], inputs, [y], initializer=inits)
    save(graph, file_name)


def lamas():
    lama("lama_fill.onnx")
    lama("lama_fill_255.onnx", scale=255.0)
    lama("lama_fill_case_names.onnx", names=("Image", "MASK"), mask_first=True)
    lama("lama_fill_xy.onnx", names=("x", "y"))
    lama("lama_fill_mask_other.onnx", names=("other", "mask"), mask_first=True)
    lama("lama_fill_negative.onnx", negate=True)
    lama("lama_fill_nan.onnx", nan_off_hole=True)
    lama("lama_fill_half_size.onnx", output="half_size")
    lama("lama_fill_empty.onnx", output="empty")
    lama("lama_keep_255.onnx", scale=255.0, fill=(0.0, 0.0, 0.0))


if __name__ == "__main__":
    upscaler()
    segmentation()
    yunet_like()
    upscaler_x2()
    upscaler_out_of_range()
    segmentation_half_size()
    upscaler_wide_context()
    upscaler_fp16()
    segmentation_fp16()
    upscaler_nan()
    segmentation_nan()
    upscaler_byte_input()
    upscaler_future_opset()
    sam_encoders()
    sam_decoders()
    vitmattes()
    lamas()

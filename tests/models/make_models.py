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

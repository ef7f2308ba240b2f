#!/usr/bin/python3
"""Converts a float TFLite model (fp16/sparse weights allowed) to ONNX.

The graph is rewritten in NCHW: the input becomes [1, C, H, W] float, 4-D outputs are turned
back to NHWC so their memory matches the original model. `--opencv` emits the operator forms
that OpenCV's importer reads (Clip with attributes, PRelu kept whole)."""
import argparse
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper, TensorProto

import tflite_reader

SAME, VALID = 0, 1
ACT_NONE, ACT_RELU, ACT_RELU_N1, ACT_RELU6 = 0, 1, 2, 3
NHWC_TO_NCHW = {0: 0, 1: 2, 2: 3, 3: 1}




class Converter:
    def __init__(self, model, opencv):
        self.m = model
        self.opencv = opencv
        self.nodes = []
        self.inits = []
        self.consts = {}   # tensor index -> numpy (original TFLite layout)
        self.names = {}    # tensor index -> onnx value name (NCHW for rank 4)
        self.count = 0
        for i, t in enumerate(model.tensors):
            if t.data is not None and t.type in (0, 1, 2, 4):
                self.consts[i] = t.data

    def fresh(self, base):
        self.count += 1
        return '%s__%d' % (base, self.count)

    def const(self, arr, base='c'):
        name = self.fresh(base)
        self.inits.append(numpy_helper.from_array(np.ascontiguousarray(arr), name))
        return name

    def node(self, op, inputs, outputs=None, base='n', **attrs):
        if outputs is None:
            outputs = [self.fresh(base)]
        self.nodes.append(helper.make_node(op, inputs, outputs, **attrs))
        return outputs[0]

    def rank(self, i):
        return len(self.m.tensors[i].shape)

    def shape(self, i):
        return self.m.tensors[i].shape

    def value(self, i):
        """ONNX name of tensor i as it flows in the NCHW graph; constants are emitted on use."""
        if i in self.names:
            return self.names[i]
        if i in self.consts:
            arr = self.consts[i].astype(np.float32) if self.consts[i].dtype == np.float16 else self.consts[i]
            if arr.ndim == 4:
                arr = arr.transpose(0, 3, 1, 2)
            self.names[i] = self.const(arr, 'k')
            return self.names[i]
        raise KeyError('tensor %d (%s) has no value' % (i, self.m.tensors[i].name))

    def broadcast_const(self, i, out_rank):
        """A constant operand of an elementwise op, laid out to broadcast against NCHW."""
        arr = self.consts[i].astype(np.float32)
        if out_rank == 4:
            while arr.ndim < 4:
                arr = arr[np.newaxis]
            arr = arr.transpose(0, 3, 1, 2)
        return self.const(arr, 'b')

    def activation(self, x, act, out=None):
        if act == ACT_NONE:
            return x if out is None else self.node('Identity', [x], [out])
        if act == ACT_RELU:
            return self.node('Relu', [x], [out] if out else None)
        lo, hi = (-1.0, 1.0) if act == ACT_RELU_N1 else (0.0, 6.0)
        return self.clip(x, lo, hi, out)

    def prelu(self, x, slope, out):
        # ONNX Runtime's PRelu takes a branchy path when the slope broadcasts per channel and
        # runs the face mesh nearly three times slower on real images; the same sum of
        # vectorised operators gives identical results. OpenCV's importer lacks Min.
        if self.opencv:
            return self.node('PRelu', [x, slope], [out])
        pos = self.node('Relu', [x])
        neg = self.node('Min', [x, self.const(np.float32(0), 'zero')])
        return self.node('Add', [pos, self.node('Mul', [neg, slope])], [out])

    def clip(self, x, lo, hi, out=None):
        outs = [out] if out else None
        if self.opencv:
            return self.node('Clip', [x], outs, min=lo, max=hi)
        return self.node('Clip', [x, self.const(np.float32(lo)), self.const(np.float32(hi))], outs)

    @staticmethod
    def same_pads(size, k, stride, dil=1):
        out = (size + stride - 1) // stride
        total = max((out - 1) * stride + (k - 1) * dil + 1 - size, 0)
        return total // 2, total - total // 2

    def pads(self, padding, in_shape, kh, kw, sh, sw, dh=1, dw=1):
        if padding != SAME:
            return [0, 0, 0, 0]
        t, b = self.same_pads(in_shape[1], kh, sh, dh)
        l, r = self.same_pads(in_shape[2], kw, sw, dw)
        return [t, l, b, r]

    def set_out(self, op, name):
        self.names[op.outputs[0]] = name

    def out_name(self, op):
        return self.fresh(self.m.tensors[op.outputs[0]].name.replace('/', '_').replace(';', '_')[-40:] or 't')

    def convert_op(self, op):
        c, o, ins = op.code, op.options, op.inputs
        out = self.out_name(op)
        if c == 6 or c == 124:   # DEQUANTIZE, DENSIFY: fold constants
            src = ins[0]
            if src not in self.consts:
                raise ValueError('dequantize of a non-constant')
            self.consts[op.outputs[0]] = self.consts[src].astype(np.float32)
            return
        if c in (3, 4):   # CONV_2D, DEPTHWISE_CONV_2D
            w = self.consts[ins[1]].astype(np.float32)
            x_shape = self.shape(ins[0])
            if c == 3:
                sw, sh, act = o.scalar(1, 'i'), o.scalar(2, 'i'), o.scalar(3, 'b')
                dw, dh = o.scalar(4, 'i', 1), o.scalar(5, 'i', 1)
                group = 1
                wk = w.transpose(0, 3, 1, 2)
            else:
                sw, sh, act = o.scalar(1, 'i'), o.scalar(2, 'i'), o.scalar(4, 'b')
                dw, dh = o.scalar(5, 'i', 1), o.scalar(6, 'i', 1)
                group = x_shape[3]
                wk = w.transpose(3, 0, 1, 2)
            kh, kw = w.shape[1], w.shape[2]
            inputs = [self.value(ins[0]), self.const(wk, 'w')]
            if len(ins) > 2 and ins[2] >= 0:
                inputs.append(self.const(self.consts[ins[2]].astype(np.float32), 'bias'))
            y = self.node('Conv', inputs, kernel_shape=[kh, kw], strides=[sh, sw],
                          dilations=[dh, dw], group=group,
                          pads=self.pads(o.scalar(0, 'b'), x_shape, kh, kw, sh, sw, dh, dw))
            self.set_out(op, self.activation(y, act))
            return
        if c == 'CUSTOM:Convolution2DTransposeBias':
            import struct
            padding, sw, sh = struct.unpack_from('<iii', op.custom_options, 0)
            w = self.consts[ins[1]].astype(np.float32)   # [O, H, W, I]
            kh, kw = w.shape[1], w.shape[2]
            x_shape, y_shape = self.shape(ins[0]), self.shape(op.outputs[0])
            th = max((x_shape[1] - 1) * sh + kh - y_shape[1], 0)
            tw = max((x_shape[2] - 1) * sw + kw - y_shape[2], 0)
            y = self.node('ConvTranspose', [self.value(ins[0]), self.const(w.transpose(3, 0, 1, 2), 'w'),
                                            self.const(self.consts[ins[2]].astype(np.float32), 'bias')],
                          [out], kernel_shape=[kh, kw], strides=[sh, sw],
                          pads=[th // 2, tw // 2, th - th // 2, tw - tw // 2])
            self.set_out(op, y)
            return
        if c in (0, 18, 41, 42):   # ADD, MUL, SUB, DIV
            r = self.rank(op.outputs[0])
            args = []
            for i in ins[:2]:
                if i in self.consts and i not in self.names:
                    args.append(self.broadcast_const(i, r))
                else:
                    args.append(self.value(i))
            act = o.scalar(0, 'b') if o is not None else 0
            y = self.node({0: 'Add', 18: 'Mul', 41: 'Sub', 42: 'Div'}[c], args)
            self.set_out(op, self.activation(y, act))
            return
        if c == 54:   # PRELU
            alpha = self.consts[ins[1]].astype(np.float32)
            r = self.rank(ins[0])
            if r == 4:
                alpha = alpha.reshape(-1, 1, 1) if alpha.size == alpha.shape[-1] else \
                    np.broadcast_to(alpha, self.shape(ins[0])[1:]).transpose(2, 0, 1).copy()
            self.set_out(op, self.prelu(self.value(ins[0]), self.const(alpha, 'alpha'), out))
            return
        if c in (19, 21, 14, 28):   # RELU, RELU6, LOGISTIC, TANH
            x = self.value(ins[0])
            if c == 21:
                self.set_out(op, self.clip(x, 0.0, 6.0, out))
            else:
                self.set_out(op, self.node({19: 'Relu', 14: 'Sigmoid', 28: 'Tanh'}[c], [x], [out]))
            return
        if c == 117:   # HARD_SWISH = x * relu6(x + 3) / 6
            x = self.value(ins[0])
            g = self.node('HardSigmoid', [x], alpha=1.0 / 6.0, beta=0.5)
            self.set_out(op, self.node('Mul', [x, g], [out]))
            return
        if c in (17, 1):   # MAX_POOL_2D, AVERAGE_POOL_2D
            padding, sw, sh = o.scalar(0, 'b'), o.scalar(1, 'i'), o.scalar(2, 'i')
            fw, fh, act = o.scalar(3, 'i'), o.scalar(4, 'i'), o.scalar(5, 'b')
            attrs = dict(kernel_shape=[fh, fw], strides=[sh, sw],
                         pads=self.pads(padding, self.shape(ins[0]), fh, fw, sh, sw))
            if c == 1:
                attrs['count_include_pad'] = 0
            y = self.node('MaxPool' if c == 17 else 'AveragePool', [self.value(ins[0])], **attrs)
            self.set_out(op, self.activation(y, act))
            return
        if c == 34:   # PAD
            p = self.consts[ins[1]].astype(np.int64)
            if self.rank(ins[0]) == 4:
                p = p[[0, 3, 1, 2]]
            pads = np.concatenate([p[:, 0], p[:, 1]]).astype(np.int64)
            self.set_out(op, self.node('Pad', [self.value(ins[0]), self.const(pads, 'pads')], [out]))
            return
        if c == 2:   # CONCATENATION
            r = self.rank(op.outputs[0])
            axis = o.scalar(0, 'i')
            if axis < 0:
                axis += r
            if r == 4:
                axis = NHWC_TO_NCHW[axis]
            y = self.node('Concat', [self.value(i) for i in ins], axis=axis)
            self.set_out(op, self.activation(y, o.scalar(1, 'b')))
            return
        if c in (22, 43):   # RESHAPE, SQUEEZE
            x = self.value(ins[0])
            if self.rank(ins[0]) == 4:
                x = self.node('Transpose', [x], perm=[0, 2, 3, 1])
            shape = list(self.shape(op.outputs[0]))
            if len(shape) == 4:
                y = self.node('Reshape', [x, self.const(np.array(shape, np.int64), 'shape')])
                self.set_out(op, self.node('Transpose', [y], [out], perm=[0, 3, 1, 2]))
            else:
                self.set_out(op, self.node('Reshape', [x, self.const(np.array(shape, np.int64), 'shape')], [out]))
            return
        if c == 23:   # RESIZE_BILINEAR
            align, half = o.scalar(2, 'B'), o.scalar(3, 'B')
            xs, ys = self.shape(ins[0]), self.shape(op.outputs[0])
            scales = np.array([1, 1, ys[1] / xs[1], ys[2] / xs[2]], np.float32)
            mode = 'align_corners' if align else ('half_pixel' if half else 'asymmetric')
            y = self.node('Resize', [self.value(ins[0]), self.const(np.zeros(0, np.float32), 'roi'),
                                     self.const(scales, 'scales')], [out],
                          mode='linear', coordinate_transformation_mode=mode)
            self.set_out(op, y)
            return
        if c == 5:   # DEPTH_TO_SPACE
            self.set_out(op, self.node('DepthToSpace', [self.value(ins[0])], [out],
                                       blocksize=o.scalar(0, 'i'), mode='DCR'))
            return
        if c == 40:   # MEAN
            axes = [int(a) for a in self.consts[ins[1]].reshape(-1)]
            r = self.rank(ins[0])
            axes = sorted(NHWC_TO_NCHW[a % r] if r == 4 else a % r for a in axes)
            keep = o.scalar(0, 'B') if o is not None else 0
            if r == 4 and axes == [2, 3]:
                y = self.node('GlobalAveragePool', [self.value(ins[0])])
                if not keep:
                    y = self.node('Reshape', [y, self.const(np.array(self.shape(op.outputs[0]), np.int64), 'shape')])
                self.set_out(op, y)
            else:
                self.set_out(op, self.node('ReduceMean', [self.value(ins[0])], [out], axes=axes, keepdims=keep))
            return
        if c == 9:   # FULLY_CONNECTED
            x = self.value(ins[0])
            if self.rank(ins[0]) == 4:
                x = self.node('Transpose', [x], perm=[0, 2, 3, 1])
            w = self.consts[ins[1]].astype(np.float32)
            x = self.node('Reshape', [x, self.const(np.array([-1, w.shape[1]], np.int64), 'shape')])
            args = [x, self.const(w, 'fc')]
            if len(ins) > 2 and ins[2] >= 0:
                args.append(self.const(self.consts[ins[2]].astype(np.float32), 'fcb'))
            y = self.node('Gemm', args, transB=1)
            self.set_out(op, self.activation(y, o.scalar(0, 'b') if o is not None else 0))
            return
        raise NotImplementedError('operator %s' % (c,))

    def convert(self, name, outputs=None):
        """The ONNX model; `outputs` picks some of the model's outputs by index (all by default),
        and only what they need is kept."""
        m = self.m
        graph_inputs = []
        for i in m.inputs:
            t = m.tensors[i]
            n, h, w, ch = t.shape
            graph_inputs.append(helper.make_tensor_value_info('input', TensorProto.FLOAT, [1, ch, h, w]))
            self.names[i] = 'input'
        for op in m.ops:
            self.convert_op(op)
        graph_outputs = []
        chosen = [m.outputs[k] for k in outputs] if outputs is not None else m.outputs
        for k, i in enumerate(chosen):
            t = m.tensors[i]
            oname = 'output%d' % k
            x = self.value(i)
            if len(t.shape) == 4:
                self.node('Transpose', [x], [oname], perm=[0, 2, 3, 1])
            else:
                self.node('Identity', [x], [oname])
            graph_outputs.append(helper.make_tensor_value_info(oname, TensorProto.FLOAT, list(t.shape)))
        needed = {o.name for o in graph_outputs}
        nodes = []
        for n in reversed(self.nodes):
            if any(o in needed for o in n.output):
                nodes.append(n)
                needed.update(n.input)
        nodes.reverse()
        inits = [i for i in self.inits if i.name in needed]
        graph = helper.make_graph(nodes, name, graph_inputs, graph_outputs, inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 13)],
                                  producer_name='sorvelimak-tflite2onnx')
        model.ir_version = 7
        return model


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('src')
    ap.add_argument('dst')
    ap.add_argument('--opencv', action='store_true')
    a = ap.parse_args()
    model = tflite_reader.Model(open(a.src, 'rb').read())
    onnx_model = Converter(model, a.opencv).convert(a.dst)
    if not a.opencv:
        onnx.checker.check_model(onnx_model)
    onnx.save(onnx_model, a.dst)


if __name__ == '__main__':
    main()

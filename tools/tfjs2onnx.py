#!/usr/bin/python3
"""Converts a TFJS graph model (model.json + weight files) to ONNX.

By default every value keeps its TensorFlow layout (NHWC) and convolutions and pools are
wrapped in transposes. With `nchw` (for graphs without explicit transposes or reshapes) 4-D
values are kept NCHW instead, which saves the transposes: the input is then [N, C, H, W] and
4-D outputs are turned back to NHWC. `opencv` writes the operator forms OpenCV's importer
reads (Split sizes as an attribute, PRelu kept whole). Nodes whose inputs are all constant are evaluated here.
The one input is named "input", outputs "output0"… in the order given."""
import argparse
import base64
import json
import os

import numpy as np
import onnx
from onnx import helper, numpy_helper, TensorProto

TO_NCHW, TO_NHWC = [0, 3, 1, 2], [0, 2, 3, 1]
DTYPES = {'float32': np.float32, 'int32': np.int32, 'bool': np.bool_}


def attr_s(node, key, default=''):
    v = node.get('attr', {}).get(key, {}).get('s')
    return base64.b64decode(v).decode() if v is not None else default


def attr_ints(node, key):
    return [int(i) for i in node.get('attr', {}).get(key, {}).get('list', {}).get('i', [])]


def attr_f(node, key, default=0.0):
    return float(node.get('attr', {}).get(key, {}).get('f', default))


def attr_b(node, key):
    return bool(node.get('attr', {}).get(key, {}).get('b', False))


def load_weights(model, folder):
    values = {}
    for group in model['weightsManifest']:
        data = b''.join(open(os.path.join(folder, p), 'rb').read() for p in group['paths'])
        off = 0
        for w in group['weights']:
            q = w.get('quantization')
            dt = np.dtype(DTYPES[q['dtype']] if q and q['dtype'] in DTYPES else
                          np.float16 if q and q['dtype'] == 'float16' else
                          np.uint8 if q and q['dtype'] == 'uint8' else DTYPES[w['dtype']])
            n = int(np.prod(w['shape'])) if w['shape'] else 1
            arr = np.frombuffer(data, dt, n, off).reshape(w['shape'])
            if q and q['dtype'] == 'uint8':
                arr = arr.astype(np.float32) * q['scale'] + q['min']
            values[w['name']] = arr.astype(DTYPES[w['dtype']])
            off += n * dt.itemsize
    return values


class Converter:
    def __init__(self, model, weights, input_shape, nchw=False, opencv=False):
        self.nchw = nchw
        self.opencv = opencv
        self.nodes, self.inits = [], []
        self.consts = dict(weights)
        self.names = {}
        self.shapes = {}
        self.count = 0
        self.graph = model['modelTopology']['node']
        self.input_shape = input_shape

    def fresh(self, base='t'):
        self.count += 1
        return '%s__%d' % (base.split('/')[-1], self.count)

    def const(self, arr):
        name = self.fresh('c')
        self.inits.append(numpy_helper.from_array(np.ascontiguousarray(arr), name))
        return name

    def node(self, op, inputs, out=None, **attrs):
        out = out or self.fresh(op)
        self.nodes.append(helper.make_node(op, inputs, [out], **attrs))
        return out

    def val(self, ref):
        name = ref.split(':')[0].lstrip('^')
        if name in self.names:
            return self.names[name]
        if name in self.consts:
            arr = self.consts[name]
            if arr.dtype == np.int32:
                arr = arr.astype(np.int64)
            self.names[name] = self.const(arr)
            return self.names[name]
        raise KeyError(name)

    @staticmethod
    def same_pads(size, k, s):
        out = (size + s - 1) // s
        total = max((out - 1) * s + k - size, 0)
        return total // 2, total - total // 2

    def conv_like(self, n, x, op, kernel, strides, **attrs):
        """Runs an NCHW operator on an NHWC value."""
        shape = self.shapes[x]
        if attr_s(n, 'padding') == 'SAME':
            t, b = self.same_pads(shape[1], kernel[0], strides[0])
            l, r = self.same_pads(shape[2], kernel[1], strides[1])
            attrs['pads'] = [t, l, b, r]
        xt = x if self.nchw else self.node('Transpose', [x], perm=TO_NCHW)
        return xt, attrs

    def back(self, y):
        return y if self.nchw else self.node('Transpose', [y], perm=TO_NHWC)

    def out_shape_conv(self, shape, kernel, strides, pads, channels):
        h = (shape[1] + pads[0] + pads[2] - kernel[0]) // strides[0] + 1
        w = (shape[2] + pads[1] + pads[3] - kernel[1]) // strides[1] + 1
        return [shape[0], h, w, channels]

    def fold(self, n):
        op = n['op']
        ins = [self.consts[i.split(':')[0]] for i in n.get('input', []) if not i.startswith('^')]
        if op == 'Identity':
            return ins[0]
        if op == 'Cast':
            return ins[0].astype(np.float32 if 'FLOAT' in str(n['attr'].get('DstT')) else np.int32)
        if op == 'Where':
            return np.argwhere(ins[0]).astype(np.int64)
        if op == 'GatherV2':
            return np.take(ins[0], ins[1], axis=int(ins[2]))
        if op == 'SparseToDense':
            idx, shape, values, default = ins
            out = np.full(shape, default, dtype=values.dtype)
            if idx.size == 0:
                return out
            idx = idx.reshape(-1, idx.shape[-1] if idx.ndim > 1 else 1)
            for k, i in enumerate(idx):
                out[tuple(i)] = values[k] if values.ndim else values
            return out
        if op in ('Add', 'AddV2'):
            return ins[0] + ins[1]
        if op == 'Mul':
            return ins[0] * ins[1]
        if op == 'Sub':
            return ins[0] - ins[1]
        if op == 'Reshape':
            return ins[0].reshape(ins[1])
        if op == 'Transpose':
            return ins[0].transpose(ins[1])
        if op == 'Shape':
            return np.array(ins[0].shape, np.int32)
        raise NotImplementedError('fold ' + op)

    def convert(self, outputs):
        pending = {n['name']: n for n in self.graph}
        done = set()
        order = []

        def visit(name):
            if name in done:
                return
            done.add(name)
            for i in pending[name].get('input', []):
                visit(i.split(':')[0].lstrip('^'))
            order.append(pending[name])
        for o in outputs:
            visit(o)
        for n in order:
            self.convert_node(n)
        outs = []
        for k, o in enumerate(outputs):
            name = 'output%d' % k
            if self.nchw and len(self.shapes.get(self.names[o], [])) == 4:
                self.node('Transpose', [self.val(o)], name, perm=TO_NHWC)
            else:
                self.node('Identity', [self.val(o)], name)
            outs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [None] * len(self.shapes.get(self.names[o], [0, 0, 0]))))
        in_shape = list(self.input_shape)
        if self.nchw:
            in_shape = [in_shape[i] for i in TO_NCHW]
        graph = helper.make_graph(self.nodes, 'model', [helper.make_tensor_value_info(
            'input', TensorProto.FLOAT, in_shape)], outs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 13)],
                                  producer_name='sorvelimak-tfjs2onnx')
        model.ir_version = 7
        return model

    def convert_node(self, n):
        op, name = n['op'], n['name']
        refs = [i for i in n.get('input', []) if not i.startswith('^')]
        if op == 'Const':
            if name not in self.consts:
                raise KeyError('constant without weights: ' + name)
            return
        if op == 'Placeholder':
            self.names[name] = 'input'
            self.shapes['input'] = list(self.input_shape)
            return
        if refs and all(r.split(':')[0] in self.consts for r in refs):
            self.consts[name] = self.fold(n)
            return
        x = self.val(refs[0])
        shape = self.shapes.get(x)
        out = self.fresh(name)
        if op in ('_FusedConv2D', 'Conv2D', 'DepthwiseConv2dNative', 'FusedDepthwiseConv2dNative'):
            w = self.consts[refs[1].split(':')[0]].astype(np.float32)
            strides = attr_ints(n, 'strides')[1:3]
            dil = attr_ints(n, 'dilations')[1:3] or [1, 1]
            kernel = list(w.shape[:2])
            xt, attrs = self.conv_like(n, x, 'Conv', kernel, strides)
            attrs.setdefault('pads', [0, 0, 0, 0])
            if 'Depthwise' in op:
                cin, mult = w.shape[2], w.shape[3]
                wk = w.transpose(2, 3, 0, 1).reshape(cin * mult, 1, kernel[0], kernel[1])
                group, cout = cin, cin * mult
            else:
                wk = w.transpose(3, 2, 0, 1)
                group, cout = 1, w.shape[3]
            args = [xt, self.const(wk)]
            fused = [base64.b64decode(s).decode() for s in
                     n.get('attr', {}).get('fused_ops', {}).get('list', {}).get('s', [])]
            extra = refs[2:]
            if 'BiasAdd' in fused:
                args.append(self.const(self.consts[extra.pop(0).split(':')[0]].astype(np.float32)))
            y = self.node('Conv', args, kernel_shape=kernel, strides=strides, dilations=dil,
                          group=group, **attrs)
            y = self.back(y)
            self.shapes[y] = self.out_shape_conv(shape, kernel, strides, attrs['pads'], cout)
            for f in fused:
                if f == 'Relu':
                    y2 = self.node('Relu', [y])
                elif f == 'Relu6':
                    y2 = self.node('Clip', [y, self.const(np.float32(0)), self.const(np.float32(6))])
                elif f == 'Prelu':
                    y2 = self.prelu(y, self.alpha(extra.pop(0)))
                elif f == 'LeakyRelu':
                    y2 = self.node('LeakyRelu', [y], alpha=attr_f(n, 'leakyrelu_alpha', 0.2))
                elif f == 'BiasAdd':
                    continue
                else:
                    raise NotImplementedError('fused ' + f)
                self.shapes[y2] = self.shapes[y]
                y = y2
            self.names[name] = y
            return
        if op in ('MaxPool', 'AvgPool'):
            k = attr_ints(n, 'ksize')[1:3]
            s = attr_ints(n, 'strides')[1:3]
            xt, attrs = self.conv_like(n, x, op, k, s)
            attrs.setdefault('pads', [0, 0, 0, 0])
            if op == 'AvgPool':
                attrs['count_include_pad'] = 0
            y = self.node('MaxPool' if op == 'MaxPool' else 'AveragePool', [xt], kernel_shape=k, strides=s, **attrs)
            y = self.back(y)
            self.shapes[y] = self.out_shape_conv(shape, k, s, attrs['pads'], shape[3])
            self.names[name] = y
            return
        if op in ('Add', 'AddV2', 'Mul', 'Sub', 'RealDiv', 'Maximum', 'Minimum'):
            b = self.val(refs[1])
            onnx_op = {'Add': 'Add', 'AddV2': 'Add', 'Mul': 'Mul', 'Sub': 'Sub', 'RealDiv': 'Div',
                       'Maximum': 'Max', 'Minimum': 'Min'}[op]
            y = self.node(onnx_op, [x, b], out)
            sa, sb = shape, self.shapes.get(b)
            if sa is None or (sb is not None and len(sb) > len(sa)):
                sa = sb
            self.shapes[y] = sa
            self.names[name] = y
            return
        if self.nchw and op in ('Transpose', 'Reshape', 'ResizeBilinear', 'SplitV'):
            raise NotImplementedError(op + ' in NCHW mode')
        if op == 'Prelu':
            y = self.prelu(x, self.alpha(refs[1]), out)
        elif op in ('Relu', 'Sigmoid', 'Tanh', 'Identity'):
            y = self.node(op, [x], out)
        elif op == 'Relu6':
            y = self.node('Clip', [x, self.const(np.float32(0)), self.const(np.float32(6))], out)
        elif op == 'LeakyRelu':
            y = self.node('LeakyRelu', [x], out, alpha=attr_f(n, 'alpha', 0.2))
        elif op in ('Pad', 'PadV2', 'MirrorPad'):
            p = self.consts[refs[1].split(':')[0]].astype(np.int64)
            q = p[[0, 3, 1, 2]] if self.nchw and len(p) == 4 else p
            pads = np.concatenate([q[:, 0], q[:, 1]])
            args = [x, self.const(pads)]
            if op == 'PadV2':
                args.append(self.const(np.float32(self.consts[refs[2].split(':')[0]])))
            y = self.node('Pad', args, out)
            self.shapes[y] = [d + int(a + b) for d, (a, b) in zip(shape, p)]
            self.names[name] = y
            return
        elif op == 'ConcatV2':
            axis = int(self.consts[refs[-1].split(':')[0]])
            vals = [self.val(r) for r in refs[:-1]]
            rank = len(shape)
            axis %= rank
            y = self.node('Concat', vals, out, axis=[0, 2, 3, 1][axis] if self.nchw and rank == 4 else axis)
            s = list(shape)
            s[axis] = sum(self.shapes[v][axis] for v in vals)
            self.shapes[y] = s
            self.names[name] = y
            return
        elif op == 'Transpose':
            perm = [int(i) for i in self.consts[refs[1].split(':')[0]]]
            y = self.node('Transpose', [x], out, perm=perm)
            self.shapes[y] = [shape[i] for i in perm]
            self.names[name] = y
            return
        elif op == 'Reshape':
            target = [int(i) for i in self.consts[refs[1].split(':')[0]]]
            total = int(np.prod(shape))
            if -1 in target:
                known = int(np.prod([t for t in target if t != -1]))
                target[target.index(-1)] = total // known
            y = self.node('Reshape', [x, self.const(np.array(target, np.int64))], out)
            self.shapes[y] = target
            self.names[name] = y
            return
        elif op == 'ResizeBilinear':
            size = [int(i) for i in self.consts[refs[1].split(':')[0]]]
            xt = self.node('Transpose', [x], perm=TO_NCHW)
            mode = 'align_corners' if attr_b(n, 'align_corners') else (
                'half_pixel' if attr_b(n, 'half_pixel_centers') else 'asymmetric')
            scales = np.array([1, 1, size[0] / shape[1], size[1] / shape[2]], np.float32)
            y = self.node('Resize', [xt, self.const(np.zeros(0, np.float32)), self.const(scales)],
                          mode='linear', coordinate_transformation_mode=mode)
            y = self.node('Transpose', [y], out, perm=TO_NHWC)
            self.shapes[y] = [shape[0], size[0], size[1], shape[3]]
            self.names[name] = y
            return
        elif op == 'SplitV':
            sizes = [int(i) for i in self.consts[refs[1].split(':')[0]]]
            axis = int(self.consts[refs[2].split(':')[0]]) % len(shape)
            outs = [self.fresh(name) for _ in sizes]
            if self.opencv:   # OpenCV's importer reads the sizes only as an attribute
                self.nodes.append(helper.make_node('Split', [x], outs, axis=axis, split=sizes))
            else:
                self.nodes.append(helper.make_node('Split', [x, self.const(np.array(sizes, np.int64))], outs, axis=axis))
            for k, o in enumerate(outs):
                self.names[name if k == 0 else '%s:%d' % (name, k)] = o
                s = list(shape)
                s[axis] = sizes[k]
                self.shapes[o] = s
            return
        else:
            raise NotImplementedError(op)
        self.shapes[y] = shape
        self.names[name] = y

    def prelu(self, x, slope, out=None):
        # See tflite2onnx: a vectorised sum instead of PRelu, except for OpenCV.
        if self.opencv:
            return self.node('PRelu', [x, slope], out)
        pos = self.node('Relu', [x])
        neg = self.node('Min', [x, self.const(np.float32(0))])
        return self.node('Add', [pos, self.node('Mul', [neg, slope])], out)

    def alpha(self, ref):
        """A PReLU slope, laid out to broadcast against the value it applies to."""
        a = self.consts[ref.split(':')[0]].astype(np.float32)
        if self.nchw:
            a = a.reshape(-1, 1, 1)
        return self.const(a)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('model_json')
    ap.add_argument('dst')
    ap.add_argument('--input-shape', required=True, help='e.g. 1,64,64,3')
    ap.add_argument('--outputs', required=True, help='comma-separated node names')
    ap.add_argument('--nchw', action='store_true')
    a = ap.parse_args()
    model = json.load(open(a.model_json))
    weights = load_weights(model, os.path.dirname(os.path.abspath(a.model_json)))
    shape = [int(s) for s in a.input_shape.split(',')]
    onnx_model = Converter(model, weights, shape, a.nchw).convert(a.outputs.split(','))
    onnx.checker.check_model(onnx_model)
    onnx.save(onnx_model, a.dst)


if __name__ == '__main__':
    main()

"""Rewrites a converted graph so that ONNX Runtime keeps it in its blocked channel layout.

ONNX Runtime runs convolutions on channel blocks and converts back to plain NCHW around every
operator it cannot run blocked; on the small face and hand models those conversions and the
plain elementwise passes cost as much as the convolutions. Only operators it can block remain
after this pass, each computing the same function (to float rounding):

- a per-channel PRelu (written as Relu, Min, Mul, Add) becomes s*x + relu((1-s)*x) when all
  slopes are at most 1, else x + sign*relu(-|1-s|*x), the scalings as batch normalisations,
  which run blocked as 1x1 depthwise convolutions with the Relu and the sum inside them;
- Clip(0, 6) that no convolution absorbs becomes 6 - relu(6 - relu(x)) the same way;
- zero padding of the channel axis becomes a 1x1 convolution with identity weights;
- scaling each channel by a computed vector (squeeze-and-excite) spreads the vector over the
  image first, by a nearest upsampling, so that both operands of the product are blocked.
"""
import numpy as np
import onnx
from onnx import helper, numpy_helper


class _Graph:
    def __init__(self, model):
        self.model = onnx.shape_inference.infer_shapes(model)
        self.g = self.model.graph
        self.inits = {i.name: i for i in self.g.initializer}
        self.shapes = {}
        for v in list(self.g.value_info) + list(self.g.input) + list(self.g.output):
            dims = v.type.tensor_type.shape.dim
            self.shapes[v.name] = [d.dim_value if d.HasField('dim_value') else None for d in dims]
        self.prod, self.uses = {}, {}
        for n in self.g.node:
            for o in n.output:
                self.prod[o] = n
            for i in n.input:
                self.uses.setdefault(i, []).append(n)
        self.count = 0

    def const(self, name):
        return numpy_helper.to_array(self.inits[name]) if name in self.inits else None

    def channels(self, name):
        s = self.shapes.get(name)
        return s[1] if s and len(s) == 4 and s[1] else None

    def fresh(self, base):
        self.count += 1
        return '%s__b%d' % (base, self.count)

    def init(self, arr, base):
        name = self.fresh(base)
        self.g.initializer.append(numpy_helper.from_array(np.ascontiguousarray(arr, np.float32), name))
        return name

    def scale(self, x, scale, bias, out=None):
        """scale*x + bias per channel, as a batch normalisation with unit variance."""
        c = scale.shape[0]
        out = out or self.fresh('scaled')
        node = helper.make_node('BatchNormalization',
                                [x, self.init(scale, 's'), self.init(bias, 'b'),
                                 self.init(np.zeros(c), 'mean'), self.init(np.ones(c), 'var')],
                                [out], epsilon=0.0)
        return node, out


def _prelu(G, n):
    """The nodes replacing Add(Relu(x), Mul(Min(x, 0), slope)), or None."""
    a, b = (G.prod.get(i) for i in n.input)
    if a is not None and a.op_type == 'Mul':
        a, b = b, a
    if a is None or b is None or a.op_type != 'Relu' or b.op_type != 'Mul':
        return None
    low = G.prod.get(b.input[0])
    slope = G.const(b.input[1])
    x = a.input[0]
    c = G.channels(x)
    if low is None or low.op_type != 'Min' or low.input[0] != x or slope is None or c is None:
        return None
    zero = G.const(low.input[1])
    if zero is None or zero.size != 1 or float(zero) != 0:
        return None
    if slope.size == 1:
        s = np.full(c, float(slope.reshape(-1)[0]), np.float32)
    elif slope.size == c and slope.shape[-2:] in ((1, 1), ()):
        s = slope.reshape(-1).astype(np.float32)
    else:
        return None
    # Relu and Min are used only here: they go with the Add.
    if any(len(G.uses.get(t.output[0], [])) != 1 for t in (a, b, low)):
        return None
    if np.all(s <= 1):
        # (1-s)*relu(x) = relu((1-s)*x) for s <= 1: the Relu runs inside the scaling.
        n1, s1 = G.scale(x, s, np.zeros(c))
        n2, scaled = G.scale(x, 1 - s, np.zeros(c))
        s2 = G.fresh('relu')
        return [n1, n2, helper.make_node('Relu', [scaled], [s2]),
                helper.make_node('Add', [s1, s2], [n.output[0]])], {id(a), id(b), id(low)}
    # Some slopes above 1: x + sign*relu(-|1-s|*x), with sign +1 where s <= 1 (then
    # x + relu((s-1)*x)) and -1 where s > 1 (x - relu((1-s)*x)). Two passes again: the Relu
    # inside the first scaling, the sum with x inside the second.
    n2, scaled = G.scale(x, -np.abs(1 - s), np.zeros(c))
    relu = G.fresh('relu')
    n3, signed = G.scale(relu, np.where(s <= 1, 1.0, -1.0).astype(np.float32), np.zeros(c))
    return [n2, helper.make_node('Relu', [scaled], [relu]), n3,
            helper.make_node('Add', [x, signed], [n.output[0]])], {id(a), id(b), id(low)}


def _relu6(G, n):
    """The nodes replacing a Clip(0, 6) that no convolution takes in, or None."""
    if len(n.input) < 3:
        return None
    lo, hi = G.const(n.input[1]), G.const(n.input[2])
    x = n.input[0]
    c = G.channels(x)
    p = G.prod.get(x)
    if lo is None or hi is None or float(lo) != 0 or float(hi) != 6 or c is None or p is None:
        return None
    if p.op_type == 'Conv' and len(G.uses[x]) == 1:
        return None   # fused into the convolution as it stands
    relu, back = G.fresh('relu'), G.fresh('relu')
    n1, s1 = G.scale(relu, -np.ones(c), np.full(c, 6.0))
    n2, _ = G.scale(back, -np.ones(c), np.full(c, 6.0), n.output[0])
    return [helper.make_node('Relu', [x], [relu]), n1,
            helper.make_node('Relu', [s1], [back]), n2], set()


def _channel_pad(G, n):
    """A 1x1 convolution for zero padding of the channel axis alone, or None."""
    pads = G.const(n.input[1]) if len(n.input) > 1 else None
    mode = next((a.s for a in n.attribute if a.name == 'mode'), b'constant')
    if pads is None or pads.size != 8 or mode != b'constant':
        return None
    if len(n.input) > 2 and n.input[2]:
        value = G.const(n.input[2])
        if value is None or float(value) != 0:
            return None
    before, after = pads[:4], pads[4:]
    if before[0] or after[0] or before[2] or after[2] or before[3] or after[3]:
        return None
    cin = G.channels(n.input[0])
    if cin is None or before[1] < 0 or after[1] < 0:
        return None
    cout = cin + int(before[1]) + int(after[1])
    w = np.zeros((cout, cin, 1, 1), np.float32)
    w[int(before[1]) + np.arange(cin), np.arange(cin), 0, 0] = 1
    return [helper.make_node('Conv', [n.input[0], G.init(w, 'pad')], n.output,
                             kernel_shape=[1, 1])], set()


def _channel_scale(G, n):
    """Mul(x, s) with s of shape [1, C, 1, 1], as Mul(x, s spread over x's size), or None.
    Spread by a nearest-neighbour upsampling, both operands are blocked."""
    a, b = n.input
    sa, sb = G.shapes.get(a), G.shapes.get(b)
    if not sa or not sb or len(sa) != 4 or len(sb) != 4:
        return None
    if sb[2:] != [1, 1]:
        a, b, sa, sb = b, a, sb, sa
    if sb[2:] != [1, 1] or None in sa or sa[0] != 1 or sb[:2] != sa[:2] or sa[2:] == [1, 1]:
        return None
    spread = G.fresh('spread')
    roi = G.init(np.zeros(0), 'roi')
    scales = G.init(np.array([1, 1, sa[2], sa[3]]), 'scales')
    return [helper.make_node('Resize', [b, roi, scales], [spread], mode='nearest',
                             coordinate_transformation_mode='asymmetric', nearest_mode='floor'),
            helper.make_node('Mul', [a, spread], n.output)], set()


def fit(model):
    """The model with its graph rewritten for the blocked layout (see above)."""
    G = _Graph(model)
    replaced, dropped = {}, set()
    for n in G.g.node:
        found = None
        if n.op_type == 'Add':
            found = _prelu(G, n)
        elif n.op_type == 'Clip':
            found = _relu6(G, n)
        elif n.op_type == 'Pad':
            found = _channel_pad(G, n)
        elif n.op_type == 'Mul':
            found = _channel_scale(G, n)
        if found:
            replaced[id(n)], gone = found
            dropped |= gone
    # The new nodes take the place of the node they replace, which comes after their inputs.
    nodes = []
    for n in G.g.node:
        if id(n) in replaced:
            nodes.extend(replaced[id(n)])
        elif id(n) not in dropped:
            nodes.append(n)
    del G.g.node[:]
    G.g.node.extend(nodes)
    del G.g.value_info[:]
    onnx.checker.check_model(G.model)
    return G.model

"""Minimal reader for the TFLite flatbuffer: just the tables the converter needs."""
import struct

import numpy as np


class Table:
    def __init__(self, buf, pos):
        self.buf = buf
        self.pos = pos
        vt = pos - struct.unpack_from('<i', buf, pos)[0]
        self.vt = vt
        self.vt_len = struct.unpack_from('<H', buf, vt)[0]

    def _off(self, field):
        o = 4 + 2 * field
        if o >= self.vt_len:
            return 0
        return struct.unpack_from('<H', self.buf, self.vt + o)[0]

    def has(self, field):
        return self._off(field) != 0

    def scalar(self, field, fmt, default=0):
        o = self._off(field)
        return struct.unpack_from('<' + fmt, self.buf, self.pos + o)[0] if o else default

    def _indirect(self, field):
        o = self._off(field)
        if not o:
            return None
        p = self.pos + o
        return p + struct.unpack_from('<I', self.buf, p)[0]

    def table(self, field):
        p = self._indirect(field)
        return Table(self.buf, p) if p is not None else None

    def string(self, field):
        p = self._indirect(field)
        if p is None:
            return None
        n = struct.unpack_from('<I', self.buf, p)[0]
        return bytes(self.buf[p + 4:p + 4 + n]).decode('utf-8', 'replace')

    def vector_raw(self, field):
        p = self._indirect(field)
        if p is None:
            return None, 0
        return p + 4, struct.unpack_from('<I', self.buf, p)[0]

    def vector(self, field, fmt):
        p, n = self.vector_raw(field)
        if p is None:
            return []
        return list(struct.unpack_from('<%d%s' % (n, fmt), self.buf, p))

    def bytes_(self, field):
        p, n = self.vector_raw(field)
        if p is None:
            return b''
        return bytes(self.buf[p:p + n])

    def tables(self, field):
        p, n = self.vector_raw(field)
        if p is None:
            return []
        out = []
        for i in range(n):
            q = p + 4 * i
            out.append(Table(self.buf, q + struct.unpack_from('<I', self.buf, q)[0]))
        return out


DTYPES = {0: np.float32, 1: np.float16, 2: np.int32, 3: np.uint8, 4: np.int64, 6: np.bool_,
          7: np.int16, 9: np.int8}


SEGMENT_FMT = {1: 'i', 2: 'H', 3: 'B'}


def densify(values, sparsity, shape):
    """Expands a sparse constant stored dimension by dimension (dense or CSR levels)."""
    order = sparsity.vector(0, 'i')
    if order != list(range(len(shape))) or sparsity.vector(1, 'i'):
        raise NotImplementedError('block or reordered sparsity')
    levels = []
    for d in sparsity.tables(2):
        if d.scalar(0, 'b') == 0:
            levels.append(('dense', d.scalar(1, 'i')))
        else:
            seg = d.table(3).vector(0, SEGMENT_FMT[d.scalar(2, 'B')])
            idx = d.table(5).vector(0, SEGMENT_FMT[d.scalar(4, 'B')])
            levels.append(('sparse', seg, idx))
    out = np.zeros(shape, dtype=values.dtype)
    flat = out.reshape(-1)
    strides = [int(np.prod(shape[k + 1:])) for k in range(len(shape))]
    pos = [0]

    def walk(level, parent, base):
        if level == len(levels):
            flat[base] = values[pos[0]]
            pos[0] += 1
            return
        lv = levels[level]
        if lv[0] == 'dense':
            for k in range(lv[1]):
                walk(level + 1, parent * lv[1] + k, base + k * strides[level])
        else:
            seg, idx = lv[1], lv[2]
            for j in range(seg[parent], seg[parent + 1]):
                walk(level + 1, j, base + idx[j] * strides[level])
    walk(0, 0, 0)
    return out


class Tensor:
    def __init__(self, t, buffers, model_buf):
        self.shape = t.vector(0, 'i')
        self.type = t.scalar(1, 'b')
        self.name = t.string(3) or ''
        self.data = None
        self.sparse = t.has(6)
        b = t.scalar(2, 'I')
        if b < len(buffers):
            raw = buffers[b].bytes_(0)
            if not raw and buffers[b].has(1):
                off = buffers[b].scalar(1, 'Q')
                size = buffers[b].scalar(2, 'Q')
                raw = bytes(model_buf[off:off + size])
            if raw:
                self.data = np.frombuffer(raw, dtype=DTYPES[self.type]).copy()
                if self.sparse:
                    self.data = densify(self.data, t.table(6), self.shape)
                else:
                    self.data = self.data.reshape(self.shape)
        q = t.table(4)
        self.scale = q.vector(2, 'f') if q else []
        self.zero_point = q.vector(3, 'q') if q else []


class Op:
    def __init__(self, o, codes):
        self.code = codes[o.scalar(0, 'I')]
        self.inputs = o.vector(1, 'i')
        self.outputs = o.vector(2, 'i')
        self.options_type = o.scalar(3, 'B')
        self.options = o.table(4)
        self.custom_options = o.bytes_(5)


class Model:
    def __init__(self, data):
        buf = memoryview(data)
        root = Table(buf, struct.unpack_from('<I', buf, 0)[0])
        codes = []
        for c in root.tables(1):
            code = max(c.scalar(0, 'b'), c.scalar(3, 'i'))
            codes.append(code if code != 32 else 'CUSTOM:' + (c.string(1) or ''))
        buffers = root.tables(4)
        sg = root.tables(2)[0]
        self.tensors = [Tensor(t, buffers, buf) for t in sg.tables(0)]
        self.inputs = sg.vector(1, 'i')
        self.outputs = sg.vector(2, 'i')
        self.ops = [Op(o, codes) for o in sg.tables(3)]

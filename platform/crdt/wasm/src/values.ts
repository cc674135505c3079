// Plain JS values <-> the library's value encoding (tag byte, then payload).

export type Plain = null | boolean | number | bigint | string | Uint8Array | Plain[] | { [k: string]: Plain };

export class CrdtError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CrdtError";
  }
}

const I64_MIN = -(1n << 63n);
const I64_MAX = (1n << 63n) - 1n;
const utf8enc = new TextEncoder();
const utf8dec = new TextDecoder("utf-8", { fatal: true });

/** Offset of the first lone surrogate in s, or -1. */
export function loneSurrogate(s: string): number {
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff) {
      const d = i + 1 < s.length ? s.charCodeAt(i + 1) : 0;
      if (d >= 0xdc00 && d <= 0xdfff) {
        i++;
        continue;
      }
      return i;
    }
    if (c >= 0xdc00 && c <= 0xdfff) return i;
  }
  return -1;
}

const SURROGATE = /[\ud800-\udfff]/;
export function checkText(s: string): void {
  if (s.length < 2 ? !(s.length === 1 && (s.charCodeAt(0) & 0xf800) === 0xd800) : !SURROGATE.test(s)) return;
  const at = loneSurrogate(s);
  if (at >= 0) throw new CrdtError(`text holds a lone surrogate at offset ${at}`);
}

class Out {
  buf = new Uint8Array(64);
  n = 0;
  need(k: number) {
    if (this.n + k <= this.buf.length) return;
    let size = this.buf.length * 2;
    while (size < this.n + k) size *= 2;
    const b = new Uint8Array(size);
    b.set(this.buf.subarray(0, this.n));
    this.buf = b;
  }
  byte(b: number) {
    this.need(1);
    this.buf[this.n++] = b;
  }
  uleb(v: number | bigint) {
    let x = BigInt(v);
    do {
      let b = Number(x & 0x7fn);
      x >>= 7n;
      if (x !== 0n) b |= 0x80;
      this.byte(b);
    } while (x !== 0n);
  }
  ulebSmall(v: number) {
    while (v >= 0x80) {
      this.byte((v & 0x7f) | 0x80);
      v = Math.floor(v / 128);
    }
    this.byte(v);
  }
  raw(b: Uint8Array) {
    this.need(b.length);
    this.buf.set(b, this.n);
    this.n += b.length;
  }
  str(s: string) {
    checkText(s);
    const b = utf8enc.encode(s);
    this.ulebSmall(b.length);
    this.raw(b);
  }
  done(): Uint8Array {
    return this.buf.slice(0, this.n);
  }
}

function put(o: Out, v: Plain, depth: number): void {
  if (depth > 64) throw new CrdtError("value nests deeper than 64 levels");
  if (v === null) return o.byte(0);
  switch (typeof v) {
    case "boolean":
      return o.byte(v ? 2 : 1);
    case "number": {
      o.byte(3);
      const dv = new DataView(new ArrayBuffer(8));
      if (Number.isNaN(v)) dv.setBigUint64(0, 0x7ff8000000000000n, true);
      else dv.setFloat64(0, v, true);
      o.raw(new Uint8Array(dv.buffer));
      return;
    }
    case "bigint": {
      if (v < I64_MIN || v > I64_MAX) throw new CrdtError("bigint is out of the 64-bit range");
      o.byte(4);
      const z = v >= 0n ? v << 1n : ((-v) << 1n) - 1n;
      o.uleb(z);
      return;
    }
    case "string":
      o.byte(5);
      return o.str(v);
    case "object": {
      if (v instanceof Uint8Array) {
        o.byte(6);
        o.ulebSmall(v.length);
        o.raw(v);
        return;
      }
      if (Array.isArray(v)) {
        o.byte(7);
        o.ulebSmall(v.length);
        for (const e of v) put(o, e, depth + 1);
        return;
      }
      const proto = Object.getPrototypeOf(v);
      if (proto !== Object.prototype && proto !== null) throw new CrdtError(`unsupported value (${proto?.constructor?.name ?? "object"})`);
      const keys = Object.keys(v).sort((a, b) => compareUtf8(a, b));
      o.byte(8);
      o.ulebSmall(keys.length);
      for (const k of keys) {
        o.str(k);
        put(o, (v as { [k: string]: Plain })[k], depth + 1);
      }
      return;
    }
  }
  throw new CrdtError(`unsupported value (${typeof v})`);
}

function compareUtf8(a: string, b: string): number {
  const x = utf8enc.encode(a), y = utf8enc.encode(b);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

export function encodeValue(v: Plain): Uint8Array {
  const o = new Out();
  put(o, v, 0);
  return o.done();
}

// The value encoding's reader.
export class In {
  p = 0;
  private view: DataView | null = null;
  constructor(public b: Uint8Array) {}
  byte(): number {
    return this.b[this.p++];
  }
  uleb(): number {
    let v = 0, mul = 1;
    for (;;) {
      const b = this.b[this.p++];
      v += (b & 0x7f) * mul;
      if (!(b & 0x80)) return v;
      mul *= 128;
    }
  }
  ulebBig(): bigint {
    let v = 0n, shift = 0n;
    for (;;) {
      const b = this.b[this.p++];
      v |= BigInt(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
      shift += 7n;
    }
  }
  str(): string {
    const n = this.uleb();
    const s = utf8dec.decode(this.b.subarray(this.p, this.p + n));
    this.p += n;
    return s;
  }
  // A map key inside a value.
  key(): string {
    return this.str();
  }
  value(): Plain {
    const t = this.byte();
    switch (t) {
      case 0: return null;
      case 1: return false;
      case 2: return true;
      case 3: {
        if (!this.view) this.view = new DataView(this.b.buffer, this.b.byteOffset, this.b.byteLength);
        const d = this.view.getFloat64(this.p, true);
        this.p += 8;
        return d;
      }
      case 4: {
        const z = this.ulebBig();
        return z & 1n ? -((z + 1n) >> 1n) : z >> 1n;
      }
      case 5: return this.str();
      case 6: {
        const n = this.uleb();
        const out = this.b.slice(this.p, this.p + n);
        this.p += n;
        return out;
      }
      case 7: {
        const n = this.uleb();
        const out: Plain[] = [];
        for (let i = 0; i < n; i++) out.push(this.value());
        return out;
      }
      case 8: {
        const n = this.uleb();
        const out: { [k: string]: Plain } = {};
        for (let i = 0; i < n; i++) {
          const k = this.key();
          setEntry(out, k, this.value());
        }
        return out;
      }
    }
    throw new CrdtError(`unknown value tag ${t}`);
  }
}

// Stores an entry under any key: a plain assignment to "__proto__" would replace the object's
// prototype instead of adding the entry.
export function setEntry<T>(o: { [k: string]: T }, k: string, v: T): void {
  if (k === "__proto__") Object.defineProperty(o, k, { value: v, enumerable: true, writable: true, configurable: true });
  else o[k] = v;
}

export function decodeValue(b: Uint8Array): Plain {
  return new In(b).value();
}

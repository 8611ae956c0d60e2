'use strict';
// Reader of the game's network NBT (tag names and strings with varint lengths,
// ints and longs as zigzag varints, shorts little-endian): the form the game's own
// old-id map stores its block states in. Only the tags block states use.

const TAG_END = 0;
const TAG_BYTE = 1;
const TAG_SHORT = 2;
const TAG_INT = 3;
const TAG_LONG = 4;
const TAG_STRING = 8;
const TAG_COMPOUND = 10;

class NetworkNbtReader {
  constructor(bytes) {
    this.bytes = bytes;
    this.offset = 0;
  }

  at_end() {
    return this.offset >= this.bytes.length;
  }

  byte() {
    if (this.offset >= this.bytes.length) throw new Error(`network NBT ends early at offset ${this.offset}`);
    return this.bytes[this.offset++];
  }

  unsigned_varint() {
    let value = 0n;
    for (let shift = 0n; shift < 70n; shift += 7n) {
      const b = this.byte();
      value |= BigInt(b & 0x7f) << shift;
      if ((b & 0x80) === 0) return value;
    }
    throw new Error(`varint too long at offset ${this.offset}`);
  }

  zigzag(bits) {
    const u = this.unsigned_varint();
    return BigInt.asIntN(bits, (u >> 1n) ^ -(u & 1n));
  }

  string() {
    const length = Number(this.unsigned_varint());
    if (this.offset + length > this.bytes.length) throw new Error(`network NBT string past the end at offset ${this.offset}`);
    const text = this.bytes.toString('utf8', this.offset, this.offset + length);
    this.offset += length;
    return text;
  }

  uint16_le() {
    const low = this.byte();
    return low | (this.byte() << 8);
  }

  // { type: 'byte'|'short'|'int'|'long'|'string', value: text } or, for a compound,
  // { type: 'compound', value: { name: tag } } with names in stored order.
  payload(tag) {
    switch (tag) {
      case TAG_BYTE: return { type: 'byte', value: String(this.byte()) };
      case TAG_SHORT: return { type: 'short', value: String((this.uint16_le() << 16) >> 16) };
      case TAG_INT: return { type: 'int', value: String(this.zigzag(32)) };
      case TAG_LONG: return { type: 'long', value: String(this.zigzag(64)) };
      case TAG_STRING: return { type: 'string', value: this.string() };
      case TAG_COMPOUND: {
        const members = {};
        for (let inner = this.byte(); inner !== TAG_END; inner = this.byte()) {
          const name = this.string();
          members[name] = this.payload(inner);
        }
        return { type: 'compound', value: members };
      }
      default: throw new Error(`network NBT tag ${tag} unsupported at offset ${this.offset - 1}`);
    }
  }

  // A named root compound; its name is dropped.
  root_compound() {
    const tag = this.byte();
    if (tag !== TAG_COMPOUND) throw new Error(`network NBT root is tag ${tag}, not a compound`);
    this.string();
    return this.payload(TAG_COMPOUND).value;
  }
}

module.exports = { NetworkNbtReader };

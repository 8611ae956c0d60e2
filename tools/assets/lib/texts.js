'use strict';
// Block-state text forms exactly as the library's registry builds its keys, so the
// generator files states under the keys the loader will look them up with.

const WHITESPACE = ' \t\r\n';
const TYPE_WORDS = ['byte', 'short', 'int', 'long', 'string'];
const TYPE_CODES = { byte: 0, short: 1, int: 2, long: 3, string: 4 };

function trim(text) {
  let start = 0;
  let end = text.length;
  while (start < end && WHITESPACE.includes(text[start])) start += 1;
  while (end > start && WHITESPACE.includes(text[end - 1])) end -= 1;
  return text.slice(start, end);
}

function ascii_lower(text) {
  return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

// Byte-wise comparison of UTF-8 texts. UTF-16 unit order equals UTF-8 byte order
// except where surrogates meet the units above them, which only Buffer sorts right.
function compare_bytes(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i += 1) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x === y) continue;
    if (x >= 0xd800 || y >= 0xd800) return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
    return x - y;
  }
  return a.length - b.length;
}

function normalize_block_name(name) {
  if (name.length === 0) return 'minecraft:unknown';
  return name.includes(':') ? name : `minecraft:${name}`;
}

function first_of(text, chars) {
  let best = -1;
  for (const c of chars) {
    const at = text.indexOf(c);
    if (at >= 0 && (best < 0 || at < best)) best = at;
  }
  return best;
}

function last_of(text, chars) {
  let best = -1;
  for (const c of chars) best = Math.max(best, text.lastIndexOf(c));
  return best;
}

function canonical_state_text(text) {
  const open = first_of(text, '[{');
  let name = trim(open < 0 ? text : text.slice(0, open));
  if (name.length === 0 || !name.includes(':')) name = `minecraft:${name}`;
  name = ascii_lower(name);
  if (open < 0) return name;
  const close = last_of(text, ']}');
  const body = close < 0 || close < open ? text.slice(open + 1) : text.slice(open + 1, close);
  const pairs = [];
  for (const piece of body.split(',')) {
    if (piece.length === 0) continue;
    const eq = piece.indexOf('=');
    if (eq < 0) continue;
    pairs.push([trim(piece.slice(0, eq)), trim(piece.slice(eq + 1))]);
  }
  pairs.sort((a, b) => compare_bytes(a[0], b[0]) || compare_bytes(a[1], b[1]));
  if (pairs.length === 0) return name;
  return `${name}[${pairs.map(([k, v]) => `${k}=${v}`).join(',')}]`;
}

// Pairs of a state text in order of appearance, first occurrence of a key kept.
function split_state_properties(text) {
  const open = text.indexOf('[');
  if (text.length === 0 || open < 0) return [];
  const close = text.lastIndexOf(']');
  const body = close < 0 || close < open ? text.slice(open + 1) : text.slice(open + 1, close);
  const seen = new Set();
  const pairs = [];
  for (const piece of body.split(',')) {
    if (piece.length === 0) continue;
    const eq = piece.indexOf('=');
    if (eq < 0) continue;
    const key = piece.slice(0, eq);
    if (seen.has(key)) continue;
    seen.add(key);
    pairs.push([key, piece.slice(eq + 1)]);
  }
  return pairs;
}

function normalize_state_value(value) {
  const lower = ascii_lower(value);
  if (lower === 'true' || lower === '1b' || lower === '1') return '1';
  if (lower === 'false' || lower === '0b' || lower === '0') return '0';
  const match = /^[ \t\r\n\f\v]*([+-]?)([0-9]+)$/.exec(lower);
  if (match) {
    const number = BigInt(`${match[1] === '-' ? '-' : ''}${match[2]}`);
    if (number >= -(2n ** 63n) && number < 2n ** 63n) return number.toString();
  }
  return lower;
}

function conversion_order_key(text) {
  const canonical = canonical_state_text(text);
  const open = canonical.indexOf('[');
  const name = open < 0 ? canonical : canonical.slice(0, open);
  const items = split_state_properties(canonical).map(([k, v]) => `${k}=${normalize_state_value(v)}`);
  items.sort(compare_bytes);
  return items.length === 0 ? name : `${name}[${items.join(',')}]`;
}

function by_name_type_value(a, b) {
  return compare_bytes(a.name, b.name) || a.type - b.type || compare_bytes(a.value, b.value);
}

// Unversioned registry key: name, then |prop:type=value sorted by name, type, value.
function state_key(name, properties) {
  const sorted = [...properties].sort(by_name_type_value);
  return normalize_block_name(name) + sorted.map((p) => `|${p.name}:${p.type}=${p.value}`).join('');
}

function versioned_state_key(name, properties, version) {
  const sorted = [...properties].sort((a, b) => compare_bytes(a.name, b.name) || compare_bytes(a.value, b.value));
  return `${normalize_block_name(name)}|${version | 0}` + sorted.map((p) => `|${p.name}:${p.type}=${p.value}`).join('');
}

function strip_namespace_everywhere(name) {
  let result = name;
  for (let at = result.indexOf('minecraft:'); at >= 0; at = result.indexOf('minecraft:')) {
    result = result.slice(0, at) + result.slice(at + 'minecraft:'.length);
  }
  return result;
}

function legacy_value_form(property) {
  if (property.type === 0) return property.value === '0' ? '0b' : '1b';
  if (property.type === 4) {
    if (property.value === 'true' || property.value === '1b') return '1b';
    if (property.value === 'false' || property.value === '0b') return '0b';
  }
  return property.value;
}

function legacy_state_text(properties) {
  const copies = properties.map((p) => ({ ...p, name: strip_namespace_everywhere(p.name) }));
  copies.sort((a, b) => compare_bytes(a.name, b.name));
  return `{${copies.map((p) => `${p.name}:${legacy_value_form(p)}`).join(',')}}`;
}

function java_state_text(state) {
  let name = state.name;
  if (name.length === 0 || !name.includes(':')) name = `minecraft:${name}`;
  if (state.states.length === 0) return canonical_state_text(name);
  const body = state.states.map((p) => {
    const value = p.type === 0 ? (p.value === '0' ? 'false' : 'true') : p.value;
    return `${p.name}=${value}`;
  });
  return canonical_state_text(`${name}[${body.join(',')}]`);
}

module.exports = {
  TYPE_WORDS,
  TYPE_CODES,
  compare_bytes,
  ascii_lower,
  normalize_block_name,
  canonical_state_text,
  split_state_properties,
  normalize_state_value,
  conversion_order_key,
  state_key,
  versioned_state_key,
  legacy_state_text,
  java_state_text,
};

'use strict';
// Rows of the package's Java tables that the game reads otherwise, corrected by
// rule as the tables are read, so that every table built from them agrees.

// One fact the two editions hold in a property each, for every state of a block.
// A lever's power is Java `powered` and Bedrock `open_bit`; the package's rows of
// floor and ceiling levers follow how the handle looks instead, so that a south
// or east lever (floor or ceiling) swaps on and off. The facing keeps the handle's axis.
const SAME_FACT = [
  { java: 'minecraft:lever', java_property: 'powered', bedrock: 'minecraft:lever', bedrock_property: 'open_bit' },
];

const TRUE_VALUES = new Set(['true', '1']);

function name_of(text) {
  const open = text.indexOf('[');
  return open < 0 ? text : text.slice(0, open);
}

// The value of `property` in a state text, or undefined.
function property_value(text, property) {
  const match = new RegExp(`[\\[,]${property}=([^,\\]]*)`).exec(text);
  return match === null ? undefined : match[1];
}

// `text` with `property` set to `on`, spelt as the text spells it (true/false or 1/0).
function with_flag(text, property, on) {
  const old = property_value(text, property);
  if (old === undefined) return text;
  const spelt = /^(true|false)$/.test(old) ? String(on) : (on ? '1' : '0');
  return text.replace(new RegExp(`([\\[,]${property}=)[^,\\]]*`), `$1${spelt}`);
}

// A row `from -> to` with the fact of `from` written into `to`.
function carried(from, fromProperty, to, toProperty) {
  const value = property_value(from, fromProperty);
  return value === undefined ? to : with_flag(to, toProperty, TRUE_VALUES.has(value));
}

function correct_row(key, value, keyIsJava) {
  for (const fact of SAME_FACT) {
    const [keyName, keyProperty, valueProperty] = keyIsJava
      ? [fact.java, fact.java_property, fact.bedrock_property]
      : [fact.bedrock, fact.bedrock_property, fact.java_property];
    if (name_of(key) === keyName) return carried(key, keyProperty, value, valueProperty);
  }
  return value;
}

// The package's { j2b, b2j } tables (text -> text objects) with the rows above corrected.
function correct_java_tables({ j2b, b2j }) {
  const correct = (table, keyIsJava) => Object.fromEntries(
    Object.entries(table).map(([key, value]) => [key, correct_row(key, value, keyIsJava)]));
  return { j2b: correct(j2b, true), b2j: correct(b2j, false) };
}

module.exports = { correct_java_tables };

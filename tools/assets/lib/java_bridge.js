'use strict';
// The Java-edition tables of a Bedrock version read both ways, keyed by typed state,
// and the chosen version's identifier of a Java text after the Java renames.

const data = require('./package_data');
const bedrock = require('./bedrock');
const java = require('./java');
const texts = require('./texts');

class JavaBridge {
  constructor(src) {
    this.src = src;
    this.cache = new Map();
  }

  tables(folder, types) {
    if (this.cache.has(folder)) return this.cache.get(folder);
    const raw = data.java_tables(folder);
    const toJava = new Map();
    const fromJava = new Map();
    const keys = new Map();
    const key_of_text = (text) => {
      let key = keys.get(text);
      if (key === undefined) {
        key = bedrock.key_of(bedrock.parse_bedrock_text(text, types, 0));
        keys.set(text, key);
      }
      return key;
    };
    for (const [javaText, bedrockText] of Object.entries(raw.j2b)) {
      const key = key_of_text(bedrockText);
      const canonical = texts.canonical_state_text(javaText);
      fromJava.set(canonical, key);
      if (!toJava.has(key)) toJava.set(key, canonical);
    }
    for (const [bedrockText, javaText] of Object.entries(raw.b2j)) {
      toJava.set(key_of_text(bedrockText), texts.canonical_state_text(javaText));
    }
    const tables = { toJava, fromJava };
    this.cache.set(folder, tables);
    return tables;
  }

  // Runtime identifier of a Java text in the chosen version, following renames.
  runtime_of_java(text) {
    const src = this.src;
    const direct = src.java_ids.get(text);
    if (direct !== undefined) return direct;
    const completed = java.complete_state(text, src.java_defs, src.java_renames);
    return completed === null ? undefined : src.java_ids.get(completed);
  }
}

module.exports = { JavaBridge };

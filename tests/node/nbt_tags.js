'use strict';
// prismarine-nbt's tag objects, for the scripts that build test files by hand.
const int = (value) => ({ type: 'int', value });
const byte = (value) => ({ type: 'byte', value });
const short = (value) => ({ type: 'short', value });
const string = (value) => ({ type: 'string', value });
const compound = (value) => ({ type: 'compound', value });
const intList = (values) => ({ type: 'list', value: { type: 'int', value: values } });
const compoundList = (values) => ({ type: 'list', value: { type: 'compound', value: values } });

module.exports = { int, byte, short, string, compound, intList, compoundList };

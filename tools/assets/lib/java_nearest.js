'use strict';
// How much of a Bedrock state another Bedrock state keeps, and the nearest one of
// a list. A Bedrock state with no Java text of its own borrows the Java state of
// the nearest state of its name that has one, so the writers keep every property
// the Java edition can hold (a persistent leaf stays persistent, an attached trip
// wire attached) and give the rest the Java block's defaults.

const INT_TYPE = 2;
const WHOLE_NUMBER = /^-?[0-9]+$/;

// The whole-number properties of a Java text (age, power, layers) as numbers.
function java_numbers(text) {
  const numbers = new Map();
  const open = text.indexOf('[');
  if (open < 0) return numbers;
  for (const piece of text.slice(open + 1, text.lastIndexOf(']')).split(',')) {
    const [key, value] = piece.split('=');
    if (WHOLE_NUMBER.test(value)) numbers.set(key, Number(value));
  }
  return numbers;
}

// Whether Java property `java` grows with Bedrock property `name` over `pairs`:
// grouped by the Bedrock value, each group's Java values lie at or below the next
// group's, and not all alike.
function rises_with(pairs, name, java) {
  const groups = new Map();
  for (const { state, numbers } of pairs) {
    const p = state.states.find((s) => s.name === name);
    if (p === undefined || !numbers.has(java)) continue;
    const at = Number(p.value);
    const range = groups.get(at) || [Infinity, -Infinity];
    groups.set(at, [Math.min(range[0], numbers.get(java)), Math.max(range[1], numbers.get(java))]);
  }
  const ranges = [...groups.keys()].sort((a, b) => a - b).map((at) => groups.get(at));
  if (ranges.length < 2 || ranges[0][0] === ranges[ranges.length - 1][1]) return false;
  return ranges.every((range, i) => i === 0 || ranges[i - 1][1] <= range[0]);
}

// The whole-number Bedrock properties of one block that the Java edition holds as
// a number growing with them (beetroot growth as age, a sign's direction as its
// rotation), from `pairs` of a Bedrock state and the numbers of one of its Java
// texts. Only for these is a nearer value better; a facing or a mushroom's
// face bits are codes, where 3 is no nearer to 2 than 5 is.
function ordinal_properties(pairs) {
  const javaNames = new Set();
  for (const { numbers } of pairs) for (const key of numbers.keys()) javaNames.add(key);
  const ordinal = new Set();
  for (const { state } of pairs) {
    for (const p of state.states) {
      if (p.type !== INT_TYPE || ordinal.has(p.name)) continue;
      if ([...javaNames].some((java) => rises_with(pairs, p.name, java))) ordinal.add(p.name);
    }
  }
  return ordinal;
}

// [properties with the same value, minus the distance of the differing values of
// `ordinal` properties], compared element by element: more in common first, then
// the nearer growth stage or rotation.
function kept_of(state, other, ordinal) {
  let same = 0;
  let distance = 0;
  for (const p of state.states) {
    const q = other.states.find((o) => o.name === p.name);
    if (q === undefined) continue;
    if (q.value === p.value) same += 1;
    else if (ordinal.has(p.name)) distance += Math.abs(Number(p.value) - Number(q.value));
  }
  return [same, -distance];
}

// Scores compared element by element, the first difference deciding.
function is_higher(score, other) {
  for (let i = 0; i < score.length; i += 1) if (score[i] !== other[i]) return score[i] > other[i];
  return false;
}

// The donor of `donors` ({ state, tie }) that keeps the most of `state`; among
// equals the higher `tie` score, then the earlier donor, so the choice is the
// same on every run.
function nearest_donor(state, donors, ordinal) {
  let best;
  let bestScore;
  for (const donor of donors) {
    const score = [...kept_of(state, donor.state, ordinal), ...donor.tie];
    if (best === undefined || is_higher(score, bestScore)) {
      best = donor;
      bestScore = score;
    }
  }
  return best;
}

module.exports = { java_numbers, ordinal_properties, kept_of, is_higher, nearest_donor };

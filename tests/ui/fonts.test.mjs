// The font faces of style.css against the fonts' own cmaps. A face that sets
// Persian letters but takes ZWNJ from another font breaks the joining around
// it in WebKit, which splits the text into font runs at the fallback
// character. Runs without a browser.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { cmapOf, mapper } from '../../tools/fonts/font-chars.mjs';

const UI = new URL('../../ui/', import.meta.url).pathname;
const CONTROLS = [0x200c, 0x200d, 0x200e, 0x200f];
const JOINERS = [0x200c, 0x200d];
const ARABIC_LETTERS = { from: 0x0621, to: 0x064a };

// unicode-range "U+0600-065F, U+200C" as [from, to] pairs; null when absent.
function parseRange(text) {
  if (text === undefined) return null;
  return text.split(',').map((part) => {
    const m = /^\s*U\+([0-9A-F]+)(?:-([0-9A-F]+))?\s*$/i.exec(part);
    if (!m) throw new Error(`unicode-range part not understood: ${part}`);
    return [parseInt(m[1], 16), parseInt(m[2] ?? m[1], 16)];
  });
}

function faces() {
  const css = readFileSync(`${UI}style.css`, 'utf8');
  return [...css.matchAll(/@font-face\s*\{([^}]*)\}/g)].map(([, body]) => {
    const file = /src:\s*url\(([^)]+)\)/.exec(body)[1];
    const ranges = parseRange(/unicode-range:\s*([^;]+);/.exec(body)?.[1]);
    const maps = mapper(cmapOf(`${UI}${file}`));
    const claims = (cp) => ranges === null || ranges.some(([from, to]) => cp >= from && cp <= to);
    return { file, ranges, maps, claims, uses: (cp) => claims(cp) && maps(cp) };
  });
}

const hex = (cp) => `U+${cp.toString(16).toUpperCase().padStart(4, '0')}`;

describe('font faces and the joining controls', () => {
  test('reads unicode-range lists', () => {
    for (const [text, want] of [
      [undefined, null],
      ['U+200C', [[0x200c, 0x200c]]],
      ['U+0600-065F, U+200C-200E', [[0x600, 0x65f], [0x200c, 0x200e]]],
    ]) assert.deepEqual(parseRange(text), want, text);
    assert.throws(() => parseRange('U+06??'), /not understood/);
  });

  test('every face that sets Arabic letters also sets ZWNJ and ZWJ itself', () => {
    const arabic = faces().filter((f) => {
      for (let cp = ARABIC_LETTERS.from; cp <= ARABIC_LETTERS.to; cp++) if (f.uses(cp)) return true;
      return false;
    });
    assert.ok(arabic.length >= 2, `faces with Arabic letters: ${arabic.map((f) => f.file)}`);
    for (const face of arabic) {
      const missing = JOINERS.filter((cp) => !face.uses(cp)).map(hex);
      assert.deepEqual(missing, [], `${face.file} lacks (in its cmap or its unicode-range)`);
    }
  });

  test('every face maps the controls its unicode-range names', () => {
    for (const face of faces().filter((f) => f.ranges !== null)) {
      const missing = CONTROLS.filter((cp) => face.claims(cp) && !face.maps(cp)).map(hex);
      assert.deepEqual(missing, [], `${face.file} claims but does not map`);
    }
  });
});

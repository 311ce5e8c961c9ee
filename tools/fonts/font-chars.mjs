#!/usr/bin/env node
// Tells which of the given code points a WOFF2 font maps in its cmap table.
// Usage: node tools/fonts/font-chars.mjs FILE.woff2 [from-to ...]   (hex)
// Default ranges: Arabic-Indic and Persian digits.
import { readFileSync } from 'node:fs';
import { brotliDecompressSync } from 'node:zlib';

const KNOWN_TAGS = ['cmap', 'head', 'hhea', 'hmtx', 'maxp', 'name', 'OS/2', 'post', 'cvt ', 'fpgm', 'glyf', 'loca', 'prep', 'CFF ', 'VORG', 'EBDT', 'EBLC', 'gasp', 'hdmx', 'kern', 'LTSH', 'PCLT', 'VDMX', 'vhea', 'vmtx', 'BASE', 'GDEF', 'GPOS', 'GSUB', 'EBSC', 'JSTF', 'MATH', 'CBDT', 'CBLC', 'COLR', 'CPAL', 'SVG ', 'sbix', 'acnt', 'avar', 'bdat', 'bloc', 'bsln', 'cvar', 'fdsc', 'feat', 'fmtx', 'fvar', 'gvar', 'hsty', 'just', 'lcar', 'mort', 'morx', 'opbd', 'prop', 'trak', 'Zapf', 'Silf', 'Glat', 'Gloc', 'Feat', 'Sill'];

function base128(buf, pos) {
  let value = 0;
  for (let i = 0; i < 5; i++) {
    const b = buf[pos.at++];
    value = value * 128 + (b & 0x7f);
    if (!(b & 0x80)) return value;
  }
  throw new Error('bad UIntBase128');
}

// The decompressed cmap table of a WOFF2 file.
export function cmapOf(file) {
  const buf = readFileSync(file);
  if (buf.toString('latin1', 0, 4) !== 'wOF2') throw new Error(`${file}: not a WOFF2 file`);
  const numTables = buf.readUInt16BE(12);
  const compressedLength = buf.readUInt32BE(20);
  const pos = { at: 48 };
  let offset = 0;
  let cmap = null;
  for (let i = 0; i < numTables; i++) {
    const flags = buf[pos.at++];
    const tag = (flags & 0x3f) === 0x3f ? buf.toString('latin1', pos.at, (pos.at += 4)) : KNOWN_TAGS[flags & 0x3f];
    const version = flags >> 6;
    const origLength = base128(buf, pos);
    const transformed = tag === 'glyf' || tag === 'loca' ? version === 0 : version !== 0;
    const length = transformed ? base128(buf, pos) : origLength;
    if (tag === 'cmap') cmap = { offset, length };
    offset += length;
  }
  if (!cmap) throw new Error(`${file}: no cmap table`);
  const data = brotliDecompressSync(buf.subarray(pos.at, pos.at + compressedLength));
  return data.subarray(cmap.offset, cmap.offset + cmap.length);
}

// Whether the cmap maps a code point, from its format 4 or 12 subtables.
export function mapper(cmap) {
  const tests = [];
  const count = cmap.readUInt16BE(2);
  for (let i = 0; i < count; i++) {
    const at = cmap.readUInt32BE(4 + i * 8 + 4);
    const format = cmap.readUInt16BE(at);
    if (format === 4) {
      const segs = cmap.readUInt16BE(at + 6) / 2;
      const ends = at + 14;
      const starts = ends + segs * 2 + 2;
      tests.push((cp) => {
        for (let s = 0; s < segs; s++) {
          if (cp <= cmap.readUInt16BE(ends + s * 2)) return cp >= cmap.readUInt16BE(starts + s * 2) && cp !== 0xffff;
        }
        return false;
      });
    } else if (format === 12) {
      const groups = cmap.readUInt32BE(at + 12);
      tests.push((cp) => {
        for (let g = 0; g < groups; g++) {
          const base = at + 16 + g * 12;
          if (cp >= cmap.readUInt32BE(base) && cp <= cmap.readUInt32BE(base + 4)) return true;
        }
        return false;
      });
    }
  }
  return (cp) => tests.some((t) => t(cp));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [file, ...ranges] = process.argv.slice(2);
  const maps = mapper(cmapOf(file));
  for (const range of ranges.length ? ranges : ['0660-0669', '06F0-06F9']) {
    const [from, to] = range.split('-').map((h) => parseInt(h, 16));
    const found = [];
    for (let cp = from; cp <= (to ?? from); cp++) if (maps(cp)) found.push(cp.toString(16).toUpperCase());
    console.log(`${file}: U+${range}: ${found.length ? `maps ${found.join(' ')}` : 'none mapped'}`);
  }
}

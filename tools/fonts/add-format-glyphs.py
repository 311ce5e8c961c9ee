#!/usr/bin/python3
"""Adds empty, zero-width glyphs for the joining and direction controls
(U+200C ZWNJ, U+200D ZWJ, U+200E LRM, U+200F RLM) to a font that lacks them.

Without them a browser takes the control from a fallback font and splits the
text into font runs at it, and Arabic joining breaks one letter early around
every ZWNJ. Code points the font already maps are left alone. Variable fonts
stay valid: the new glyphs get no gvar deltas and an HVAR entry without
variation.

Usage: tools/fonts/add-format-glyphs.py IN OUT   (WOFF2 in, WOFF2 out)
Needs fontTools and brotli (Debian: python3-fonttools python3-brotli)."""
import sys

try:
    import brotli  # noqa: F401  (fontTools needs it for WOFF2)
    from fontTools.ttLib import TTFont
    from fontTools.ttLib.tables import otTables
    from fontTools.ttLib.tables._g_l_y_f import Glyph
except ImportError as missing:
    sys.exit(f"add-format-glyphs: {missing.name} is missing; "
             "install python3-fonttools and python3-brotli")

CONTROLS = (0x200C, 0x200D, 0x200E, 0x200F)


def zero_delta_index(store) -> int:
    """A variation index whose deltas are all zero, added if there is none."""
    for outer, data in enumerate(store.VarData):
        for inner, row in enumerate(data.Item):
            if not any(row):
                return (outer << 16) | inner
    data = otTables.VarData()
    data.VarRegionIndex, data.VarRegionCount, data.Item, data.ItemCount = [], 0, [[]], 1
    data.NumShorts = 0
    store.VarData.append(data)
    store.VarDataCount = len(store.VarData)
    return (len(store.VarData) - 1) << 16


def extend_hvar(font, names: list) -> None:
    hvar = font["HVAR"].table
    if hvar.AdvWidthMap is None:
        raise SystemExit("add-format-glyphs: HVAR without an advance map is not handled")
    index = zero_delta_index(hvar.VarStore)
    for table in (hvar.AdvWidthMap, hvar.LsbMap, hvar.RsbMap):
        if table is not None:
            for name in names:
                table.mapping[name] = index


def add_glyphs(font, wanted: dict) -> None:
    """wanted: code point -> glyph name, for code points the font lacks."""
    names = list(wanted.values())
    order = font.getGlyphOrder() + names
    font.setGlyphOrder(order)
    glyf = font["glyf"]
    glyf.glyphOrder = order
    for name in names:
        empty = Glyph()
        empty.numberOfContours = 0
        glyf.glyphs[name] = empty
        font["hmtx"].metrics[name] = (0, 0)
        if "gvar" in font:
            font["gvar"].variations[name] = []
    if "HVAR" in font:
        extend_hvar(font, names)
    for table in font["cmap"].tables:
        if table.isUnicode():
            table.cmap.update(wanted)


def main() -> int:
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, target = sys.argv[1:]
    # Every table is read before the glyph order grows; head.modified is kept
    # so that the same input always gives the same file.
    font = TTFont(source, recalcTimestamp=False)
    for tag in font.keys():
        font[tag]  # noqa: B018  (reads the table)
    if "glyf" not in font:
        sys.exit(f"add-format-glyphs: {source} has no glyf table (CFF is not handled)")
    mapped = font.getBestCmap()
    taken = set(font.getGlyphOrder())
    wanted = {cp: f"uni{cp:04X}" for cp in CONTROLS if cp not in mapped}
    clash = taken.intersection(wanted.values())
    if clash:
        sys.exit(f"add-format-glyphs: {source} already has unmapped glyphs {sorted(clash)}")
    add_glyphs(font, wanted)
    font.flavor = "woff2"
    font.save(target)
    added = " ".join(f"U+{cp:04X}" for cp in wanted) or "nothing (all mapped)"
    print(f"add-format-glyphs: {target}: added {added}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

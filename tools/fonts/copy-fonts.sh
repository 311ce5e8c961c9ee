#!/usr/bin/env bash
# Copies the interface's font files and their licence texts from the pinned npm
# packages (npm ci first) into ui/fonts/. Nothing is downloaded here. The
# Alexandria Arabic file gets glyphs for U+200C-200F on the way (fontTools,
# Debian: python3-fonttools python3-brotli; only this script needs them).
set -euo pipefail
cd "$(dirname "$0")/../.."
nm=node_modules
out=ui/fonts
for pkg in vazirmatn @fontsource-variable/alexandria @fontsource/chakra-petch; do
  [[ -d "$nm/$pkg" ]] || { echo "copy-fonts: $nm/$pkg is missing; run npm ci" >&2; exit 1; }
done
/usr/bin/python3 -c 'import fontTools, brotli' 2>/dev/null || {
  echo "copy-fonts: fontTools or brotli is missing; apt-get install python3-fonttools python3-brotli" >&2
  exit 1
}
mkdir -p "$out"

copy() { install -m 0644 "$1" "$out/$2"; echo "copy-fonts: $2 ($(stat -c %s "$1") bytes)"; }

v="$nm/vazirmatn"
copy "$v/fonts/webfonts/Vazirmatn-Regular.woff2" Vazirmatn-Regular.woff2
copy "$v/fonts/webfonts/Vazirmatn-Medium.woff2" Vazirmatn-Medium.woff2
copy "$v/fonts/webfonts/Vazirmatn-Bold.woff2" Vazirmatn-Bold.woff2
copy "$v/OFL.txt" OFL.txt

a="$nm/@fontsource-variable/alexandria"
# Its cmap lacks the joining and direction controls that its unicode-range in
# style.css claims; WebKit then takes every ZWNJ from the fallback font and
# breaks the Arabic joining around it. Empty zero-width glyphs keep the run in
# one font. The licence asks for a note on the modification; Alexandria has no
# Reserved Font Name, so the copy keeps its name.
tools/fonts/add-format-glyphs.py "$a/files/alexandria-arabic-wght-normal.woff2" "$out/AlexandriaVF-Arabic.woff2"
chmod 0644 "$out/AlexandriaVF-Arabic.woff2"
cat >"$out/Alexandria-MODIFIED.txt" <<EOF
AlexandriaVF-Arabic.woff2 is a modified copy of alexandria-arabic-wght-normal.woff2
from the npm package @fontsource-variable/alexandria $(node -p "require('./$a/package.json').version").
Modification: empty, zero-width glyphs were added for U+200C ZERO WIDTH NON-JOINER,
U+200D ZERO WIDTH JOINER, U+200E LEFT-TO-RIGHT MARK and U+200F RIGHT-TO-LEFT MARK
(tools/fonts/add-format-glyphs.py), so that Persian text keeps its joining at
the non-joiner. No outline, metric or other glyph was changed. The font remains
under the SIL Open Font License 1.1 (Alexandria-OFL.txt).
EOF
copy "$a/files/alexandria-latin-wght-normal.woff2" AlexandriaVF-Latin.woff2
copy "$a/LICENSE" Alexandria-OFL.txt

c="$nm/@fontsource/chakra-petch"
copy "$c/files/chakra-petch-latin-500-normal.woff2" ChakraPetch-Medium.woff2
copy "$c/files/chakra-petch-latin-600-normal.woff2" ChakraPetch-SemiBold.woff2
copy "$c/LICENSE" ChakraPetch-OFL.txt

# The Alexandria Arabic file maps the Arabic-Indic and Persian digits itself;
# style.css leaves them out of that face's unicode-range, so digits always
# come from Vazirmatn (a browser test checks the faces in use). The controls
# U+200C-200F must show as mapped.
node tools/fonts/font-chars.mjs "$out/AlexandriaVF-Arabic.woff2" 0660-0669 06F0-06F9 200C-200F

#!/usr/bin/env bash
# Copies the interface's font files and their licence texts from the pinned npm
# packages (npm ci first) into ui/fonts/. Nothing is downloaded here.
set -euo pipefail
cd "$(dirname "$0")/../.."
nm=node_modules
out=ui/fonts
for pkg in vazirmatn @fontsource-variable/alexandria @fontsource/chakra-petch; do
  [[ -d "$nm/$pkg" ]] || { echo "copy-fonts: $nm/$pkg is missing; run npm ci" >&2; exit 1; }
done
mkdir -p "$out"

copy() { install -m 0644 "$1" "$out/$2"; echo "copy-fonts: $2 ($(stat -c %s "$1") bytes)"; }

v="$nm/vazirmatn"
copy "$v/fonts/webfonts/Vazirmatn-Regular.woff2" Vazirmatn-Regular.woff2
copy "$v/fonts/webfonts/Vazirmatn-Medium.woff2" Vazirmatn-Medium.woff2
copy "$v/fonts/webfonts/Vazirmatn-Bold.woff2" Vazirmatn-Bold.woff2
copy "$v/OFL.txt" OFL.txt

a="$nm/@fontsource-variable/alexandria"
copy "$a/files/alexandria-arabic-wght-normal.woff2" AlexandriaVF-Arabic.woff2
copy "$a/files/alexandria-latin-wght-normal.woff2" AlexandriaVF-Latin.woff2
copy "$a/LICENSE" Alexandria-OFL.txt

c="$nm/@fontsource/chakra-petch"
copy "$c/files/chakra-petch-latin-500-normal.woff2" ChakraPetch-Medium.woff2
copy "$c/files/chakra-petch-latin-600-normal.woff2" ChakraPetch-SemiBold.woff2
copy "$c/LICENSE" ChakraPetch-OFL.txt

# The Alexandria Arabic file maps the Arabic-Indic and Persian digits itself;
# style.css leaves them out of that face's unicode-range, so digits always
# come from Vazirmatn (a browser test checks the faces in use).
node tools/fonts/font-chars.mjs "$out/AlexandriaVF-Arabic.woff2"

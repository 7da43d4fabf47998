#!/usr/bin/env bash
# Runs every PNG, JPEG, GIF, BMP, TIFF and WebP file under the testdata folders of Debian's Go
# sources (golang-1.19-src) through the translation layer, in one process, and AVIF, JPEG XL and
# HEIC files that their own encoders make from a few of them: nothing may crash
# (build it with the sanitizers to catch memory faults), every valid file must decode, the files
# known to be broken must be refused, and a few results are checked against known pixels and
# against other encodings of the same picture.
#   usage: scripts/corpus.sh [BUILD]   (default build-sanitize; needs its tests/decode_report)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-sanitize}
scripts/install-deps.sh corpus
root=/usr/share/go-1.19/src

mapfile -t files < <(find "$root" -path '*/testdata/*' -type f \( -iname '*.png' -o -iname '*.jpg' \
  -o -iname '*.jpeg' -o -iname '*.gif' -o -iname '*.bmp' -o -iname '*.tif' -o -iname '*.tiff' \
  -o -iname '*.webp' \) | sort)
((${#files[@]} > 0)) || { echo "corpus: no image files under $root" >&2; exit 1; }
# One line a file: decoded or refused, the name, format, size, then the pixels' checksum and
# pixel (1, 0), or the reason.
report=$("$build/tests/decode_report" --pixel 1,0 "${files[@]}" | sed "s|$root/||")

# Broken on purpose: a bad chunk checksum. The corpus's invalid-noend and invalid-trunc lack only
# the end chunk, with every pixel there: they decode. So does invalid-zlib, whose only fault is
# the zlib stream's Adler-32: the PNG reader checks every chunk's CRC over the compressed bytes
# but not the Adler-32 of the inflated ones (a third of inflate's time), and its pixels are those
# of invalid-noend (checked below).
expected_refusals="image/png/testdata/invalid-crc32.png"

failures=0
fail() { echo "corpus: $*" >&2; failures=$((failures + 1)); }
field() { awk -F'\t' -v name="$1" -v n="$2" '$2 == name { print $n }' <<<"$report"; }

(($(wc -l <<<"$report") == ${#files[@]})) || fail "$(wc -l <<<"$report") results for ${#files[@]} files"
while IFS=$'\t' read -r verdict name _ _ rest; do
  case " $expected_refusals " in
    *" $name "*) [[ $verdict == refused ]] || fail "$name decoded, but it is broken" ;;
    *) [[ $verdict == decoded ]] || fail "$name refused: $rest" ;;
  esac
done <<<"$report"

# Pixel (1, 0) as blue, green, red, alpha, read off the files' own pixel listings; 16-bit samples
# keep their high byte.
while read -r name pixel; do
  [[ $(field "$name" 6) == "bgra $pixel" ]] || fail "$name: pixel (1, 0) is '$(field "$name" 6)', not 'bgra $pixel'"
done <<'PIXELS'
image/png/testdata/pngsuite/basn0g16.png 9 9 9 255
image/png/testdata/pngsuite/basn2c16.png 0 255 247 255
image/png/testdata/pngsuite/basn4a08.png 255 255 255 8
image/png/testdata/pngsuite/basn6a16.png 0 255 247 0
image/png/testdata/pngsuite/basn3p08-trns.png 9 85 82 8
PIXELS

# Other encodings of one picture decode to the same pixels: interlaced or not, progressive or
# baseline, other bit depths and chunk orders.
while read -r first others; do
  for other in $others; do
    [[ $(field "$first" 5) == "$(field "$other" 5)" ]] || fail "$other differs from $first"
  done
done <<'SAME'
image/testdata/video-001.jpeg image/testdata/video-001.progressive.jpeg
image/testdata/video-001.gif image/testdata/video-001.interlaced.gif
image/png/testdata/benchRGB.png image/png/testdata/benchRGB-interlace.png image/png/testdata/benchNRGBA-opaque.png
image/png/testdata/gray-gradient.png image/png/testdata/gray-gradient.interlaced.png
image/png/testdata/pngsuite/ftbbn2c16.png image/png/testdata/pngsuite/ftbgn2c16.png image/png/testdata/pngsuite/ftbrn2c08.png
image/png/testdata/pngsuite/ftbbn3p08.png image/png/testdata/pngsuite/ftbgn3p08.png image/png/testdata/pngsuite/ftbwn3p08.png image/png/testdata/pngsuite/ftbyn3p08.png image/png/testdata/pngsuite/ftp1n3p08.png
image/testdata/video-001.q50.420.jpeg image/testdata/video-001.q50.420.progressive.jpeg
image/png/testdata/invalid-noend.png image/png/testdata/invalid-zlib.png image/png/testdata/invalid-trunc.png
SAME

# Read as rows, seven at a time, every file gives its whole decode's answer and pixels (the
# checksum), whether its rows were decoded as they were read or the file decoded whole first.
rows_report=$("$build/tests/decode_report" --rows 7 "${files[@]}" | sed "s|$root/||")
while IFS=$'\t' read -r status name format size checksum _; do
  read -r rows_status rows_checksum < <(awk -F'\t' -v name="$name" '$2 == name { print $1, $5 }' <<<"$rows_report")
  [[ $rows_status == "$status" ]] || fail "$name: read as rows it is $rows_status, decoded whole $status"
  [[ $status != decoded || $rows_checksum == "$checksum" ]] || fail "$name: its rows differ from its whole decode"
done <<<"$report"
streamed=$(grep -c $'\tstreamed$' <<<"$rows_report" || true)
echo "corpus: every file read as rows ($streamed decoded as they were read) as decoded whole"

# AVIF, JPEG XL and HEIC made from some of these PNGs by the formats' own command-line encoders:
# the lossless AVIF and JPEG XL decode to the PNG's very pixels, the (lossy) HEIC to its size.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
coded=()
for name in basn6a08 basn2c08 basn0g08 basn4a08; do
  png=$root/image/png/testdata/pngsuite/$name.png
  avifenc --lossless -s 10 "$png" "$scratch/$name.avif" >/dev/null 2>&1 || fail "avifenc failed on $name"
  cjxl -d 0 -e 1 "$png" "$scratch/$name.jxl" >/dev/null 2>&1 || fail "cjxl failed on $name"
  heif-enc -q 90 "$png" -o "$scratch/$name.heic" >/dev/null 2>&1 || fail "heif-enc failed on $name"
  coded+=("$png" "$scratch/$name.avif" "$scratch/$name.jxl" "$scratch/$name.heic")
done
coded_report=$("$build/tests/decode_report" "${coded[@]}" | sed "s|$root/||; s|$scratch/||")
coded_field() { awk -F'\t' -v name="$1" -v n="$2" '$2 == name { print $n }' <<<"$coded_report"; }
for name in basn6a08 basn2c08 basn0g08 basn4a08; do
  png=image/png/testdata/pngsuite/$name.png
  for other in $name.avif $name.jxl $name.heic; do
    [[ $(coded_field "$other" 1) == decoded ]] || fail "$other refused: $(coded_field "$other" 5)"
    [[ $(coded_field "$other" 4) == "$(coded_field "$png" 4)" ]] || fail "$other is not the PNG's size"
  done
  for other in $name.avif $name.jxl; do
    [[ $(coded_field "$other" 5) == "$(coded_field "$png" 5)" ]] || fail "$other differs from $png"
  done
done
echo "corpus: $((${#coded[@]} * 3 / 4)) AVIF, JPEG XL and HEIC files made by their own encoders, read"

decoded=$(grep -c '^decoded' <<<"$report" || true)
refused=$(grep -c '^refused' <<<"$report" || true)
echo "corpus: ${#files[@]} files, $decoded decoded, $refused refused"
grep '^refused' <<<"$report" | cut -f2,5 | sed 's/^/  refused: /' || true
((failures == 0)) || { echo "corpus: $failures failures" >&2; exit 1; }

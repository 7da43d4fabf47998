#!/usr/bin/env bash
# Makes the large inputs of bench/big_vs_vips.sh once, in DIR: zone plates (rings from coarse to
# fine, hard for a scaler to alias away) tiled with vips replicate.
#   usage: bench/big_inputs.sh DIR
set -euo pipefail
dir=${1:?usage: big_inputs.sh DIR}
mkdir -p "$dir"
cd "$dir"
scratch=$(mktemp -d -p .)
trap 'rm -rf "$scratch"' EXIT

# A W x H tile: gray, or three bands (the plate, turned and mirrored) as sRGB.
tile() {  # W H gray|rgb OUT
  vips zone "$scratch/zone.v" "$1" "$2"
  vips linear "$scratch/zone.v" "$scratch/gray.v" 127.5 127.5 --uchar
  if [[ $3 == gray ]]; then
    vips copy "$scratch/gray.v" "$4" --interpretation b-w
  else
    vips rot "$scratch/gray.v" "$scratch/turned.v" d180
    vips flip "$scratch/gray.v" "$scratch/mirrored.v" horizontal
    vips bandjoin "$scratch/gray.v $scratch/turned.v $scratch/mirrored.v" "$scratch/rgb.v"
    vips copy "$scratch/rgb.v" "$4" --interpretation srgb
  fi
}

input() {  # NAME W H gray|rgb SAVER OPTIONS
  [[ -s $1 ]] && return
  tile "$(($2 / 10))" "$(($3 / 10))" "$4" "$scratch/tile.v"
  vips replicate "$scratch/tile.v" "$scratch/big.v" 10 10
  vips "$5" "$scratch/big.v" "$scratch/$1" $6
  mv "$scratch/$1" "$1"
  rm -f "$scratch"/*.v
}

input 20000x20000.png 20000 20000 rgb pngsave ""
input 50000x45000.png 50000 45000 gray pngsave ""
input 30000x20000.jpg 30000 20000 rgb jpegsave "--Q 90"

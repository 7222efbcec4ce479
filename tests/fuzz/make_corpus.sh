#!/bin/sh
# Makes the seed corpus: tiny valid inputs of every kind each target takes.
# Run once; the results are committed (tests/fuzz/corpus/<target>/).
#   read_stream  one small file of every format the library reads
#   read_name    kind byte, reader byte, then the text of the name
#   write        route, width, height, channels, prefix, suffix, mode, samples
# Needs ImageMagick's convert, cjpeg (libjpeg-turbo-progs) and tiffcp
# (libtiff-tools).  Binary numbers are written little-endian, as the
# library's own formats are on its x86-64 target.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

s=$out/read_stream
rm -rf "$out"
mkdir -p "$s" "$out/read_name" "$out/write"

# bytes from decimal numbers: b 80 53 -> "P5"
b() { for v in "$@"; do printf "\\$(printf %03o "$v")"; done; }
le16() { for v in "$@"; do b $((v & 255)) $((v >> 8 & 255)); done; }
be16() { for v in "$@"; do b $((v >> 8 & 255)) $((v & 255)); done; }
le32() { for v in "$@"; do b $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)); done; }
be32() { for v in "$@"; do b $((v >> 24 & 255)) $((v >> 16 & 255)) $((v >> 8 & 255)) $((v & 255)); done; }
zeros() { head -c "$1" /dev/zero; }
# IEEE floats 1.0, -2.5, 0.25, 1e3 and 3.0, little-endian
floats() { b 0 0 128 63  0 0 32 192  0 0 128 62  0 0 122 68  0 0 64 64; }

# --- Netpbm family and PCM -------------------------------------------------
printf 'P2\n# a comment\n3 2\n255\n0 1 2\n250 1.5 nan\n' >"$s/p2-text.pgm"
printf 'P3 2 1 65535\n1 2 3 65535 0 7\n' >"$s/p3-text.ppm"
{ printf 'P5\n3\n2\n255\n'; b 0 1 2 3 254 255; } >"$s/p5-bytes.pgm"
{ printf 'P5 2 2 65535\n'; be16 1 258 65535 0; } >"$s/p5-shorts.pgm"
{ printf 'P6 2 1 255\n'; b 255 0 0 0 255 0; } >"$s/p6.ppm"
{ printf 'P1 2 1 1\n'; b 0 1; } >"$s/p1-as-bytes.pbm"
printf 'P7 2 1 2 255\n1 2 3 4\n' >"$s/p7-text-pd.pam"
{ printf 'P9 2 1 4 255\n'; b 1 2 3 4 5 6 7 8; } >"$s/p9-binary-pd"
{ printf 'Q5 2 2 2 255\n'; b 1 2 3 4 5 6 7 8; } >"$s/q5-stack"
printf 'Q2 1 1 3 9\n1 2 3\n' >"$s/q2-stack-text"
{ printf 'PC 2 1 0.5\n'; floats | head -c 16; } >"$s/pc.pcm"

# --- PNG, JPEG, TIFF, BMP through the tools -------------------------------
{ printf 'P6 4 3 255\n'; for i in 0 1 2 3 4 5 6 7 8 9 10 11; do b $((i * 20)) $((255 - i * 20)) $((i * 7)); done; } >"$tmp/rgb.ppm"
{ printf 'P5 4 3 255\n'; b 0 20 40 60 80 100 120 140 160 180 200 255; } >"$tmp/gray.pgm"
{ printf 'P5 4 3 65535\n'; be16 0 1000 2000 3000 4000 5000 6000 7000 8000 9000 10000 65535; } >"$tmp/gray16.pgm"
im() { in=$1; shift; convert -define png:exclude-chunks=date,time "$in" -strip "$@"; }
im "$tmp/gray.pgm" -define png:color-type=0 -define png:bit-depth=8 "$s/gray8.png"
im "$tmp/gray16.pgm" -define png:color-type=0 -define png:bit-depth=16 "$s/gray16.png"
im "$tmp/rgb.ppm" -define png:color-type=2 "$s/rgb8.png"
im "$tmp/rgb.ppm" -alpha set -channel A -evaluate set 50% +channel -define png:color-type=6 "$s/rgba8.png"
im "$tmp/gray.pgm" -alpha set -define png:color-type=4 "$s/gray-alpha.png"
im "$tmp/rgb.ppm" -define png:color-type=3 "$s/palette.png"
im "$tmp/gray.pgm" -threshold 50% -define png:bit-depth=1 -define png:color-type=0 "$s/gray1.png"
im "$tmp/rgb.ppm" -depth 16 -define png:color-type=2 -define png:bit-depth=16 "$s/rgb16.png"
cjpeg -grayscale -quality 90 "$tmp/gray.pgm" >"$s/gray.jpg"
cjpeg -quality 90 "$tmp/rgb.ppm" >"$s/rgb.jpg"
cjpeg -progressive -quality 50 "$tmp/rgb.ppm" >"$s/rgb-progressive.jpg"
convert "$tmp/gray.pgm" -compress none "$tmp/gray.tif"
convert "$tmp/rgb.ppm" -compress none "$tmp/rgb.tif"
cp "$tmp/gray.tif" "$s/gray8-striped.tif"
tiffcp -c none -t -w 16 -l 16 "$tmp/rgb.tif" "$s/rgb-tiled.tif"
tiffcp -c none -p separate "$tmp/rgb.tif" "$s/rgb-planar.tif"
tiffcp -c lzw "$tmp/rgb.tif" "$s/rgb-lzw.tif"
tiffcp -c zip -p separate -t -w 16 -l 16 "$tmp/rgb.tif" "$s/rgb-planar-tiled-zip.tif"
tiffcp -8 -c none "$tmp/gray.tif" "$s/gray-bigtiff.tif"
convert "$tmp/gray16.pgm" -compress none "$s/gray16.tif"
# convert reports a predictor tag it cannot set on float samples, yet
# writes the file
convert "$tmp/gray.pgm" -compress none -define quantum:format=floating-point -depth 32 "$s/float32.tif" 2>/dev/null || [ -s "$s/float32.tif" ]
convert "$tmp/gray.pgm" -threshold 50% -depth 1 -compress none "$s/bilevel.tif"
tiffcp "$tmp/gray.tif" "$tmp/rgb.tif" "$s/two-directories.tif"
convert "$tmp/rgb.ppm" -compress none "BMP3:$s/rgb.bmp"
tiffcp -c jpeg "$tmp/rgb.tif" "$s/ycbcr-jpeg.tif"
tiffcp -c jpeg -t -w 16 -l 16 "$tmp/rgb.tif" "$s/ycbcr-jpeg-tiled.tif"

# --- TIFF by hand: packed depths, half floats, 64-bit integers ------------
# tiff_by_hand SAMPLES ENTRY...: a little-endian TIFF with the samples at
# byte 8, then one directory of entries TAG:TYPE:VALUE,VALUE... in rising
# tag order (TYPE 3 SHORT, 4 LONG); values that do not fit an entry follow.
tiff_by_hand() {
    samples=$1 size=$(wc -c <"$1")
    ifd=$((8 + size + size % 2))
    shift
    extra=$((ifd + 2 + 12 * $# + 4))
    : >"$tmp/extra"
    printf II; le16 42; le32 "$ifd"; cat "$samples"; [ $((size % 2)) = 0 ] || b 0
    le16 $#
    for e in "$@"; do
        tag=${e%%:*} rest=${e#*:}
        type=${rest%%:*} values=$(echo "${rest#*:}" | tr , ' ')
        n=$(echo $values | wc -w) width=$((type == 3 ? 2 : 4))
        le16 "$tag" "$type"; le32 "$n"
        if [ $((n * width)) -le 4 ]; then
            for v in $values; do if [ "$type" = 3 ]; then le16 "$v"; else le32 "$v"; fi; done
            [ $((n * width)) = 4 ] || le16 0
        else
            le32 $((extra + $(wc -c <"$tmp/extra")))
            for v in $values; do if [ "$type" = 3 ]; then le16 "$v"; else le32 "$v"; fi; done >>"$tmp/extra"
        fi
    done
    le32 0; cat "$tmp/extra"
}
# WIDTH HEIGHT BITS FORMAT [ENTRY...]: one strip of one sample a pixel
tiff_strip() {
    w=$1 h=$2 bits=$3 format=$4; shift 4
    tiff_by_hand "$tmp/samples" 256:4:"$w" 257:4:"$h" 258:3:"$bits" 259:3:1 262:3:1 "$@" 273:4:8 277:3:1 \
        278:4:"$h" 279:4:"$(wc -c <"$tmp/samples")" 339:3:"$format"
}
b 193 88 128 8 >"$tmp/samples"
tiff_strip 13 2 1 1 >"$s/packed-1bit-13-wide.tif"
b 131 26 >"$tmp/samples"
tiff_strip 13 1 1 1 266:3:2 >"$s/packed-1bit-fill-order-2.tif"
b 226 162 >"$tmp/samples"
tiff_strip 5 1 3 1 >"$s/packed-3bit.tif"
b 18 52 86 120 154 255 248 0 127 240 >"$tmp/samples"
tiff_strip 3 2 12 1 >"$s/packed-12bit.tif"
tiff_strip 3 2 12 2 >"$s/packed-12bit-signed.tif"
b 18 52 86 171 205 239 255 255 254 128 0 0 >"$tmp/samples"
tiff_strip 2 2 24 1 >"$s/packed-24bit.tif"
# 0, 1, the smallest and largest subnormals, infinities, a NaN, -2
le16 0 15360 1 1023 31744 64512 32256 49152 >"$tmp/samples"
tiff_strip 4 2 16 3 >"$s/half-floats.tif"
# -1 and 2^53 + 1; the largest and 2^53
le32 4294967295 4294967295 1 2097152 >"$tmp/samples"
tiff_strip 2 1 64 2 >"$s/int64.tif"
le32 4294967295 4294967295 0 2097152 >"$tmp/samples"
tiff_strip 2 1 64 1 >"$s/uint64.tif"
tiff_strip 1 1 33 1 >"$s/bits-33-refused.tif"
# 1 bit in a tile of 16 x 16, the image 13 x 5
head -c 32 "$tmp/rgb.ppm" >"$tmp/samples"
tiff_by_hand "$tmp/samples" 256:4:13 257:4:5 258:3:1 259:3:1 262:3:1 277:3:1 322:4:16 323:4:16 324:4:8 \
    325:4:32 >"$s/packed-1bit-tiled.tif"
# 4 bits in three planes of 5 x 2, 12 bits in two planes of 3 x 2
head -c 18 "$tmp/rgb.ppm" >"$tmp/samples"
tiff_by_hand "$tmp/samples" 256:4:5 257:4:2 258:3:4,4,4 259:3:1 262:3:2 273:4:8,14,20 277:3:3 278:4:2 \
    279:4:6,6,6 284:3:2 >"$s/packed-4bit-planar.tif"
head -c 20 "$tmp/rgb.ppm" >"$tmp/samples"
tiff_by_hand "$tmp/samples" 256:4:3 257:4:2 258:3:12,12 259:3:1 262:3:1 273:4:8,18 277:3:2 278:4:2 \
    279:4:10,10 284:3:2 >"$s/packed-12bit-planar.tif"

# --- RIM: cimage, fimage and ccimage in both byte orders ------------------
rim_fields() { zeros 56; }
{ printf MI; be16 0 3 2; rim_fields; b 1 2 3 4 5 255; } >"$s/rim-cimage-mi"
{ printf IM; le16 2 3 2; rim_fields; printf 'hi'; b 1 2 3 4 5 255; } >"$s/rim-cimage-im-comment"
{ printf IR; be16 0 2 2; rim_fields; floats | head -c 16; } >"$s/rim-fimage-ir"
{ printf RI; le16 0 1 1; rim_fields; b 63 128 0 0; } >"$s/rim-fimage-ri"
{ printf WEIV; le32 3 1 2 7 32769 0; printf 'abcdef'; } >"$s/rim-ccimage-bytes"
{ printf VIWE; be32 2 1 2 7 49156 0; floats | head -c 16; } >"$s/rim-ccimage-floats"

# --- PFM, FLO, JUV, LUM ---------------------------------------------------
{ printf 'Pf\n2 2\n-1\n'; floats | head -c 16; } >"$s/gray.pfm"
{ printf 'PF\n1 1\n1\n'; floats | head -c 12; } >"$s/rgb.pfm"
{ printf PIEH; le32 2 1; floats | head -c 16; } >"$s/field.flo"
juv_header() { printf '#UV {\n dimx 2 dimy 1\n}\n'; b 0; head -c 233 /dev/zero | tr '\0' ' '; }
{ juv_header; floats | head -c 16; } >"$s/field.uv"
{ b 0 0 0 2 0 0 0 1; printf FLOA; zeros 3976; b 63 128 0 0 192 32 0 0; } >"$s/float.lum"
{ le32 1 1; printf 12LI; zeros 11956; le16 4095; } >"$s/12bit.lum"

# --- text: ASC, CSV, DLM --------------------------------------------------
printf '2 2 1 1\n1\n2\n3\n4.5\n' >"$s/gray.asc"
printf '1 1 1 3\n1\n-2\n3e2\n' >"$s/rgb.asc"
{ i=0; while [ $i -lt 30 ]; do printf '%d,%d.5,-3,nan\n' $i $i; i=$((i + 1)); done; } >"$s/table.csv"
{ i=0; while [ $i -lt 40 ]; do printf ' %d 2 3\n' $i; i=$((i + 1)); done; } >"$s/table-refused.dlm"

# --- PDS, VRT, farbfeld ---------------------------------------------------
pds_label() {
    printf 'PDS_VERSION_ID = PDS3\nRECORD_TYPE = FIXED_LENGTH\nRECORD_BYTES = 32\n^IMAGE = 11\n'
    printf 'OBJECT = IMAGE\n LINES = 2\n LINE_SAMPLES = 3\n SAMPLE_BITS = %s\n SAMPLE_TYPE = %s\n' "$1" "$2"
    printf ' LINE_PREFIX_BYTES = %s\n LINE_DISPLAY_DIRECTION = UP\nEND_OBJECT = IMAGE\nEND\n' "$3"
}
# the samples start at record 11 of 32 bytes: byte 320
pds() { pds_label "$@" >"$tmp/label"; cat "$tmp/label"; zeros $((320 - $(wc -c <"$tmp/label"))); }
{ pds 8 MSB_UNSIGNED_INTEGER 0; b 1 2 3 4 5 6; } >"$s/bytes.pds"
{ pds 32 IEEE_REAL 1; floats; floats; } >"$s/float-prefix.pds"
vrt() {
    printf '<VRTDataset rasterXSize="%s" rasterYSize="%s">\n <VRTRasterBand dataType="Float32" band="1">\n' "$1" "$2"
    shift 2
    while [ $# -gt 0 ]; do
        printf '  <SimpleSource>\n   <SourceFilename relativeToVRT="1">%s</SourceFilename>\n' "$1"
        printf '   <DstRect xOff="%s" yOff="%s" xSize="%s" ySize="%s"/>\n  </SimpleSource>\n' "$2" "$3" "$4" "$5"
        shift 5
    done
    printf ' </VRTRasterBand>\n</VRTDataset>\n'
}
# the fuzz targets provide src.pgm and two.tif beside the input, which they
# write as "in"
vrt 4 3 src.pgm 1 1 2 2 >"$s/mosaic.vrt"
vrt 5 2 src.pgm -1 0 2 2 two.tif,1 3 0 9 9 >"$s/mosaic-clipped.vrt"
vrt 2 2 in 0 0 2 2 >"$s/mosaic-names-itself.vrt"
{ printf farbfeld; be32 2 1; be16 65535 0 0 65535 0 32768 65535 1; } >"$s/rgba.ff"

# --- names: kind, reader, text --------------------------------------------
n=$out/read_name
name() { file=$1 kind=$2 reader=$3; shift 3; { b "$kind" "$reader"; printf '%s' "$*"; } >"$n/$file"; }
name zero-channels 0 0 4x3,2
name zero-no-channels 0 9 4x3,x
name one 1 3 2x2,3
name one-rgb 1 4 3x1
name constant 2 5 7.9:3x2
name constant-wraps 2 11 300:1x1
name raw-sizes 3 0 w4,h2
name raw-estimated 3 1 w10
name raw-fields 3 2 w@1/1,h@2/1,o4,tuint16
name raw-swapped-fields 3 9 e1,w@0/2,h@2/-2,o8,tint16
name raw-index-gap 3 10 w2,h2,o0,y10,i1,tfloat
name raw-reoriented 3 7 w4,h4,rXY,p1
name raw-channels 3 8 w3,h3,p3
name raw-env 4 0 w13,h23
name raw-env-float 4 11 w8,h9,tFLOAT
name tiff-directory-0 5 0 0
name tiff-directory-1 5 6 1
name tiff-directory-far 5 11 99999999999999999999
name not-tiff-directory 6 0 1
name pds-default 7 0 ^IMAGE
name pds-second 7 11 ^SECOND

# --- writes: route width+2 height+2 channels+1 prefix suffix mode samples --
w=$out/write
wr() { file=$1; shift; { b "$@"; printf 'seed bytes for the samples: 0123456789'; b 0 128 255 127 63 192 64 1; } >"$w/$file"; }
# routes 0-4 typed (float double int uint8 uint16), 5-9 vec, 10-13 split,
# 14-16 plain, 17 uint8 matrix, 18 uint8 rgb matrix; suffixes as in fuzz_write.cpp
wr float-juv 0 4 3 3 0 1 0
wr float-flo 0 4 3 3 0 2 2
wr float-ppm-hex 0 5 4 2 0 3 2
wr float-pgm-rgb 5 3 3 4 0 4 2
wr float-pfm 10 4 4 4 0 5 2
wr float-pfm-gray 14 3 5 2 0 5 0
wr double-csv 1 5 3 2 0 6 2
wr float-rim 0 4 4 2 0 7 2
wr uint8-rim 3 4 4 2 0 7 0
wr double-asc 6 3 3 4 0 8 0
wr float-bytes-tiff 0 4 3 2 0 9 1
wr uint16-tiff 4 3 3 3 0 10 0
wr int-tif-upper 7 3 3 5 0 11 0
wr double-five-channels 1 3 3 6 0 0 2
wr uint8-png 3 4 4 4 0 13 0
wr uint8-png-rgba 8 3 3 5 0 14 0
wr uint16-png16-prefix 4 4 3 2 3 0 0
wr float-png-prefix 0 4 3 4 2 0 2
wr int-tiff-prefix 2 4 4 2 1 0 0
wr uint8-tiff-tiff-prefix 13 4 4 4 4 0 0
wr uint8-netpbm-text 3 5 5 2 0 0 0
wr uint8-netpbm-rgba 8 4 4 5 0 3 0
wr uint8-matrix 17 5 4 0 0 0 0
wr uint8-rgb-matrix 18 4 5 0 0 13 0
wr int-plain 16 4 4 0 0 0 0
wr double-split-png 11 4 4 4 0 13 2
wr zero-width 0 2 4 2 0 9 0
wr negative-sizes 3 1 1 2 0 0 0
wr zero-channels 5 4 4 1 0 0 0
wr unwritable-png 3 4 4 2 0 141 0
wr unwritable-tiff 4 4 4 2 0 137 0
wr unwritable-netpbm 0 4 4 2 0 128 2
echo "corpus: $(find "$out" -type f | wc -l) files, largest $(find "$out" -type f -printf '%s\n' | sort -n | tail -n 1) bytes"

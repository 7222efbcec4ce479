#!/bin/bash
# test_quv_tool.sh QUV: the quv command-line tool on files made here: what
# `quv info` prints for each kind of name, what `quv convert` writes and in
# which sample type, the exit status and the library's messages on failure.
set -uo pipefail
quv=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect STATUS STDOUT STDERR_PART -- COMMAND...: runs it, compares the exit
# status and the whole standard output, looks for a part of standard error
expect() {
  local status=$1 out=$2 err=$3
  shift 4
  local got_out got_status
  got_out=$("$@" 2> err.txt)
  got_status=$?
  [ "$got_status" = "$status" ] || fail "$*: exit status $got_status, not $status"
  [ "$got_out" = "$out" ] || fail "$*: printed
$got_out
instead of
$out"
  if [ -n "$err" ]; then
    grep -qF -- "$err" err.txt || fail "$*: no \"$err\" on stderr: $(cat err.txt)"
  fi
}

printf 'P5 3 2 255\n\001\002\003\004\005\377' > a.pgm
printf 'Q5 4 3 2 255\n%024d' 0 > stack.pgm
printf 'farbfeld\000\000\000\002\000\000\000\001\001\002\003\004\005\006\007\010\377\376\375\374\373\372\371\370' > c.ff
printf '\376\377\054\001\003\000\004\000' > d.raw          # int16 -2, 300, 3, 4
printf 'Pf\n2 1\n-1\n\000\000\300\077\000\000\040\301' > e.pfm   # 1.5, -10
for r in $(seq 0 63); do echo "$r,$((r + 1)),-$r"; done > f.csv   # 256 bytes and more
head -c 256 /dev/zero | tr '\0' '\310' > blob           # recognised as nothing

# usage
expect 0 "$("$quv" --help)" "" -- "$quv" -h
"$quv" --help | grep '^usage: quv info NAME' > /dev/null || fail "--help shows no usage"
expect 2 "" "quv: no command given" -- "$quv"
expect 2 "" "quv: unknown command \"frob\"" -- "$quv" frob
expect 2 "" "usage: quv info NAME" -- "$quv" info
expect 2 "" "convert needs exactly two names" -- "$quv" convert a.pgm
expect 2 "" "convert needs exactly two names" -- "$quv" convert a.pgm b.pgm c.pgm

# info, one kind of name per line
expect 0 "a.pgm: format Netpbm, width 3, height 2, channels 1, type float" "" -- "$quv" info a.pgm
expect 0 "stack.pgm: format Netpbm, width 4, height 3, depth 2, channels 1, type float" "" -- "$quv" info stack.pgm
expect 0 "c.ff: format FFD, width 2, height 1, channels 4, type uint16" "" -- "$quv" info c.ff
expect 0 "e.pfm: format PFM, width 2, height 1, channels 1, type float" "" -- "$quv" info e.pfm
expect 0 "f.csv: format CSV, width 3, height 64, channels 1, type float" "" -- "$quv" info f.csv
expect 0 "RAW[w2,h2,tint16]:d.raw: format RAW, width 2, height 2, channels 1, type int16" "" \
  -- "$quv" info "RAW[w2,h2,tint16]:d.raw"
expect 0 "constant:7:5x1: format synthetic, width 5, height 1, channels 1, type uint8" "" \
  -- "$quv" info constant:7:5x1
expect 0 "-: format Netpbm, width 3, height 2, channels 1, type float" "" -- sh -c "'$quv' info - < a.pgm"
pipe_out=$("$quv" info <(cat c.ff))
[[ "$pipe_out" == *": format FFD, width 2, height 1, channels 4, type uint16" ]] || fail "a pipe: $pipe_out"
expect 0 "blob: format RAW, width 16, height 16, channels 1, type uint8" "" -- env QUV_RAW=w16,h16 "$quv" info blob
expect 1 "zero:2x2: format synthetic, width 2, height 2, channels 1, type uint8
a.pgm: format Netpbm, width 3, height 2, channels 1, type float" \
  'can not open file "/nonexistent/x.pgm" in mode "rb"' -- "$quv" info zero:2x2 /nonexistent/x.pgm a.pgm
expect 1 "" "QUV_ERROR(" -- "$quv" info zero:0
# what may never end is refused by name at once; a stream that does not end
# stops at the input limit
if [ -c /dev/zero ]; then
  expect 1 "" '"/dev/zero" is a character device, not an image file (a device may never end)' \
    -- "$quv" info /dev/zero
  expect 1 "" "input larger than the limit of 1048576 bytes (set QUV_INPUT_LIMIT to allow more)" \
    -- sh -c "cat /dev/zero | QUV_INPUT_LIMIT=1M '$quv' info -"
fi
expect 1 "" 'QUV_INPUT_LIMIT="lots" is not a size in bytes' -- env QUV_INPUT_LIMIT=lots "$quv" info - < blob
# a web address is fetched once and then recognised from the copy
expect 1 "" "system wget returned" -- "$quv" info http://127.0.0.1:9/none.png

# convert: the stored type is kept where the format holds it
expect 0 "" "" -- "$quv" convert c.ff c.tif
expect 0 "c.tif: format TIFF, width 2, height 1, channels 4, type uint16" "" -- "$quv" info c.tif
expect 0 "" "" -- "$quv" convert c.ff "PNG16:c16.png"
expect 0 "c16.png: format PNG, width 2, height 1, channels 4, type uint16" "" -- "$quv" info c16.png
expect 0 "" "" -- "$quv" convert c.ff c.png
expect 0 "c.png: format PNG, width 2, height 1, channels 4, type uint8" "" -- "$quv" info c.png
expect 0 "" "" -- "$quv" convert c.png c8.tif
expect 0 "c8.tif: format TIFF, width 2, height 1, channels 4, type uint8" "" -- "$quv" info c8.tif
expect 0 "" "" -- "$quv" convert "RAW[w2,h2,tint16]:d.raw" d.tif
expect 0 "d.tif: format TIFF, width 2, height 2, channels 1, type int16" "" -- "$quv" info d.tif
tiffinfo -d d.tif 2>/dev/null | tr -s ' \n' '  ' | grep 'fe ff 2c 01 03 00 04 00' > /dev/null || fail "d.tif samples: $(tiffinfo -d d.tif 2>&1 | tail -3)"
expect 0 "" "" -- "$quv" convert "RAW[w1,h2,tint32]:d.raw" i.tif
expect 0 "i.tif: format TIFF, width 1, height 2, channels 1, type int32" "" -- "$quv" info i.tif
expect 0 "" "" -- "$quv" convert e.pfm e.tif
expect 0 "e.tif: format TIFF, width 2, height 1, channels 1, type float" "" -- "$quv" info e.tif
expect 0 "" "" -- "$quv" convert e.tif e2.pfm
cmp -s e.pfm e2.pfm || fail "e.pfm through TIFF and back differs"
expect 0 "" "" -- "$quv" convert zero:3x2,3 z.tif
expect 0 "z.tif: format TIFF, width 3, height 2, channels 3, type uint8" "" -- "$quv" info z.tif
# a directory of a multi-directory TIFF file
tiffcp c.tif z.tif two.tif 2> /dev/null || fail "tiffcp"
expect 0 "two.tif,1: format TIFF, width 3, height 2, channels 3, type uint8" "" -- "$quv" info two.tif,1
# the pages of a multi-page TIFF, each with what it stores (tiffcp's LZW and tiles)
tiffcp -c lzw c.tif two.tif lzw.tif 2> /dev/null || fail "tiffcp -c lzw"
tiffcp -c zip -t -w 16 -l 16 z.tif tiled.tif 2> /dev/null || fail "tiffcp -t"
expect 0 "lzw.tif: format TIFF, 3 pages
lzw.tif,0: width 2, height 1, channels 4, type uint16, 16 bits, LZW
lzw.tif,1: width 2, height 1, channels 4, type uint16, 16 bits, LZW
lzw.tif,2: width 3, height 2, channels 3, type uint8, 8 bits, LZW" "" -- "$quv" info lzw.tif
expect 0 "lzw.tif,2: format TIFF, width 3, height 2, channels 3, type uint8, page 2 of 3, 8 bits, LZW
tiled.tif: format TIFF, width 3, height 2, channels 3, type uint8, page 0 of 1, 8 bits, Deflate, tiles 16x16
a.pgm: format Netpbm, width 3, height 2, channels 1, type float
f.csv: format CSV, width 3, height 64, channels 1, type float (read whole: the format tells nothing before its samples)" "" \
  -- "$quv" info -v lzw.tif,2 tiled.tif a.pgm f.csv
expect 1 "" '"lzw.tif" has 3 pages (0 to 2); page 3 asked' -- "$quv" info lzw.tif,3
expect 0 "-: format TIFF, 3 pages
-,0: width 2, height 1, channels 4, type uint16, 16 bits, LZW
-,1: width 2, height 1, channels 4, type uint16, 16 bits, LZW
-,2: width 3, height 2, channels 3, type uint8, 8 bits, LZW" "" -- sh -c "'$quv' info - < lzw.tif"
# a header that claims 6.4 GB of floats is described without them
printf 'P5 40000 40000 255\n' > huge.pgm
expect 0 "huge.pgm: format Netpbm, width 40000, height 40000, channels 1, type float" "" -- "$quv" info huge.pgm
# standard output, and bytes read as floats written back as bytes
expect 0 "$(printf 'P2\n3 2\n255\n1\n2\n3\n4\n5\n255')" "" -- "$quv" convert a.pgm -
expect 0 "$(printf 'P2\n3 2\n255\n1\n2\n3\n4\n5\n255')" "" -- sh -c "'$quv' convert - - < a.pgm"

# convert failures: nothing written, status 1, the library's message
expect 1 "" 'can not open file "/nonexistent/dir/x.png" in mode "wb"' -- "$quv" convert a.pgm /nonexistent/dir/x.png
expect 1 "" 'can not open file "missing.pgm" in mode "rb"' -- "$quv" convert missing.pgm out.png
[ ! -e out.png ] || fail "a failed read left out.png"
expect 1 "" "de moment només escrivim 2D" -- "$quv" convert stack.pgm s.tif
# a write that fails on a full device is a failure, with the system's reason
if [ -w /dev/full ]; then
  expect 1 "" 'could not write "/dev/full": No space left on device' -- "$quv" convert a.pgm /dev/full
  expect 1 "" 'could not write "/dev/full": No space left on device' -- "$quv" convert c.ff TIFF:/dev/full
  expect 1 "" 'could not write "-": No space left on device' -- sh -c "'$quv' convert a.pgm - > /dev/full"
  expect 1 "" 'could not write "-": No space left on device' -- sh -c "'$quv' convert c.ff TIFF:- > /dev/full"
fi

# SIGTERM while wget waits on a server that never answers (a loopback port
# that accepts and stays silent): the download stops, status 130
if command -v python3 > /dev/null && command -v pgrep > /dev/null; then
  python3 -c '
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])' > port.txt &
  server=$!
  for _ in $(seq 200); do [ -s port.txt ] && break; sleep 0.05; done
  "$quv" info "http://127.0.0.1:$(cat port.txt)/stalled.png" 2> err.txt &
  tool=$!
  for _ in $(seq 200); do pgrep -P "$tool" > /dev/null && break; sleep 0.05; done  # wget started
  kill -TERM "$tool"
  wait "$tool"
  status=$?
  [ "$status" = 130 ] || fail "interrupted download: exit status $status, not 130"
  grep -qF "interrupted by the user" err.txt || fail "interrupted download: $(cat err.txt)"
  kill "$server"
  wait "$server" 2> /dev/null
fi

[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "quv tool: ok"

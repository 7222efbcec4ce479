## Hostile input never harms the session: a table of damaged, absurd and
## misused inputs for every format family and both commands, run in a child
## octave-cli (a crash or hang shows as its status, not as the death of the
## test runner).  Each case must end in an Octave error or a valid double
## array; no temporary file of the library may be left; and 2000 failing
## calls of each kind must leave the resident memory flat.
function test_survival ()
end

## the bytes of the pieces in order: text as it stands, a numeric vector as
## bytes, a cell {values, precision, byte order} as fwrite writes it
%!function s = bytes (varargin)
%!  s = uint8 ([]);
%!  for k = 1:numel (varargin)
%!    a = varargin{k};
%!    if (ischar (a))
%!      s = [s, uint8(a)];
%!    elseif (iscell (a))
%!      s = [s, typecast_to_bytes(a{:})];
%!    else
%!      s = [s, uint8(a)];
%!    endif
%!  endfor
%!endfunction

%!function s = typecast_to_bytes (v, precision, order)
%!  f = tempname ();
%!  fid = fopen (f, "w");
%!  fwrite (fid, v, precision, 0, order);
%!  fclose (fid);
%!  fid = fopen (f, "r");
%!  s = fread (fid, Inf, "uint8=>uint8")';
%!  fclose (fid);
%!  delete (f);
%!endfunction

%!function put (f, s)
%!  fid = fopen (f, "w");
%!  fwrite (fid, s, "uint8");
%!  fclose (fid);
%!endfunction

## a minimal little-endian TIFF: one strip of 16 bytes at offset 8
%!function s = tiff_with (w, h, bps, spp)
%!  n = 9;
%!  data_at = 8 + 2 + 12 * n + 4;
%!  e = [256 4 w; 257 4 h; 258 3 bps; 259 3 1; 262 3 1; 273 4 data_at; 277 3 spp; 278 4 h; 279 4 16];
%!  s = bytes ("II", {[42 8], "uint16", "ieee-le"}, {n, "uint16", "ieee-le"});
%!  for k = 1:n
%!    s = [s, bytes({e(k, 1:2), "uint16", "ieee-le"}, {1, "uint32", "ieee-le"})];
%!    if (e(k, 2) == 3)
%!      s = [s, bytes({[e(k, 3) 0], "uint16", "ieee-le"})];
%!    else
%!      s = [s, bytes({e(k, 3), "uint32", "ieee-le"})];
%!    endif
%!  endfor
%!  s = [s, bytes({0, "uint32", "ieee-le"}, 1:16)];
%!endfunction

## a PDS file: the label lines, padded to 320 bytes, then the samples
%!function s = pds_with (lines, samples)
%!  label = [strjoin(lines, "\n") "\nEND\n"];
%!  s = [bytes(label), zeros(1, 320 - numel (label), "uint8"), uint8(samples)];
%!endfunction

%!function s = vrt_with (w, h, sources)
%!  s = sprintf ("<VRTDataset rasterXSize=\"%s\" rasterYSize=\"%s\">\n", w, h);
%!  for k = 1:rows (sources)
%!    s = [s sprintf(" <SimpleSource>\n  <SourceFilename relativeToVRT=\"1\">%s</SourceFilename>\n", sources{k, 1})];
%!    s = [s sprintf("  <DstRect xOff=\"%s\" yOff=\"%s\" xSize=\"%s\" ySize=\"%s\"/>\n </SimpleSource>\n", sources{k, 2:5})];
%!  endfor
%!  s = bytes ([s "</VRTDataset>\n"]);
%!endfunction

## Runs Octave code in a child octave-cli with this session's plug-ins, with
## a private /tmp where the system allows one (a mount namespace: Linux
## only), so that the temporaries of other programs cannot be taken for
## ours; returns the status, the output (standard error too, unless `quiet`)
## and whether /tmp was private.
%!function [st, out, private] = run_child (script, dir, quiet)
%!  f = fullfile (dir, "child_script.m");
%!  fid = fopen (f, "w");
%!  fputs (fid, ["1;\n" script]);  # a script, though it defines functions
%!  fclose (fid);
%!  octave = sprintf ("%s --norc --no-gui --no-window-system --path '%s' '%s'", ...
%!                    fullfile (OCTAVE_HOME, "bin", "octave-cli"), plugin_folder_outside_tmp (), f);
%!  private = strcmp (uname ().sysname, "Linux") && ! strncmp (dir, "/tmp/", 5) ...
%!            && system ("unshare --mount --propagation private true >/dev/null 2>&1") == 0;
%!  if (private)
%!    cmd = sprintf ("timeout 600 unshare --mount --propagation private sh -c 'mount -t tmpfs tmpfs /tmp && exec \"$@\"' sh %s", octave);
%!  else
%!    cmd = sprintf ("timeout 600 %s", octave);
%!  endif
%!  if (nargin > 2 && quiet)
%!    cmd = [cmd " 2>/dev/null"];
%!  else
%!    cmd = [cmd " 2>&1"];
%!  endif
%!  [st, out] = system (cmd);
%!endfunction

## Where the children's files go: a child with a private /tmp cannot see a
## folder under /tmp (a checkout there)
%!function root = work_root ()
%!  root = pwd ();
%!  if (strncmp (root, "/tmp/", 5))
%!    root = "/var/tmp";
%!  endif
%!endfunction

%!function c = dir_names (d)
%!  e = dir (d);
%!  c = {e(! [e.isdir]).name};
%!endfunction

%!function c = left_temporaries ()
%!  c = glob ("/tmp/quv_tmp_*");
%!  c = c(:)';
%!endfunction

## The hostile table.  Every case is one line of Octave code; a case that
## assigns x must give a real double array of at most 3 dimensions, any other
## outcome must be an Octave error (or nothing, for a read whose array goes to
## ans).  The second column, when given, is text that the case's output must
## show (a message fixed for that input).
%!test
%! dir = tempname (work_root (), "quv_survival_");
%! mkdir (dir);
%! F = @(name) fullfile (dir, name);
%! unwind_protect
%!   corpus = fullfile (fileparts (which ("test_survival")), "..", "fuzz", "corpus", "read_stream");
%!   cases = {};
%!   ## truncations of one valid small file of every format, at several offsets
%!   seeds = dir_names (corpus);
%!   for k = 1:numel (seeds)
%!     s = file_bytes (fullfile (corpus, seeds{k}));
%!     n = numel (s);
%!     for cut = unique ([1 2 5 9 floor(n / 3) floor(n / 2) n - 1])
%!       if (cut >= 1 && cut < n)
%!         f = F (sprintf ("cut%d-%s", cut, seeds{k}));
%!         put (f, s(1:cut));
%!         cases(end + 1, :) = {sprintf("x = quv_read ('%s');", f), ""};
%!       endif
%!     endfor
%!   endfor
%!   put (F ("src.pgm"), bytes ("P5 2 2 255\n", [10 20 30 40]));
%!   put (F ("raw8"), uint8 (1:8));
%!   put (F ("empty"), uint8 ([]));
%!   put (F ("junk"), bytes (repmat ("x", 1, 300)));
%!   put (F ("ok.tif"), file_bytes (fullfile (corpus, "two-directories.tif")));
%!   files = {
%!     ## Netpbm and PCM: zero, negative and overflowing sizes, maxval 65536
%!     "p5-zero",        bytes("P5 0 0 255\n"),                            "xmalloc: zero size"
%!     "p5-negpair",     bytes("P5 -1 -1 255\n", 1:8),                     ""
%!     "p5-neg",         bytes("P5 -2 3 255\n", 1:8),                      "xmalloc: out of memory"
%!     "p5-huge",        bytes("P5 65536 65536 255\n", 1:8),               ""
%!     "p5-intmax",      bytes("P5 2147483647 2147483647 255\n", 1:8),     ""
%!     "p5-maxval65536", bytes("P5 2 2 65536\n", 1:8),                     "too large maxval 65536"
%!     "p2-maxval65536", bytes("P2 2 2 65536\n1 2 3 4\n"),                 ""
%!     "q5-negdepth",    bytes("Q5 2 2 -1 255\n", 1:8),                    ""
%!     "p9-zero-pd",     bytes("P9 2 2 0 255\n", 1:8),                     ""
%!     "p7-huge-pd",     bytes("P7 1 1 2000000000 255\n1 2\n"),            ""
%!     "p2-overflow",    bytes("P2 99999999999 1 255\n1\n"),               ""
%!     "pcm-negpair",    bytes("PC -1 -1 1\n", 1:16),                      ""
%!     "pcm-huge",       bytes("PC 65536 65536 1\n", 1:16),                ""
%!     ## TIFF: absurd sizes and layouts in a hand-made directory
%!     "tiff-zero",      tiff_with(0, 0, 8, 1),                            ""
%!     "tiff-huge",      tiff_with(4294967295, 4294967295, 8, 1),          ""
%!     "tiff-wide",      tiff_with(70000, 70000, 8, 1),                    ""
%!     "tiff-spp0",      tiff_with(4, 4, 8, 0),                            ""
%!     "tiff-spp-many",  tiff_with(4, 4, 8, 65535),                        ""
%!     "tiff-bps0",      tiff_with(4, 4, 0, 1),                            ""
%!     "tiff-bps-odd",   tiff_with(4, 4, 12, 1),                           ""
%!     "tiff-ifd-past",  bytes("II", {[42 0], "uint16", "ieee-le"}, {1e6, "uint32", "ieee-le"}), ""
%!     ## RIM
%!     "rim-huge",       bytes("MI", {[0 65535 65535 zeros(1, 28)], "uint16", "ieee-be"}), ""
%!     "rim-zero",       bytes("IR", {[0 0 0 zeros(1, 28)], "uint16", "ieee-be"}), "xmalloc: zero size"
%!     "rim-short",      bytes("IR", {[0 3 2 zeros(1, 28)], "uint16", "ieee-be"}, 1:20), ""
%!     "rim-cc-neg",     bytes("WEIV", {[-1 -1 3 0 hex2dec("8001") 0], "int32", "ieee-le"}), ""
%!     "rim-cc-huge",    bytes("WEIV", {[1 65536 65536 0 hex2dec("8001") 0], "int32", "ieee-le"}), ""
%!     "rim-cc-form",    bytes("WEIV", {[1 1 1 0 hex2dec("8002") 0], "int32", "ieee-le"}), "unsupported PM_form 8002"
%!     ## PFM, FLO, JUV, LUM, BMP
%!     "pfm-huge",       bytes("PF\n30000 30000\n-1\n"),                   ""
%!     "pfm-negpair",    bytes("Pf\n-3 -2\n-1\n", 1:24),                   ""
%!     "pfm-zero",       bytes("Pf\n0 5\n1\n"),                            "xmalloc: zero size"
%!     "flo-huge",       bytes("PIEH", {[16384 16384], "int32", "ieee-le"}), ""
%!     "flo-neg",        bytes("PIEH", {[-1 1], "int32", "ieee-le"}),      "xmalloc: out of memory"
%!     "flo-negpair",    bytes("PIEH", {[-5 -5], "int32", "ieee-le"}),     ""
%!     "juv-overflow",   bytes("#UV {\n dimx 99999999999 dimy 1\n}\n", blanks(230)), ""
%!     "juv-negpair",    bytes("#UV {\n dimx -1 dimy -1\n}\n", blanks(230), 1:8), ""
%!     "lum-huge",       bytes([0 0 255 255 0 0 255 255], "FLOA", zeros(1, 3976)), ""
%!     "lum-short",      bytes([0 0 0 2 0 0 0 2], "FLOA", zeros(1, 100)), "input file ended before expected"
%!     "lum12-negpair",  bytes({[-1 -1], "int32", "ieee-le"}, "12LI", zeros(1, 11956), 1:4), ""
%!     "bmp",            bytes("BM", zeros(1, 40)),                        "BMP reader not yet finished"
%!     ## text tables: ASC line over 256 bytes, CSV without newline, DLM
%!     "asc-long-line",  bytes(["1 1 1 1" blanks(300) "\n5\n"]),           ""
%!     "asc-huge",       bytes("100000 100000 1 1\n"),                     ""
%!     "asc-zero",       bytes("0 0 1 1\n"),                               ""
%!     "asc-negpair",    bytes("-1 -1 1 1\n1\n"),                          ""
%!     "asc-no-channels", bytes("2 2 1 0\n1\n"),                           ""
%!     "csv-no-newline", bytes(repmat("1,2,3,", 1, 60)),                   ""
%!     "csv-only-commas", bytes([repmat(",", 1, 299) "\n"]),               ""
%!     "csv-only-newlines", bytes(repmat("\n", 1, 300)),                   ""
%!     "dlm",            bytes(repmat(" 1 2 3\n", 1, 50)),                 "dlm reader not implemented, use csv by now"
%!     ## PDS: labels without LINES, pointers past the end, absurd fields
%!     "pds-no-lines",   pds_with({"PDS_VERSION_ID = PDS3", "RECORD_BYTES = 32", "^IMAGE = 11", "OBJECT = IMAGE", " LINE_SAMPLES = 2", " SAMPLE_BITS = 8", "END_OBJECT = IMAGE"}, 1:4), "LINES"
%!     "pds-past-end",   pds_with({"PDS_VERSION_ID = PDS3", "RECORD_BYTES = 32", "^IMAGE = 1000", "OBJECT = IMAGE", " LINES = 2", " LINE_SAMPLES = 2", " SAMPLE_BITS = 8", "END_OBJECT = IMAGE"}, 1:4), ""
%!     "pds-no-record",  pds_with({"PDS_VERSION_ID = PDS3", "^IMAGE = 11", "OBJECT = IMAGE", " LINES = 2", " LINE_SAMPLES = 2", " SAMPLE_BITS = 8", "END_OBJECT = IMAGE"}, 1:4), ""
%!     "pds-neg-lines",  pds_with({"PDS_VERSION_ID = PDS3", "RECORD_BYTES = 32", "^IMAGE = 11", "OBJECT = IMAGE", " LINES = -1", " LINE_SAMPLES = 2", " SAMPLE_BITS = 8", "END_OBJECT = IMAGE"}, 1:4), ""
%!     "pds-wide",       pds_with({"PDS_VERSION_ID = PDS3", "RECORD_BYTES = 32", "^IMAGE = 11", "OBJECT = IMAGE", " LINES = 2", " LINE_SAMPLES = 2147483647", " SAMPLE_BITS = 8", "END_OBJECT = IMAGE"}, 1:4), ""
%!     "pds-bits",       pds_with({"PDS_VERSION_ID = PDS3", "RECORD_BYTES = 32", "^IMAGE = 11", "OBJECT = IMAGE", " LINES = 2", " LINE_SAMPLES = 2", " SAMPLE_BITS = 12", "END_OBJECT = IMAGE"}, 1:4), ""
%!     "pds-no-bands",   pds_with({"PDS_VERSION_ID = PDS3", "RECORD_BYTES = 32", "^IMAGE = 11", "OBJECT = IMAGE", " LINES = 2", " LINE_SAMPLES = 2", " BANDS = 0", " SAMPLE_BITS = 8", "END_OBJECT = IMAGE"}, 1:4), ""
%!     "pds-neg-prefix", pds_with({"PDS_VERSION_ID = PDS3", "RECORD_BYTES = 32", "^IMAGE = 11", "OBJECT = IMAGE", " LINES = 2", " LINE_SAMPLES = 2", " LINE_PREFIX_BYTES = -5", " SAMPLE_BITS = 8", "END_OBJECT = IMAGE"}, 1:4), ""
%!     "pds-big-prefix", pds_with({"PDS_VERSION_ID = PDS3", "RECORD_BYTES = 32", "^IMAGE = 11", "OBJECT = IMAGE", " LINES = 1", " LINE_SAMPLES = 1", " LINE_PREFIX_BYTES = 2147483647", " SAMPLE_BITS = 8", "END_OBJECT = IMAGE"}, 1:4), ""
%!     ## VRT: a mosaic that names itself, absurd sizes and rectangles
%!     "self.vrt",       vrt_with("2", "2", {"self.vrt", "0", "0", "2", "2"}), "nested deeper than"
%!     "vrt-zero",       vrt_with("0", "5", {"src.pgm", "0", "0", "2", "2"}), ""
%!     "vrt-negpair",    vrt_with("-4", "-4", {"src.pgm", "0", "0", "2", "2"}), ""
%!     "vrt-huge",       vrt_with("100000", "100000", {}), ""
%!     "vrt-overflow",   vrt_with("99999999999", "1", {}), ""
%!     "vrt-rects",      vrt_with("3", "3", {"src.pgm", "-2147483648", "2147483647", "2147483647", "-2147483648"; "src.pgm", "2147483647", "2147483647", "2147483647", "2147483647"}), ""
%!     "vrt-missing",    vrt_with("3", "3", {"no-such-source.pgm", "0", "0", "1", "1"}), ""
%!     "vrt-directory",  vrt_with("3", "3", {".", "0", "0", "1", "1"}), ""
%!     "vrt-hostile-source", vrt_with("3", "3", {"p5-zero", "0", "0", "1", "1"}), "xmalloc: zero size"
%!     ## farbfeld
%!     "ffd-max",        bytes("farbfeld", 255 * ones(1, 8)),              ""
%!     "ffd-zero",       bytes("farbfeld", zeros(1, 8)),                   "xmalloc: zero size"
%!     "ffd-huge",       bytes("farbfeld", [0 1 0 0 0 1 0 0]),             ""
%!     "ffd-short",      bytes("farbfeld", [0 0 0 2 0 0 0 2], 1:9),        ""
%!   };
%!   for k = 1:rows (files)
%!     put (F (files{k, 1}), files{k, 2});
%!     cases(end + 1, :) = {sprintf("x = quv_read ('%s');", F (files{k, 1})), files{k, 3}};
%!   endfor
%!   r8 = F ("raw8");
%!   more = {
%!     ## raw descriptions: zero sizes, fields past the end, absurd numbers
%!     sprintf("x = quv_read ('RAW[w0,h0]:%s');", r8),          ""
%!     sprintf("x = quv_read ('RAW[w0]:%s');", r8),             ""
%!     sprintf("x = quv_read ('RAW[h0]:%s');", r8),             ""
%!     sprintf("x = quv_read ('RAW[p0]:%s');", r8),             ""
%!     sprintf("x = quv_read ('RAW[p-1,w2]:%s');", r8),         ""
%!     sprintf("x = quv_read ('RAW[w-1,h-1,o0]:%s');", r8),     ""
%!     sprintf("x = quv_read ('RAW[w@1000/4]:%s');", r8),       "can not read field beyond data size"
%!     sprintf("x = quv_read ('RAW[w@-1/4]:%s');", r8),         "can not read field beyond data size"
%!     sprintf("x = quv_read ('RAW[w@6/4]:%s');", r8),          "can not read field beyond data size"
%!     sprintf("x = quv_read ('RAW[w@0/3]:%s');", r8),          "unrecognized field size 3"
%!     sprintf("x = quv_read ('RAW[]:%s');", F ("empty")),      ""
%!     sprintf("x = quv_read ('RAW[w2,h2,i2147483647]:%s');", r8), ""
%!     sprintf("x = quv_read ('RAW[w2,h2,y-100]:%s');", r8),    ""
%!     sprintf("x = quv_read ('RAW[w2,h2,o0,y-2147483648,i-2147483648]:%s');", r8), ""
%!     sprintf("x = quv_read ('RAW[w65536,h65536]:%s');", r8), ""
%!     sprintf("x = quv_read ('RAW[w99999999999]:%s');", r8),   ""
%!     sprintf("x = quv_read ('RAW[w2,h4,rXY]:%s');", r8),      ""
%!     sprintf("x = quv_read ('RAW[w2,h2,tUINT1]:%s');", r8),   ""
%!     sprintf("x = quv_read ('RAW[w2,h2,tnonsense]:%s');", r8), "unrecognized typename"
%!     sprintf("x = quv_read ('RAW[w1,h1,tLONGDOUBLE,e1]:%s');", F ("junk")), ""
%!     sprintf("x = quv_read ('RAW[w2,h2]:%s');", F ("no-such-file")), "can not open file"
%!     sprintf("setenv ('QUV_RAW', 'w0'); unwind_protect; x = quv_read ('%s'); unwind_protect_cleanup; unsetenv ('QUV_RAW'); end_unwind_protect", F ("junk")), ""
%!     sprintf("setenv ('QUV_RAW', ''); unwind_protect; x = quv_read ('%s'); unwind_protect_cleanup; unsetenv ('QUV_RAW'); end_unwind_protect", F ("junk")), ""
%!     sprintf("setenv ('QUV_PDS_OBJECT', '^NONE'); unwind_protect; x = quv_read ('%s'); unwind_protect_cleanup; unsetenv ('QUV_PDS_OBJECT'); end_unwind_protect", F ("pds-no-record")), ""
%!     sprintf("setenv ('QUV_PDS_OBJECT', ''); unwind_protect; x = quv_read ('%s'); unwind_protect_cleanup; unsetenv ('QUV_PDS_OBJECT'); end_unwind_protect", F ("pds-no-record")), ""
%!     ## synthetic names with zero or negative sizes or channels
%!     "x = quv_read ('zero:0x0');",                         "xmalloc: zero size"
%!     "x = quv_read ('zero:-1x-1');",                       ""
%!     "x = quv_read ('zero:-2x3');",                        ""
%!     "x = quv_read ('zero:3x2,0');",                       ""
%!     "x = quv_read ('one:2x2,-1');",                       ""
%!     "x = quv_read ('one:1x1,-2147483648');",              ""
%!     "x = quv_read ('constant:1:0x5');",                   "xmalloc: zero size"
%!     "x = quv_read ('constant:1:-3x-3');",                 ""
%!     "x = quv_read ('zero:65536x65536');",                 ""
%!     "x = quv_read ('zero:2147483647x2147483647,2147483647');", ""
%!     "x = quv_read ('constant:nan:2x2');",                 ""
%!     "x = quv_read ('constant:1e40:1x1');",                ""
%!     "x = quv_read ('zero:');",                            "bad semantical name"
%!     ## TIFF directories, the converter and the downloader, failing
%!     sprintf("x = quv_read ('%s,99999999999999999999');", F ("ok.tif")), ""
%!     sprintf("x = quv_read ('%s,1');", F ("tiff-huge")),   ""
%!     sprintf("x = quv_read ('%s');", F ("junk")),          ""
%!     "x = quv_read ('http://127.0.0.1:9/no.png');",        "system wget returned"
%!     ## the reader command misused
%!     "x = quv_read (5);",                                  "not a character string"
%!     "x = quv_read ({'zero:1x1'});",                       "not a character string"
%!     "x = quv_read (['zero:1x1'; 'zero:2x1']);",           ""
%!     "x = quv_read (int8 ([80 53]));",                     ""
%!     "x = quv_read ('');",                                 "could not read \"\": No such file or directory"
%!     "x = quv_read ();",                                   "Invalid call to quv_read."
%!     "[x, y] = quv_read ('zero:1x1');",                    "Invalid call to quv_read."
%!     "x = quv_read ('zero:1x1', 'zero:1x1');",             "Invalid call to quv_read."
%!     "quv_read ('zero:1x1');",                             ""
%!     ## the writer command misused: names, classes, shapes, paths
%!     sprintf("quv_write (5, ones (2));"),                  "not a character string"
%!     sprintf("quv_write ({'%s'}, ones (2));", F ("w.png")), "not a character string"
%!     sprintf("quv_write ('%s', sparse (eye (3)));", F ("w.png")), "sparse arrays are not written"
%!     sprintf("quv_write ('%s', [1+2i 3]);", F ("w.png")),  "complex arrays are not written"
%!     sprintf("quv_write ('%s', true (2));", F ("w.png")),  "Classes Logical, uint32, int64 and uint64 not handled"
%!     sprintf("quv_write ('%s', int64 ([1 2]));", F ("w.png")), "Classes Logical, uint32, int64 and uint64 not handled"
%!     sprintf("quv_write ('%s', uint32 ([1 2]));", F ("w.png")), "Classes Logical, uint32, int64 and uint64 not handled"
%!     sprintf("quv_write ('%s', struct ('a', 1));", F ("w.png")), "Invalid class."
%!     sprintf("quv_write ('%s', {1, 2});", F ("w.png")),    "Invalid class."
%!     sprintf("quv_write ('%s', 'text');", F ("w.png")),    "Invalid class."
%!     sprintf("quv_write ('%s', @sin);", F ("w.png")),      ""
%!     sprintf("quv_write ('%s', []);", F ("w.png")),        ""
%!     sprintf("quv_write ('%s', zeros (0, 3));", F ("w.tif")), ""
%!     sprintf("quv_write ('%s', zeros (3, 0, 2));", F ("w.pgm")), ""
%!     sprintf("quv_write ('%s', zeros (2, 2, 0));", F ("w.csv")), ""
%!     sprintf("quv_write ('%s', zeros (2, 2, 2, 0));", F ("w.flo")), ""
%!     sprintf("quv_write ('%s', ones (2, 2, 2, 2));", F ("w.tif")), ""
%!     sprintf("quv_write ('%s', single ([nan inf; -inf 0]));", F ("w.png")), ""
%!     sprintf("quv_write ('%s', int8 ([-128 127]));", F ("w.png")), ""
%!     sprintf("quv_write ('%s', uint16 (ones (2, 2, 5)));", F ("w.png")), ""
%!     sprintf("quv_write ('%s', int32 (ones (3, 3, 7)));", F ("w.asc")), ""
%!     "quv_write ('/nonexistent-quv/x.png', uint8 (ones (2)));", "can not open file"
%!     "quv_write ('/nonexistent-quv/x.tif', ones (2));",    ""
%!     "quv_write ('TIFF:/nonexistent-quv/x', ones (2));",   ""
%!     "quv_write ('/nonexistent-quv/x', uint8 (ones (2)));", "can not open file"
%!     "quv_write ('/nonexistent-quv/x.csv', single (ones (2)));", "can not open file"
%!     "quv_write ('/nonexistent-quv/x.flo', single (ones (2, 2, 2)));", "can not open file"
%!     "quv_write ('/nonexistent-quv/x.mw', uint8 (ones (2)));", "can not open file"
%!     sprintf("quv_write ('%s', uint8 (ones (2)));", dir),   ""
%!     sprintf("quv_write ('%s');", F ("w.png")),              "Invalid call to quv_write."
%!     sprintf("x = quv_write ('%s', ones (2));", F ("w.png")), "Invalid call to quv_write."
%!     sprintf("quv_write ('%s', ones (2), 3);", F ("w.png")), "Invalid call to quv_write."
%!   };
%!   cases = [cases; more];
%!   fid = fopen (F ("cases.txt"), "w");
%!   fprintf (fid, "%s\n", cases{:, 1});
%!   fclose (fid);
%!   script = [
%!     "codes = strsplit (fileread ('" F("cases.txt") "'), \"\\n\");\n" ...
%!     "for k = 1:numel (codes) - 1\n" ...
%!     "  printf ('==%d\\n', k); fflush (stdout);\n" ...
%!     "  clear x y;\n" ...
%!     "  try\n" ...
%!     "    eval (codes{k});\n" ...
%!     "    if (exist ('x', 'var'))\n" ...
%!     "      if (isa (x, 'double') && isreal (x) && ndims (x) <= 3 && ! issparse (x))\n" ...
%!     "        printf ('OUTCOME array\\n');\n" ...
%!     "      else\n" ...
%!     "        printf ('OUTCOME bad array of class %s\\n', class (x));\n" ...
%!     "      end\n" ...
%!     "    else\n" ...
%!     "      printf ('OUTCOME nothing\\n');\n" ...
%!     "    end\n" ...
%!     "  catch err\n" ...
%!     "    printf ('OUTCOME error: %s\\n', err.message);\n" ...
%!     "  end\n" ...
%!     "  fflush (stdout);\n" ...
%!     "end\n" ...
%!     "printf ('==end\\n');\n" ...
%!     "t = glob ('/tmp/quv_tmp_*');\n" ...
%!     "printf ('LEFT %s\\n', t{:});\n" ...
%!     "disp ('alive');\n"];
%!   before = left_temporaries ();
%!   [st, out, private] = run_child (script, dir);
%!   assert (st == 0, "child ended with status %d:\n%s", st, out(max (1, end - 3000):end));
%!   parts = regexp (out, '==(\d+|end)\n', "split");
%!   assert (numel (parts) == rows (cases) + 2, "%s", out(max (1, end - 3000):end));
%!   for k = 1:rows (cases)
%!     part = parts{k + 1};
%!     outcome = regexp (part, 'OUTCOME ([^\n]*)', "tokens", "once");
%!     assert (! isempty (outcome), "case %d (%s) has no outcome: %s", k, cases{k, 1}, part);
%!     assert (isempty (strfind (outcome{1}, "bad array")), "case %d (%s): %s", k, cases{k, 1}, part);
%!     if (! isempty (cases{k, 2}))
%!       assert (! isempty (strfind (part, cases{k, 2})), "case %d (%s) lacks \"%s\": %s", ...
%!               k, cases{k, 1}, cases{k, 2}, part);
%!     endif
%!   endfor
%!   tail = parts{end};
%!   assert (! isempty (strfind (tail, "alive")), "%s", tail);
%!   if (private)
%!     ## the child's own /tmp: anything of ours there was left by a case
%!     assert (isempty (strfind (tail, "LEFT /tmp/quv_tmp_")), "%s", tail);
%!   else
%!     left = setdiff (left_temporaries (), before);
%!     assert (isempty (left), "temporary files left: %s", strjoin (left, " "));
%!   endif
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir, "s");
%! end_unwind_protect

## 2000 failing calls of each kind in one session leave the resident memory
## flat: each kind runs 1000 times first (Octave's own state for a warning
## made an error settles only after a few hundred), then VmRSS is compared
## across 2000 more.  Every call must fail, so that the loop measures failure paths.
## VmRSS comes from /proc/self/status: skipped where there is none (Linux
## has it).
%!testif ; exist ("/proc/self/status", "file")
%! dir = tempname (work_root (), "quv_survival_");
%! mkdir (dir);
%! F = @(name) fullfile (dir, name);
%! unwind_protect
%!   corpus = fullfile (fileparts (which ("test_survival")), "..", "fuzz", "corpus", "read_stream");
%!   cut = @(seed, n) put (F (["cut-" seed]), file_bytes (fullfile (corpus, seed))(1:n));
%!   cut ("rgb8.png", 60);
%!   cut ("rgb.jpg", 300);
%!   cut ("rgb-tiled.tif", 500);
%!   cut ("p5-bytes.pgm", 14);
%!   cut ("gray.pfm", 20);
%!   put (F ("two.tif"), file_bytes (fullfile (corpus, "two-directories.tif"))(1:400));
%!   put (F ("src.pgm"), bytes ("P5 2 2 255\n", [10 20 30 40]));
%!   put (F ("maxval.pgm"), bytes ("P5 2 2 65536\n", 1:8));
%!   put (F ("nl.csv"), bytes (repmat ("1,2,3,", 1, 60)));
%!   put (F ("nolines.pds"), pds_with ({"PDS_VERSION_ID = PDS3", "RECORD_BYTES = 32", "^IMAGE = 11", "OBJECT = IMAGE", " LINE_SAMPLES = 2", "END_OBJECT = IMAGE"}, 1:4));
%!   put (F ("self.vrt"), vrt_with ("2", "2", {"self.vrt", "0", "0", "2", "2"}));
%!   put (F ("missing.vrt"), vrt_with ("2", "2", {"src.pgm", "0", "0", "2", "2"; "none.pgm", "0", "0", "1", "1"}));
%!   put (F ("ffd"), bytes ("farbfeld", [0 1 0 0 0 1 0 0]));
%!   put (F ("raw8"), uint8 (1:8));
%!   kinds = {
%!     sprintf("x = quv_read ('%s');", F ("no-such-file"))
%!     "x = quv_read ('zero:4');"
%!     "x = quv_read ('zero:0x3');"
%!     sprintf("x = quv_read ('%s');", F ("cut-rgb8.png"))
%!     sprintf("x = quv_read ('%s');", F ("cut-rgb.jpg"))
%!     sprintf("x = quv_read ('%s');", F ("cut-rgb-tiled.tif"))
%!     sprintf("x = quv_read ('%s,1');", F ("two.tif"))
%!     sprintf("x = quv_read ('%s');", F ("cut-p5-bytes.pgm"))
%!     sprintf("x = quv_read ('%s');", F ("maxval.pgm"))
%!     sprintf("x = quv_read ('%s');", F ("cut-gray.pfm"))
%!     sprintf("x = quv_read ('%s');", F ("nl.csv"))
%!     sprintf("x = quv_read ('%s');", F ("nolines.pds"))
%!     sprintf("x = quv_read ('%s');", F ("self.vrt"))
%!     sprintf("x = quv_read ('%s');", F ("missing.vrt"))
%!     sprintf("x = quv_read ('%s');", F ("ffd"))
%!     sprintf("x = quv_read ('RAW[w@1000/4]:%s');", F ("raw8"))
%!     sprintf("x = quv_read ('RAW[w0]:%s');", F ("raw8"))
%!     sprintf("[x, y] = quv_read ('zero:2x2', '%s');", F ("no-such-file"))
%!     "x = quv_read (7);"
%!     "quv_write ('/nonexistent-quv/x.png', uint8 (ones (4)));"
%!     "quv_write ('/nonexistent-quv/x.tif', ones (4, 4, 3));"
%!     "quv_write ('/nonexistent-quv/x', single (rand (4)));"
%!     "quv_write ('/nonexistent-quv/x.flo', single (ones (4, 4, 2)));"
%!     sprintf("quv_write ('%s', int64 (ones (4)));", F ("w.png"))
%!     sprintf("quv_write ('%s', zeros (0, 4));", F ("w.png"))
%!     ## misuse, and the warnings made errors
%!     "x = quv_read ('zero:1x1', 'zero:1x1');"
%!     sprintf("quv_write ('%s');", F ("w.png"))
%!     sprintf("warning ('error', 'quv:read:failed'); unwind_protect; [x, y] = quv_read ('zero:2x2', '%s'); unwind_protect_cleanup; warning ('on', 'quv:read:failed'); end_unwind_protect", F ("no-such-file"))
%!     sprintf("warning ('error', 'quv:write:lossy'); unwind_protect; quv_write ('%s', rand (4)); unwind_protect_cleanup; warning ('on', 'quv:write:lossy'); end_unwind_protect", F ("w.png"))
%!   };
%!   fid = fopen (F ("kinds.txt"), "w");
%!   fprintf (fid, "%s\n", kinds{:});
%!   fclose (fid);
%!   script = [
%!     "function kb = rss ()\n" ...
%!     "  kb = str2double (regexp (fileread ('/proc/self/status'), 'VmRSS:\\s*(\\d+)', 'tokens', 'once'){1});\n" ...
%!     "end\n" ...
%!     "function failures = loop (code, n)\n" ...
%!     "  failures = 0;\n" ...
%!     "  for i = 1:n\n" ...
%!     "    try\n" ...
%!     "      eval (code);\n" ...
%!     "    catch\n" ...
%!     "      failures++;\n" ...
%!     "    end\n" ...
%!     "  end\n" ...
%!     "end\n" ...
%!     "codes = strsplit (fileread ('" F("kinds.txt") "'), \"\\n\");\n" ...
%!     "for k = 1:numel (codes) - 1\n" ...
%!     "  loop (codes{k}, 1000);\n" ...
%!     "  a = rss ();\n" ...
%!     "  failures = loop (codes{k}, 2000);\n" ...
%!     "  printf ('RSS %d %d %d %d\\n', k, failures, a, rss ());\n" ...
%!     "  fflush (stdout);\n" ...
%!     "end\n" ...
%!     "disp ('alive');\n"];
%!   [st, out] = run_child (script, dir, true);
%!   assert (st == 0, "child ended with status %d:\n%s", st, out(max (1, end - 3000):end));
%!   assert (! isempty (strfind (out, "alive")), "%s", out(max (1, end - 3000):end));
%!   r = cell2mat (cellfun (@str2double, regexp (out, 'RSS (\d+) (\d+) (\d+) (\d+)', "tokens"), ...
%!                          "UniformOutput", false)');
%!   assert (rows (r) == numel (kinds), "%s", out(max (1, end - 3000):end));
%!   for k = 1:rows (r)
%!     assert (r(k, 2) == 2000, "kind %d (%s) did not fail every time", k, kinds{k});
%!     assert (r(k, 4) - r(k, 3) < 5 * 1024, "kind %d (%s): resident memory grew by %d kB", ...
%!             k, kinds{k}, r(k, 4) - r(k, 3));
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir, "s");
%! end_unwind_protect

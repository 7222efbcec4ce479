## Raw dumps, PDS labels, VRT mosaics, farbfeld, the external converter and
## downloads through the plug-in: files made by fwrite and by independent
## tools (GDAL, farbfeld, ImageMagick, wget against a loopback server)
## compared sample by sample, and hostile inputs read in a child session
## that must survive and leave no temporary file behind.
function test_beyond_files ()
end

%!function d = fixture_dir ()
%!  d = tempname ();
%!  mkdir (d);
%!endfunction

%!function s = tool (cmd)
%!  [st, out] = system (cmd);
%!  assert (st, 0, sprintf ("%s:\n%s", cmd, out));
%!  s = out;
%!endfunction

## A child octave-cli in directory `dir` running `script` (which must use
## relative names).  With `private_tmp` the child gets an empty /tmp of its
## own, so whatever it leaves there is listed after "LEFT:" (empty output:
## private mounts are not allowed here, or not there: mount namespaces are
## Linux only).  `before` runs in the shell first.
%!function out = run_child (dir, script, private_tmp, input, before)
%!  if (private_tmp && ! strcmp (uname ().sysname, "Linux"))
%!    out = "";
%!    return;
%!  endif
%!  ## the AddressSanitizer plug-ins start a wget wrapper from their build
%!  ## folder, which a private /tmp hides when that folder is under /tmp
%!  if (private_tmp && ! isempty (strfind (getenv ("LD_PRELOAD"), "asan"))
%!      && strncmp (which ("quv_read"), "/tmp/", 5))
%!    out = "";
%!    return;
%!  endif
%!  if (nargin < 4)
%!    input = "/dev/null";
%!  endif
%!  if (nargin < 5)
%!    before = "true";
%!  endif
%!  fid = fopen (fullfile (dir, "child_script.m"), "w");
%!  fputs (fid, script);
%!  fclose (fid);
%!  octave = fullfile (OCTAVE_HOME, "bin", "octave-cli");
%!  build = plugin_folder_outside_tmp ();   # reachable under the private /tmp too
%!  ## the script as text: Octave would make a script file's name absolute,
%!  ## and under a private /tmp that path leads nowhere
%!  run = "\"$0\" --norc --no-gui --no-window-system --path \"$1\" --eval \"$(cat child_script.m)\" 2>&1";
%!  if (private_tmp)
%!    inner = [before " && mount -t tmpfs tmpfs /tmp || exit 77; " run "; echo LEFT:; ls -A /tmp"];
%!    cmd = sprintf ("cd '%s' && unshare -m sh -c '%s' '%s' '%s' < '%s'", dir, inner, octave, build, input);
%!  else
%!    cmd = sprintf ("cd '%s' && sh -c '%s' '%s' '%s' < '%s'", dir, run, octave, build, input);
%!  endif
%!  [st, out] = system (cmd);
%!  if (private_tmp && st == 77)
%!    out = "";
%!  endif
%!endfunction

%!function check_no_leftovers (out)
%!  k = strfind (out, "LEFT:");
%!  assert (! isempty (k), out);
%!  assert (isempty (regexp (out(k(end):end), "quv_tmp_(file|dir)_")), out);
%!endfunction

## what a one-channel read makes of colour: truncated for byte samples,
## rounded to single precision for float ones (Netpbm files read as floats)
%!function y = luma (x, floating)
%!  if (size (x, 3) == 3)
%!    y = (0.299 * x(:,:,1) + 0.587 * x(:,:,2)) + 0.114 * x(:,:,3);
%!    if (floating)
%!      y = double (single (y));
%!    else
%!      y = floor (y);
%!    endif
%!  else
%!    y = x;
%!  endif
%!endfunction

## ---------------------------------------------------------------------------
## raw descriptions

%!test
%! d = fixture_dir ();
%! unwind_protect
%!   v = single (reshape (0:640*480*3-1, 3, 640, 480)) * 0.5 - 1000;
%!   f = write_bytes (fullfile (d, "dump.bin"), {v(:), "float32", "native"});
%!   x = quv_read (["RAW[w640,h480,p3,tfloat]:" f]);
%!   assert (size (x), [480 640 3]);
%!   assert (x, permute (double (v), [3 2 1]));
%!
%!   ## two big-endian 16-bit images of 3 x 2 behind a header that gives
%!   ## their size, each after a gap of 2 bytes; the second one is read
%!   a = [1 2 3 4 5 6]; b = [1000 2000 3000 40000 50000 65535];
%!   f = write_bytes (fullfile (d, "two.bin"), {[3 2], "uint16", "ieee-le"}, ...
%!                   "gg", {a, "uint16", "ieee-be"}, "gg", {b, "uint16", "ieee-be"});
%!   x = quv_read (["RAW[w@0/2,h@2/2,o4,y2,i1,tuint16,e1]:" f]);
%!   assert (x, interleaved (b, 3, 2, 1));
%!   ## the same with the fields themselves big-endian: swap before them
%!   f = write_bytes (fullfile (d, "two_be.bin"), {[3 2], "uint16", "ieee-be"}, ...
%!                   "gg", {a, "uint16", "ieee-be"}, "gg", {b, "uint16", "ieee-be"});
%!   x = quv_read (["RAW[e1,w@0/2,h@2/2,o4,y2,tuint16]:" f]);
%!   assert (x, interleaved (a, 3, 2, 1));
%!
%!   ## estimation: 2 channels of int16, width from the size after an offset
%!   s = int16 ([-5 7 -32768 32767 0 1 2 3 4 5 6 7]);
%!   f = write_bytes (fullfile (d, "est.bin"), "hdr", {s, "int16", "native"});
%!   x = quv_read (["RAW[h2,p2,tint16,o3]:" f]);
%!   assert (x, interleaved (s, 3, 2, 2));
%!
%!   ## reorientation: a mirrored and then transposed square
%!   f = write_bytes (fullfile (d, "sq.bin"), {1:9, "uint8", "native"});
%!   m = reshape (1:9, 3, 3)';
%!   assert (quv_read (["RAW[w3,h3,rYX]:" f]), rot90 (m, 2)');
%!   assert (quv_read (["RAW[w3,h3,rXy]:" f]), fliplr (m));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## the description from "QUV_RAW" for files that nothing else recognises
%!test
%! d = fixture_dir ();
%! unwind_protect
%!   v = single ((1:64*32) * 1.5);
%!   v(1) = 1e30;   # first bytes that are no other format's signature
%!   f = write_bytes (fullfile (d, "unknown"), {v, "float32", "native"});
%!   setenv ("QUV_RAW", "w64,tFLOAT");
%!   x = quv_read (f);
%!   assert (size (x), [32 64]);
%!   assert (x, interleaved (v, 64, 32, 1));
%! unwind_protect_cleanup
%!   unsetenv ("QUV_RAW");
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## a raw description of standard input
%!test
%! d = fixture_dir ();
%! unwind_protect
%!   write_bytes (fullfile (d, "in.bin"), {[7 8 9 10 11 12], "uint8", "native"});
%!   out = run_child (d, "x = quv_read ('RAW[w3,h2]:-'); printf ('%d,', x'); disp ('')", false, fullfile (d, "in.bin"));
%!   assert (! isempty (strfind (out, "7,8,9,10,11,12,")), out);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## ---------------------------------------------------------------------------
## PDS labels, compared with GDAL's own reading of the same files

%!function write_pds (f, object, samples, precision)
%!  label = sprintf (["PDS_VERSION_ID = PDS3\r\nRECORD_TYPE = FIXED_LENGTH\r\n" ...
%!                    "RECORD_BYTES = 256\r\nLABEL_RECORDS = 2\r\n^IMAGE = 3\r\n%s\r\nEND\r\n"], object);
%!  assert (numel (label) <= 512);
%!  write_bytes (f, [label repmat(" ", 1, 512 - numel (label))], {samples, precision, "ieee-le"});
%!endfunction

%!function x = gdal_raw (d, f, w, h, precision)
%!  out = fullfile (d, "gdal.raw");
%!  tool (sprintf ("gdal_translate -q -of ENVI '%s' '%s'", f, out));
%!  fid = fopen (out, "r");
%!  x = fread (fid, [w h], [precision "=>double"], 0, "ieee-le")';
%!  fclose (fid);
%!endfunction

%!test
%! d = fixture_dir ();
%! unwind_protect
%!   w = 7; h = 5;
%!   obj = @(type, bits, extra) sprintf (["OBJECT = IMAGE\r\n  LINES = %d\r\n  LINE_SAMPLES = %d\r\n" ...
%!          "  SAMPLE_TYPE = %s\r\n  SAMPLE_BITS = %d\r\n%sEND_OBJECT = IMAGE"], h, w, type, bits, extra);
%!   rand ("seed", 7);
%!   f = fullfile (d, "u16.img");
%!   write_pds (f, obj ("LSB_UNSIGNED_INTEGER", 16, ""), floor (rand (1, w*h) * 65536), "uint16");
%!   assert (quv_read (f), gdal_raw (d, f, w, h, "uint16"));
%!   f = fullfile (d, "f32.img");
%!   write_pds (f, obj ("PC_REAL", 32, ""), randn (1, w*h) * 1e3, "float32");
%!   assert (quv_read (f), gdal_raw (d, f, w, h, "float32"));
%!   f = fullfile (d, "u32.img");
%!   write_pds (f, obj ("LSB_UNSIGNED_INTEGER", 32, ""), floor (rand (1, w*h) * 2^32), "uint32");
%!   assert (quv_read (f), gdal_raw (d, f, w, h, "uint32"));
%!   ## 8-bit lines with 2 prefix samples; GDAL takes no suffix, so that
%!   ## one is checked against the layout alone
%!   f = fullfile (d, "pre.img");
%!   write_pds (f, obj ("UNSIGNED_INTEGER", 8, "  LINE_PREFIX_BYTES = 2\r\n"), mod (0:(w+2)*h-1, 256), "uint8");
%!   x = quv_read (f);
%!   assert (size (x), [h w]);
%!   assert (x, gdal_raw (d, f, w, h, "uint8"));
%!   f = fullfile (d, "suf.img");
%!   write_pds (f, obj ("UNSIGNED_INTEGER", 8, "  LINE_PREFIX_BYTES = 2\r\n  LINE_SUFFIX_BYTES = 1\r\n"), ...
%!              0:(w+3)*h-1, "uint8");
%!   all = interleaved (0:(w+3)*h-1, w + 3, h, 1);
%!   assert (quv_read (f), all(:, 3:w+2));
%!   ## display directions other than the usual ones mirror the image
%!   f = fullfile (d, "dir.img");
%!   write_pds (f, obj ("UNSIGNED_INTEGER", 8, "  SAMPLE_DISPLAY_DIRECTION = LEFT\r\n  LINE_DISPLAY_DIRECTION = UP\r\n"), ...
%!              0:w*h-1, "uint8");
%!   assert (quv_read (f), rot90 (interleaved (0:w*h-1, w, h, 1), 2));
%!   f = fullfile (d, "usual.img");
%!   write_pds (f, obj ("UNSIGNED_INTEGER", 8, "  SAMPLE_DISPLAY_DIRECTION = RIGHT\r\n  LINE_DISPLAY_DIRECTION = DOWN\r\n"), ...
%!              0:w*h-1, "uint8");
%!   assert (quv_read (f), interleaved (0:w*h-1, w, h, 1));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## "QUV_PDS_OBJECT" chooses the object and its pointer
%!test
%! d = fixture_dir ();
%! unwind_protect
%!   label = ["PDS_VERSION_ID = PDS3\nRECORD_BYTES = 100\n^IMAGE = 6\n^BROWSE_IMAGE = 7\n" ...
%!            "OBJECT = IMAGE\nLINES = 2\nLINE_SAMPLES = 3\nSAMPLE_BITS = 8\nEND_OBJECT = IMAGE\n" ...
%!            "OBJECT = BROWSE_IMAGE\nLINES = 1\nLINE_SAMPLES = 2\nSAMPLE_BITS = 16\nEND_OBJECT = BROWSE_IMAGE\n"];
%!   f = write_bytes (fullfile (d, "two.img"), label, repmat (" ", 1, 500 - numel (label)), ...
%!                   {1:6, "uint8", "native"}, repmat (" ", 1, 94), {[300 65535], "uint16", "native"});
%!   assert (quv_read (f), [1 2 3; 4 5 6]);
%!   setenv ("QUV_PDS_OBJECT", "^BROWSE_IMAGE");
%!   assert (quv_read (f), [300 65535]);
%! unwind_protect_cleanup
%!   unsetenv ("QUV_PDS_OBJECT");
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## ---------------------------------------------------------------------------
## VRT mosaics: one made by gdalbuildvrt against GDAL's rendering of it, and
## a hand-written one whose sources are a PNG, a GIF (through the
## converter), a PGM and the GDAL mosaic itself

%!test
%! d = fixture_dir ();
%! unwind_protect
%!   rand ("seed", 3);
%!   tiles = {[0 0 5 4], [8 1 3 3], [3 2 4 3]};   # x, y, width, height; the third overlaps the first
%!   names = {};
%!   for k = 1:numel (tiles)
%!     t = tiles{k};
%!     p = fullfile (d, sprintf ("t%d.pgm", k));
%!     px = floor (rand (1, t(3) * t(4)) * 256);
%!     write_bytes (p, sprintf ("P5 %d %d 255\n", t(3), t(4)), {px, "uint8", "native"});
%!     names{k} = sprintf ("t%d.tif", k);
%!     tool (sprintf ("gdal_translate -q -of GTiff -a_ullr %d %d %d %d '%s' '%s'", ...
%!                    t(1), -t(2), t(1) + t(3), -t(2) - t(4), p, fullfile (d, names{k})));
%!   endfor
%!   tool (sprintf ("cd '%s' && gdalbuildvrt -q m.vrt %s", d, strjoin (names, " ")));
%!   tool (sprintf ("cd '%s' && gdal_translate -q -of PNM m.vrt ref.pgm", d));
%!   x = quv_read (fullfile (d, "m.vrt"));
%!   assert (size (x), [5 11]);
%!   assert (x, quv_read (fullfile (d, "ref.pgm")));
%!   assert (x(5, [1:3 8:11]), zeros (1, 7));   # no source covers these
%!
%!   ## sources of other formats, and a mosaic of the mosaic
%!   tool (sprintf ("/usr/bin/convert -size 4x3 gradient:white-black -depth 8 '%s'", fullfile (d, "s.png")));
%!   tool (sprintf ("/usr/bin/convert -size 40x30 gradient:red-blue '%s'", fullfile (d, "s.gif")));
%!   assert (dir (fullfile (d, "s.gif")).bytes >= 256);
%!   write_bytes (fullfile (d, "s.pgm"), "P5 2 2 255\n", {[10 20 30 40], "uint8", "native"});
%!   src = @(name, x, y, w, h) sprintf (["<SimpleSource>\n<SourceFilename relativeToVRT=\"1\">%s</SourceFilename>\n" ...
%!           "<DstRect xOff=\"%d\" yOff=\"%d\" xSize=\"%d\" ySize=\"%d\" />\n</SimpleSource>\n"], name, x, y, w, h);
%!   write_bytes (fullfile (d, "mixed.vrt"), "<VRTDataset rasterXSize=\"20\" rasterYSize=\"8\">\n", ...
%!               src ("s.png", 0, 0, 4, 3), src ("s.gif", 4, 0, 5, 6), src ("m.vrt", 9, 0, 11, 5), ...
%!               src ("s.pgm", 18, 6, 2, 2), "</VRTDataset>\n");
%!   y = quv_read (fullfile (d, "mixed.vrt"));
%!   assert (size (y), [8 20]);
%!   assert (y(1:3, 1:4), luma (quv_read (fullfile (d, "s.png")), false));
%!   g = luma (quv_read (fullfile (d, "s.gif")), true);
%!   assert (y(1:6, 5:9), g(1:6, 1:5));
%!   assert (y(1:5, 10:20), x);
%!   assert (y(7:8, 19:20), [10 20; 30 40]);
%!   assert (y(7:8, 1:18), zeros (2, 18));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## ---------------------------------------------------------------------------
## farbfeld from the farbfeld tools, against a decoding of its bytes here

%!test
%! d = fixture_dir ();
%! unwind_protect
%!   png = fullfile (d, "a.png"); ff = fullfile (d, "a.ff");
%!   tool (sprintf ("/usr/bin/convert -size 6x4 gradient:'rgba(255,0,0,0.2)'-'rgba(0,40,255,1)' -depth 16 '%s'", png));
%!   tool (sprintf ("png2ff < '%s' > '%s'", png, ff));
%!   fid = fopen (ff, "r");
%!   magic = fread (fid, 8, "uchar=>char")';
%!   wh = fread (fid, 2, "uint32", 0, "ieee-be");
%!   s = fread (fid, Inf, "uint16", 0, "ieee-be");
%!   fclose (fid);
%!   assert (magic, "farbfeld");
%!   x = quv_read (ff);
%!   assert (size (x), [wh(2) wh(1) 4]);
%!   assert (x, interleaved (s, wh(1), wh(2), 4));
%!   assert (numel (unique (x(:,:,4))) > 1);   # the alpha channel is there
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## ---------------------------------------------------------------------------
## the external converter, in a child with a /tmp of its own

%!test
%! d = fixture_dir ();
%! unwind_protect
%!   tool (sprintf ("/usr/bin/convert -size 40x30 gradient:red-blue '%s'", fullfile (d, "g.gif")));
%!   tool (sprintf ("/usr/bin/convert '%s' -depth 8 '%s'", fullfile (d, "g.gif"), fullfile (d, "g.ppm")));
%!   assert (dir (fullfile (d, "g.gif")).bytes >= 256);
%!   x = quv_read (fullfile (d, "g.gif"));
%!   assert (size (x), [30 40 3]);
%!   assert (x, quv_read (fullfile (d, "g.ppm")));
%!   write_bytes (fullfile (d, "junk"), repmat ("x", 1, 300));
%!   out = run_child (d, ["x = quv_read ('g.gif'); printf ('read %dx%dx%d\\n', size (x));\n" ...
%!                        "try; y = quv_read ('junk'); catch; end\ndisp ('alive')\n"], true);
%!   if (isempty (out))
%!     disp ("private /tmp not allowed here: leftovers unchecked");
%!   else
%!     assert (! isempty (strfind (out, "read 30x40x3")), out);
%!     assert (! isempty (regexp (out, "could not run command \"/usr/bin/convert - ppm:/tmp/quv_tmp_dir_\\w{6}/out\\.ppm < junk\" successfully")), out);
%!     assert (! isempty (strfind (out, "alive")), out);
%!     check_no_leftovers (out);
%!   endif
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## with no converter at /usr/bin/convert: its alternatives link hidden in a
## mount namespace of the child
%!test
%! d = fixture_dir ();
%! unwind_protect
%!   tool (sprintf ("/usr/bin/convert -size 40x30 gradient:red-blue '%s'", fullfile (d, "g.gif")));
%!   hide = ["mkdir alt && cp -a /etc/alternatives/. alt/ && rm -f alt/convert && " ...
%!           "mount --bind alt /etc/alternatives && ! test -e /usr/bin/convert"];
%!   out = run_child (d, "try; x = quv_read ('g.gif'); disp (size (x)); catch; end\ndisp ('alive')\n", true, "/dev/null", hide);
%!   if (isempty (out))
%!     disp ("no private mounts, or convert is not an alternatives link: absence unchecked");
%!   else
%!     assert (! isempty (regexp (out, "QUV_ERROR\\(\"[^\"]*\"\\): could not run command \"/usr/bin/convert - ppm:/tmp/quv_tmp_dir_\\w{6}/out\\.ppm < g.gif\" successfully")), out);
%!     assert (! isempty (strfind (out, "alive")), out);
%!     check_no_leftovers (out);
%!   endif
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## ---------------------------------------------------------------------------
## downloads with the real wget from a server on a free loopback port

%!function [pid, port] = start_server (d)
%!  script = fullfile (d, "serve.py");
%!  fid = fopen (script, "w");
%!  fputs (fid, ["import functools, http.server, sys\n" ...
%!               "class quiet(http.server.SimpleHTTPRequestHandler):\n" ...
%!               "    def log_message(self, *a): pass\n" ...
%!               "s = http.server.HTTPServer(('127.0.0.1', 0), functools.partial(quiet, directory=sys.argv[1]))\n" ...
%!               "print(s.server_address[1], flush=True)\n" ...
%!               "s.serve_forever()\n"]);
%!  fclose (fid);
%!  portfile = fullfile (d, "port");
%!  [~, out] = system (sprintf ("python3 '%s' '%s' > '%s' 2>/dev/null & echo $!", script, d, portfile));
%!  pid = str2double (out);
%!  port = 0;
%!  for k = 1:400   # the port is printed once the socket listens; 20 s at most
%!    txt = fileread (portfile);
%!    if (! isempty (txt) && txt(end) == "\n")
%!      port = str2double (txt);
%!      break;
%!    endif
%!    pause (0.05);
%!  endfor
%!endfunction

%!test
%! d = fixture_dir ();
%! pid = [];
%! unwind_protect
%!   write_bytes (fullfile (d, "a.pgm"), "P5 3 1 255\n", {[9 8 7], "uint8", "native"});
%!   write_bytes (fullfile (d, "a.ff"), "farbfeld", {[1 1], "uint32", "ieee-be"}, {[1 2 3 4], "uint16", "ieee-be"});
%!   [pid, port] = start_server (d);
%!   assert (port > 0);
%!   base = sprintf ("http://127.0.0.1:%d/", port);
%!   assert (quv_read ([base "a.pgm"]), [9 8 7]);
%!   assert (quv_read ([base "a.ff"]), reshape ([1 2 3 4], 1, 1, 4));
%!   ## the server's answer is the reason the warning gives
%!   [msg0, id0] = lastwarn ();
%!   lastwarn ("");
%!   evalc ("quv_read ([base 'missing.pgm']);");
%!   [msg, id] = lastwarn ();
%!   lastwarn (msg0, id0);
%!   assert (id, "quv:read:failed");
%!   assert (msg, sprintf (["quv_read: could not read \"%smissing.pgm\": the download failed: " ...
%!                          "the server answered with an error, such as 404 Not Found (wget exit status 8)"], base));
%!   out = run_child (d, sprintf (["x = quv_read ('%sa.pgm'); printf ('got %%d,', x); disp ('')\n" ...
%!                                 "try; y = quv_read ('%smissing.pgm'); catch; end\ndisp ('alive')\n"], base, base), true);
%!   if (isempty (out))
%!     out = run_child (d, sprintf ("try; y = quv_read ('%smissing.pgm'); catch; end\ndisp ('alive')\n", base), false);
%!   else
%!     assert (! isempty (strfind (out, "got 9,got 8,got 7,")), out);
%!     check_no_leftovers (out);
%!   endif
%!   assert (! isempty (strfind (out, "system wget returned 2048\n")), out);
%!   assert (! isempty (strfind (out, "alive")), out);
%! unwind_protect_cleanup
%!   if (! isempty (pid) && pid > 0)
%!     kill (pid, 15);
%!   endif
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## Ctrl-C while wget waits on a server that accepts and never answers: the
## child session sends itself SIGINT once its wget runs (or after 20 s); the read ends in
## Octave's own interrupt (no warning, nothing after it runs), wget is gone
## and no temporary file is left.  (The watcher runs without a preloaded
## sanitizer runtime, with which pgrep hangs.)
%!test
%! d = fixture_dir ();
%! pid = [];
%! unwind_protect
%!   fid = fopen (fullfile (d, "silent.py"), "w");
%!   fputs (fid, ["import socket\n" ...
%!                "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(8)\n" ...
%!                "print(s.getsockname()[1], flush=True)\n" ...
%!                "held = []\n" ...
%!                "while True: held.append(s.accept()[0])\n"]);
%!   fclose (fid);
%!   portfile = fullfile (d, "port");
%!   [~, out] = system (sprintf ("python3 '%s' > '%s' 2>/dev/null & echo $!", fullfile (d, "silent.py"), portfile));
%!   pid = str2double (out);
%!   port = 0;
%!   for k = 1:400   # the port is printed once the socket listens; 20 s at most
%!     txt = fileread (portfile);
%!     if (! isempty (txt) && txt(end) == "\n")
%!       port = str2double (txt);
%!       break;
%!     endif
%!     pause (0.05);
%!   endfor
%!   assert (port > 0);
%!   script = sprintf (["system (sprintf ('(unset LD_PRELOAD; i=0; while [ $i -lt 400 ] && ! pgrep -P %%d -x wget > /dev/null; do i=$((i + 1)); sleep 0.05; done; kill -INT %%d) &', getpid (), getpid ()));\n" ...
%!                      "try; x = quv_read ('http://127.0.0.1:%d/x.png'); disp (['RET' 'URNED']); catch; disp (['CA' 'UGHT']); end\n" ...
%!                      "disp (['AF' 'TER'])\n"], port);
%!   out = run_child (d, script, true);
%!   private = ! isempty (out);
%!   if (! private)
%!     out = run_child (d, script, false);
%!   endif
%!   assert (! isempty (strfind (out, "interrupted by the user")), out);
%!   ## (the words apart in the script: its text is in the library's message)
%!   assert (isempty (regexp (out, "RETURNED|CAUGHT|AFTER|warning")), out);
%!   if (private)
%!     check_no_leftovers (out);
%!   endif
%! unwind_protect_cleanup
%!   if (! isempty (pid) && pid > 0)
%!     kill (pid, 15);
%!   endif
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## ---------------------------------------------------------------------------
## hostile descriptions, labels and mosaics: the session survives, each
## failure names its fault, nothing is read and no temporary file is left

%!test
%! d = fixture_dir ();
%! unwind_protect
%!   write_bytes (fullfile (d, "d.bin"), {1:8, "uint8", "native"});
%!   write_bytes (fullfile (d, "empty.bin"), "");
%!   head = "PDS_VERSION_ID = PDS3\nRECORD_TYPE = UNDEFINED\n^IMAGE = 301\nOBJECT = IMAGE\n";
%!   pds = @(name, keys) write_bytes (fullfile (d, name), [head keys "END_OBJECT = IMAGE\n"], repmat (" ", 1, 400));
%!   pds ("nolines.img", "LINE_SAMPLES = 4\nSAMPLE_BITS = 8\n");
%!   pds ("nosamples.img", "LINES = 4\nSAMPLE_BITS = 8\n");
%!   pds ("bits12.img", "LINES = 2\nLINE_SAMPLES = 4\nSAMPLE_BITS = 12\n");
%!   pds ("hugelines.img", "LINES = 99999999999\nLINE_SAMPLES = 4\nSAMPLE_BITS = 8\n");
%!   pds ("bigimage.img", "LINES = 2000000000\nLINE_SAMPLES = 2000000000\nSAMPLE_BITS = 8\n");
%!   pds ("negprefix.img", "LINES = 2\nLINE_SAMPLES = 4\nSAMPLE_BITS = 8\nLINE_PREFIX_BYTES = -3\n");
%!   pds ("emptytrim.img", "LINES = 2\nLINE_SAMPLES = 0\nSAMPLE_BITS = 8\nLINE_PREFIX_BYTES = 3\n");
%!   vrt = @(name, size, body) write_bytes (fullfile (d, name), ["<VRTDataset " size ">\n" body "</VRTDataset>\n"]);
%!   src = @(name) sprintf ("<SourceFilename relativeToVRT=\"1\">%s</SourceFilename>\n<DstRect xOff=\"0\" yOff=\"0\" xSize=\"2\" ySize=\"2\"/>\n", name);
%!   vrt ("self.vrt", "rasterXSize=\"2\" rasterYSize=\"2\"", src ("self.vrt"));
%!   vrt ("missing.vrt", "rasterXSize=\"2\" rasterYSize=\"2\"", src ("nowhere.pgm"));
%!   vrt ("huge.vrt", "rasterXSize=\"2147483647\" rasterYSize=\"2147483647\"", "");
%!   vrt ("negative.vrt", "rasterXSize=\"-5\" rasterYSize=\"7\"", "");
%!   write_bytes (fullfile (d, "huge.ff"), "farbfeld", {[65536 65536], "uint32", "ieee-be"});
%!   write_bytes (fullfile (d, "zero.ff"), "farbfeld", {[0 9], "uint32", "ieee-be"});
%!   cases = {
%!     "RAW[w0,h0]:d.bin",            "xmalloc: zero size"
%!     "RAW[w0]:d.bin",               "raw image height can not be estimated from a width of 0"
%!     "RAW[]:empty.bin",             "raw image width can not be estimated from a height of 0 (file of 0 bytes)"
%!     "RAW[]:d.bin",                 "could not determine width, height and offset(got -1,-8,0)"
%!     "RAW[w@1000/4]:d.bin",         "can not read field beyond data size"
%!     "RAW[w@-4]:d.bin",             "can not read field beyond data size"
%!     "RAW[w@0/3]:d.bin",            "unrecognized field size 3"
%!     "RAW[p0]:d.bin",               "raw description gives 0 channels (at least 1)"
%!     "RAW[w100000,h100000]:d.bin",  "raw image: 10000000000 samples"
%!     "RAW[w2,h2,i-9]:d.bin",        "raw image would start before the file"
%!     "RAW[w2,h2,o2147483647]:d.bin", "raw file is not large enough"
%!     "RAW[w2,h2,i2147483647,y2147483647]:d.bin", "raw file is not large enough"
%!     "RAW[tuint1,w1,h1]:d.bin",     "unrecognized type 13"
%!     "RAW[tfloat32]:d.bin",         "unrecognized typename \"float32\""
%!     "RAW[w4,h2,ryx]:d.bin",        "rectangular inplace transpose not implemented"
%!     "RAW[w2,h2]:nowhere.bin",      "can not open file \"nowhere.bin\" in mode \"rb\""
%!     "nolines.img",                 "PDS label gives no LINES for the object IMAGE"
%!     "nosamples.img",               "PDS label gives no LINE_SAMPLES for the object IMAGE"
%!     "bits12.img",                  "PDS sample type of 12 bits unsigned integer is not supported"
%!     "hugelines.img",               "PDS label: LINES = 99999999999 is out of range"
%!     "bigimage.img",                "PDS image: 4000000000000000000 samples"
%!     "negprefix.img",               "LINE_PREFIX_BYTES -3 and LINE_SUFFIX_BYTES 0 (neither may be negative)"
%!     "emptytrim.img",               "leaves no pixels"
%!     "self.vrt",                    "is nested deeper than 16 mosaics"
%!     "missing.vrt",                 "nowhere.pgm\" could not be read as a one-channel image"
%!     "huge.vrt",                    "VRT mosaic: 4611686014132420609 samples"
%!     "negative.vrt",                "xmalloc: out of memory"
%!     "huge.ff",                     "farbfeld image: "
%!     "zero.ff",                     "xmalloc: zero size"};
%!   script = "names = {";
%!   for k = 1:rows (cases)
%!     script = [script "'" cases{k, 1} "' "];
%!   endfor
%!   script = [script "};\nfor k = 1:numel (names)\n  try\n    x = quv_read (names{k});\n" ...
%!             "    printf ('READ %s\\n', names{k});\n  catch\n  end\nend\ndisp ('alive')\n"];
%!   out = run_child (d, script, true);
%!   private = ! isempty (out);
%!   if (! private)
%!     out = run_child (d, script, false);
%!   endif
%!   assert (! isempty (strfind (out, "alive")), out);
%!   assert (isempty (strfind (out, "READ ")), out);
%!   for k = 1:rows (cases)
%!     assert (! isempty (strfind (out, cases{k, 2})), sprintf ("%s: %s\n%s", cases{k, 1}, cases{k, 2}, out));
%!   endfor
%!   if (private)
%!     check_no_leftovers (out);
%!   endif
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

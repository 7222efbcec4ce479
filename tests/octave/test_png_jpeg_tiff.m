## PNG, JPEG and TIFF files through quv_read: files made here by ImageMagick,
## cjpeg and tiffcp, compared sample by sample with ImageMagick's or djpeg's
## own decoding; TIFF directories by name; standard input; damaged files read
## in a child session that must survive with the right message.
function test_png_jpeg_tiff ()
end

## a picture with some texture, as an h x w x 3 array of 0..255
%!function img = picture (w, h)
%!  [c, r] = meshgrid (0:w-1, 0:h-1);
%!  img = mod (cat (3, 7 * c + 5 * r, 3 * c + 11 * r + mod (c .* r, 13), 255 - 4 * c - 2 * r), 256);
%!endfunction

%!function write_ppm (f, img)
%!  fid = fopen (f, "w");
%!  fprintf (fid, "P%d\n%d %d\n255\n", 5 + (size (img, 3) == 3), columns (img), rows (img));
%!  fwrite (fid, permute (img, [3 2 1]), "uint8");
%!  fclose (fid);
%!endfunction

%!function put_bytes (f, s)
%!  fid = fopen (f, "w");
%!  fwrite (fid, s, "uint8");
%!  fclose (fid);
%!endfunction

%!function remove_all (files)
%!  for k = 1:numel (files)
%!    if (exist (files{k}, "file"))
%!      delete (files{k});
%!    endif
%!  endfor
%!endfunction

%!function sh (cmd)
%!  [st, out] = system (cmd);
%!  assert (st == 0, "%s: %s", cmd, out);
%!endfunction

## ImageMagick's decoding of a file, in the host's layout: raw is gray,
## graya, rgb, rgba or cmyk; depth 8, 16, or 32 for floats
%!function x = magick (f, raw, depth, w, h)
%!  out = [tempname() ".raw"];
%!  d = struct ("gray", 1, "graya", 2, "rgb", 3, "rgba", 4, "cmyk", 4).(raw);
%!  fmt = {"", "uint8=>double", "uint16=>double", "float32=>double"}{1 + (depth == 8) + 2 * (depth == 16) + 3 * (depth == 32)};
%!  opt = "";
%!  if (depth == 32)
%!    opt = "-define quantum:format=floating-point";
%!  endif
%!  unwind_protect
%!    ## ImageMagick 6 reports a spurious error for the float files it
%!    ## writes, and still writes them: the output file decides
%!    sh (sprintf ("/usr/bin/convert '%s' %s -depth %d -endian MSB %s:'%s' 2>/dev/null || test -s '%s'", ...
%!                 f, opt, depth, raw, out, out));
%!    fid = fopen (out, "r");
%!    s = fread (fid, Inf, fmt, 0, "ieee-be");
%!    fclose (fid);
%!    x = interleaved (s, w, h, d);
%!  unwind_protect_cleanup
%!    remove_all ({out});
%!  end_unwind_protect
%!endfunction

## the CRC-32 of PNG chunks
%!function c = crc32_of (bytes)
%!  c = uint32 (4294967295);
%!  for b = bytes
%!    c = bitxor (c, uint32 (b));
%!    for k = 1:8
%!      if (bitand (c, 1))
%!        c = bitxor (bitshift (c, -1), uint32 (3988292384));
%!      else
%!        c = bitshift (c, -1);
%!      endif
%!    endfor
%!  endfor
%!  c = double (bitxor (c, uint32 (4294967295)));
%!endfunction

## runs a script in a child session; its output and standard error
%!function out = child (script, input)
%!  cmd = sprintf ("%s --norc --no-gui --no-window-system --path %s --eval \"%s\"", ...
%!                 fullfile (OCTAVE_HOME, "bin", "octave-cli"), fileparts (which ("quv_read")), script);
%!  if (nargin > 1)
%!    cmd = [cmd " < '" input "'"];
%!  endif
%!  [st, out] = system ([cmd " 2>&1"]);
%!  assert (st == 0, "%s", out);
%!endfunction

## PNG of every kind that ImageMagick writes, each read as ImageMagick reads it
%!test
%! w = 37; h = 23;
%! ppm = [tempname() ".ppm"]; f = [tempname() ".png"];
%! alpha = "-alpha set -channel A -fx 'i/w' +channel";
%! cases = {
%!   "",                                        "PNG24:", "rgb",   8,  3
%!   "-depth 16",                               "PNG48:", "rgb",   16, 3
%!   alpha,                                     "PNG32:", "rgba",  8,  4
%!   [alpha " -depth 16"],                      "PNG64:", "rgba",  16, 4
%!   "-colorspace gray -depth 8",               "",       "gray",  8,  1
%!   "-colorspace gray -depth 16",              "",       "gray",  16, 1
%!   ["-colorspace gray " alpha " -depth 8"],   "",       "graya", 8,  2
%!   ["-colorspace gray " alpha " -depth 16"],  "",       "graya", 16, 2
%!   "-monochrome",                             "",       "gray",  8,  1
%!   "-colorspace gray -depth 4",               "",       "gray",  8,  1
%!   "-colors 12",                              "PNG8:",  "rgb",   8,  3
%!   "-alpha set -channel A -fx 'i>18' +channel -colors 12", "PNG8:", "rgba", 8, 4
%!   "-interlace PNG",                          "PNG24:", "rgb",   8,  3
%!   "-interlace PNG -depth 16",                "PNG48:", "rgb",   16, 3};
%! unwind_protect
%!   write_ppm (ppm, picture (w, h));
%!   for k = 1:rows (cases)
%!     [opts, prefix, raw, depth, d] = cases{k, :};
%!     sh (sprintf ("/usr/bin/convert '%s' %s '%s%s'", ppm, opts, prefix, f));
%!     x = quv_read (f);
%!     assert (size (x, 3) == d, "case %d: %d channels", k, size (x, 3));
%!     assert (isequal (x, magick (f, raw, depth, w, h)), "case %d", k);
%!     assert ((max (x(:)) > 255) == (depth == 16), "case %d", k);
%!   endfor
%! unwind_protect_cleanup
%!   remove_all ({ppm, f});
%! end_unwind_protect

## 16-bit samples are numbers, not bytes: 0x1234 stays 4660
%!test
%! f = [tempname() ".png"]; pgm = [tempname() ".pgm"];
%! unwind_protect
%!   fid = fopen (pgm, "w"); fprintf (fid, "P5 2 1 65535\n"); fwrite (fid, [18 52 255 1], "uint8"); fclose (fid);
%!   sh (sprintf ("/usr/bin/convert '%s' '%s'", pgm, f));
%!   assert (quv_read (f), [4660 65281]);
%! unwind_protect_cleanup
%!   remove_all ({f, pgm});
%! end_unwind_protect

## JPEG: grey, colour, progressive and restart-marked files from cjpeg, as
## djpeg decodes them; four-component files as stored
%!test
%! w = 29; h = 17;
%! src = [tempname() ".pnm"]; f = [tempname() ".jpg"]; out = [tempname() ".pnm"];
%! img = picture (w, h);
%! cases = {img(:, :, 2), "", img, "", img, "-progressive", img, "-restart 1 -sample 1x1", img(:, :, 1), "-progressive -quality 30"};
%! unwind_protect
%!   for k = 1:2:numel (cases)
%!     write_ppm (src, cases{k});
%!     sh (sprintf ("cjpeg %s '%s' > '%s'", cases{k + 1}, src, f));
%!     sh (sprintf ("djpeg -pnm '%s' > '%s'", f, out));
%!     s = file_bytes (out);
%!     d = size (cases{k}, 3);
%!     x = quv_read (f);
%!     assert ([size(x, 1) size(x, 2) size(x, 3)], [h w d]);
%!     assert (x, interleaved (s(end - w * h * d + 1:end), w, h, d));
%!   endfor
%!   write_ppm (src, img);
%!   sh (sprintf ("/usr/bin/convert '%s' -colorspace cmyk '%s'", src, f));
%!   x = quv_read (f);
%!   assert (size (x), [h w 4]);
%!   assert (x, 255 - magick (f, "cmyk", 8, w, h));  # ImageMagick undoes the Adobe inversion
%! unwind_protect_cleanup
%!   remove_all ({src, f, out});
%! end_unwind_protect

## TIFF: one picture in the layouts tiffcp and ImageMagick make, striped or
## tiled, contiguous or in planes, compressed or not, 8 and 16 bits, floats
%!test
%! w = 37; h = 23;
%! ppm = [tempname() ".ppm"]; b8 = [tempname() ".tif"]; b16 = [tempname() ".tif"]; f = [tempname() ".tif"];
%! unwind_protect
%!   write_ppm (ppm, picture (w, h));
%!   sh (sprintf ("/usr/bin/convert '%s' -depth 8 -compress none '%s'", ppm, b8));
%!   sh (sprintf ("/usr/bin/convert '%s' -evaluate multiply 257.3 -depth 16 -compress none '%s'", ppm, b16));
%!   im = sprintf ("/usr/bin/convert '%s' ", ppm);
%!   cases = {
%!     ["tiffcp -r 4 '" b8 "'"],                          "rgb",  8
%!     ["tiffcp -c lzw -p separate '" b8 "'"],            "rgb",  8
%!     ["tiffcp -c zip -p separate -r 10 '" b8 "'"],      "rgb",  8
%!     ["tiffcp -t -w 16 -l 16 '" b8 "'"],                "rgb",  8
%!     ["tiffcp -t -w 16 -l 32 -p separate '" b8 "'"],    "rgb",  8
%!     ["tiffcp -t -w 32 -l 16 -c zip:2 '" b16 "'"],      "rgb",  16
%!     ["tiffcp -B -r 7 '" b16 "'"],                      "rgb",  16
%!     [im "-evaluate multiply 257.3 -depth 16 -interlace plane -compress lzw"], "rgb", 16
%!     [im "-colorspace gray -depth 16"],                 "gray", 16
%!     [im "-alpha set -channel A -fx 'i/w' +channel -depth 8"], "rgba", 8
%!     [im "-define quantum:format=floating-point -depth 32"], "rgb", 32
%!     [im "-colorspace gray -define quantum:format=floating-point -depth 32 -define tiff:tile-geometry=16x16"], "gray", 32};
%!   for k = 1:rows (cases)
%!     [cmd, raw, depth] = cases{k, :};
%!     remove_all ({f});
%!     sh ([cmd " '" f "' 2>/dev/null || test -s '" f "'"]);
%!     x = quv_read (f);
%!     assert (isequal (x, magick (f, raw, depth, w, h)), "case %d", k);
%!   endfor
%! unwind_protect_cleanup
%!   remove_all ({ppm, b8, b16, f});
%! end_unwind_protect

## "file,N" reads directory N; a run of digits past the last directory stays
## on it; a name whose last comma is not followed by digits only is a file name
%!test
%! p = {[tempname() ".pgm"], [tempname() ".pgm"], [tempname() ".pgm"]};
%! t = {[tempname() ".tif"], [tempname() ".tif"], [tempname() ".tif"]};
%! m = [tempname() ".tif"];
%! unwind_protect
%!   for k = 1:3
%!     fid = fopen (p{k}, "w"); fprintf (fid, "P5 %d 1 255\n", k + 1); fwrite (fid, 10 * k + (1:k+1), "uint8"); fclose (fid);
%!     sh (sprintf ("/usr/bin/convert '%s' -depth 8 '%s'", p{k}, t{k}));
%!   endfor
%!   sh (sprintf ("tiffcp '%s' '%s' '%s' '%s'", t{:}, m));
%!   assert (quv_read (m), [11 12]);
%!   assert (quv_read ([m ",0"]), [11 12]);
%!   assert (quv_read ([m ","]), [11 12]);
%!   assert (quv_read ([m ",1"]), [21 22 23]);
%!   assert (quv_read ([m ",2"]), [31 32 33 34]);
%!   assert (quv_read ([m ",7"]), [31 32 33 34]);
%!   [a, b] = quv_read ([m ",2"], [m ",1"]);
%!   assert (a, [31 32 33 34]);
%!   assert (b, [21 22 23]);
%! unwind_protect_cleanup
%!   remove_all ([p t {m}]);
%! end_unwind_protect

## a TIFF on standard input goes through a temporary file, removed after
%!test
%! f = [tempname() ".tif"]; ppm = [tempname() ".ppm"];
%! unwind_protect
%!   write_ppm (ppm, picture (11, 7));
%!   sh (sprintf ("/usr/bin/convert '%s' -depth 8 -compress lzw '%s'", ppm, f));
%!   before = dir ("/tmp/quv_tmp_file_*");
%!   out = child ("x = quv_read ('-'); printf ('<%d>', x)", f);
%!   want = sprintf ("<%d>", quv_read (f));
%!   assert (! isempty (strfind (out, want)), out);
%!   ## no temporary file holding this TIFF is left
%!   bytes = file_bytes (f);
%!   after = dir ("/tmp/quv_tmp_file_*");
%!   for k = 1:numel (after)
%!     n = fullfile ("/tmp", after(k).name);
%!     if (! any (strcmp (after(k).name, {before.name})) && exist (n, "file"))
%!       assert (! isequal (file_bytes (n), bytes), "left behind: %s", n);
%!     endif
%!   endfor
%! unwind_protect_cleanup
%!   remove_all ({f, ppm});
%! end_unwind_protect

## damaged, truncated and oversized files of each format in a child session:
## each leaves its output unassigned with its message, and the session lives on
%!test
%! ppm = [tempname() ".ppm"]; png = [tempname() ".png"]; jpg = [tempname() ".jpg"]; tif = [tempname() ".tif"];
%! files = {};
%! unwind_protect
%!   write_ppm (ppm, picture (40, 30));
%!   sh (sprintf ("/usr/bin/convert '%s' PNG24:'%s'", ppm, png));
%!   sh (sprintf ("cjpeg '%s' > '%s'", ppm, jpg));
%!   sh (sprintf ("/usr/bin/convert '%s' -depth 8 -compress none '%s'", ppm, tif));
%!   P = file_bytes (png); J = file_bytes (jpg); T = file_bytes (tif);
%!   sof = strfind (char (J), char ([255 192]))(1);
%!   idat = strfind (char (P), "IDAT")(1);
%!   ## a hand-made TIFF whose second strip lies past the end
%!   le = @(v, n) double (typecast (cast (v, {"", "uint16", "", "uint32"}{n}), "uint8"));
%!   ent = @(tag, type, v) [le(tag, 2) le(type, 2) le(1, 4) le(v, 2 * (type - 1) - 2) zeros(1, 4 - 2 * (type - 1) + 2)];
%!   ifd = [le(9, 2) ent(256, 3, 4) ent(257, 3, 2) ent(258, 3, 8) ent(259, 3, 1) ent(262, 3, 1) ...
%!          ent(273, 4, 2000000000) ent(277, 3, 1) ent(278, 3, 2) ent(279, 4, 8) le(0, 4)];
%!   cut = @(s, n) s(1:n);
%!   huge_png = [P(1:16) 0 0 117 48 0 0 117 48 8 6 0 0 0];  # 30000 x 30000, RGBA
%!   huge_png = [huge_png(1:12) huge_png(13:29) le(crc32_of (huge_png(13:29)), 4)(end:-1:1) P(34:end)];
%!   cases = {
%!     cut(P, 100),                           "png error"
%!     [P(1:4) double("abcd") P(9:end)],      "png error"
%!     [P(1:idat+9) bitxor(P(idat+10), 255) P(idat+11:end)], "png error"
%!     huge_png,                              "png image: 3600000000 samples"
%!     cut(J, 40),                            "JPEG datastream contains no image"
%!     [J(1:sof+3) 12 J(sof+5:end)],          "Unsupported JPEG data precision 12"
%!     [J(1:sof+4) 117 48 117 48 J(sof+9:end)], "jpeg image: 2700000000 samples"
%!     cut(T, 200),                           "could not open TIFF file"
%!     [double("II*") 0 le(8, 4) ifd 1:8],    "error reading tiff row 0/2"
%!     [double("MM") 0 42 255 255 255 0],     "could not open TIFF file"};
%!   for k = 1:rows (cases)
%!     files{k} = tempname ();
%!     put_bytes (files{k}, cases{k, 1});
%!   endfor
%!   names = strjoin (cellfun (@(f) ["'" f "'"], files, "UniformOutput", false), ",");
%!   out = child (["names = {" names "}; for k = 1:numel (names); printf ('==%d\\n', k); fflush (stdout); " ...
%!                 "try; x = quv_read (names{k}); printf ('%s\\n', ['ASSIG' 'NED']); catch; end; end; " ...
%!                 "printf ('==end\\n'); disp ('alive')"]);
%!   parts = regexp (out, '==(\d+|end)\n', "split");
%!   assert (numel (parts) == rows (cases) + 2, "%s", out);
%!   for k = 1:rows (cases)
%!     part = parts{k + 1};
%!     assert (isempty (strfind (part, "ASSIGNED")), "case %d: %s", k, part);
%!     assert (! isempty (strfind (part, ["): " cases{k, 2}])), "case %d: %s", k, part);
%!   endfor
%!   assert (! isempty (strfind (parts{end}, "alive")), "%s", out);
%! unwind_protect_cleanup
%!   remove_all ([files {ppm, png, jpg, tif}]);
%! end_unwind_protect

## Octave's imread leaves GraphicsMagick's libtiff handlers installed for the
## whole process; a damaged TIFF read afterwards must report through its own
## handle, not through those handlers (which abort outside GraphicsMagick)
%!test
%! good = [tempname() ".tif"]; bad = [tempname() ".tif"];
%! unwind_protect
%!   quv_write (good, uint8 ([1 2 3]));
%!   assert (imread (good), uint8 ([1 2 3]));
%!   fid = fopen (bad, "w"); fwrite (fid, ["II" 42 0 255 255 255 0 zeros(1, 300)], "uint8"); fclose (fid);
%!   ok = false;
%!   try
%!     x = quv_read (bad);
%!   catch err
%!     ok = true;   # the output was left unassigned
%!   end_try_catch
%!   assert (ok);
%!   assert (quv_read (good), [1 2 3]);
%! unwind_protect_cleanup
%!   delete (good); delete (bad);
%! end_unwind_protect

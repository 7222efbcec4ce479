% quv_write (FILENAME, ARRAY)
%
% Write the H-by-W-by-D ARRAY as an image W pixels wide and H high with D
% channels: ARRAY(r, c, k) is channel k of the pixel in column c of row r,
% row 1 at the top.  ARRAY is double, single, int8, uint8, int16, uint16 or
% int32, real and full; int8, int16 and int32 arrays are written as 32-bit
% signed samples.  Dimensions past the third are not written.  Nothing is
% returned: a call with other than two arguments, or with an output, is an
% error with the identifier "Octave:invalid-fun-call":
%   quv_write: Invalid call to quv_write.  Usage: quv_write (FILENAME,
%   ARRAY), which returns nothing; called with 1 argument and no outputs
%
% The name, the class and the channel count choose the format; the first
% row that matches wins (suffixes are case-sensitive):
%
%   name              class          channels  written as
%   *.uv              single         2         JUV flow field
%   *.flo             single         2         FLO flow field
%   *.ppm, *.pgm      single         1 or 3    Netpbm P2/P3 text, maxval
%                                              255, samples cut to integers
%   *.pfm             single         1 or 3    PFM
%   *.csv             single, double 1         CSV
%   *.mw              single, uint8  1         RIM float or byte image
%   *.asc             single, double any       ASC
%   any               any            5 or more BigTIFF of the array's type
%   *.tif, *.tiff, *.TIF, *.TIFF, "TIFF:name"
%                     any            1 to 4    BigTIFF of the array's type
%   "PNG:name"        any            1 to 4    8-bit PNG
%   "PNG16:name"      any            1 to 4    16-bit PNG
%   *.png, *.PNG      any            1 to 4    8-bit PNG
%   any other name    uint8          1 or 3    Netpbm: P2/P3 text up to
%                                              10000 pixels, P5/P6 binary
%                                              beyond
%                     single         1 or 3    Netpbm text of the floats
%                                              (P2 in %a, P3 in %g)
%                     uint8          4         P3 text without the fourth
%                                              channel, with a warning
%                     anything else  1 to 4    BigTIFF of the array's type
%   "-"                                        standard output (Netpbm or
%                                              BigTIFF, as above)
%
% A single array whose samples are all whole numbers 0 to 255 is written as
% the same uint8 array would be (rows "*.uv" to "*.asc" excepted), so it
% becomes an 8-bit TIFF or Netpbm file.  A double array skips the rows that
% name single alone: quv_write ("a.pfm", rand (4)) writes a double TIFF
% named a.pfm, so write single (X) there.  Where a format holds fewer bits
% than the array, a converted copy is written: floats are rounded and
% clamped to 0..255 (0..65535 for PNG16), uint16 saturates at 255, the
% signed classes keep their low 8 (or 16) bits, uint8 goes unscaled into
% 16 bits.
%
% Warnings: a write that does not keep the array as given warns once, with
% the identifier "quv:write:lossy": how many samples of how many were
% clamped, rounded or wrapped (or printed as text with fewer digits) and
% their range, what the file holds, a dropped fourth channel, the elements
% past the third dimension, and how to keep them, for example
%   quv_write: "x.png" does not keep the array as given: 3 of 6 samples
%   converted to 8 bits (3 rounded; values 0.25 to 0.75), as the PNG file
%   holds 8-bit unsigned integers.  To keep it: use .tif for floats, or
%   single (X) with .pfm, or write uint8 (255 * X)
% A name whose format is not the one written warns with the identifier
% "quv:write:format", naming the format written: *.jpg, *.jpeg, *.bmp,
% *.gif and *.webp (nothing writes those: they get Netpbm or TIFF, as "any
% other name" above), and a name of the table whose rows do not take the
% array's class or channels, for example
%   quv_write: "a.pfm" is written as TIFF, not PFM: PFM takes single arrays
%   of 1 or 3 channels, under a name ending in .pfm; this array is double
%   with 1 channel
% Exact writes say nothing.  Either warning comes after the file is written,
% with the same bytes; warning ("off", ID) silences it, and warning ("error",
% ID) makes it an error of that identifier.
%
% On failure (a folder that does not exist, a class that is not handled, a
% library error) quv_write raises an error carrying the library's message,
% which is also printed on standard error, for example
%   quv_write: can not open file "/no/such/x.png" in mode "wb"
%   quv_write: Classes Logical, uint32, int64 and uint64 not handled. Try
%              with a more common one.
%   quv_write: Invalid class.                 (char, cell, struct arrays)
% Sparse and complex arrays are refused as well.  ARRAY is never changed; a
% file that a failure interrupts may be left partly written.
%
% Examples:
%   quv_write ("x.png", uint8 (magic (4)));          % 8-bit grey PNG
%   quv_write ("x.tif", uint16 (rand (48, 64, 3) * 65535));  % 16-bit RGB
%   quv_write ("PNG16:depth.png", uint16 (1000 * magic (4)));
%   quv_write ("f.pfm", single (peaks (32)));        % float PFM
%   quv_write ("flow.flo", single (cat (3, u, v)));  % 2-channel FLO
%   quv_write ("-", uint8 (magic (4)));              % P2 on standard output
%   x = quv_read ("x.tif");                          % read it back
%   warning ("off", "quv:write:lossy");
%   quv_write ("preview.png", peaks (32));           % 8 bits, without a word
%   warning ("error", "quv:write:lossy");
%   try
%     quv_write ("depth.png", uint16 (1000 * magic (4)));
%   catch err
%     disp (err.message);    % ... To keep it: write uint16 with PNG16: or .tif
%   end_try_catch
%
% See also: quv_read.

%!function out = tiff_info (f)
%!  [st, out] = system (sprintf ("tiffinfo -d '%s' 2>&1", f));
%!  assert (st, 0, out);
%!endfunction

%!function v = strip_bytes (f)
%!  ## the decompressed samples that tiffinfo -d dumps in hex
%!  txt = tiff_info (f);
%!  txt = txt(strfind (txt, "Strip 0:") + 8:end);
%!  v = sscanf (txt, "%x");
%!endfunction

%!function p = netpbm_magic (binary)
%!  if (binary) p = "P6"; else p = "P3"; endif
%!endfunction

%!function remove_files (varargin)
%!  for k = 1:nargin
%!    if (exist (varargin{k}, "file"))
%!      delete (varargin{k});
%!    endif
%!  end
%!endfunction

%!function out = text_of (f)
%!  fid = fopen (f, "r");
%!  out = fread (fid, Inf, "uint8=>char")';
%!  fclose (fid);
%!endfunction

%!function [st, out] = octave_run (code, redirect)
%!  ## a fresh session with this quv_write, to see what it prints
%!  if (nargin < 2)
%!    redirect = "2>&1";
%!  endif
%!  cmd = sprintf ("%s --norc --no-gui --no-window-system --path %s --eval \"%s\" %s", ...
%!                 fullfile (OCTAVE_HOME, "bin", "octave-cli"), ...
%!                 fileparts (which ("quv_write")), code, redirect);
%!  [st, out] = system (cmd);
%!endfunction

## element order: host rows are image rows, host columns image columns
%!test
%! f = [tempname() ".pgm"];
%! unwind_protect
%!   quv_write (f, uint8 ([1 2 3; 4 5 6]));
%!   assert (text_of (f), sprintf ("P2\n3 2\n255\n1\n2\n3\n4\n5\n6\n"));
%!   quv_write (f, uint8 (1:4));
%!   assert (strncmp (text_of (f), sprintf ("P2\n4 1\n"), 6));
%!   quv_write (f, uint8 ((1:4)'));
%!   assert (strncmp (text_of (f), sprintf ("P2\n1 4\n"), 6));
%!   ## dimensions past the third are not written
%!   quv_write (f, uint8 (reshape (1:12, 2, 2, 1, 3)));
%!   assert (text_of (f), sprintf ("P2\n2 2\n255\n1\n3\n2\n4\n"));
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

## the channels of a pixel lie together; sizes that are not multiples of the
## reorder's tiles; text (P3) and binary (P6) on both sides of 10000 pixels
%!test
%! f = [tempname() ".ppm"];
%! unwind_protect
%!   quv_write (f, uint8 (reshape (1:12, 2, 2, 3)));
%!   v = sscanf (text_of (f)(3:end), "%d");
%!   assert (v(1:6)', [2 2 255 1 5 9]);
%!   for sz = [70 130; 70 150]'
%!     h = sz(1); w = sz(2);
%!     [c, r] = meshgrid (0:w-1, 0:h-1);
%!     img = uint8 (cat (3, mod (r, 256), mod (c, 256), mod (r + 3 * c, 256)));
%!     quv_write (f, img);
%!     assert (text_of (f)(1:2), netpbm_magic (h * w > 10000));
%!     assert (quv_read (f), double (img));
%!   end
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

## ".pgm" claims only single images: bytes follow the 10000-pixel rule
%!test
%! f = [tempname() ".pgm"];
%! unwind_protect
%!   quv_write (f, zeros (100, 100, "uint8"));
%!   assert (text_of (f)(1:2), "P2");
%!   quv_write (f, zeros (100, 101, "uint8"));
%!   t = text_of (f);
%!   assert (t(1:2), "P5");
%!   assert (numel (t), numel (sprintf ("P5\n101 100\n255\n")) + 10100);
%!   assert (quv_read (f), zeros (100, 101));
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

## single arrays of non-whole numbers: Netpbm text that reads back exactly
%!test
%! f = tempname ();
%! unwind_protect
%!   x = single ([0.1 -3.75; 1e-30 65535.5]);
%!   quv_write (f, x);
%!   assert (strncmp (text_of (f), sprintf ("P2\n2 2\n65535\n0x"), 15));
%!   assert (quv_read (f), double (x));
%!   y = single (cat (3, [0.5 1], [2.25 3], [4 5.5]));
%!   quv_write (f, y);
%!   assert (text_of (f)(1:2), "P3");
%!   assert (quv_read (f), double (y));
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

## four byte channels under a Netpbm name: text, the fourth channel dropped,
## and a warning on standard error
%!test
%! f = [tempname() ".ppm"];
%! unwind_protect
%!   [st, out] = octave_run (sprintf ("quv_write ('%s', uint8 (reshape (1:8, 1, 2, 4)))", f));
%!   assert (st, 0, out);
%!   assert (! isempty (strfind (out, "QUV WARNING: assuming 4 chanels mean RGBA")), out);
%!   assert (text_of (f), sprintf ("P3\n2 1\n255\n1\n3\n5\n2\n4\n6\n"));
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

## 8-bit PNG, read back by Octave's own imread, for 1 to 4 channels
%!test
%! f = [tempname() ".png"];
%! unwind_protect
%!   rgb = uint8 (mod (reshape (0:3*65*33-1, 33, 65, 3) * 7, 256));
%!   quv_write (f, rgb);
%!   assert (imread (f), rgb);
%!   quv_write (f, rgb(:,:,1));
%!   assert (imread (f), rgb(:,:,1));
%!   quv_write (f, cat (3, rgb, rgb(:,:,2)));
%!   [a, ~, alpha] = imread (f);
%!   assert (a, rgb);
%!   assert (alpha, rgb(:,:,2));
%!   quv_write (f, rgb(:,:,1:2));
%!   [st, out] = system (sprintf ("pngcheck -v '%s'", f));
%!   assert (st, 0, out);
%!   assert (! isempty (strfind (out, "grayscale+alpha")), out);
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

## other classes are rounded, clamped or cut to 8 bits; "PNG:" and "PNG16:"
## name the file by the rest of the name; the caller's array stays
%!test
%! f = tempname ();
%! unwind_protect
%!   ## (a third value: imread calls an image of 0 and 255 alone logical)
%!   x = [0.4 254.6 7.5; 300 -5 100];
%!   quv_write ([f ".png"], x);
%!   assert (imread ([f ".png"]), uint8 ([0 255 8; 255 0 100]));
%!   assert (x, [0.4 254.6 7.5; 300 -5 100]);
%!   s = single ([0.4 254.6 3.2]);
%!   quv_write (["PNG:" f], s);
%!   assert (imread (f), uint8 ([0 255 3]));
%!   assert (s, single ([0.4 254.6 3.2]));
%!   quv_write ([f ".PNG"], uint16 ([7 300]));
%!   assert (imread ([f ".PNG"]), uint8 ([7 255]));
%!   quv_write (["PNG:" f], int8 ([-1 5]));
%!   assert (imread (f), uint8 ([255 5]));
%!   quv_write (["PNG16:" f], uint8 ([3 200]));
%!   assert (imread (f), uint16 ([3 200]));
%!   quv_write (["PNG16:" f], uint16 ([258 65535; 1 0]));
%!   assert (imread (f), uint16 ([258 65535; 1 0]));
%!   [st, out] = system (sprintf ("pngcheck -v '%s'", f));
%!   assert (st, 0, out);
%!   assert (! isempty (strfind (out, "16-bit grayscale")), out);
%!   quv_write (["PNG16:" f], [-2 70000.5]);
%!   assert (imread (f), uint16 ([0 65535]));
%! unwind_protect_cleanup
%!   remove_files (f, [f ".png"], [f ".PNG"]);
%! end_unwind_protect

## every class as BigTIFF: the sample type, the samples, the compression
%!test
%! f = [tempname() ".tif"];
%! ## (no space before a parenthesis inside the braces: it would split the element)
%! cases = {double([1.5 -2; 3 4]),   64, "IEEE floating point", typecast([1.5 -2 3 4], "uint8");
%!          single([1.5 -2; 3 4]),   32, "IEEE floating point", typecast(single([1.5 -2 3 4]), "uint8");
%!          int8([-1 2; 3 4]),       32, "signed integer",      typecast(int32([-1 2 3 4]), "uint8");
%!          uint8([1 2; 3 4]),        8, "unsigned integer",    uint8([1 2 3 4]);
%!          int16([-300 2; 3 4]),    32, "signed integer",      typecast(int32([-300 2 3 4]), "uint8");
%!          uint16([1 65535; 3 4]),  16, "unsigned integer",    typecast(uint16([1 65535 3 4]), "uint8");
%!          int32([-70000 2; 3 4]),  32, "signed integer",      typecast(int32([-70000 2 3 4]), "uint8")};
%! unwind_protect
%!   for k = 1:rows (cases)
%!     quv_write (f, cases{k, 1});
%!     info = tiff_info (f);
%!     assert (! isempty (strfind (info, sprintf ("Bits/Sample: %d", cases{k, 2}))), info);
%!     assert (! isempty (strfind (info, ["Sample Format: " cases{k, 3}])), info);
%!     assert (! isempty (strfind (info, "Compression Scheme: LZW")), info);
%!     assert (strip_bytes (f), double (cases{k, 4}(:)));
%!     [~, dump] = system (sprintf ("tiffdump '%s'", f));
%!     assert (! isempty (strfind (dump, "<BigTIFF>")), dump);
%!   end
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

## every class through BigTIFF and PNG, and back through quv_read
%!test
%! f = tempname ();
%! unwind_protect
%!   base = reshape (0:3*5*4-1, 3, 5, 4) * 1.5 - 7;
%!   for cls = {"double", "single", "int8", "uint8", "int16", "uint16", "int32"}
%!     x = cast (base, cls{1});
%!     quv_write ([f ".tif"], x);
%!     assert (quv_read ([f ".tif"]), double (x));
%!     quv_write ([f ".tif"], x(:,:,1:2));
%!     assert (quv_read ([f ".tif"]), double (x(:,:,1:2)));
%!   end
%!   x = uint8 (base + 7);
%!   quv_write ([f ".png"], x);
%!   assert (quv_read ([f ".png"]), double (x));
%!   x = uint16 (base * 500 + 3500);
%!   quv_write (["PNG16:" f ".png"], x(:,:,1:3));
%!   assert (quv_read ([f ".png"]), double (x(:,:,1:3)));
%!   x = int16 (base * 500);
%!   quv_write ([f ".tif"], cat (3, x, x));
%!   assert (quv_read ([f ".tif"]), double (cat (3, x, x)));
%! unwind_protect_cleanup
%!   remove_files ([f ".tif"], [f ".png"]);
%! end_unwind_protect

## TIFF names, and single arrays of bytes written as 8-bit samples
%!test
%! f = tempname ();
%! unwind_protect
%!   for name = {[f ".tif"], [f ".tiff"], [f ".TIF"], [f ".TIFF"], ["TIFF:" f], ["TIFF:TIFF:" f]}
%!     quv_write (name{1}, uint16 ([1 2 3]));
%!     stored = regexprep (name{1}, "^(TIFF:)*", "");
%!     assert (strip_bytes (stored), double (typecast (uint16 ([1 2 3]), "uint8"))');
%!     delete (stored);
%!   end
%!   quv_write ([f ".tif"], single ([0 1 255]));
%!   assert (! isempty (strfind (tiff_info ([f ".tif"]), "Bits/Sample: 8")));
%!   quv_write ([f ".tif"], single ([0 1 255.5]));
%!   assert (! isempty (strfind (tiff_info ([f ".tif"]), "Bits/Sample: 32")));
%!   ## two channels are not Netpbm, five are TIFF whatever the name
%!   quv_write ([f ".pgm"], single (cat (3, [0.5 1], [2 3])));
%!   assert (! isempty (strfind (tiff_info ([f ".pgm"]), "Samples/Pixel: 2")));
%!   quv_write ([f ".png"], uint8 (ones (2, 2, 5)));
%!   assert (! isempty (strfind (tiff_info ([f ".png"]), "Samples/Pixel: 5")));
%! unwind_protect_cleanup
%!   remove_files ([f ".tif"], [f ".pgm"], [f ".png"]);
%! end_unwind_protect

## LZW up to 3999999 pixels, none above
%!test
%! f = [tempname() ".tif"];
%! unwind_protect
%!   quv_write (f, zeros (2001, 1999, "uint8"));
%!   assert (! isempty (strfind (tiff_info (f), "Compression Scheme: LZW")));
%!   quv_write (f, zeros (2000, 2000, "uint8"));
%!   [~, info] = system (sprintf ("tiffinfo '%s'", f));
%!   assert (! isempty (strfind (info, "Compression Scheme: None")), info);
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

## "-" writes to standard output, TIFF through a temporary file that goes
%!test
%! f = tempname ();
%! unwind_protect
%!   [st, out] = octave_run ("quv_write ('-', uint8 ([1 2 3]))", sprintf ("> %s", f));
%!   assert (st, 0);
%!   assert (text_of (f), sprintf ("P2\n3 1\n255\n1\n2\n3\n"));
%!   [st, out] = octave_run ("quv_write ('TIFF:-', uint16 ([1 2 3]))", sprintf ("> %s", f));
%!   assert (st, 0);
%!   assert (double (text_of (f)(1:4)), [73 73 43 0]);
%!   assert (imread (f), uint16 ([1 2 3]));
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

## ... and that temporary file is gone afterwards: counted in a /tmp of the
## child's own, where the system allows one (other tests running beside this
## one make and remove theirs in the shared /tmp)
%!test
%! folder = fileparts (which ("quv_write"));
%! if (strncmp (folder, "/tmp/", 5) || system ("unshare -m true > /dev/null 2>&1") != 0)
%!   return;
%! endif
%! script = [tempname("/var/tmp") ".sh"];
%! fid = fopen (script, "w");
%! fprintf (fid, "mount -t tmpfs tmpfs /tmp || exit 77\n");
%! fprintf (fid, "'%s' --norc --no-gui --no-window-system --path '%s' --eval 'quv_write (\"TIFF:-\", uint16 ([1 2 3]))' > /dev/null 2>&1\n", ...
%!          fullfile (OCTAVE_HOME, "bin", "octave-cli"), folder);
%! fprintf (fid, "ls -A /tmp\n");
%! fclose (fid);
%! unwind_protect
%!   [st, out] = system (sprintf ("unshare -m sh '%s'", script));
%!   if (st != 77)
%!     assert (st, 0);
%!     assert (isempty (strfind (out, "quv_tmp_file_")), out);
%!   endif
%! unwind_protect_cleanup
%!   delete (script);
%! end_unwind_protect

## misuse is an error with the usage, and nothing is written: wrong
## argument counts, an output asked for
%!test
%! f = [tempname() ".pgm"];
%! calls = {"quv_write ()",                  "0 arguments";
%!          "quv_write (f)",                 "1 argument and no outputs";
%!          "quv_write (f, uint8 (1), 3)",   "3 arguments and no outputs";
%!          "a = quv_write (f, uint8 (1))",  "2 arguments and 1 output";
%!          "[a, b] = quv_write (f, uint8 (1))", "2 arguments and 2 outputs"};
%! calls{1, 2} = "no arguments and no outputs";
%! usage = "quv_write: Invalid call to quv_write.  Usage: quv_write (FILENAME, ARRAY), which returns nothing; called with ";
%! for k = 1:rows (calls)
%!   err = [];
%!   try
%!     eval ([calls{k, 1} ";"]);
%!   catch err
%!   end_try_catch
%!   assert (! isempty (err), calls{k, 1});
%!   assert (err.identifier, "Octave:invalid-fun-call");
%!   assert (err.message, [usage calls{k, 2}]);
%!   assert (! exist (f, "file"), calls{k, 1});
%!   assert (! exist ("a", "var"), calls{k, 1});
%! end
%!error id=Octave:invalid-fun-call quv_write ()
%!error <Invalid call to quv_write.  Usage: quv_write \(FILENAME, ARRAY\)> r = quv_write ([tempname() ".pgm"], uint8 (1))

## The warnings of one write of X under NAME (the file TARGET), each with
## the other one off: their texts ("" for none), and the same texts as the
## errors that warning ("error", ID) makes of them, after which the file is
## there all the same, with the same bytes.  SHOWN is what the session shows
## with both on.  The warning states and lastwarn are the caller's again
## afterwards.
%!function [lossy, format, shown] = write_warnings (name, x, target)
%!  ids = {"quv:write:lossy", "quv:write:format"};
%!  [msg0, id0] = lastwarn ();
%!  states = {warning("query", ids{1}), warning("query", ids{2})};
%!  unwind_protect
%!    texts = {"", ""};
%!    for k = 1:2
%!      warning ("on", ids{k});
%!      warning ("off", ids{3 - k});
%!      lastwarn ("");
%!      evalc ("quv_write (name, x);");
%!      [texts{k}, id] = lastwarn ();
%!      if (! isempty (texts{k}))
%!        assert (id, ids{k});
%!      endif
%!      bytes = text_of (target);
%!      delete (target);
%!      warning ("error", ids{k});
%!      caught = "";
%!      try
%!        quv_write (name, x);
%!      catch err
%!        assert (err.identifier, ids{k});
%!        caught = err.message;
%!      end_try_catch
%!      assert (caught, texts{k});
%!      assert (strcmp (text_of (target), bytes), "%s: other bytes", name);
%!    end
%!    warning ("on", ids{1});
%!    warning ("on", ids{2});
%!    shown = evalc ("quv_write (name, x);");
%!  unwind_protect_cleanup
%!    warning (states{1}.state, ids{1});
%!    warning (states{2}.state, ids{2});
%!    lastwarn (msg0, id0);
%!  end_unwind_protect
%!  [lossy, format] = texts{:};
%!endfunction

## writes that do not keep the array, or whose format is not the name's:
## the counts, the range, what the file holds, how to keep it, each once
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   keep = ".  To keep it: ";
%!   cases = {
%!     "a.png",     [0 0.5 1; 0.25 0.75 1], ...
%!     ["3 of 6 samples converted to 8 bits (3 rounded; values 0.25 to 0.75), as the PNG file holds " ...
%!      "8-bit unsigned integers" keep "use .tif for floats, or single (X) with .pfm, or write uint8 (255 * X)"], "";
%!     "b.png",     int16([-1 256 300]), ...
%!     ["3 of 3 samples converted to 8 bits (3 wrapped; values -1 to 300), as the PNG file holds " ...
%!      "8-bit unsigned integers" keep "use .tif for signed integers"], "";
%!     "c.png",     uint16([7 300; 65535 70]), ...
%!     ["2 of 4 samples converted to 8 bits (2 clamped; values 300 to 65535), as the PNG file holds " ...
%!      "8-bit unsigned integers" keep "write uint16 with PNG16: or .tif"], "";
%!     "PNG16:e",   [-2 7 70000.5], ...
%!     ["2 of 3 samples converted to 16 bits (2 clamped; values -2 to 70000.5), as the PNG file holds " ...
%!      "16-bit unsigned integers" keep "use .tif for floats, or single (X) with .pfm"], "";
%!     "f.pgm",     uint8(reshape(1:12, 2, 2, 1, 3)), ...
%!     ["4 elements written of 12 given, as dimensions past the third are dropped" keep ...
%!      "write each X(:,:,:,k) apart"], "";
%!     "g.ppm",     uint8(reshape(1:16, 2, 2, 4)), ...
%!     ["the fourth channel (alpha) dropped, as Netpbm is written with 3 at most" keep ...
%!      "use .png or .tif for 4 channels"], "";
%!     "h.pgm",     single([0.5 1.5; 2 3]), ...
%!     ["2 of 4 samples truncated to integers (values 0.5 to 1.5), as the Netpbm file holds them as text" ...
%!      keep "use .tif or .pfm for floats"], "";
%!     "i.csv",     [pi 0.5], ...
%!     ["1 of 2 samples printed with 9 digits (value 3.14159), as the CSV file holds them as text" ...
%!      keep "use .tif for doubles"], "";
%!     "photo.jpg", uint8(magic(4)), "", ...
%!     "is written as Netpbm, not JPEG: there is no JPEG writer; name it .ppm or .pgm to match what it holds, or use .png or .tif";
%!     "scan.JPEG", ones(2), "", ...
%!     "is written as TIFF, not JPEG: there is no JPEG writer; name it .tif to match what it holds, or use .png or .tif";
%!     "pic.gif",   uint8(ones(2, 2, 3)), "", ...
%!     "is written as Netpbm, not GIF: there is no GIF writer; name it .ppm or .pgm to match what it holds, or use .png or .tif";
%!     "j.flo",     rand(2, 2, 2), "", ...
%!     "is written as TIFF, not FLO: FLO takes single arrays of 2 channels, under a name ending in .flo; this array is double with 2 channels";
%!     "k.flo",     single(pi * ones(1, 1, 3)), ...
%!     ["3 of 3 samples printed with 6 digits (value 3.14159), as the Netpbm file holds them as text" ...
%!      keep "use .tif or .pfm for floats"], ...
%!     "is written as Netpbm, not FLO: FLO takes single arrays of 2 channels, under a name ending in .flo; this array is single with 3 channels";
%!     "l.pfm",     rand(2), "", ...
%!     "is written as TIFF, not PFM: PFM takes single arrays of 1 or 3 channels, under a name ending in .pfm; this array is double with 1 channel";
%!     "m.uv",      uint8(ones(2, 2, 2)), "", ...
%!     "is written as TIFF, not JUV: JUV takes single arrays of 2 channels, under a name ending in .uv; this array is uint8 with 2 channels";
%!     "n.png",     uint8(ones(2, 2, 5)), "", ...
%!     ["is written as TIFF, not PNG: PNG takes arrays of 1 to 4 channels, under a name ending in .png or .PNG " ...
%!      "or starting with PNG: or PNG16:; this array is uint8 with 5 channels"];
%!     "rgba.jpg",  uint8(ones(2, 2, 4)), ...
%!     ["the fourth channel (alpha) dropped, as Netpbm is written with 3 at most" keep ...
%!      "use .png or .tif for 4 channels"], ...
%!     "is written as Netpbm, not JPEG: there is no JPEG writer; name it .ppm or .pgm to match what it holds, or use .png or .tif"};
%!   for k = 1:rows (cases)
%!     [name, x, lossy, format] = cases{k, :};
%!     colon = strfind (name, ":");
%!     target = fullfile (d, name(max ([0 colon]) + 1:end));
%!     path = [name(1:max ([0 colon])) target];
%!     [got_lossy, got_format, shown] = write_warnings (path, x, target);
%!     if (isempty (lossy))
%!       assert (got_lossy, "", name);
%!     else
%!       assert (got_lossy, sprintf ("quv_write: \"%s\" does not keep the array as given: %s", path, lossy));
%!     endif
%!     if (isempty (format))
%!       assert (got_format, "", name);
%!     else
%!       assert (got_format, sprintf ("quv_write: \"%s\" %s", path, format));
%!     endif
%!     ## one warning of each kind, as the session shows it
%!     assert (numel (strfind (shown, "warning: quv_write: ")), ! isempty (lossy) + ! isempty (format), shown);
%!     assert (isempty (strfind (shown, "QUV")), shown);   # the library's own text is not Octave's
%!   end
%!   ## the bytes are those the table describes, warnings or not
%!   assert (quv_read (fullfile (d, "a.png")), [0 1 1; 0 1 1]);
%!   assert (quv_read (fullfile (d, "b.png")), [255 0 44]);
%!   assert (quv_read (fullfile (d, "e")), [0 7 65535]);
%!   assert (text_of (fullfile (d, "photo.jpg"))(1:2), "P2");
%!   assert (text_of (fullfile (d, "l.pfm"))(1:3), "II+");
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## the warnings as the user sees them, each with its id, the file written
%!test
%! d = tempname ();
%! mkdir (d);
%! [msg0, id0] = lastwarn ();
%! unwind_protect
%!   cases = {"a.png", [0.5 1],              "quv:write:lossy",  "does not keep the array as given: 1 of 2 samples converted to 8 bits"
%!            "b.png", int16([-1 256 300]),  "quv:write:lossy",  ""
%!            "c.jpg", uint8(magic(4)),      "quv:write:format", ""};
%!   for k = 1:rows (cases)
%!     ## made an error, the warning is caught here (the file is written before it)
%!     state = warning ("query", cases{k, 3});
%!     warning ("error", cases{k, 3});
%!     try
%!       quv_write (fullfile (d, cases{k, 1}), cases{k, 2});
%!       e = struct ("identifier", "", "message", "no warning");
%!     catch e
%!     end_try_catch
%!     warning (state.state, cases{k, 3});
%!     assert (e.identifier, cases{k, 3});
%!     assert (isempty (cases{k, 4}) || ! isempty (strfind (e.message, cases{k, 4})), e.message);
%!     assert (exist (fullfile (d, cases{k, 1}), "file"), 2);
%!   endfor
%! unwind_protect_cleanup
%!   lastwarn (msg0, id0);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## exact writes say nothing, even with both warnings made errors
%!test
%! d = tempname ();
%! mkdir (d);
%! ids = {"quv:write:lossy", "quv:write:format"};
%! [msg0, id0] = lastwarn ();
%! states = {warning("query", ids{1}), warning("query", ids{2})};
%! unwind_protect
%!   warning ("error", ids{1});
%!   warning ("error", ids{2});
%!   lastwarn ("untouched");
%!   F = @(name) fullfile (d, name);
%!   quv_write (F ("a.png"), uint8 (magic (4)));
%!   quv_write (F ("b.tif"), rand (3, 4, 2));
%!   quv_write (["PNG16:" F("c.png")], uint16 ([0 1000; 65535 7]));
%!   quv_write (F ("d.pfm"), single (rand (3, 3, 3)));
%!   quv_write (F ("e.flo"), single (rand (3, 3, 2)));
%!   quv_write (F ("f.pgm"), uint8 (magic (4)));
%!   quv_write (F ("g.csv"), [0.5 1.25 -3]);
%!   quv_write (F ("h.tif"), int16 ([-300 7]));
%!   quv_write (F ("plain"), single ([0.5 1 2.25]));
%!   quv_write (["PNG16:" F("i.png")], uint8 ([3 200]));
%!   assert (lastwarn (), "untouched");
%!   assert (quv_read (["TIFF:" F("b.tif")](6:end)), quv_read (F ("b.tif")));
%! unwind_protect_cleanup
%!   warning (states{1}.state, ids{1});
%!   warning (states{2}.state, ids{2});
%!   lastwarn (msg0, id0);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## refused arrays and names: an Octave error, nothing written
%!error <Classes Logical, uint32, int64 and uint64 not handled. Try with a more common one.> quv_write ([tempname() ".pgm"], true (2))
%!error <Classes Logical, uint32, int64 and uint64 not handled. Try with a more common one.> quv_write ([tempname() ".pgm"], uint32 (1))
%!error <Classes Logical, uint32, int64 and uint64 not handled. Try with a more common one.> quv_write ([tempname() ".pgm"], int64 (1))
%!error <Classes Logical, uint32, int64 and uint64 not handled. Try with a more common one.> quv_write ([tempname() ".pgm"], uint64 (1))
%!error <Invalid class.> quv_write ([tempname() ".pgm"], "abc")
%!error <Invalid class.> quv_write ([tempname() ".pgm"], struct ("a", 1))
%!error <Invalid class.> quv_write ([tempname() ".pgm"], {1, 2})
%!error <Invalid class.> quv_write ([tempname() ".pgm"], @sin)
%!error <file name \(argument 1\) is not a character string> quv_write (42, uint8 (1))
%!error <file name \(argument 1\) is not a character string> quv_write ({"a.pgm"}, uint8 (1))
%!error <sparse arrays are not written> quv_write ([tempname() ".pgm"], sparse ([1 0 2]))
%!error <complex arrays are not written> quv_write ([tempname() ".pgm"], [1+2i 3])
%!error <complex arrays are not written> quv_write ([tempname() ".pgm"], single ([1i 3]))
%!error <xmalloc: zero size> quv_write ([tempname() ".pgm"], zeros (0, 3))
%!error <xmalloc: zero size> quv_write ([tempname() ".pgm"], zeros (2, 2, 2, 0, "uint8"))
%!error <2147483648 samples, more than the limit of 2147483647> quv_write ([tempname() ".pgm"], 1:2^31)

## failed writes: the library's message as the error, the array unchanged
%!test
%! x = single ([0.5 1.5]);
%! for name = {"/nonexistent/dir/x.pgm", "/nonexistent/dir/x.png", "PNG16:/nonexistent/dir/x"}
%!   msg = "";
%!   try
%!     quv_write (name{1}, x);
%!   catch err
%!     msg = err.message;
%!   end_try_catch
%!   stored = regexprep (name{1}, "^PNG16:", "");
%!   assert (msg, sprintf ("quv_write: can not open file \"%s\" in mode \"wb\": No such file or directory", stored));
%!   assert (x, single ([0.5 1.5]));
%! end

## a TIFF failure after imread has read a TIFF file: GraphicsMagick's libtiff
## handlers, left installed process-wide, must not see the write's errors
%!test
%! f = [tempname() ".tif"];
%! unwind_protect
%!   quv_write (f, uint8 ([1 2 3]));
%!   assert (imread (f), uint8 ([1 2 3]));
%!   msg = "";
%!   try
%!     quv_write ("/nonexistent/dir/x.tif", uint8 (1));
%!   catch err
%!     msg = err.message;
%!   end_try_catch
%!   assert (msg, "quv_write: could not open TIFF file \"/nonexistent/dir/x.tif\": No such file or directory");
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

## libpng's own refusal (wider than its limit of a million pixels)
%!test
%! f = [tempname() ".png"];
%! unwind_protect
%!   counted = exist ("/proc/self/fd", "dir") == 7;   # open files are listed there on Linux
%!   if (counted)
%!     fds = numel (readdir ("/proc/self/fd"));
%!   endif
%!   msg = "";
%!   try
%!     quv_write (f, zeros (1, 1000001, "uint8"));
%!   catch err
%!     msg = err.message;
%!   end_try_catch
%!   assert (msg, "quv_write: png write error");
%!   if (counted)
%!     assert (numel (readdir ("/proc/self/fd")), fds);   # the file was closed
%!   endif
%! unwind_protect_cleanup
%!   remove_files (f);
%! end_unwind_protect

## the session survives every misuse, and the library's message reaches
## standard error before the host's
%!test
%! f = tempname ();
%! code = ["try; quv_write (); catch; end; try; quv_write (1, 2, 3); catch; end; " ...
%!         "try; quv_write ('/nonexistent/dir/x.pgm', uint8 (1)); catch e; disp (e.message); end; " ...
%!         "try; quv_write (42, uint8 (1)); catch; end; " ...
%!         "try; quv_write ('" f "', true); catch; end; " ...
%!         "try; quv_write ('" f "', sparse (1)); catch; end; " ...
%!         "try; quv_write ('" f "', zeros (0, 0, 'int8')); catch; end; " ...
%!         "disp ('alive')"];
%! [st, out] = octave_run (code);
%! assert (st, 0, out);
%! lib = strfind (out, "QUV_ERROR(");
%! host = strfind (out, "quv_write: can not open file");
%! assert (! isempty (lib) && ! isempty (host) && lib(1) < host(1), out);
%! assert (! isempty (strfind (out, "xmalloc: zero size")), out);
%! assert (! isempty (strfind (out, "alive")), out);
%! assert (! exist (f, "file"));

% X = quv_read (NAME)
% [X1, X2, ...] = quv_read (NAME1, NAME2, ...)
%
% Read each named image into an H-by-W-by-D double array of the samples as
% stored: 8-bit images give 0..255, 16-bit ones 0..65535, float and signed
% images their own values; nothing is scaled.  X(r, c, k) is channel k of the
% pixel in column c of row r, row 1 at the top.  Call it with exactly as many
% outputs as names: any other count (quv_read ("a.png") with no output
% included) does nothing.  The format is recognised from the content, never
% from the name; of a 3-D stack only the first image is returned.
%
% Names:
%   "photo.png"            a file, in any format listed below
%   "-"                    standard input
%   "http://host/a.png"    a web address (also https://), fetched with wget
%                          and read by content
%   "scan.tif,N"           directory N of a multi-directory TIFF file (0 is
%                          the first; "scan.tif," is 0 as well)
%   "RAW[w640,h480,tuint16]:dump.bin"
%                          bare samples as the items between the brackets
%                          describe them (comma-separated; no colon inside):
%                          w width, h height, p channels, t sample type
%                          (uint8, int8, uint16, int16, uint32, int32, float,
%                          double, ...), o offset of the first sample in
%                          bytes, i images to skip, y bytes before every
%                          image, e1 swap the byte order, r two letters that
%                          mirror or transpose.  A value "@POS/SIZE" is read
%                          from the file at byte POS (SIZE 1, -1, 2, -2 or 4:
%                          bytes, signed if negative).  What is left out of
%                          width, height and offset is worked out from the
%                          file size.  "RAW[...]:-" reads standard input.
%   "zero:WxH,D"           a W-by-H image of D channels, every sample 0
%                          ("zero:WxH": one channel)
%   "one:WxH,D"            the same, every sample 1
%   "constant:V:WxH"       one channel, every sample V cut to a byte
%                          ("constant:7.9:3x2" gives 7, 300 gives 44)
%
% Formats read: Netpbm (P2, P3, P5, P6, 8 or 16 bits, text samples as
% written; the multi-channel variants and their 3-D "Q" stacks), PNG (8 or
% 16 bits), JPEG, TIFF (BigTIFF, strips or tiles, planes, 1- to 32-bit
% integers, 32- and 64-bit floats, complex as two channels), PFM, FLO and JUV
% (2-channel flow), RIM, LUM, PCM, ASC, CSV, PDS (label at the start), VRT
% (a one-channel mosaic of other files), farbfeld; anything else is handed to
% /usr/bin/convert (ImageMagick) and read back.  BMP and whitespace-separated
% tables are recognised and refused.
%
% Environment:
%   QUV_RAW           a raw description (the text between "RAW[" and "]")
%                     for every file whose content is recognised as nothing
%                     else, e.g. setenv ("QUV_RAW", "w512,h512,tfloat")
%   QUV_PDS_OBJECT    the object of a PDS file to read, named by its pointer
%                     key (default "^IMAGE"), e.g. "^BROWSE_IMAGE"
%
% On failure: an image that cannot be read leaves its output unassigned and
% the reason is printed on standard error, for example
%   QUV_ERROR("octave-cli ..."): can not open file "missing.png" in mode "rb"
% The other names are still read, but Octave raises an error for the missing
% output: "value on right hand side of assignment is undefined" with one
% output, "element number K undefined in return list" with several (the
% outputs before K are set).  A name that is not text is an error.
%
% Examples:
%   x = quv_read ("zero:4x3,2");           % size (x) is [3 4 2], all zeros
%   [a, b] = quv_read ("a.png", "b.tif");  % one output per name
%   p = quv_read ("stack.tif,2");          % the third directory
%   r = quv_read ("RAW[w64,h48,tuint16]:dump.raw");
%   try
%     x = quv_read ("missing.png");
%   catch err
%     disp ("missing.png could not be read");
%   end_try_catch
%
% See also: quv_write.

%!test
%! x = quv_read ("zero:4x3,2");
%! assert (size (x), [3 4 2]);
%! assert (class (x), "double");
%! assert (all (x(:) == 0));

%!test
%! assert (quv_read ("one:2x2,3"), ones (2, 2, 3));
%! assert (quv_read ("constant:7.9:3x2"), 7 * ones (2, 3));
%! assert (quv_read ("constant:300:1x1"), 44);

## element order: row j, column i, channel l of the array is sample l of the
## pixel at column i of row j, top row first; sizes not multiples of the
## copy's tiles
%!test
%! w = 130; h = 70;
%! [c, r] = meshgrid (0:w-1, 0:h-1);
%! img = cat (3, mod (r, 256), mod (c, 256), mod (r + 3 * c, 256));
%! f = [tempname() ".ppm"];
%! unwind_protect
%!   fid = fopen (f, "w");
%!   fprintf (fid, "P6\n%d %d\n255\n", w, h);
%!   fwrite (fid, permute (img, [3 2 1]), "uint8");
%!   fclose (fid);
%!   x = quv_read (f);
%!   assert (size (x), [h w 3]);
%!   assert (x, img);
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

## 16-bit samples are not scaled; a file made by netpbm's own tools
%!test
%! f = [tempname() ".pgm"];
%! unwind_protect
%!   system (sprintf ("pgmramp -lr 7 3 | pamdepth 65535 > %s", f));
%!   x = quv_read (f);
%!   [~, txt] = system (sprintf ("pnmtoplainpnm %s", f));
%!   v = sscanf (txt(3:end), "%d");
%!   assert (v(1:3)', [7 3 65535]);
%!   assert (x, reshape (v(4:end), 7, 3)');
%!   assert (max (x(:)), 65535);
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

## output k comes from name k; a failing name leaves its output unassigned
## and the others are still read
%!test
%! a = [tempname() ".pgm"]; c = [tempname() ".ppm"];
%! unwind_protect
%!   fid = fopen (a, "w"); fprintf (fid, "P2\n2 1\n255\n1 2\n"); fclose (fid);
%!   fid = fopen (c, "w"); fprintf (fid, "P3\n1 1\n255\n4 5 6\n"); fclose (fid);
%!   [x, y, z] = quv_read ("zero:3x3", a, c);
%!   assert (x, zeros (3));
%!   assert (y, [1 2]);
%!   assert (z, reshape ([4 5 6], 1, 1, 3));
%!   ok = false;
%!   try
%!     [p, q, r] = quv_read (a, "/nonexistent/missing.pgm", c);
%!   catch err
%!     ok = ! isempty (strfind (err.message, "undefined"));
%!   end_try_catch
%!   assert (ok);
%!   assert (p, [1 2]);
%! unwind_protect_cleanup
%!   delete (a); delete (c);
%! end_unwind_protect

## the library's message reaches standard error, and the session goes on
%!test
%! cmd = sprintf ("%s --norc --no-gui --no-window-system --path %s --eval %s 2>&1", ...
%!                fullfile (OCTAVE_HOME, "bin", "octave-cli"), ...
%!                fileparts (which ("quv_read")), ...
%!                "\"try; x = quv_read ('/nonexistent/m.pgm'); catch; end; disp ('alive')\"");
%! [st, out] = system (cmd);
%! assert (st, 0);
%! assert (! isempty (strfind (out, "QUV_ERROR(")));
%! assert (! isempty (strfind (out, "can not open file \"/nonexistent/m.pgm\" in mode \"rb\"")));
%! assert (! isempty (strfind (out, "alive")));

## standard input
%!test
%! f = [tempname() ".pgm"];
%! unwind_protect
%!   fid = fopen (f, "w"); fprintf (fid, "P5 3 1 255\n"); fwrite (fid, [9 8 7], "uint8"); fclose (fid);
%!   cmd = sprintf ("%s --norc --no-gui --no-window-system --path %s --eval %s < %s 2>&1", ...
%!                  fullfile (OCTAVE_HOME, "bin", "octave-cli"), ...
%!                  fileparts (which ("quv_read")), ...
%!                  "\"x = quv_read ('-'); printf ('%d,', x)\"", f);
%!   [st, out] = system (cmd);
%!   assert (st, 0);
%!   assert (! isempty (strfind (out, "9,8,7,")), out);
%! unwind_protect_cleanup
%!   delete (f);
%! end_unwind_protect

## hostile synthetic names fail with a message instead of harming the session
%!test
%! for name = {"zero:4x3,0", "zero:-4x-3", "zero:100000x100000", "zero:0x3", "zero:4", "zero:"}
%!   [st, out] = system (sprintf ("%s --norc --no-gui --no-window-system --path %s --eval %s 2>&1", ...
%!                fullfile (OCTAVE_HOME, "bin", "octave-cli"), fileparts (which ("quv_read")), ...
%!                ["\"try; x = quv_read ('" name{1} "'); disp (size (x)); catch; end; disp ('alive')\""]));
%!   assert (st, 0, name{1});
%!   assert (! isempty (strfind (out, "QUV_ERROR(")), name{1});
%!   assert (! isempty (strfind (out, "alive")), name{1});
%! end

## misuse: wrong output count does nothing; non-text names are refused
%!test
%! quv_read ("zero:2x2");
%! [a, b] = deal (1, 2);
%! assert ([a b], [1 2]);
%!error <argument 2 is not a character string> [a, b] = quv_read ("zero:1x1", 42);
%!error <argument 1 is not a character string> x = quv_read ({"zero:1x1"});

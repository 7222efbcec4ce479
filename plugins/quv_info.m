% INFO = quv_info (NAME)
% [I1, I2, ...] = quv_info (NAME1, NAME2, ...)
% quv_info (NAME)
%
% Tell what each named image holds without reading its samples: the header
% alone is read, so a description takes the same little time and memory
% whatever the size of the image.  The names are those of quv_read (files,
% "-", web addresses, "scan.tif,N", "RAW[...]:file", "zero:WxH,D", ...; see
% help quv_read), and the shape and class given are those that quv_read and
% its stored type would give.  Call it with one output for each name; with
% no output and one name, the struct goes to ans.
%
% Each output is a struct with the fields
%   Filename       the name as given
%   Format         the format recognised from the content: "PNG", "TIFF",
%                  "Netpbm", "JPEG", "PFM", "synthetic", ...
%   Width, Height  the image's size (quv_read gives Height-by-Width-by-Channels)
%   Depth          1, or the images of a 3-D stack
%   Channels       samples per pixel (complex TIFF samples count as two)
%   Class          the Octave class of the stored samples: "uint8", "int8",
%                  "uint16", "int16", "uint32", "int32", "single" or
%                  "double" (64-bit integers come as doubles, as quv_read
%                  gives them)
%   Pages, Page    the file's page count and this page, from 1 (TIFF; 1
%                  and 1 for the other formats)
%   BitsPerSample  as stored in the file (12 for packed 12-bit TIFF samples,
%                  whose Class is "uint16")
%   Compression    "none", "LZW", "Deflate", "JPEG", "PackBits", ... for TIFF,
%                  "deflate" for PNG, "JPEG" for JPEG, "none" otherwise
%   Planar         1: the samples of a pixel together, 2: in separate planes
%   TileWidth, TileHeight   0 for a striped TIFF and the other formats
%   NoData         the GDAL nodata value of a TIFF (tag 42113), [] without one
%   Decoded        true when the format tells nothing without its samples
%                  (CSV tables, files read as RAW through QUV_RAW, what
%                  the converter reads): the image was read whole to
%                  describe it.  "RAW[...]:file" names are told
%                  from their description and the file's size
% A TIFF of several pages gives a 1-by-N struct array, one element per page
% ("scan.tif,N" only page N, with the file's Pages).  A description does not
% check that the file holds the samples its header announces; quv_read does.
%
% On failure: a name that cannot be described behaves as in quv_read: the
% library's message on standard error, the warning "quv:read:failed"
%   warning: quv_info: could not read "missing.png": No such file or directory
% and the output unassigned.  A name that is not text, or a number of
% outputs other than the number of names (no output and one name excepted),
% is an error, the latter with the identifier "Octave:invalid-fun-call".
%
% Examples:
%   i = quv_info ("zero:4x3,2");      % i.Width 4, i.Height 3, i.Channels 2
%   s = quv_info ("stack.tif");       % numel (s) is the page count
%   [s.Width]                         % the width of every page
%   i = quv_info ("dem.tif");
%   if (! isempty (i.NoData))
%     x = quv_read ("dem.tif");
%     x(x == i.NoData) = NaN;
%   endif
%   [a, b] = quv_info ("a.png", "b.jpg");
%
% See also: quv_read, imfinfo.

%!test
%! i = quv_info ("zero:4x3,2");
%! assert (i.Filename, "zero:4x3,2");
%! assert (i.Format, "synthetic");
%! assert ([i.Width i.Height i.Depth i.Channels], [4 3 1 2]);
%! assert (i.Class, "uint8");
%! assert ([i.Pages i.Page i.BitsPerSample i.Planar i.TileWidth i.TileHeight], [1 1 8 1 0 0]);
%! assert (i.Compression, "none");
%! assert (isempty (i.NoData));
%! assert (i.Decoded, false);
%! assert (fieldnames (i)', {"Filename", "Format", "Width", "Height", "Depth", "Channels", ...
%!         "Class", "Pages", "Page", "BitsPerSample", "Compression", "Planar", ...
%!         "TileWidth", "TileHeight", "NoData", "Decoded"});

## the shape that quv_read gives, and the class of the stored type
%!test
%! d = tempname (); mkdir (d);
%! unwind_protect
%!   f = fullfile (d, "a.pgm");
%!   fid = fopen (f, "w"); fprintf (fid, "P5\n3 2\n255\n"); fwrite (fid, 1:6, "uint8"); fclose (fid);
%!   g = fullfile (d, "b.tif");
%!   quv_write (g, uint16 (magic (4)));
%!   [a, b] = quv_info (f, g);
%!   x = quv_read (f);
%!   assert ([a.Height a.Width a.Channels], size (x, 1:3));
%!   assert ({a.Format, a.Class}, {"Netpbm", "single"});
%!   assert ({b.Format, b.Class, b.BitsPerSample}, {"TIFF", "uint16", 16});
%!   assert ([b.Width b.Height], [4 4]);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## as Octave's imfinfo sees PNG, TIFF and JPEG files
%!test
%! d = tempname (); mkdir (d);
%! unwind_protect
%!   img = uint8 (reshape (0:3:3*59, 6, 10));
%!   names = {fullfile(d, "a.png"), fullfile(d, "a.tif"), fullfile(d, "a.jpg")};
%!   for k = 1:numel (names)
%!     imwrite (img, names{k});
%!     i = quv_info (names{k});
%!     o = imfinfo (names{k});
%!     assert (isequal ([i.Width i.Height i.BitsPerSample], [o.Width o.Height o.BitDepth]), ...
%!             "%s: %s against imfinfo's %s", names{k}, mat2str ([i.Width i.Height i.BitsPerSample]), ...
%!             mat2str ([o.Width o.Height o.BitDepth]));
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## one element per page of a TIFF, and one page by its name
%!test
%! d = tempname (); mkdir (d);
%! unwind_protect
%!   a = fullfile (d, "a.tif"); b = fullfile (d, "b.tif"); m = fullfile (d, "m.tif");
%!   quv_write (a, uint8 (ones (2, 3)));
%!   quv_write (b, single (0.5 * ones (5, 4, 3)));
%!   [s, txt] = system (sprintf ("tiffcp '%s' '%s' '%s'", a, b, m));
%!   assert (s, 0, txt);
%!   i = quv_info (m);
%!   assert (size (i), [1 2]);
%!   assert ([i.Pages], [2 2]);
%!   assert ([i.Page], [1 2]);
%!   assert ([i.Width; i.Height; i.Channels], [3 4; 2 5; 1 3]);
%!   assert ({i.Class}, {"uint8", "single"});
%!   j = quv_info ([m ",1"]);
%!   assert (size (j), [1 1]);
%!   assert ([j.Page j.Pages j.Width], [2 2 4]);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## GDAL's nodata value
%!test
%! if (system ("command -v gdal_translate > /dev/null 2>&1") != 0)
%!   disp ("gdal_translate is not installed: the nodata test is skipped");
%!   return;
%! endif
%! d = tempname (); mkdir (d);
%! unwind_protect
%!   a = fullfile (d, "a.tif"); n = fullfile (d, "n.tif");
%!   quv_write (a, single (magic (3) + 0.5));
%!   [s, txt] = system (sprintf ("gdal_translate -q -a_nodata -9999 '%s' '%s'", a, n));
%!   assert (s, 0, txt);
%!   assert (quv_info (n).NoData, -9999);
%!   assert (isempty (quv_info (a).NoData));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## failures: the warning of quv_read, the output unassigned, the other names
## described; the warning state and lastwarn are the caller's again afterwards
%!test
%! [msg0, id0] = lastwarn ();
%! state = warning ("query", "quv:read:failed");
%! unwind_protect
%!   warning ("on", "quv:read:failed");
%!   lastwarn ("");
%!   ok = false;
%!   try
%!     evalc ("[p, q] = quv_info ('zero:1x1', '/nonexistent/missing.pgm');");
%!   catch err
%!     ok = true;
%!   end_try_catch
%!   assert (ok);
%!   [msg, id] = lastwarn ();
%!   assert (id, "quv:read:failed");
%!   assert (msg, 'quv_info: could not read "/nonexistent/missing.pgm": No such file or directory');
%! unwind_protect_cleanup
%!   warning (state.state, "quv:read:failed");
%!   lastwarn (msg0, id0);
%! end_unwind_protect

%!error <could not read "/nonexistent/x.png": No such file or directory>
%! warning ("error", "quv:read:failed", "local");
%! i = quv_info ("/nonexistent/x.png");

%!error <Invalid call to quv_info.  Usage: INFO = quv_info \(NAME\).*called with 2 names and 1 output>
%! i = quv_info ("zero:1x1", "zero:2x2");
%!error <Invalid call to quv_info.*called with no names and no outputs>
%! quv_info ();
%!error <argument 1 is not a character string>
%! i = quv_info (42);
%!test
%! try
%!   i = quv_info ();
%! catch err
%!   assert (err.identifier, "Octave:invalid-fun-call");
%! end_try_catch

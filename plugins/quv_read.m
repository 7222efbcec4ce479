% X = quv_read (NAME)
% [X1, X2, ...] = quv_read (NAME1, NAME2, ...)
% quv_read (NAME)
%
% Read each named image into an H-by-W-by-D double array of the samples as
% stored: 8-bit images give 0..255, 16-bit ones 0..65535, float and signed
% images their own values; nothing is scaled.  X(r, c, k) is channel k of the
% pixel in column c of row r, row 1 at the top.  Call it with one output for
% each name; with no output and one name, the array goes to ans, as with any
% function.  The format is recognised from the content, never from the name;
% of a 3-D stack only the first image is returned.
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
% integers of any packed depth and rows of any width, 64-bit integers as
% doubles (exact up to 2^53, the nearest double beyond), 16-bit floats as
% single, 32- and 64-bit floats, JPEG-compressed YCbCr as RGB, complex as two
% channels; a page past the last fails), PFM (either
% byte order, by the sign of the scale), FLO and JUV (2-channel flow), RIM,
% LUM, PCM, ASC, CSV, PDS (label at the start), VRT (a one-channel mosaic of
% other files), farbfeld; anything else is handed to /usr/bin/convert
% (ImageMagick) and read back.  BMP and whitespace-separated tables are
% recognised and refused.
%
% PFM: a positive scale means big-endian samples, a negative scale
% little-endian; a scale of 0 or NaN is read as little-endian.  Rows are
% taken top row first, as quv_write writes them; PFM files from other tools
% store the bottom row first and read upside down, so use
% flipud (quv_read ("map.pfm")) for them.
%
% VRT: a SourceFilename that starts with "/" is read from that path; any
% other is taken relative to the folder of the mosaic (relativeToVRT="0"
% included), never relative to the current folder.
%
% Environment:
%   QUV_RAW           a raw description (the text between "RAW[" and "]")
%                     for every file whose content is recognised as nothing
%                     else, e.g. setenv ("QUV_RAW", "w512,h512,tfloat")
%   QUV_PDS_OBJECT    the object of a PDS file to read, named by its pointer
%                     key (default "^IMAGE"), e.g. "^BROWSE_IMAGE"
%   QUV_INPUT_LIMIT   the most bytes that a copy of an input may hold (a
%                     stream, or what the converter and the text tables
%                     read whole), e.g. "8G"; 4 GiB unless set
%   QUV_THREADS       how many threads a call works on at once: several
%                     names of one call are read at the same time (their
%                     messages and warnings still come in the names' order),
%                     and the decoding and reordering of one image are
%                     shared; read at every call.  Unless set: the CPUs the
%                     process may use, at most 12 (at most 64 when set).
%                     "1" reads everything in turn on Octave's own thread.
%                     Any text but a positive whole number gives a warning
%                     "quv:threads" naming it, and the default is used.
%
% Character devices (/dev/zero, a terminal) and sockets are refused by name,
% as they may never end; FIFOs are read.
%
% On failure: an image that cannot be read leaves its output unassigned, the
% library prints its message on standard error, for example
%   QUV_ERROR("octave-cli ..."): can not open file "missing.png" in mode "rb"
% and a warning with the identifier "quv:read:failed" names the image and the
% reason:
%   warning: quv_read: could not read "missing.png": No such file or directory
% The reason is the system's when the name cannot be opened ("No such file or
% directory", "Is a directory", "Permission denied"), "empty", "no format was
% recognised in its N bytes", why a download failed, or else the library's
% message.  Each name that fails warns, and the other names are still read,
% but Octave raises an error for the missing output: "value on right hand
% side of assignment is undefined" with one output, "element number K
% undefined in return list" with several (the outputs before K are set).
% warning ("off", "quv:read:failed") silences the warning (not the message on
% standard error); warning ("error", "quv:read:failed") makes the first
% failed read an error of that identifier, with the same text.
%
% A name that is not text is an error.  So is a call with no name, or with a
% number of outputs other than the number of names (no output and one name
% excepted), with the identifier "Octave:invalid-fun-call":
%   quv_read: Invalid call to quv_read.  Usage: X = quv_read (NAME) or
%   [X1, X2, ...] = quv_read (NAME1, NAME2, ...), one output for each name;
%   called with 2 names and 1 output
%
% Examples:
%   x = quv_read ("zero:4x3,2");           % size (x) is [3 4 2], all zeros
%   [a, b] = quv_read ("a.png", "b.tif");  % one output per name
%   quv_read ("zero:2x2")                  % shows ans = [0 0; 0 0]
%   p = quv_read ("stack.tif,2");          % the third directory
%   r = quv_read ("RAW[w64,h48,tuint16]:dump.raw");
%   warning ("error", "quv:read:failed");
%   try
%     x = quv_read ("missing.png");
%   catch err
%     disp (err.message);  % quv_read: could not read "missing.png": No such ...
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

## the library's message reaches standard error, then the warning, and the
## session goes on
%!test
%! cmd = sprintf ("%s --norc --no-gui --no-window-system --path %s --eval %s 2>&1", ...
%!                fullfile (OCTAVE_HOME, "bin", "octave-cli"), ...
%!                fileparts (which ("quv_read")), ...
%!                "\"try; x = quv_read ('/nonexistent/m.pgm'); catch; end; disp ('alive')\"");
%! [st, out] = system (cmd);
%! assert (st, 0);
%! assert (! isempty (strfind (out, "QUV_ERROR(")));
%! lib = strfind (out, "can not open file \"/nonexistent/m.pgm\" in mode \"rb\"");
%! host = strfind (out, "warning: quv_read: could not read \"/nonexistent/m.pgm\": No such file or directory");
%! assert (! isempty (lib) && ! isempty (host) && lib(1) < host(1), out);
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

## with no output, one name gives ans
%!test
%! quv_read ("one:2x1");
%! assert (ans, [1 1]);
%! ans = 7;
%! quv_read ("/nonexistent/missing.pgm");   # unassigned: ans stays
%! assert (ans, 7);

## misuse: no name, or outputs that do not match the names, is an error with
## the usage; nothing is read
%!test
%! for call = {"quv_read ()", "x = quv_read ()", "x = quv_read ('zero:1x1', 'zero:1x1')", ...
%!             "quv_read ('zero:1x1', 'zero:1x1')", "[a, b] = quv_read ('zero:1x1')", ...
%!             "[a, b, c] = quv_read ('zero:1x1', 'zero:1x1')"}
%!   clear a b c x;
%!   err = [];
%!   try
%!     eval ([call{1} ";"]);
%!   catch err
%!   end_try_catch
%!   assert (! isempty (err), call{1});
%!   assert (err.identifier, "Octave:invalid-fun-call", call{1});
%!   usage = "quv_read: Invalid call to quv_read.  Usage: X = quv_read (NAME) or ";
%!   assert (strncmp (err.message, usage, numel (usage)), err.message);
%!   assert (! exist ("x", "var") && ! exist ("a", "var"), call{1});
%! end
%!error id=Octave:invalid-fun-call quv_read ()
%!error <called with 2 names and 1 output> x = quv_read ("zero:1x1", "zero:1x1")
%!error <called with 1 name and 2 outputs> [a, b] = quv_read ("zero:1x1")
%!error <argument 2 is not a character string> [a, b] = quv_read ("zero:1x1", 42);
%!error <argument 1 is not a character string> x = quv_read ({"zero:1x1"});

%!function put_bytes (f, bytes)
%!  fid = fopen (f, "w");
%!  fwrite (fid, bytes, "uchar");
%!  fclose (fid);
%!endfunction

## A failed read, three ways: the warning "quv:read:failed" (lastwarn), the
## error it becomes under warning ("error", ...) (caught, and in lasterr),
## and the text the session shows (evalc).  The warning state and lastwarn
## are the caller's again afterwards.
%!function [warned, caught, shown] = failed_read (name)
%!  [msg0, id0] = lastwarn ();
%!  state = warning ("query", "quv:read:failed");
%!  unwind_protect
%!    warning ("on", "quv:read:failed");
%!    lastwarn ("");
%!    shown = evalc ("quv_read (name);");
%!    [warned, id] = lastwarn ();
%!    assert (id, "quv:read:failed");
%!    warning ("error", "quv:read:failed");
%!    caught = "";
%!    try
%!      x = quv_read (name);
%!    catch err
%!      assert (err.identifier, "quv:read:failed");
%!      assert (lasterr (), err.message);
%!      caught = err.message;
%!    end_try_catch
%!  unwind_protect_cleanup
%!    warning (state.state, "quv:read:failed");
%!    lastwarn (msg0, id0);
%!  end_unwind_protect
%!endfunction

## each kind of failed read names the image and its reason; the library's
## own message still reaches standard error (not what evalc shows)
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   put_bytes (fullfile (d, "empty.png"), "");
%!   put_bytes (fullfile (d, "note.txt"), "hello world\n");
%!   put_bytes (fullfile (d, "cut.pgm"), ["P5 4 4 255\n" char([1 2 3])]);   # 3 of 16 samples
%!   put_bytes (fullfile (d, "unknown.dat"), repmat ("x", 1, 300));
%!   cases = {fullfile(d, "missing.png"),  "No such file or directory";
%!            d,                           "Is a directory";
%!            fullfile(d, "empty.png"),    "empty";
%!            fullfile(d, "note.txt"),     "no format was recognised in its 12 bytes";
%!            fullfile(d, "cut.pgm"),      "input file ended before expected";
%!            fullfile(d, "unknown.dat"),  "no format was recognised, and ";
%!            "zero:4",                    "bad semantical name \"zero:4\""};
%!   for k = 1:rows (cases)
%!     [name, why] = cases{k, :};
%!     expected = sprintf ("quv_read: could not read \"%s\": %s", name, why);
%!     [warned, caught, shown] = failed_read (name);
%!     assert (strncmp (warned, expected, numel (expected)), "%s: %s", name, warned);
%!     assert (caught, warned);
%!     assert (! isempty (strfind (shown, ["warning: " warned])), "%s: %s", name, shown);
%!     assert (isempty (strfind (shown, "QUV_ERROR")), shown);
%!   end
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## several names: each failure warns on its own, the readable ones are read
## (as ans's list of outputs shows), and under warning ("error", ...) the
## first failure stops the call
%!test
%! [msg0, id0] = lastwarn ();
%! state = warning ("query", "quv:read:failed");
%! unwind_protect
%!   warning ("on", "quv:read:failed");
%!   shown = evalc ("try; [x, y, z] = quv_read ('one:1x1', '/nonexistent/b.pgm', '/nonexistent/c.pgm'); catch err; end");
%!   assert (x, 1);
%!   assert (err.message, "element number 2 undefined in return list");
%!   for name = {"/nonexistent/b.pgm", "/nonexistent/c.pgm"}
%!     w = sprintf ("warning: quv_read: could not read \"%s\": No such file or directory", name{1});
%!     assert (numel (strfind (shown, w)), 1, shown);
%!   end
%!   [msg, id] = lastwarn ();
%!   assert (msg, "quv_read: could not read \"/nonexistent/c.pgm\": No such file or directory");
%!   warning ("error", "quv:read:failed");
%!   clear x;
%!   msg = "";
%!   try
%!     [x, y] = quv_read ("one:1x1", "/nonexistent/b.pgm");
%!   catch err
%!     msg = err.message;
%!   end_try_catch
%!   assert (msg, "quv_read: could not read \"/nonexistent/b.pgm\": No such file or directory");
%!   assert (! exist ("x", "var"));
%! unwind_protect_cleanup
%!   warning (state.state, "quv:read:failed");
%!   lastwarn (msg0, id0);
%! end_unwind_protect

## the warning's text and identifier as the test runner sees them
%!warning <could not read "/nonexistent/m.pgm": No such file or directory> quv_read ("/nonexistent/m.pgm");
%!warning id=quv:read:failed quv_read ("/nonexistent/m.pgm");

## a readable name says nothing
%!test
%! [msg0, id0] = lastwarn ();
%! unwind_protect
%!   lastwarn ("untouched");
%!   x = quv_read ("zero:2x2");
%!   assert (lastwarn (), "untouched");
%! unwind_protect_cleanup
%!   lastwarn (msg0, id0);
%! end_unwind_protect

## The help texts of quv_read and quv_write: what `help` prints is the
## comment block of plugins/<name>.m, through either front (the .oct
## docstring is generated from it, the MEX help is read from the file), and
## the forms, variables, tables and failures it describes behave as it says.
function test_help ()
end

## the leading comment block of plugins/<name>.m, without its comment marks
%!function txt = comment_block (name)
%!  f = fullfile (fileparts (which ("test_help")), "..", "..", "plugins", [name ".m"]);
%!  lines = strsplit (fileread (f), "\n", "collapsedelimiters", false);
%!  last = find (! strncmp (lines, "%", 1), 1) - 1;
%!  txt = strjoin (regexprep (lines(1:last), "^% ?", ""), "\n");
%!endfunction

## the help text as `help` finds it, either front, in the same normal form
%!function txt = help_text (name)
%!  [txt, fmt] = get_help_text (name);
%!  assert (fmt, "plain text");
%!  lines = strsplit (txt, "\n", "collapsedelimiters", false);
%!  if (all (strncmp (lines(! cellfun ("isempty", lines)), " ", 1)))
%!    txt = regexprep (txt, "^ ", "", "lineanchors");  # a .m block keeps the space after %
%!  endif
%!  txt = regexprep (txt, "\\s+$", "");
%!endfunction

%!function s = first_bytes (f, n)
%!  fid = fopen (f, "r");
%!  s = fread (fid, n, "uint8=>char")';
%!  fclose (fid);
%!endfunction

%!function f = bytes_file (dir, name, bytes)
%!  f = fullfile (dir, name);
%!  fid = fopen (f, "w");
%!  fwrite (fid, bytes, "uint8");
%!  fclose (fid);
%!endfunction

## each front shows the whole block, quotes, percent signs and backslashes
## included; the text names every form and variable it must
%!test
%! for name = {"quv_read", "quv_write"}
%!   assert (help_text (name{1}), regexprep (comment_block (name{1}), "\\s+$", ""));
%! end
%! r = help_text ("quv_read");
%! for k = {"X = quv_read (NAME)", "\"zero:WxH,D\"", "\"one:WxH,D\"", "\"constant:V:WxH\"", ...
%!          "RAW[", "\"scan.tif,N\"", "\"-\"", "http://", "https://", "QUV_RAW", ...
%!          "QUV_PDS_OBJECT", "On failure", "QUV_ERROR(", "Examples:", "See also: quv_write"}
%!   assert (! isempty (strfind (r, k{1})), ["quv_read help lacks " k{1}]);
%! end
%! w = help_text ("quv_write");
%! for k = {"quv_write (FILENAME, ARRAY)", "*.tif", "\"TIFF:name\"", "\"PNG:name\"", ...
%!          "\"PNG16:name\"", "*.pfm", "*.flo", "*.uv", "*.csv", "*.asc", "*.mw", ...
%!          "Netpbm", "\"-\"", "On failure", "Examples:", "See also: quv_read"}
%!   assert (! isempty (strfind (w, k{1})), ["quv_write help lacks " k{1}]);
%! end

## the name forms read as described
%!test
%! dir = tempname ();
%! mkdir (dir);
%! unwind_protect
%!   raw = bytes_file (dir, "dump.raw", [2 1 0 2 0 3 0 4 0]);   # one byte, then 4 uint16
%!   quv_write (fullfile (dir, "a.tif"), uint8 ([1 2; 3 4]));
%!   quv_write (fullfile (dir, "b.tif"), uint8 ([5 6 7]));
%!   [st, out] = system (sprintf ("tiffcp '%s' '%s' '%s' 2>&1", fullfile (dir, "a.tif"), ...
%!                                fullfile (dir, "b.tif"), fullfile (dir, "scan.tif")));
%!   assert (st, 0, out);
%!   scan = fullfile (dir, "scan.tif");
%!   cases = {"zero:4x3,2",                   zeros(3, 4, 2);
%!            "zero:4x3",                     zeros(3, 4);
%!            "one:2x2,3",                    ones(2, 2, 3);
%!            "constant:7.9:3x2",             7 * ones(2, 3);
%!            "constant:300:1x1",             44;
%!            [scan ","],                     [1 2; 3 4];
%!            [scan ",1"],                    [5 6 7];
%!            ["RAW[w2,h2,tuint16,o1]:" raw], [1 2; 3 4];
%!            ["RAW[w2,h2,tuint16]:" raw],    [1 2; 3 4];   # offset from the file size
%!            ["RAW[w@0/1,h2,tuint16]:" raw], [1 2; 3 4];   # width from byte 0
%!            ["RAW[w2,h2,tuint16,e1]:" raw], 256 * [1 2; 3 4]};
%!   for k = 1:rows (cases)
%!     x = quv_read (cases{k, 1});
%!     assert (isequal (x, cases{k, 2}), "%s gave %s of size %s", cases{k, 1}, mat2str (x(:)'), mat2str (size (x)));
%!   end
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir, "s");
%! end_unwind_protect

## the two environment variables: QUV_RAW describes what nothing else
## recognises, QUV_PDS_OBJECT picks the object of a PDS label
%!test
%! dir = tempname ();
%! mkdir (dir);
%! old_raw = getenv ("QUV_RAW"); old_pds = getenv ("QUV_PDS_OBJECT");
%! unwind_protect
%!   f = bytes_file (dir, "blob", mod (200:-1:-55, 256));
%!   setenv ("QUV_RAW", "w16,h16");
%!   x = quv_read (f);
%!   assert (size (x), [16 16]);
%!   assert (x(1, 1:3), [200 199 198]);
%!   unsetenv ("QUV_RAW");
%!   label = ["PDS_VERSION_ID = PDS3\nRECORD_TYPE = UNDEFINED\n^IMAGE = 301\n" ...
%!            "^BROWSE_IMAGE = 305\nOBJECT = IMAGE\nLINES = 2\nLINE_SAMPLES = 2\n" ...
%!            "SAMPLE_BITS = 8\nEND_OBJECT = IMAGE\nOBJECT = BROWSE_IMAGE\nLINES = 1\n" ...
%!            "LINE_SAMPLES = 3\nSAMPLE_BITS = 8\nEND_OBJECT = BROWSE_IMAGE\nEND\n"];
%!   label = sprintf (label);
%!   pds = bytes_file (dir, "p.img", [double(label) zeros(1, 300 - numel (label)) 1 2 3 4 5 6 7]);
%!   assert (quv_read (pds), [1 2; 3 4]);
%!   setenv ("QUV_PDS_OBJECT", "^BROWSE_IMAGE");
%!   assert (quv_read (pds), [5 6 7]);
%! unwind_protect_cleanup
%!   setenv ("QUV_RAW", old_raw); setenv ("QUV_PDS_OBJECT", old_pds);
%!   if (isempty (old_raw)) unsetenv ("QUV_RAW"); endif
%!   if (isempty (old_pds)) unsetenv ("QUV_PDS_OBJECT"); endif
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir, "s");
%! end_unwind_protect

## the failures as the help describes them
%!error <value on right hand side of assignment is undefined> x = quv_read ("/nonexistent/m.png");
%!error <element number 2 undefined in return list> [a, b] = quv_read ("zero:1x1", "/nonexistent/m.png");
%!error <can not open file "/nonexistent/x.png" in mode "wb"> quv_write ("/nonexistent/x.png", uint8 (1));
%!error <Invalid class.> quv_write ([tempname() ".png"], {1});

## the rows of the quv_write table, told apart by the bytes each file starts with
%!test
%! dir = tempname ();
%! mkdir (dir);
%! unwind_protect
%!   q = single ([0.5 1; 2 3]);
%!   rows_of_table = {"f.uv",      cat(3, q, q),             "#UV";
%!                    "f.flo",     cat(3, q, q),             "PIEH";
%!                    "f.pgm",     q,                        "P2\n2 2\n255\n0\n1\n";
%!                    "f.ppm",     cat(3, q, q, q),          "P3\n2 2\n255\n0\n0\n0\n1\n";
%!                    "f.pfm",     q,                        "Pf";
%!                    "f.csv",     double(q),                "0.5,1\n";
%!                    "f.mw",      q,                        "IR";
%!                    "g.mw",      uint8(q),                 "MI";
%!                    "f.asc",     repmat(q, [1 1 5]),       "2 2 1 5\n";
%!                    "five.png",  uint8(ones(2, 2, 5)),     "II+";
%!                    "f.tif",     int16(q),                 "II+";
%!                    "TIFF:f",    uint16(q),                "II+";
%!                    "PNG:p1",    uint16(q),                "\x89PNG";
%!                    "PNG16:p2",  uint8(q),                 "\x89PNG";
%!                    "f.png",     q,                        "\x89PNG";
%!                    "small",     uint8(q),                 "P2\n2 2\n255\n1\n";
%!                    "floats",    q,                        "P2\n2 2\n65535\n0x1p-1\n";
%!                    "colours",   cat(3, q, q, q),          "P3\n2 2\n65535\n0.5\n";
%!                    "big",       uint8(ones(101, 100)),    "P5\n100 101\n255\n";
%!                    "rgba",      uint8(ones(2, 2, 4)),     "P3\n2 2\n255\n";
%!                    "bytes.tif", single([0 1; 2 255]),     "II+";
%!                    "wide",      uint16(q),                "II+";
%!                    "a.pfm",     double(q),                "II+"};
%!   for k = 1:rows (rows_of_table)
%!     [name, x, magic] = rows_of_table{k, :};
%!     path = name;
%!     colon = strfind (name, ":");
%!     if (isempty (colon))
%!       path = fullfile (dir, name);
%!       target = path;
%!     else
%!       path = [name(1:colon) fullfile(dir, name(colon+1:end))];
%!       target = fullfile (dir, name(colon+1:end));
%!     endif
%!     quv_write (path, x);
%!     got = first_bytes (target, numel (magic));
%!     assert (strcmp (got, magic), "%s starts with \"%s\"", name, got);
%!   end
%!   ## bit depths of the PNG rows: byte 24 of the file
%!   depth = @(f) double (first_bytes (f, 25)(25));
%!   assert ([depth(fullfile (dir, "p1")), depth(fullfile (dir, "p2")), depth(fullfile (dir, "f.png"))], [8 16 8]);
%!   ## a single array of bytes becomes an 8-bit TIFF
%!   [st, out] = system (sprintf ("tiffinfo '%s'", fullfile (dir, "bytes.tif")));
%!   assert (! isempty (regexp (out, "Bits/Sample: 8")), out);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir, "s");
%! end_unwind_protect

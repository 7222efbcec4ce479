## RIM, PFM, FLO, JUV, LUM, ASC and CSV through the plug-ins: files written
## here with fwrite from the byte layouts and compared sample by sample,
## every writer read back, the writers' header bytes, and hostile files read
## in a child session that must survive.
function test_small_formats ()
end

## a file made of the pieces in order: text is written as bytes, a cell
## {values, precision, byte order} as fwrite writes it
%!function f = bytes_file (varargin)
%!  f = write_bytes (tempname (), varargin{:});
%!endfunction

%!function remove_all (files)
%!  for k = 1:numel (files)
%!    if (exist (files{k}, "file"))
%!      delete (files{k});
%!    endif
%!  endfor
%!endfunction

## RIM: cimage and fimage headers in both byte orders, ccimage planes
%!test
%! s = [1 2 3 4 5 255];
%! v = [1.5 -2 0.25 1e10 -7 3];
%! fields = @(lencomm, dx, dy) [lencomm dx dy 1000:1027];
%! files = {
%!   bytes_file("MI", {fields(0, 3, 2), "uint16", "ieee-be"}, {s, "uint8", "native"}),
%!   bytes_file("IM", {fields(0, 3, 2), "uint16", "ieee-le"}, {s, "uint8", "native"}),
%!   bytes_file("MI", {fields(4, 3, 2), "uint16", "ieee-be"}, "note", {s, "uint8", "native"}),
%!   bytes_file("IR", {fields(0, 3, 2), "uint16", "ieee-be"}, {v, "float32", "native"}),
%!   bytes_file("RI", {fields(0, 3, 2), "uint16", "ieee-le"}, {v, "float32", "ieee-be"}),
%!   bytes_file("WEIV", {[3 1 2 7 hex2dec("8001") 0], "int32", "ieee-le"}, "abcdef"),
%!   bytes_file("VIWE", {[2 2 3 7 hex2dec("C004") 0], "int32", "ieee-be"}, {[0:5 10:15], "float32", "native"})};
%! unwind_protect
%!   assert (quv_read (files{1}), interleaved (s, 3, 2, 1));
%!   assert (quv_read (files{2}), interleaved (s, 3, 2, 1));
%!   assert (quv_read (files{3}), interleaved (s, 3, 2, 1));
%!   assert (quv_read (files{4}), interleaved (single (v), 3, 2, 1));
%!   assert (quv_read (files{5}), interleaved (single (v), 3, 2, 1));
%!   ## planes k of nrow rows by ncol columns become channel k
%!   assert (quv_read (files{6}), cat (3, double ("ab"), double ("cd"), double ("ef")));
%!   assert (quv_read (files{7}), cat (3, [0 1 2; 3 4 5], [10 11 12; 13 14 15]));
%! unwind_protect_cleanup
%!   remove_all (files);
%! end_unwind_protect

## RI samples are big-endian in the file, IR ones in machine order
%!test
%! hdr = {[0 1 1 zeros(1, 28)], "uint16", "ieee-be"};
%! a = bytes_file ("IR", hdr, {[63 128 0 0], "uint8", "native"});
%! b = bytes_file ("RI", {[0 1 1 zeros(1, 28)], "uint16", "ieee-le"}, {[63 128 0 0], "uint8", "native"});
%! unwind_protect
%!   assert (quv_read (b), 1);
%!   assert (quv_read (a), double (typecast (uint8 ([63 128 0 0]), "single")));
%! unwind_protect_cleanup
%!   remove_all ({a, b});
%! end_unwind_protect

## PFM: a negative scale means little-endian samples, a positive one
## big-endian; rows stay top first
%!test
%! v = single ([1 2 3 4 5 6] * 0.5 - 1);
%! files = {bytes_file("Pf\n3 2\n-1\n", {v, "float32", "ieee-le"}),
%!          bytes_file("Pf\n3 2\n1\n", {v, "float32", "ieee-be"}),
%!          bytes_file("PF 2 1 -1 ", {v, "float32", "ieee-le"})};
%! unwind_protect
%!   assert (quv_read (files{1}), interleaved (v, 3, 2, 1));
%!   assert (quv_read (files{2}), interleaved (v, 3, 2, 1));
%!   assert (quv_read (files{3}), interleaved (v, 2, 1, 3));
%! unwind_protect_cleanup
%!   remove_all (files);
%! end_unwind_protect

## FLO pairs and JUV planes
%!test
%! hdr = ["#UV {\n dimx 2 dimy 1\n}\n" char(0)];
%! hdr(end+1:255) = " ";
%! files = {bytes_file("PIEH", {[2 1], "int32", "ieee-le"}, {[1.5 -2 3 4], "float32", "native"}),
%!          bytes_file(hdr, {[1 2 -3 -4], "float32", "native"})};
%! unwind_protect
%!   assert (quv_read (files{1}), cat (3, [1.5 3], [-2 4]));
%!   assert (quv_read (files{2}), cat (3, [1 2], [-3 -4]));
%! unwind_protect_cleanup
%!   remove_all (files);
%! end_unwind_protect

## LUM: big-endian floats from 3988, 16-bit samples as stored from 11968
%!test
%! head = [0 0 0 3 0 0 0 2 double("FLOA")];
%! v = [1 -2.5 1e20 0.125 7 8];
%! a = bytes_file ({[head ones(1, 3988 - 12)], "uint8", "native"}, {v, "float32", "ieee-be"});
%! w = [4095 0 43981 1 2 3];
%! b = bytes_file ({[3 2], "int32", "native"}, "12LI", {2 * ones(1, 11968 - 12), "uint8", "native"}, ...
%!                 {w, "uint16", "native"});
%! unwind_protect
%!   assert (quv_read (a), interleaved (single (v), 3, 2, 1));
%!   assert (quv_read (b), interleaved (w, 3, 2, 1));
%! unwind_protect_cleanup
%!   remove_all ({a, b});
%! end_unwind_protect

## ASC planes; CSV shape from the separators, unfilled cells 0
%!test
%! a = bytes_file ("2 1 1 3\n1\t2\n3 4\r\n5\n6\n");
%! b = bytes_file (repmat ("1,2,3\n", 1, 100));
%! c = bytes_file (repmat ("1,,2\n", 1, 60));
%! d = bytes_file ([repmat("1.5,-2,nan\n", 1, 40) "7,8"]);
%! unwind_protect
%!   assert (quv_read (a), cat (3, [1 2], [3 4], [5 6]));
%!   assert (quv_read (b), repmat ([1 2 3], 100, 1));
%!   ## 120 commas over 60 rows: 3 wide; 120 numbers fill 180 cells
%!   want = zeros (3, 60);
%!   want(1:120) = repmat ([1 2], 1, 60);
%!   assert (quv_read (c), want');
%!   ## 82 commas over 40 rows: 3 wide; the last line fills nothing
%!   assert (quv_read (d), repmat ([1.5 -2 NaN], 40, 1));
%! unwind_protect_cleanup
%!   remove_all ({a, b, c, d});
%! end_unwind_protect

## every writer, read back as the same array
%!test
%! rand ("seed", 7); randn ("seed", 7);
%! trips = {
%!   ".uv",  single(randn (3, 4, 2))
%!   ".flo", single(randn (5, 2, 2))
%!   ".pfm", single(randn (4, 3))
%!   ".pfm", single(randn (2, 5, 3) * 1e5)
%!   ".pgm", single([-3 300; 7 70000; 0 255])
%!   ".ppm", single(round (randn (3, 2, 3) * 1000))
%!   ".csv", double(single (randn (20, 7)))
%!   ".csv", single(randn (30, 1) * 1e-3)
%!   ".mw",  single(randn (6, 9))
%!   ".mw",  uint8(floor (rand (5, 4) * 256))
%!   ".asc", double(single (randn (3, 4, 5)))
%!   ".asc", single(randn (2, 3, 2))
%!   ".asc", double([1 2 3])};
%! for k = 1:rows (trips)
%!   f = [tempname() trips{k, 1}];
%!   unwind_protect
%!     quv_write (f, trips{k, 2});
%!     what = sprintf ("%s of %s", trips{k, 1}, class (trips{k, 2}));
%!     x = quv_read (f);
%!     assert (isequal (size (x), size (trips{k, 2})), what);
%!     assert (isequal (x, double (trips{k, 2})), what);
%!   unwind_protect_cleanup
%!     remove_all ({f});
%!   end_unwind_protect
%! end

## the writers' bytes
%!test
%! f = [tempname() ".uv"];
%! unwind_protect
%!   quv_write (f, single (cat (3, [1 2], [-3 -4])));
%!   b = file_bytes (f);
%!   text = double ("#UV {\n dimx 2 dimy 1\n}\n");
%!   assert (b(1:255), [text 0 32 * ones(1, 255 - numel (text) - 1)]);
%!   assert (typecast (uint8 (b(256:end)), "single"), single ([1 2 -3 -4]));
%!   quv_write (f, single (zeros (480, 640, 2)));
%!   b = file_bytes (f);
%!   assert (numel (b), 255 + 2 * 640 * 480 * 4);
%!   assert (char (b(1:27)), "#UV {\n dimx 640 dimy 480\n}\n");
%!   assert (b(28:255), [0 32 * ones(1, 227)]);
%! unwind_protect_cleanup
%!   remove_all ({f});
%! end_unwind_protect

%!test
%! f = [tempname() ".flo"];
%! unwind_protect
%!   quv_write (f, single (cat (3, [1.5 3], [-2 4])));
%!   b = file_bytes (f);
%!   assert (numel (b), 28);
%!   assert (char (b(1:4)), "PIEH");
%!   assert (typecast (uint8 (b(5:12)), "int32"), int32 ([2 1]));
%!   assert (typecast (uint8 (b(13:28)), "single"), single ([1.5 -2 3 4]));
%! unwind_protect_cleanup
%!   remove_all ({f});
%! end_unwind_protect

%!test
%! f = [tempname() ".pfm"];
%! g = [tempname() ".ppm"];
%! unwind_protect
%!   quv_write (f, single ([1 2 3; 4 5 6]));
%!   b = file_bytes (f);
%!   assert (char (b(1:10)), "Pf\n3 2\n-1\n");
%!   assert (typecast (uint8 (b(11:end)), "single"), single (1:6));
%!   quv_write (f, single (cat (3, 1, 2, 3)));
%!   b = file_bytes (f);
%!   assert (char (b(1:10)), "PF\n1 1\n-1\n");
%!   quv_write (g, single ([255.9 -0.5 -3.7 300.2]));
%!   assert (char (file_bytes (g)), "P2\n4 1\n255\n255\n0\n-3\n300\n");
%! unwind_protect_cleanup
%!   remove_all ({f, g});
%! end_unwind_protect

%!test
%! f = [tempname() ".csv"];
%! g = [tempname() ".asc"];
%! unwind_protect
%!   quv_write (f, single ([0.1 2 3; 4 5 6]));
%!   assert (char (file_bytes (f)), "0.100000001,2,3\n4,5,6\n");
%!   quv_write (g, cat (3, [1 2], [3 4], [0.1 6]));
%!   assert (char (file_bytes (g)), "2 1 1 3\n1\n2\n3\n4\n0.1\n6\n");
%! unwind_protect_cleanup
%!   remove_all ({f, g});
%! end_unwind_protect

%!test
%! f = [tempname() ".mw"];
%! unwind_protect
%!   quv_write (f, uint8 ([1 2 3; 4 5 6]));
%!   b = file_bytes (f);
%!   assert (numel (b), 66 + 6);
%!   assert (b(1:8), [double("MI") 0 2 0 3 0 2]);
%!   assert (b(9:66), zeros (1, 58));
%!   assert (b(67:end), 1:6);
%!   quv_write (f, single (ones (1, 70000)));
%!   b = file_bytes (f);
%!   assert (b(1:8), [double("IR") 0 2 17 112 0 1]);  # 70000 keeps its low 16 bits, 4464
%!   assert (numel (b), 66 + 70000 * 4);
%! unwind_protect_cleanup
%!   remove_all ({f});
%! end_unwind_protect

## a write that fails is an error of the command, with the library's message
%!error <can not open file "/nonexistent/dir/a.uv" in mode "wb"> quv_write ("/nonexistent/dir/a.uv", single (ones (2, 2, 2)))

## a write that fails once the file is open says the system's reason
%!test
%! if (! exist ("/dev/full", "file"))
%!   return; # a Linux device
%! endif
%! ## Netpbm, TIFF, PNG, and doubles, which a plain name writes as TIFF
%! a = uint8 (magic (4));
%! b = rand (3);
%! cases = {"/dev/full", a; "TIFF:/dev/full", a; "PNG:/dev/full", a; "/dev/full", b};
%! for k = 1:rows (cases)
%!   msg = "";
%!   try
%!     quv_write (cases{k, 1}, cases{k, 2});
%!   catch err
%!     msg = err.message;
%!   end_try_catch
%!   assert (msg, 'quv_write: could not write "/dev/full": No space left on device');
%! endfor
%!error <can not open file "/nonexistent/dir/a.pgm" in mode "wb": No such file or directory> quv_write ("/nonexistent/dir/a.pgm", uint8 (1))

## hostile and refused files in a child session: each gives its message, or
## its own code without one, and the session lives on
%!test
%! fields = @(dx, dy) {[0 dx dy zeros(1, 28)], "uint16", "ieee-be"};
%! lum = @(w, h) {[0 0 fix(w / 256) mod(w, 256) 0 0 fix(h / 256) mod(h, 256) double("FLOA")], "uint8", "native"};
%! cases = {
%!   bytes_file("MI", fields(65535, 65535)),                         "rim cimage: 4294836225 samples, more than the limit"
%!   bytes_file("IR", fields(3, 2), {1:5, "float32", "native"}),     "could not read entire RIM file:\nexpected 6 floats, but got only 5"
%!   bytes_file("WEIV", {[-1 -1 3 0 hex2dec("8001") 0], "int32", "ieee-le"}), "rim ccimage: negative size"
%!   bytes_file("WEIV", {[1 65536 65536 0 hex2dec("8001") 0], "int32", "ieee-le"}), "rim ccimage: 4294967296 samples, more than the limit"
%!   bytes_file("VIXY", {[1 1 1 0 hex2dec("8001") 0], "int32", "ieee-be"}), "bad ccimage header 5958"
%!   bytes_file("PF\n30000 30000\n-1\n"),                            "pfm image: 2700000000 samples, more than the limit"
%!   bytes_file("Pf\n3 2\n-1\n", "short"),                           ""
%!   bytes_file("PIEH", {[16384 16384], "int32", "ieee-le"}),        "flo field: 2147483648 bytes, more than the limit"
%!   bytes_file("PIEH", {[-1 1], "int32", "ieee-le"}),               "xmalloc: out of memory when requesting"
%!   bytes_file("#UV {\n dimx 99999999999 dimy 1\n}\n", blanks(230)), "juv header size 99999999999 out of range"
%!   bytes_file(lum(65535, 65535), {ones(1, 3988), "uint8", "native"}), "lum image: 4294836225 samples, more than the limit"
%!   bytes_file(lum(2, 2), {ones(1, 100), "uint8", "native"}),       "input file ended before expected"
%!   bytes_file(["1 1 1 1" blanks(300) "\n5\n"]),                    "asc first line longer than the 256 bytes of the header"
%!   bytes_file("100000 100000 1 1\n"),                              "asc image: 10000000000 samples, more than the limit"
%!   bytes_file(repmat ("1,2,3,", 1, 60)),                           "csv content of 360 bytes has no newline, so no rows"
%!   bytes_file(["BM" char(zeros(1, 40))]),                          "BMP reader not yet finished"
%!   bytes_file(repmat (" 1 2 3\n", 1, 50)),                         "dlm reader not implemented, use csv by now"};
%! names = strjoin (cellfun (@(f) ["'" f "'"], cases(:, 1)', "UniformOutput", false), ",");
%! script = ["names = {" names "}; for k = 1:numel (names); printf ('==%d\\n', k); fflush (stdout); " ...
%!           "try; x = quv_read (names{k}); printf ('%s\\n', ['ASSIG' 'NED']); catch; end; end; " ...
%!           "printf ('==end\\n'); disp ('alive')"];
%! cmd = sprintf ("%s --norc --no-gui --no-window-system --path %s --eval \"%s\" 2>&1", ...
%!                fullfile (OCTAVE_HOME, "bin", "octave-cli"), fileparts (which ("quv_read")), script);
%! unwind_protect
%!   [st, out] = system (cmd);
%!   assert (st == 0, "%s", out);
%!   parts = regexp (out, '==(\d+|end)\n', "split");
%!   assert (numel (parts) == rows (cases) + 2, "%s", out);
%!   for k = 1:rows (cases)
%!     part = parts{k + 1};
%!     assert (isempty (strfind (part, "ASSIGNED")), "case %d: %s", k, part);  # no output was assigned
%!     if (isempty (cases{k, 2}))
%!       assert (isempty (strfind (part, "QUV_ERROR(")), "case %d: %s", k, part);  # a code, no message
%!     else
%!       assert (! isempty (strfind (part, ["): " cases{k, 2}])), "case %d: %s", k, part);
%!     endif
%!   endfor
%!   assert (! isempty (strfind (parts{end}, "alive")), "%s", out);
%! unwind_protect_cleanup
%!   remove_all (cases(:, 1));
%! end_unwind_protect

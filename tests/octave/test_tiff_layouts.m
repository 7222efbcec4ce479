## The TIFF layouts that are not whole bytes of common types, read through
## quv_read: each file is laid out byte by byte here (one uncompressed strip,
## little-endian), so the values it holds are known without any writer.

## A TIFF of one strip: `tags` is {tag, type, values} rows (type 3: SHORT,
## 4: LONG), the strip's bytes follow the directory.
%!function bytes = tiff_file (w, h, bits, sample_format, data)
%!  tags = {256, 4, w; 257, 4, h; 258, 3, bits; 259, 3, 1; 262, 3, 1; ...
%!          273, 4, 0; 277, 3, 1; 278, 4, h; 279, 4, numel(data); 339, 3, sample_format};
%!  n = rows (tags);
%!  dir_bytes = 2 + 12 * n + 4;
%!  data_at = 8 + dir_bytes;
%!  le = @(v, k) uint8 (mod (floor (double (v) ./ 256 .^ (0:k-1)), 256));
%!  bytes = [uint8("II") le(42, 2) le(8, 4) le(n, 2)];
%!  for i = 1:n
%!    v = tags{i, 3};
%!    if (tags{i, 1} == 273)
%!      v = data_at;
%!    endif
%!    if (tags{i, 2} == 3)
%!      field = [le(v, 2) 0 0];
%!    else
%!      field = le(v, 4);
%!    endif
%!    bytes = [bytes le(tags{i, 1}, 2) le(tags{i, 2}, 2) le(1, 4) field];
%!  endfor
%!  bytes = [bytes le(0, 4) uint8(data(:)')];
%!endfunction

## values of `bits` each, most significant first, rows starting on a byte
%!function bytes = packed (v, w, bits)
%!  bytes = [];
%!  for r = 1:rows (v)
%!    b = dec2bin (v(r, :), bits)';
%!    b = b(:)';
%!    b(end+1:8*ceil (numel (b) / 8)) = "0";
%!    bytes = [bytes bin2dec(reshape (b, 8, [])')'];
%!  endfor
%!endfunction

%!function check_read (f, bytes, want)
%!  fid = fopen (f, "w");
%!  fwrite (fid, bytes, "uint8");
%!  fclose (fid);
%!  got = quv_read (f);
%!  assert (size (got), size (want));
%!  assert (isequaln (got, want));
%!endfunction

%!test
%! f = [tempname() ".tif"];
%! unwind_protect
%!   ## 1 bit, 13 pixels wide: rows end within a byte
%!   v = mod (reshape (0:38, 13, 3)' * 7, 2);
%!   check_read (f, tiff_file (13, 3, 1, 1, packed (v, 13, 1)), v);
%!   ## 12 bits, 5 wide
%!   v = [0 1 4095 2048 17; 100 200 300 400 4000];
%!   check_read (f, tiff_file (5, 2, 12, 1, packed (v, 5, 12)), v);
%!   ## signed 12 bits
%!   s = [-2048 -1 0 1 2047];
%!   check_read (f, tiff_file (5, 1, 12, 2, packed (mod (s, 4096), 5, 12)), s);
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect

%!test
%! f = [tempname() ".tif"];
%! unwind_protect
%!   ## half floats: a subnormal, infinities, a NaN, -0
%!   h = uint16 ([hex2dec("3C00") hex2dec("0001") hex2dec("7C00") hex2dec("FC00") hex2dec("7E00") hex2dec("8000")]);
%!   want = [1 2^-24 Inf -Inf NaN -0];
%!   check_read (f, tiff_file (6, 1, 16, 3, typecast (h, "uint8")), want);
%!   got = quv_read (f);
%!   assert (signbit (got(6)));
%!   ## 64-bit integers as doubles, exact to 2^53
%!   k = int64 ([-9007199254740992 -1 0 9007199254740992]);
%!   check_read (f, tiff_file (4, 1, 64, 2, typecast (k, "uint8")), double (k));
%!   u = [uint64(0) 1 (uint64 (2^53) + 1)];   # beyond 2^53: the nearest double
%!   check_read (f, tiff_file (3, 1, 64, 1, typecast (u, "uint8")), [0 1 2^53]);
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect

%!test
%! f = [tempname() ".tif"];
%! unwind_protect
%!   fid = fopen (f, "w");
%!   fwrite (fid, tiff_file (2, 1, 8, 1, uint8 ([3 4])), "uint8");
%!   fclose (fid);
%!   assert (quv_read ([f ",0"]), [3 4]);
%!   ## a page past the last reads nothing and says why
%!   warning ("off", "quv:read:failed", "local");
%!   lastwarn ("");
%!   try
%!     x = quv_read ([f ",1"]);
%!   catch
%!   end_try_catch
%!   assert (! exist ("x", "var"));
%!   assert (! isempty (strfind (lastwarn (), "has 1 page (0 to 0); page 1 asked")), lastwarn ());
%! unwind_protect_cleanup
%!   unlink (f);
%! end_unwind_protect

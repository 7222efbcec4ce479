## PFM byte order by the sign of the scale and VRT sources named by absolute
## paths, through the plug-in: files written here with fwrite (write_bytes),
## compared to the bit.
function test_pfm_vrt ()
end

## the bits of the samples, as single
%!function b = bits (x)
%!  b = typecast (single (x(:)), "uint32");
%!endfunction

## PFM: positive scale big-endian, negative little-endian, 0 and NaN
## little-endian; rows top first.  The samples hold -0, a NaN with a
## payload, a subnormal and infinities, none of them a byte palindrome.
%!test
%! of_bits = @(h) typecast (uint32 (hex2dec (h))', "single");
%! grey = of_bits ({"3fc00000", "80000000", "7fc01234", "00000001", "ff800000", "c1200000"});
%! colour = of_bits ({"ffc00001", "3e800000", "80000000", "447a0000", "7f7fffff", "00800000"});
%! cases = {
%!   "Pf\n3 2\n1\n",   grey,   "ieee-be", 3, 2, 1
%!   "Pf\n3 2\n-1\n",  grey,   "ieee-le", 3, 2, 1
%!   "Pf\n3 2\n0\n",   grey,   "ieee-le", 3, 2, 1
%!   "Pf\n3 2\nnan\n", grey,   "ieee-le", 3, 2, 1
%!   "PF\n2 1\n2.5\n", colour, "ieee-be", 2, 1, 3
%!   "PF\n2 1\n-1\n",  colour, "ieee-le", 2, 1, 3};
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   for k = 1:rows (cases)
%!     [header, v, order, w, h, c] = cases{k, :};
%!     f = fullfile (d, sprintf ("%d.pfm", k));
%!     write_bytes (f, header, {v, "float32", order});
%!     x = quv_read (f);
%!     assert (size (x, 1), h, header);
%!     assert (size (x, 2), w, header);
%!     assert (size (x, 3), c, header);
%!     ## the samples interleaved, rows top first
%!     assert (bits (permute (x, [3 2 1])), bits (v), header);
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## a file that stores the bottom row first reads upside down
%!test
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   f = fullfile (d, "bottom-first.pfm");
%!   write_bytes (f, "Pf\n2 2\n1\n", {[3 4 1 2], "float32", "ieee-be"});
%!   assert (flipud (quv_read (f)), [1 2; 3 4]);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## VRT: a source named by its absolute path is read from there, a relative
## one from the mosaic's folder whatever its relativeToVRT and whatever the
## current folder (the tiles' folder, holding a b.pgm of its own, here)
%!test
%! tiles = tempname ();
%! mosaics = tempname ();
%! mkdir (tiles);
%! mkdir (mosaics);
%! here = pwd ();
%! src = @(name, relative, x, w) sprintf (["  <SimpleSource>\n    <SourceFilename relativeToVRT=\"%d\">%s</SourceFilename>\n" ...
%!                                          "    <DstRect xOff=\"%d\" yOff=\"0\" xSize=\"%d\" ySize=\"2\"/>\n  </SimpleSource>\n"], ...
%!                                         relative, name, x, w);
%! unwind_protect
%!   write_bytes (fullfile (tiles, "a.pgm"), "P5 2 2 255\n", {[10 11 12 13], "uint8", "native"});
%!   write_bytes (fullfile (tiles, "b.pgm"), "P5 1 2 255\n", {[90 91], "uint8", "native"});
%!   write_bytes (fullfile (mosaics, "b.pgm"), "P5 1 2 255\n", {[20 21], "uint8", "native"});
%!   write_bytes (fullfile (mosaics, "m.vrt"), "<VRTDataset rasterXSize=\"4\" rasterYSize=\"2\">\n", ...
%!               src (fullfile (tiles, "a.pgm"), 0, 0, 2), src ("b.pgm", 1, 2, 1), ...
%!               src ("b.pgm", 0, 3, 1), "</VRTDataset>\n");
%!   want = [10 11 20 20; 12 13 21 21];
%!   assert (quv_read (fullfile (mosaics, "m.vrt")), want);
%!   cd (tiles);
%!   assert (quv_read (fullfile (mosaics, "m.vrt")), want);
%! unwind_protect_cleanup
%!   cd (here);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (tiles, "s");
%!   rmdir (mosaics, "s");
%! end_unwind_protect

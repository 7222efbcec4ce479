## F = write_bytes (F, PART, ...)
##
## Writes file F from its parts, in order: text as its bytes, or a cell
## {VALUES, PRECISION, BYTE_ORDER} written with fwrite.  Fixtures are so laid
## out byte by byte from a format's layout, independently of our writers.
function f = write_bytes (f, varargin)
  fid = fopen (f, "w");
  for k = 1:numel (varargin)
    a = varargin{k};
    if (ischar (a))
      fwrite (fid, a, "uchar");
    else
      fwrite (fid, a{1}, a{2}, 0, a{3});
    endif
  endfor
  fclose (fid);
endfunction

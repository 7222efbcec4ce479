## S = file_bytes (F)
##
## The bytes of file F as a row of doubles.
function s = file_bytes (f)
  fid = fopen (f, "r");
  s = fread (fid, Inf, "uint8=>double")';
  fclose (fid);
endfunction

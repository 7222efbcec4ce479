## X = interleaved (S, W, H, D)
##
## The host array of samples S stored interleaved (D samples a pixel, W
## pixels a row, rows top first): what quv_read must give for them.
function x = interleaved (s, w, h, d)
  x = permute (reshape (double (s), d, w, h), [3 2 1]);
endfunction

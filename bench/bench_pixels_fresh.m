% bench_pixels_fresh (CORPUS, ROUNDS)
%
% Run in an octave-cli started with a fixed malloc mmap threshold of 1 MB
% (GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1048576): the time per pixel
% of quv_read at 1, 4 and 16 megapixels when every output array, whatever
% its size, gets new pages.  By default glibc raises its threshold up to
% 32 MB after large frees, so that arrays below it come from memory kept
% mapped, and the 1-megapixel reads skip the page faults the others pay.
% Round-robin over the nine files for ROUNDS rounds; prints one line
% "QUV_BENCH_PIX <kind> <size> <median seconds>" per file.
function bench_pixels_fresh (corpus, rounds)
  kinds = {"png", "tif", "jpg"};
  mp = [1 4 16];
  files = {};
  for a = 1:numel (kinds)
    x = quv_read (fullfile (corpus, sprintf ("tiny_rgb8.%s", kinds{a}))); % load the reader
    for b = 1:numel (mp)
      f = fullfile (corpus, sprintf ("mp%d_rgb8.%s", mp(b), kinds{a}));
      system (sprintf ("cat '%s' > /dev/null", f));
      files(end+1, :) = {a, b, f};
    endfor
  endfor
  clear x;
  n = rows (files);
  times = nan (n, rounds);
  for r = 1:rounds
    for s = 0:n-1
      k = mod (s + r - 1, n) + 1;
      try
        tic ();
        x = quv_read (files{k, 3});
        times(k, r) = toc ();
      catch
      end_try_catch
      clear x;
    endfor
  endfor
  for k = 1:n
    t = times(k, ! isnan (times(k, :)));
    if (! isempty (t))
      printf ("QUV_BENCH_PIX %d %d %.6f\n", files{k, 1}, files{k, 2}, median (t));
    endif
  endfor
endfunction

% bench_loop (CORPUS, N, FILES...)
%
% Run in a fresh octave-cli, with whichever quv_read is first on the path: a
% loop of N reads of each of FILES in turn, as a script over its files does
% (x = quv_read (f), the array before freed as the next one is assigned),
% after a first read that loads the plug-in.  Times each read, and apart
% from it the free of the array before.  Prints "QUV_BENCH_LOOP <file> read
% <seconds of each read>" and "QUV_BENCH_LOOP <file> free <seconds of each
% free>".
function bench_loop (corpus, n, varargin)
  for k = 1:numel (varargin)
    f = fullfile (corpus, varargin{k});
    x = quv_read (f);
    t = zeros (1, n);
    u = zeros (1, n);
    for i = 1:n
      tic ();
      clear x;
      u(i) = toc ();
      tic ();
      x = quv_read (f);
      t(i) = toc ();
    endfor
    clear x;
    printf ("QUV_BENCH_LOOP %s read%s\n", varargin{k}, sprintf (" %.6f", t));
    printf ("QUV_BENCH_LOOP %s free%s\n", varargin{k}, sprintf (" %.6f", u));
  endfor
endfunction

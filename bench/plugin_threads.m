% The plug-ins' threads, measured: run with the plug-ins' folder on the
% path and QUV_THREADS set (or not) in the environment, e.g.
%   QUV_THREADS=1 octave-cli --norc --no-history --path build bench/plugin_threads.m
% Prints one line a row: median and worst of ROUNDS rounds, in seconds.
C = getenv ("QUV_CORPUS");
if (isempty (C))
  C = "/work/main/build-bench/bench/corpus";
end
rounds = 7;
function row (label, f, rounds)
  t = zeros (1, rounds);
  for i = 1:rounds
    tic; f (); t(i) = toc;
  end
  printf ("%-34s median %.4f  worst %.4f\n", label, median (t), max (t));
end
files = {"rgb8.png", "rgb8.jpg", "rgb8.tif", "gray16.png", "gray32f.tif", "rgb32f.pfm"};
for k = 1:numel (files)
  f = fullfile (C, files{k});
  row (["read " files{k}], @() quv_read (f), rounds);
end
four = cellfun (@(n) fullfile (C, n), {"rgb8.png", "rgb8.jpg", "rgb8.tif", "gray16.png"}, "UniformOutput", false);
function read_four (f)
  [a, b, c, d] = quv_read (f{:});
end
function read_each (f)
  for k = 1:numel (f)
    x = quv_read (f{k});
  end
end
row ("4 names in one call", @() read_four (four), rounds);
row ("4 names in 4 calls", @() read_each (four), rounds);
same = repmat ({fullfile(C, "rgb8.png")}, 1, 4);
row ("rgb8.png x4 in one call", @() read_four (same), rounds);
row ("rgb8.png x4 in 4 calls", @() read_each (same), rounds);
d = tempname (); mkdir (d);
u8 = uint8 (mod (reshape (0:(4000*3000*3-1), 3000, 4000, 3), 251));
s = single (reshape (1:4096*4096, 4096, 4096)) / 7;
row ("write 4000x3000x3 uint8 .tif", @() quv_write (fullfile (d, "u8.tif"), u8), rounds);
row ("write 4096^2 single .tif", @() quv_write (fullfile (d, "s.tif"), s), rounds);
delete (fullfile (d, "*.tif")); rmdir (d);

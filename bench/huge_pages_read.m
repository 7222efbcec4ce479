% x = quv_read (f) with two builds of quv_read.oct taken in turns in one
% session, so that both meet the same load:
%   octave-cli --norc --no-history bench/huge_pages_read.m BEFORE AFTER ROUNDS FILE...
% For each file and build: median and worst of the read (wall seconds), of
% the free of its array (clear x), and of both together.
args = argv ();
dirs = args(1:2);
rounds = str2double (args{3});
files = args(4:end);
vm = @() fileread ('/proc/vmstat');
stat = @(s, k) str2double (regexp (s, [k ' (\d+)'], 'tokens', 'once'){1});
for k = 1:numel (files)
  f = files{k};
  t = zeros (2, rounds); u = zeros (2, rounds);
  for i = 1:rounds
    for b = 1:2
      addpath (dirs{b}); clear quv_read;
      tic; x = quv_read (f); t(b, i) = toc;
      tic; clear x; u(b, i) = toc;
      rmpath (dirs{b});
    end
  end
  [~, name, ext] = fileparts (f);
  for b = 1:2
    printf ("%-14s %-6s read %6.1f / %6.1f  free %5.1f / %5.1f  both %6.1f / %6.1f ms (median / worst)\n", ...
            [name ext], {'before', 'after'}{b}, 1e3 * median (t(b, :)), 1e3 * max (t(b, :)), ...
            1e3 * median (u(b, :)), 1e3 * max (u(b, :)), 1e3 * median (t(b, :) + u(b, :)), 1e3 * max (t(b, :) + u(b, :)));
  end
  s = vm ();
  printf ("  vmstat so far: compact_stall %d thp_fault_fallback %d allocstall_movable %d\n", ...
          stat (s, 'compact_stall'), stat (s, 'thp_fault_fallback'), stat (s, 'allocstall_movable'));
end

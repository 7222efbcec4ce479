% bench_alone (CORPUS, OUT, ROUNDS, FILES...)
%
% Run in a fresh octave-cli, with whichever plug-ins are first on the path
% and whatever QUV_THREADS says: quv_read (.oct) of each of FILES, the four
% frames in one call and in four calls, and quv_write of the PNG, the TIFF
% and the float TIFF of the main table, round-robin for ROUNDS rounds.  The
% same script measures the plug-ins on one thread and a build from before,
% so that each is timed in a process of its own, as a user runs it.  Prints
% "QUV_BENCH_ALONE <key> <median> <worst>" for each measurement, then
% "QUV_BENCH_ALONE_ROUNDS <key> <seconds of each round>".
function bench_alone (corpus, out, rounds, varargin)
  files = varargin;
  frames = arrayfun (@(k) fullfile (corpus, sprintf ("frame%d.png", k)), 1:4, "UniformOutput", false);
  call_quietly (@() quv_read (fullfile (corpus, "tiny_frame1.png")));
  for k = 1:numel (files)
    call_quietly (@() quv_read (fullfile (corpus, ["tiny_" files{k}])));
    system (sprintf ("cat '%s' > /dev/null", fullfile (corpus, files{k})));
  endfor
  system (sprintf ("cat '%s' > /dev/null", strjoin (frames, "' '")));
  A = uint8 (quv_read (fullfile (corpus, "rgb8.png")));
  F = single (quv_read (fullfile (corpus, "gray32f.tif")));
  keys = {};
  fns = {};
  for k = 1:numel (files)
    f = fullfile (corpus, files{k});
    keys{end+1} = ["read:" files{k}];
    fns{end+1} = @() timed (@() quv_read (f));
  endfor
  keys{end+1} = "names4";
  fns{end+1} = @() timed (@() four_names (frames));
  keys{end+1} = "calls4";
  fns{end+1} = @() timed (@() four_calls (frames));
  writes = {"write:png", "alone.png", "A"; "write:tif", "alone.tif", "A"; "write:ftif", "alone_f.tif", "F"};
  for k = 1:rows (writes)
    o = fullfile (out, writes{k, 2});
    if (writes{k, 3} == "A")
      keys{end+1} = writes{k, 1};
      fns{end+1} = @() timed_write (@() quv_write (o, A));
    else
      keys{end+1} = writes{k, 1};
      fns{end+1} = @() timed_write (@() quv_write (o, F));
    endif
  endfor
  n = numel (keys);
  t = nan (n, rounds);
  for r = 1:rounds
    for s = 0:n-1
      k = mod (s + r - 1, n) + 1;
      t(k, r) = fns{k}();
    endfor
  endfor
  for k = 1:n
    v = t(k, ! isnan (t(k, :)));
    if (! isempty (v))
      printf ("QUV_BENCH_ALONE %s %.6f %.6f\n", keys{k}, median (v), max (v));
      printf ("QUV_BENCH_ALONE_ROUNDS %s%s\n", keys{k}, sprintf (" %.6f", v));
    endif
  endfor
endfunction

function x = four_names (f)
  [a, b, c, d] = quv_read (f{:});
  x = {a, b, c, d};
endfunction

function x = four_calls (f)
  x = cell (1, 4);
  for k = 1:4
    x{k} = quv_read (f{k});
  endfor
endfunction

function t = timed (f)
  t = NaN;
  try
    tic ();
    x = f ();
    t = toc ();
  catch
  end_try_catch
endfunction

function t = timed_write (f)
  t = NaN;
  try
    tic ();
    f ();
    t = toc ();
  catch
  end_try_catch
endfunction

function call_quietly (f)
  try
    x = f ();
  catch
  end_try_catch
endfunction

% bench_main (BUILD, ROUNDS, KERNELS_JSON)
%
% Times quv_read and quv_write in this Octave process against Octave's own
% imread/imwrite/csvread and against the codec-only floor (bench_floor),
% round-robin over the methods for ROUNDS rounds, and prints the medians with
% the ratios that the goals name.  Before that, each peak-memory figure comes
% from a fresh octave-cli (bench_memory_one), and after it the time per
% pixel on new pages from another (bench_pixels_fresh); the kernel table is
% read from Google Benchmark's JSON output.  Commands needed on the path:
% quv_read (.oct), quv_read_mex, quv_write, quv_write_mex, bench_deliver_mex,
% bench_deliver_oct.  A method that fails or is missing shows n/a.
function bench_main (build, rounds, kernels_json)
  bench = fullfile (build, "bench");
  corpus = fullfile (bench, "corpus");
  out = fullfile (bench, "out");
  floor_prog = fullfile (bench, "bench_floor");
  if (! exist (out, "dir"))
    mkdir (out);
  endif
  report = fullfile (bench, "results.txt");
  fid = fopen (report, "w");
  emit = @(varargin) emit_both (fid, varargin{:});
  t_start = tic ();

  [~, when] = system ("date -u +%Y-%m-%dT%H:%MZ");
  emit ("quv benchmark: %s, %d rounds, medians of interleaved runs\n", strtrim (when), rounds);
  emit ("machine: %s, %d cores, Octave %s\n", cpu_name (), nproc (), OCTAVE_VERSION);
  emit ("quv_read resolves to %s; quv_write to %s\n\n", ...
        resolved ("quv_read"), resolved ("quv_write"));

  % name, file, host reader, floor command, bytes of a stored sample,
  % Octave's reader must give the same numbers as quv_read
  files = {
    "RGB 8-bit PNG",    "rgb8.png",    "imread",  "read-png",  1, true
    "RGB JPEG q90",     "rgb8.jpg",    "imread",  "read-jpeg", 1, true
    "RGB 8-bit TIFF",   "rgb8.tif",    "imread",  "read-tiff", 1, true
    "gray 16-bit PNG",  "gray16.png",  "imread",  "read-png",  2, true
    "gray float TIFF",  "gray32f.tif", "imread",  "read-tiff", 4, false
    "RGB float PFM",    "rgb32f.pfm",  "imread",  "read-pfm",  4, false
    "tiled float TIFF", "tiled8000.tif", "imread", "read-tiff", 4, false
    "CSV 2000x2000",    "table.csv",   "csvread", "read-csv",  4, false
  };
  nf = rows (files);
  path_of = @(k) fullfile (corpus, files{k, 2});
  tiny_of = @(k) fullfile (corpus, ["tiny_" files{k, 2}]);

  % --- peak memory, one fresh process per figure ------------------------
  mem = nan (nf, 4); % array bytes, extra of quv .oct, quv .mex, Octave's reader
  dirs = {build, fullfile(bench, "plugins"), fileparts(mfilename ("fullpath"))};
  methods = {"oct", "mex", "host"};
  for k = 1:nf
    for m = 1:3
      [extra, array] = memory_of (dirs, methods{m}, files{k, 3}, path_of (k), tiny_of (k));
      mem(k, m + 1) = extra;
      if (! isnan (array))
        mem(k, 1) = array;
      endif
    endfor
  endfor

  % --- reads ------------------------------------------------------------
  for k = 1:nf
    system (sprintf ("cat '%s' > /dev/null", path_of (k))); % in the page cache
    call_quietly (@() quv_read (tiny_of (k)));              % plug-ins loaded
    call_quietly (@() quv_read_mex (tiny_of (k)));
    call_quietly (@() host_read (files{k, 3}, tiny_of (k)));
  endfor
  tasks = {};
  for k = 1:nf
    f = path_of (k);
    how = files{k, 3};
    fc = files{k, 4};
    tasks = add_task (tasks, sprintf ("oct%d", k), @() time_octave (@() quv_read (f)));
    tasks = add_task (tasks, sprintf ("mex%d", k), @() time_octave (@() quv_read_mex (f)));
    tasks = add_task (tasks, sprintf ("host%d", k), @() time_octave (@() host_read (how, f)));
    tasks = add_task (tasks, sprintf ("floor%d", k), @() time_floor (floor_prog, fc, f));
  endfor
  dims = [3000 4000 3; 3000 4000 1; 4096 4096 1; 2000 2000 1; 8000 8000 1];
  for k = 1:rows (dims)
    d = dims(k, :);
    tasks = add_task (tasks, sprintf ("bare%d", k), ...
                      @() time_octave (@() bench_deliver_mex (d(1), d(2), d(3))));
    tasks = add_task (tasks, sprintf ("uninit%d", k), ...
                      @() time_octave (@() bench_deliver_mex (d(1), d(2), d(3), 1)));
    tasks = add_task (tasks, sprintf ("dld%d", k), ...
                      @() time_octave (@() bench_deliver_oct (d(1), d(2), d(3), 0)));
    tasks = add_task (tasks, sprintf ("adopt%d", k), ...
                      @() time_octave (@() bench_deliver_oct (d(1), d(2), d(3), 1)));
    tasks = add_task (tasks, sprintf ("huge%d", k), ...
                      @() time_octave (@() bench_deliver_oct (d(1), d(2), d(3), 2)));
  endfor
  % several names in one call, and the same names in as many calls
  frames = arrayfun (@(k) fullfile (corpus, sprintf ("frame%d.png", k)), 1:4, "UniformOutput", false);
  system (sprintf ("cat '%s' > /dev/null", strjoin (frames, "' '")));
  tasks = add_task (tasks, "names4", @() time_octave (@() four_names (@quv_read, frames)));
  tasks = add_task (tasks, "calls4", @() time_octave (@() four_calls (@quv_read, frames)));
  tasks = add_task (tasks, "names4mex", @() time_octave (@() four_names (@quv_read_mex, frames)));
  tasks = add_task (tasks, "calls4mex", @() time_octave (@() four_calls (@quv_read_mex, frames)));
  [T, TW] = run_rounds (tasks, rounds);
  dims_of = [1 1 1 2 3 1 5 4]; % the row of dims for each file

  % --- one thread, the pool, and a build from before, in processes of their
  % own, taken in turn two rounds at a time: this guest drifts by 10 % over
  % minutes, and one after the other the three had differed by that much
  alone_files = files(1:nf-1, 2)';
  baseline = getenv ("BENCH_BASELINE");
  setups = {dirs, "QUV_THREADS=1"; dirs, ""};
  if (! isempty (baseline))
    setups(end+1, :) = {{baseline, dirs{3}}, ""};
  endif
  alone = cell (1, rows (setups));
  for i = 1:rows (setups)
    alone{i} = containers.Map ();
  endfor
  for done = 0:2:rounds-1
    for i = 1:rows (setups)
      alone{i} = run_alone (setups{i, 1}, setups{i, 2}, corpus, out, min (2, rounds - done), alone_files, alone{i});
    endfor
  endfor
  alone_one = alone_summary (alone{1});
  alone_pool = alone_summary (alone{2});
  alone_base = containers.Map ();
  if (! isempty (baseline))
    alone_base = alone_summary (alone{3});
  endif

  % --- a loop of reads, as a script over its files makes, in fresh
  % processes of this build and of the one from before, taken in turn
  loop_files = {"rgb8.tif", "rgb8.jpg", "rgb8.png", "gray32f.tif", "rgb32f.pfm"};
  loop_setups = {dirs};
  if (! isempty (baseline))
    loop_setups{end+1} = {baseline, dirs{3}};
  endif
  loops = cell (1, numel (loop_setups));
  for i = 1:numel (loop_setups)
    loops{i} = containers.Map ();
  endfor
  for pass = 1:2
    for i = 1:numel (loop_setups)
      loops{i} = run_loop (loop_setups{i}, corpus, 40, loop_files, loops{i});
    endfor
  endfor

  % --- the Python peers, reading the same files into float64 arrays -----
  peers = run_peers (fileparts (mfilename ("fullpath")), rounds, corpus, files(1:nf-1, 2), out);

  % --- writes -----------------------------------------------------------
  A = [];
  F = [];
  try
    A = uint8 (quv_read (path_of (1)));
    F = single (quv_read (path_of (5)));
  catch
  end_try_catch
  % name, output suffix, floor command, floor's source, data
  writes = {
    "uint8 RGB PNG",   "w.png",  "write-png",        path_of(1), "A"
    "uint8 RGB TIFF",  "w.tif",  "write-tiff",       path_of(1), "A"
    "float gray TIFF", "wf.tif", "write-tiff-float", path_of(5), "F"
  };
  nw = rows (writes);
  wtasks = {};
  for k = 1:nw
    data = pick (writes{k, 5}, A, F);
    o = fullfile (out, ["quv_" writes{k, 2}]);
    om = fullfile (out, ["mex_" writes{k, 2}]);
    oh = fullfile (out, ["oct_" writes{k, 2}]);
    of = fullfile (out, ["floor_" writes{k, 2}]);
    src = writes{k, 4};
    cmd = writes{k, 3};
    wtasks = add_task (wtasks, sprintf ("wquv%d", k), @() time_write (@() quv_write (o, data), data));
    wtasks = add_task (wtasks, sprintf ("wmex%d", k), @() time_write (@() quv_write_mex (om, data), data));
    wtasks = add_task (wtasks, sprintf ("whost%d", k), @() time_write (@() imwrite (data, oh), data));
    wtasks = add_task (wtasks, sprintf ("wfloor%d", k), @() time_floor_write (floor_prog, cmd, src, of));
  endfor
  [WT, WTW] = run_rounds (wtasks, rounds);
  wcheck = cell (nw, 1);
  for k = 1:nw
    wcheck{k} = write_check (fullfile (out, ["quv_" writes{k, 2}]), ...
                             fullfile (out, ["floor_" writes{k, 2}]), pick (writes{k, 5}, A, F));
  endfor
  clear A F data;

  % --- time per pixel ---------------------------------------------------
  mp = [1 4 16];
  kinds = {"PNG", "png", "read-png"; "TIFF", "tif", "read-tiff"; "JPEG", "jpg", "read-jpeg"};
  ptasks = {};
  for a = 1:rows (kinds)
    for b = 1:numel (mp)
      f = fullfile (corpus, sprintf ("mp%d_rgb8.%s", mp(b), kinds{a, 2}));
      fc = kinds{a, 3};
      system (sprintf ("cat '%s' > /dev/null", f));
      ptasks = add_task (ptasks, sprintf ("p%d_%d", a, b), @() time_octave (@() quv_read (f)));
      ptasks = add_task (ptasks, sprintf ("pf%d_%d", a, b), @() time_floor (floor_prog, fc, f));
    endfor
  endfor
  PT = run_rounds (ptasks, rounds);
  PF = pixels_fresh (dirs, corpus, rounds);

  % --- what a file holds, and whole stacks -----------------------------
  big = path_of (5);                                  % the largest TIFF
  stack = fullfile (corpus, "stack2000.tif");
  tiny_stack = fullfile (corpus, "tiny_stack2000.tif");
  npages = 2000;
  call_quietly (@() quv_info (tiny_of (5)));
  call_quietly (@() quv_info_mex (tiny_of (5)));
  call_quietly (@() quv_read_stack (tiny_stack));
  call_quietly (@() quv_read_stack_mex (tiny_stack));
  call_quietly (@() imread (tiny_stack, "Index", 1:3));
  system (sprintf ("cat '%s' '%s' > /dev/null", big, stack));
  stasks = {};
  stasks = add_task (stasks, "info", @() time_octave (@() quv_info (big)));
  stasks = add_task (stasks, "infomex", @() time_octave (@() quv_info_mex (big)));
  stasks = add_task (stasks, "full", @() time_octave (@() quv_read (big)));
  stasks = add_task (stasks, "native", @() time_octave (@() quv_read_stack (stack, "native")));
  stasks = add_task (stasks, "nativemex", @() time_octave (@() quv_read_stack_mex (stack, "native")));
  stasks = add_task (stasks, "stack", @() time_octave (@() quv_read_stack (stack)));
  stasks = add_task (stasks, "index", @() time_octave (@() imread (stack, "Index", 1:npages)));
  [ST, STW] = run_rounds (stasks, rounds);
  smem = struct ();
  for m = {"info", "stack", "native", "imread"}
    f = stack;
    t = tiny_stack;
    if (strcmp (m{1}, "info"))
      f = big;
      t = tiny_of (5);
    endif
    smem.(m{1}) = pages_memory_of (dirs, m{1}, f, t);
  endfor
  stack_check = "";
  try
    a = quv_read_stack (stack, "native");
    b = imread (stack, "Index", 1:npages);
    if (isequal (size (a), size (b)) && isequal (a, b) && strcmp (class (a), class (b)))
      stack_check = "native == imread (f, \"Index\", 1:2000)";
    else
      stack_check = "native != imread (DIFFERENT)";
    endif
    clear a b;
  catch err
    stack_check = ["n/a: " err.message];
  end_try_catch

  % --- checks: the same numbers, whoever reads them ---------------------
  checks = cell (nf, 1);
  for k = 1:nf
    checks{k} = read_check (files{k, 3}, path_of (k), files{k, 6});
  endfor

  % --- tables -----------------------------------------------------------
  deliv = nan (rows (dims), 6);
  for k = 1:rows (dims)
    deliv(k, 1) = T.(sprintf ("bare%d", k));
    deliv(k, 2) = T.(sprintf ("uninit%d", k));
    deliv(k, 3) = T.(sprintf ("dld%d", k));
    deliv(k, 4) = T.(sprintf ("adopt%d", k));
    deliv(k, 5) = T.(sprintf ("huge%d", k));
    deliv(k, 6) = deliv(k, 1) - deliv(k, 3);
  endfor

  emit ("READS (seconds, medians; goals: oct <= 1.25 x floor, oct <= 0.4 x Octave (0.5 x csvread),\n");
  emit ("       mex <= floor + 1.1 x bare MEX delivery of the same array, every worst round\n");
  emit ("       <= 1.5 x its median; worst: of oct, mex)\n");
  emit ("%-16s %7s %7s %7s %7s | %9s %10s | %7s %12s | %11s %11s\n", "file", "oct", "mex", "Octave", ...
        "floor", "oct/floor", "oct/Octave", "deliver", "mex/(f+1.1d)", "oct worst", "mex worst");
  for k = 1:nf
    o = T.(sprintf ("oct%d", k));
    m = T.(sprintf ("mex%d", k));
    h = T.(sprintf ("host%d", k));
    fl = T.(sprintf ("floor%d", k));
    dv = deliv(dims_of(k), 1);
    host_goal = 0.4;
    if (strcmp (files{k, 3}, "csvread"))
      host_goal = 0.5;
    endif
    ow = TW.(sprintf ("oct%d", k));
    mw = TW.(sprintf ("mex%d", k));
    emit ("%-16s %7s %7s %7s %7s | %9s %10s | %7s %12s | %11s %11s\n", files{k, 1}, sec (o), sec (m), ...
          sec (h), sec (fl), ratio (o / fl, 1.25), ratio (o / h, host_goal), sec (dv), ...
          ratio (m / (fl + 1.1 * dv), 1), worst_of (ow, o), worst_of (mw, m));
  endfor
  emit ("\nPEERS (seconds, medians; OpenCV, GDAL and tifffile from Debian's python3, each reading\n");
  emit ("       into a float64 array; aim: quv .oct <= 0.9 x the fastest peer that reads the file,\n");
  emit ("       and its worst round <= 1.5 x its median)\n");
  emit ("%-16s %7s %7s | %7s %7s %8s | %11s %12s\n", "file", "oct", "worst", "OpenCV", "GDAL", ...
        "tifffile", "oct/fastest", "worst/median");
  names = {"OpenCV", "GDAL", "tifffile"};
  for k = 1:nf-1
    o = T.(sprintf ("oct%d", k));
    ow = TW.(sprintf ("oct%d", k));
    p = nan (1, 3);
    for m = 1:3
      key = [names{m} "|" files{k, 2}];
      if (isKey (peers, key))
        p(m) = peers(key);
      endif
    endfor
    emit ("%-16s %7s %7s | %7s %7s %8s | %11s %12s\n", files{k, 1}, sec (o), sec (ow), sec (p(1)), ...
          sec (p(2)), sec (p(3)), ratio (o / min (p(! isnan (p))), 0.9), ratio (ow / o, 1.5));
  endfor

  emit ("\nSEVERAL NAMES (the four 4000x3000 RGB PNG frames; seconds, median and worst;\n");
  emit ("       goal: one call >= 3 x faster than four calls)\n");
  emit ("%-28s %8s %8s | %8s %8s | %s\n", "case", "median", "worst", "4 calls", "worst", "4 calls / 1 call");
  emit ("%-28s %8s %8s | %8s %8s | %s\n", "[a,b,c,d] = quv_read (...)", sec (T.names4), sec (TW.names4), ...
        sec (T.calls4), sec (TW.calls4), ratio_at_least (T.calls4 / T.names4, 3));
  emit ("%-28s %8s %8s | %8s %8s | %s\n", "  the same, .mex", sec (T.names4mex), sec (TW.names4mex), ...
        sec (T.calls4mex), sec (TW.calls4mex), ratio_at_least (T.calls4mex / T.names4mex, 3));

  emit ("\nTHREADS (quv .oct in fresh processes: the pool as it starts by default, QUV_THREADS=1,\n");
  if (isempty (baseline))
    emit ("       and no build from before: set BENCH_BASELINE to a build folder of one; seconds;\n");
  else
    emit ("       and the build in %s from before; seconds;\n", baseline);
    % the same optimisation, or the rows compare compilers' flags (a Release
    % build from before made the one-thread reads look 13 % slower)
    [mine, theirs] = deal (build_type (build), build_type (baseline));
    if (! strcmp (mine, theirs))
      emit ("       NOTE: that build is %s, this one %s: rebuild it as this one for a fair row;\n", theirs, mine);
    endif
  endif
  emit ("       goals: QUV_THREADS=1 no slower than before, the tiled TIFF >= 3 x faster than before)\n");
  emit ("%-18s %8s %8s | %8s %8s | %8s %8s | %9s %9s\n", "case", "pool", "worst", "1 thread", "worst", ...
        "before", "worst", "pool/bef", "1 th/bef");
  akeys = [cellfun(@(f) ["read:" f], alone_files, "UniformOutput", false), ...
           {"names4", "calls4", "write:png", "write:tif", "write:ftif"}];
  for k = 1:numel (akeys)
    p = alone_at (alone_pool, akeys{k});
    o = alone_at (alone_one, akeys{k});
    b = alone_at (alone_base, akeys{k});
    pool_goal = Inf;
    if (strcmp (akeys{k}, "read:tiled8000.tif"))
      pool_goal = 1 / 3;
    endif
    emit ("%-18s %8s %8s | %8s %8s | %8s %8s | %9s %9s\n", akeys{k}, sec (p(1)), sec (p(2)), ...
          sec (o(1)), sec (o(2)), sec (b(1)), sec (b(2)), ratio (p(1) / b(1), pool_goal), ...
          ratio (o(1) / b(1), 1));
  endfor

  emit ("\nLOOP (x = quv_read (f) 40 times in a row for each file, in two fresh processes of this build\n");
  emit ("       and two of the build from before, taken in turn; seconds, median and worst of the reads\n");
  emit ("       and, apart, of the free of the array before as the next is assigned; no goal)\n");
  emit ("%-14s %8s %8s | %8s %8s | %6s | %8s %8s | %8s %8s\n", "file", "read", "worst", "before", "worst", ...
        "ratio", "free", "worst", "before", "worst");
  for k = 1:numel (loop_files)
    [r, f] = deal (loop_at (loops{1}, [loop_files{k} " read"]), loop_at (loops{1}, [loop_files{k} " free"]));
    [rb, fb] = deal ([NaN NaN], [NaN NaN]);
    if (numel (loops) > 1)
      [rb, fb] = deal (loop_at (loops{2}, [loop_files{k} " read"]), loop_at (loops{2}, [loop_files{k} " free"]));
    endif
    emit ("%-14s %8s %8s | %8s %8s | %6.2f | %8s %8s | %8s %8s\n", loop_files{k}, sec (r(1)), sec (r(2)), ...
          sec (rb(1)), sec (rb(2)), r(1) / rb(1), sec (f(1)), sec (f(2)), sec (fb(1)), sec (fb(2)));
  endfor

  emit ("\nDELIVERY (seconds to create an array, fill every element and return it; MEX:\n");
  emit ("       mxCreateNumericArray / mxCreateUninitNumericArray; DEFUN_DLD: NDArray (dims) as\n");
  emit ("       quv_read.oct makes it, an adopted uninitialised buffer, the same with huge pages)\n");
  emit ("%-12s %10s %10s | %9s %9s %9s | %9s\n", "array", "MEX zero", "MEX uninit", "NDArray", ...
        "adopted", "+huge", "MEX - DLD");
  for k = 1:rows (dims)
    emit ("%-12s %10s %10s | %9s %9s %9s | %9s\n", sprintf ("%dx%dx%d", dims(k, :)), ...
          sec (deliv(k, 1)), sec (deliv(k, 2)), sec (deliv(k, 3)), sec (deliv(k, 4)), ...
          sec (deliv(k, 5)), sec (deliv(k, 6)));
  endfor

  emit ("\nPEAK MEMORY of one read beyond the output array (MB; a fresh octave-cli each;\n");
  emit ("       goal for quv .oct: <= 1.25 x the file's samples in their stored type)\n");
  emit ("%-16s %9s %9s %9s | %9s %9s %9s  %s\n", "file", "array", "stored", "limit", "quv .oct", ...
        "quv .mex", "Octave", "oct");
  for k = 1:nf
    stored = mem(k, 1) / 8 * files{k, 5};
    limit = 1.25 * stored;
    emit ("%-16s %9s %9s %9s | %9s %9s %9s  %s\n", files{k, 1}, mb (mem(k, 1)), mb (stored), ...
          mb (limit), mb (mem(k, 2)), mb (mem(k, 3)), mb (mem(k, 4)), ...
          verdict (mem(k, 2) <= limit, mem(k, 2)));
  endfor

  emit ("\nWRITES (seconds; goals: quv_write <= 1.25 x floor; <= 0.35 x imwrite for the uint8 TIFF)\n");
  emit ("%-16s %9s %9s %9s %7s | %9s %11s  %s\n", "case", "quv_write", "mex", "imwrite", "floor", ...
        "quv/floor", "quv/imwrite", "quv_write's file");
  for k = 1:nw
    q = WT.(sprintf ("wquv%d", k));
    m = WT.(sprintf ("wmex%d", k));
    h = WT.(sprintf ("whost%d", k));
    fl = WT.(sprintf ("wfloor%d", k));
    host_goal = Inf;
    if (k == 2)
      host_goal = 0.35;
    endif
    emit ("%-16s %9s %9s %9s %7s | %9s %11s  %s\n", writes{k, 1}, sec (q), sec (m), sec (h), ...
          sec (fl), ratio (q / fl, 1.25), ratio (q / h, host_goal), wcheck{k});
  endfor
  emit ("worst rounds (goal <= 1.5 x the median):");
  for k = 1:nw
    emit (" %s %s / %s;", writes{k, 2}, worst_of (WTW.(sprintf ("wquv%d", k)), WT.(sprintf ("wquv%d", k))), ...
          worst_of (WTW.(sprintf ("wmex%d", k)), WT.(sprintf ("wmex%d", k))));
  endfor
  emit ("\n");
  % OpenCV's default PNG write of the same pixels, timed by peers.py
  qbytes = file_bytes (fullfile (out, ["quv_" writes{1, 2}]));
  cv = [NaN NaN NaN];
  if (isKey (peers, "OpenCV-write|rgb8.png"))
    cv = peers("OpenCV-write|rgb8.png");
  endif
  emit ("PNG against OpenCV's cv2.imwrite defaults (goals: time and size <= 1.0 x OpenCV's):\n");
  emit ("       quv_write %s s (worst %s), %s MB; OpenCV %s s (worst %s), %s MB; time %s, size %s\n", ...
        sec (WT.wquv1), sec (WTW.wquv1), mb (qbytes), sec (cv(1)), sec (cv(2)), mb (cv(3)), ...
        ratio (WT.wquv1 / cv(1), 1), ratio (qbytes / cv(3), 1));

  emit ("\nTIME PER PIXEL, quv_read (.oct) of RGB 8-bit files (ns/pixel; goal: flat within 25 %%)\n");
  emit ("%-6s %9s %9s %9s | %10s | %s\n", "file", "1 MP", "4 MP", "16 MP", "max/min", ...
        "floor at 1, 4, 16 MP");
  for a = 1:rows (kinds)
    q = zeros (1, 3);
    fl = zeros (1, 3);
    for b = 1:3
      q(b) = PT.(sprintf ("p%d_%d", a, b)) / mp(b) * 1e3;
      fl(b) = PT.(sprintf ("pf%d_%d", a, b)) / mp(b) * 1e3;
    endfor
    emit ("%-6s %9s %9s %9s | %10s | %s %s %s\n", kinds{a, 1}, ns (q(1)), ns (q(2)), ns (q(3)), ...
          ratio (max (q) / min (q), 1.25), ns (fl(1)), ns (fl(2)), ns (fl(3)));
  endfor
  emit ("the same with every array on new pages, as the floor's are (a fresh octave-cli,\n");
  emit ("       malloc's mmap threshold fixed at 1 MB; above, arrays under 32 MB reuse memory)\n");
  for a = 1:rows (kinds)
    q = PF(a, :) ./ mp * 1e3;
    emit ("%-6s %9s %9s %9s | %10s |\n", kinds{a, 1}, ns (q(1)), ns (q(2)), ns (q(3)), ...
          ratio (max (q) / min (q), 1.25));
  endfor

  emit ("\nPAGES (seconds, median and worst of the rounds; goals: quv_info <= 1 %% of the full\n");
  emit ("       read and <= 5 MB beyond Octave; quv_read_stack native <= 1 x imread Index,\n");
  emit ("       its memory <= imread's)\n");
  emit ("%-34s %8s %8s | %s\n", "case", "median", "worst", "ratio");
  emit ("%-34s %8s %8s | %s %% of the read\n", "quv_info (.oct), 64 MB float TIFF", sec (ST.info), ...
        sec (STW.info), ratio (100 * ST.info / ST.full, 1));
  emit ("%-34s %8s %8s | %s %% of the read\n", "quv_info (.mex)", sec (ST.infomex), sec (STW.infomex), ...
        ratio (100 * ST.infomex / ST.full, 1));
  emit ("%-34s %8s %8s |\n", "quv_read (.oct) of the same", sec (ST.full), sec (STW.full));
  emit ("%-34s %8s %8s | %s\n", "stack 2000 x 256^2 uint16: native", sec (ST.native), sec (STW.native), ...
        ratio (ST.native / ST.index, 1));
  emit ("%-34s %8s %8s | %s\n", "  native (.mex)", sec (ST.nativemex), sec (STW.nativemex), ...
        ratio (ST.nativemex / ST.index, 1));
  emit ("%-34s %8s %8s | %s\n", "  doubles", sec (ST.stack), sec (STW.stack), ...
        ratio (ST.stack / ST.index, Inf));
  emit ("%-34s %8s %8s |\n", "  imread (f, \"Index\", 1:2000)", sec (ST.index), sec (STW.index));
  emit ("peak memory beyond the result (MB): quv_info %s (%s); stack native %s, doubles %s, imread %s;\n", ...
        mb (smem.info), verdict (smem.info <= 5e6, smem.info), mb (smem.native), mb (smem.stack), ...
        mb (smem.imread));
  emit ("       the native stack's peak against imread's (the same uint16 result): %s\n", ...
        verdict (smem.native <= smem.imread, smem.native));
  emit ("stack check: %s\n", stack_check);

  kernel_table (emit, kernels_json);

  emit ("\nCHECKS (the same numbers, whoever reads them)\n");
  for k = 1:nf
    emit ("%-16s %s\n", files{k, 1}, checks{k});
  endfor
  emit ("\nbench_main: %.0f s; the tables are also in %s\n", toc (t_start), report);
  fclose (fid);
endfunction

% --- timing --------------------------------------------------------------

function tasks = add_task (tasks, key, f)
  tasks(end+1, 1:2) = {key, f};
endfunction

% Round-robin: each round runs every task once, starting one task later
% than the round before, so that no method always follows the same one.
% T holds the medians, W the worst rounds.
function [T, W] = run_rounds (tasks, rounds)
  n = rows (tasks);
  times = nan (n, rounds);
  for r = 1:rounds
    for s = 0:n-1
      k = mod (s + r - 1, n) + 1;
      times(k, r) = tasks{k, 2}();
    endfor
  endfor
  T = struct ();
  W = struct ();
  for k = 1:n
    t = times(k, ! isnan (times(k, :)));
    if (isempty (t))
      T.(tasks{k, 1}) = NaN;
      W.(tasks{k, 1}) = NaN;
    else
      T.(tasks{k, 1}) = median (t);
      W.(tasks{k, 1}) = max (t);
    endif
  endfor
endfunction

% Seconds of one call that returns an array; NaN if it fails or returns
% nothing.  The result is released after the clock has stopped.
function t = time_octave (f)
  t = NaN;
  try
    tic ();
    x = f ();
    t = toc ();
    if (isempty (x))
      t = NaN;
    endif
  catch
  end_try_catch
endfunction

function t = time_write (f, data)
  t = NaN;
  if (isempty (data))
    return;
  endif
  try
    tic ();
    f ();
    t = toc ();
  catch
  end_try_catch
endfunction

function t = time_floor (prog, cmd, file)
  [status, text] = system (sprintf ("'%s' %s '%s' 1", prog, cmd, file));
  t = first_number (status, text);
endfunction

function t = time_floor_write (prog, cmd, src, out)
  [status, text] = system (sprintf ("'%s' %s '%s' '%s' 1", prog, cmd, src, out));
  t = first_number (status, text);
endfunction

function t = first_number (status, text)
  t = NaN;
  if (status == 0)
    v = sscanf (text, "%f");
    if (! isempty (v))
      t = v(1);
    endif
  endif
endfunction

function x = host_read (how, f)
  if (strcmp (how, "csvread"))
    x = csvread (f);
  else
    x = double (imread (f));
  endif
endfunction

function call_quietly (f)
  try
    x = f ();
  catch
  end_try_catch
endfunction

function d = pick (which, A, F)
  if (which == "A")
    d = A;
  else
    d = F;
  endif
endfunction

% Seconds per read of the 1, 4 and 16 megapixel files (rows: PNG, TIFF, JPEG)
% from bench_pixels_fresh in its own octave-cli; NaN where it gave nothing.
function t = pixels_fresh (dirs, corpus, rounds)
  t = nan (3, 3);
  args = sprintf (" --path '%s'", dirs{:});
  cmd = sprintf (["GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1048576 octave-cli --norc " ...
                  "--no-gui --no-window-system --no-history%s --eval " ...
                  "\"bench_pixels_fresh ('%s', %d)\" 2>/dev/null"], args, corpus, rounds);
  [~, text] = system (cmd);
  for at = strfind (text, "QUV_BENCH_PIX")
    v = sscanf (text(at:end), "QUV_BENCH_PIX %d %d %f");
    if (numel (v) == 3 && v(1) >= 1 && v(1) <= 3 && v(2) >= 1 && v(2) <= 3)
      t(v(1), v(2)) = v(3);
    endif
  endfor
endfunction

% --- memory --------------------------------------------------------------

function [extra, array] = memory_of (dirs, method, how, file, tiny)
  extra = NaN;
  array = NaN;
  args = sprintf (" --path '%s'", dirs{:});
  cmd = sprintf (["octave-cli --norc --no-gui --no-window-system --no-history%s --eval " ...
                  "\"bench_memory_one ('%s', '%s', '%s', '%s')\" 2>/dev/null"], ...
                 args, method, how, file, tiny);
  [~, text] = system (cmd);
  at = strfind (text, "QUV_BENCH_MEM");
  if (isempty (at))
    return;
  endif
  v = sscanf (text(at(1):end), "QUV_BENCH_MEM %f %f");
  if (numel (v) == 2)
    extra = v(1);
    array = v(2);
  endif
endfunction

% The medians of peers.py, keyed "reader|file"; empty where python3 or a
% reader is missing (the table then shows n/a).
function peers = run_peers (here, rounds, corpus, names, out)
  peers = containers.Map ();
  [status, text] = system (sprintf ("/usr/bin/python3 '%s/peers.py' %d '%s' %s --write-png rgb8.png '%s' 2>&1", ...
                                    here, rounds, corpus, strjoin (names', " "), out));
  if (status != 0)
    return;
  endif
  for line = strsplit (text, "\n")
    v = regexp (line{1}, "^PEER (\\S+) (\\S+) (\\S+) (\\S+)$", "tokens", "once");
    if (! isempty (v))
      peers([v{1} "|" v{2}]) = str2double (v{3});
    endif
    v = regexp (line{1}, "^PEERW (\\S+) (\\S+) (\\S+) (\\S+) (\\S+)$", "tokens", "once");
    if (! isempty (v))
      peers([v{1} "-write|" v{2}]) = str2double (v(3:5));
    endif
  endfor
endfunction

% The rounds of bench_alone in a fresh octave-cli with PLUGIN_DIRS first on
% the path and the environment ENV, each key's seconds added to those of M.
function m = run_alone (plugin_dirs, env, corpus, out, rounds, names, m)
  args = sprintf (" --path '%s'", plugin_dirs{:});
  cmd = sprintf (["%s octave-cli --norc --no-gui --no-window-system --no-history%s --eval " ...
                  "\"bench_alone ('%s', '%s', %d%s)\" 2>/dev/null"], env, args, corpus, out, rounds, ...
                 sprintf (", '%s'", names{:}));
  [~, text] = system (cmd);
  m = add_seconds (m, text, "^QUV_BENCH_ALONE_ROUNDS (\\S+) (.*)$");
endfunction

% bench_loop in a fresh octave-cli with PLUGIN_DIRS first on the path: each
% "<file> read" and "<file> free" key's seconds added to those of M.
function m = run_loop (plugin_dirs, corpus, n, names, m)
  args = sprintf (" --path '%s'", plugin_dirs{:});
  cmd = sprintf (["octave-cli --norc --no-gui --no-window-system --no-history%s --eval " ...
                  "\"bench_loop ('%s', %d%s)\" 2>/dev/null"], args, corpus, n, sprintf (", '%s'", names{:}));
  [~, text] = system (cmd);
  m = add_seconds (m, text, "^QUV_BENCH_LOOP (\\S+ \\S+) (.*)$");
endfunction

% The seconds of each line of TEXT that PATTERN takes (its key, then the
% seconds), added to those of the key in M.
function m = add_seconds (m, text, pattern)
  for line = strsplit (text, "\n")
    v = regexp (line{1}, pattern, "tokens", "once");
    if (! isempty (v))
      t = str2double (strsplit (strtrim (v{2}), " "));
      if (isKey (m, v{1}))
        t = [m(v{1}), t];
      endif
      m(v{1}) = t;
    endif
  endfor
endfunction

function v = loop_at (m, key)
  v = [NaN NaN];
  if (isKey (m, key))
    v = [median(m(key)), max(m(key))];
  endif
endfunction

% The median and the worst of each key's rounds.
function s = alone_summary (m)
  s = containers.Map ();
  for key = keys (m)
    t = m(key{1});
    s(key{1}) = [median(t), max(t)];
  endfor
endfunction

function v = alone_at (m, key)
  v = [NaN NaN];
  if (isKey (m, key))
    v = m(key);
  endif
endfunction

function x = four_names (rd, f)
  [a, b, c, d] = rd (f{:});
  x = {a, b, c, d};
endfunction

function x = four_calls (rd, f)
  x = cell (1, 4);
  for k = 1:4
    x{k} = rd (f{k});
  endfor
endfunction

function b = file_bytes (f)
  b = NaN;
  d = dir (f);
  if (numel (d) == 1)
    b = d.bytes;
  endif
endfunction

function extra = pages_memory_of (dirs, method, file, tiny)
  extra = NaN;
  args = sprintf (" --path '%s'", dirs{:});
  cmd = sprintf (["octave-cli --norc --no-gui --no-window-system --no-history%s --eval " ...
                  "\"bench_memory_pages ('%s', '%s', '%s')\" 2>/dev/null"], args, method, file, tiny);
  [~, text] = system (cmd);
  at = strfind (text, "QUV_BENCH_MEM");
  if (! isempty (at))
    v = sscanf (text(at(1):end), "QUV_BENCH_MEM %f %f");
    if (numel (v) == 2)
      extra = v(1);
    endif
  endif
endfunction

% --- checks --------------------------------------------------------------

function s = read_check (how, f, same_as_host)
  s = "";
  try
    a = quv_read (f);
    b = quv_read_mex (f);
    if (isequal (a, b))
      s = "oct == mex";
    else
      s = "oct != mex (DIFFERENT)";
    endif
    h = host_read (how, f);
    if (! isequal (size (a), size (h)))
      s = sprintf ("%s; %s gives size %s, quv %s", s, how, mat2str (size (h)), mat2str (size (a)));
    elseif (isequal (a, h))
      s = sprintf ("%s == %s", s, how);
    elseif (same_as_host)
      s = sprintf ("%s; %s differs by up to %g (DIFFERENT)", s, how, max (abs (a(:) - h(:))));
    else
      nz = h(:) != 0;
      rel = max (abs (a(nz) - h(nz)) ./ abs (h(nz)));
      s = sprintf ("%s; %s gives %s, off by up to %.3g relative", s, how, ...
                   host_class (how, f), rel);
    endif
  catch err
    msg = regexprep (strtrim (err.message), {"^.*Magick: ", " \\(.*$"}, "");
    s = sprintf ("%s; %s: n/a (%s)", s, how, msg(1:min (end, 60)));
  end_try_catch
endfunction

function c = host_class (how, f)
  if (strcmp (how, "csvread"))
    c = "the text's doubles";
  else
    c = class (imread (f));
  endif
endfunction

% quv_write's file reads back as the array, and has the floor's bytes
function s = write_check (f, floor_file, data)
  s = "n/a";
  if (isempty (data) || ! exist (f, "file"))
    return;
  endif
  try
    if (isequal (quv_read (f), double (data)))
      s = "reads back equal";
    else
      s = "reads back DIFFERENT";
    endif
  catch
  end_try_catch
  if (exist (floor_file, "file"))
    if (system (sprintf ("cmp -s '%s' '%s'", f, floor_file)) == 0)
      s = [s ", = floor's bytes"];
    else
      s = [s ", not the floor's bytes"];
    endif
  endif
endfunction

% --- kernels -------------------------------------------------------------

function kernel_table (emit, json)
  emit ("\nKERNELS (Google Benchmark medians, ms; goals: convert_data <= 2 x memcpy of the output\n");
  emit ("       bytes, the reorders <= 3 x; floor_* are the floor's own reorders, no goal; the last\n");
  emit ("       column measures against memcpy of the larger side, input or output, for reference)\n");
  if (! exist (json, "file"))
    emit ("n/a (no %s)\n", json);
    return;
  endif
  r = jsondecode (fileread (json));
  b = r.benchmarks;
  if (! iscell (b))
    b = num2cell (b);
  endif
  name = {};
  t = [];
  bytes = [];
  in_bytes = [];
  for k = 1:numel (b)
    e = b{k};
    if (isfield (e, "aggregate_name") && ! strcmp (e.aggregate_name, "median"))
      continue;
    endif
    name{end+1} = regexprep (e.run_name, "/real_time$", "");
    t(end+1) = e.real_time * unit_scale (e.time_unit);
    bytes(end+1) = e.out_bytes;
    in_bytes(end+1) = e.in_bytes;
  endfor
  base_of = @(mode, b) find (strcmp (name, sprintf ("memcpy/%s/%d", mode, round (b))), 1);
  emit ("%-40s %8s %8s %10s %8s %9s\n", "kernel", "time", "memcpy", "ratio", "larger", "vs larger");
  for k = 1:numel (name)
    n = name{k};
    if (strncmp (n, "memcpy/", 7))
      continue;
    endif
    parts = strsplit (n, "/");
    base = base_of (parts{end}, bytes(k));
    larger = base_of (parts{end}, max (bytes(k), in_bytes(k)));
    if (isempty (base) || isempty (larger))
      emit ("%-40s %8.1f %8s %10s\n", n, t(k), "n/a", "n/a");
      continue;
    endif
    goal = Inf;
    if (strncmp (n, "convert_data", 12))
      goal = 2;
    elseif (strncmp (n, "samples_to_columns", 18) || strncmp (n, "columns_to_interleaved", 22))
      goal = 3;
    endif
    emit ("%-40s %8.1f %8.1f %10s %8.1f %9.2f\n", n, t(k), t(base), ratio (t(k) / t(base), goal), ...
          t(larger), t(k) / t(larger));
  endfor
  emit ("(warm: into a buffer already touched; fresh: into new pages, as Octave's arrays are)\n");
endfunction

function s = unit_scale (u)
  switch (u)
    case "ns"
      s = 1e-6;
    case "us"
      s = 1e-3;
    case "ms"
      s = 1;
    otherwise
      s = 1e3;
  endswitch
endfunction

% --- formatting ----------------------------------------------------------

function emit_both (fid, varargin)
  printf (varargin{:});
  fprintf (fid, varargin{:});
endfunction

function s = sec (t)
  if (isnan (t))
    s = "n/a";
  else
    s = sprintf ("%.3f", t);
  endif
endfunction

function s = ns (t)
  if (isnan (t))
    s = "n/a";
  else
    s = sprintf ("%.1f", t);
  endif
endfunction

function s = mb (b)
  if (isnan (b))
    s = "n/a";
  else
    s = sprintf ("%.1f", b / 1e6);
  endif
endfunction

% "0.84 ok" or "1.40 MISS" against a goal; the bare number without one
function s = ratio (r, goal)
  if (isnan (r) || isinf (r))
    s = "n/a";
  elseif (isinf (goal))
    s = sprintf ("%.2f", r);
  elseif (r <= goal)
    s = sprintf ("%.2f ok", r);
  else
    s = sprintf ("%.2f MISS", r);
  endif
endfunction

% the worst round against the median: "1.12 ok" or "1.80 MISS" (goal 1.5)
function s = worst_of (w, m)
  s = ratio (w / m, 1.5);
endfunction

% a speed-up that should reach a goal
function s = ratio_at_least (r, goal)
  if (isnan (r) || isinf (r))
    s = "n/a";
  elseif (r >= goal)
    s = sprintf ("%.2f ok", r);
  else
    s = sprintf ("%.2f MISS", r);
  endif
endfunction

function s = verdict (ok, v)
  if (isnan (v))
    s = "n/a";
  elseif (ok)
    s = "ok";
  else
    s = "MISS";
  endif
endfunction

function s = resolved (name)
  s = which (name);
  if (isempty (s))
    s = "nothing";
  endif
endfunction

% CMAKE_BUILD_TYPE of a CMake build folder ("unknown" without its cache)
function t = build_type (dir)
  t = "unknown";
  f = fullfile (dir, "CMakeCache.txt");
  if (exist (f, "file"))
    m = regexp (fileread (f), "CMAKE_BUILD_TYPE:STRING=([^\n]*)", "tokens", "once");
    if (! isempty (m) && ! isempty (m{1}))
      t = m{1};
    endif
  endif
endfunction

function s = cpu_name ()
  s = "unknown CPU";
  [status, text] = system ("sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1");
  if (status == 0 && ! isempty (strtrim (text)))
    s = strtrim (text);
  endif
endfunction

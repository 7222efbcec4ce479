% bench_memory_pages (METHOD, FILE, TINY)
%
% Run in a fresh octave-cli: the peak memory of one call on FILE beyond
% Octave's own, after the same call on TINY has loaded what it needs.
% METHOD is "info" (quv_info), "stack" (quv_read_stack, doubles),
% "native" (quv_read_stack (..., "native")) or "imread" (imread (FILE,
% "Index", 1:n) for every page).  Prints "QUV_BENCH_MEM <extra bytes>
% <result bytes>": VmHWM after the call minus VmRSS before it (the peak
% reset just before, through /proc/self/clear_refs), less the result's own
% bytes.
function bench_memory_pages (method, file, tiny)
  switch (method)
    case "info"
      f = @(n) quv_info (n);
    case "stack"
      f = @(n) quv_read_stack (n);
    case "native"
      f = @(n) quv_read_stack (n, "native");
    otherwise
      f = @(n) imread (n, "Index", 1:numel (imfinfo (n)));
  endswitch
  x = f (tiny);
  clear x;
  fid = fopen ("/proc/self/clear_refs", "w");
  if (fid >= 0)
    fprintf (fid, "5");
    fclose (fid);
  endif
  before = status_kb ("VmRSS");
  x = f (file);
  after = status_kb ("VmHWM");
  w = whos ("x");
  printf ("QUV_BENCH_MEM %d %d\n", (after - before) * 1024 - w.bytes, w.bytes);
endfunction

function v = status_kb (field)
  text = fileread ("/proc/self/status");
  t = regexp (text, [field ":\\s*(\\d+) kB"], "tokens", "once");
  v = str2double (t{1});
endfunction

% bench_memory_one (METHOD, HOW, FILE, TINY)
%
% Run in a fresh octave-cli: the peak memory that one read of FILE needs
% beyond its output array.  METHOD is "oct" (quv_read), "mex" (quv_read_mex)
% or "host" (HOW: "imread", as double (imread (FILE)), or "csvread").  TINY,
% a small file of the same format, is read first so that loading the reader
% is not counted.  The peak resident size is reset to the current one just
% before the read (writing 5 to /proc/self/clear_refs), so the figure is
% VmHWM after the read minus VmRSS before it, minus the array's bytes.
% Prints "QUV_BENCH_MEM <extra bytes> <array bytes>".
function bench_memory_one (method, how, file, tiny)
  switch (method)
    case "oct"
      rd = @(f) quv_read (f);
    case "mex"
      rd = @(f) quv_read_mex (f);
    otherwise
      if (strcmp (how, "csvread"))
        rd = @(f) csvread (f);
      else
        rd = @(f) double (imread (f));
      endif
  endswitch
  x = rd (tiny);
  clear x;
  fid = fopen ("/proc/self/clear_refs", "w");
  if (fid >= 0)
    fprintf (fid, "5");
    fclose (fid);
  endif
  before = status_kb ("VmRSS");
  x = rd (file);
  after = status_kb ("VmHWM");
  printf ("QUV_BENCH_MEM %d %d\n", (after - before) * 1024 - 8 * numel (x), 8 * numel (x));
endfunction

function v = status_kb (field)
  text = fileread ("/proc/self/status");
  t = regexp (text, [field ":\\s*(\\d+) kB"], "tokens", "once");
  v = str2double (t{1});
endfunction

## The plug-ins' threads (QUV_THREADS): several names read at once give the
## arrays, the unassigned outputs and the standard error text of the same
## call read in turn; a QUV_THREADS that is no positive whole number is
## named in a warning; plug-ins cleared and called again leave no thread
## behind and forks still work.
function test_threads ()
end

## A child octave-cli in `dir` running child.m (the text `script`) with
## QUV_THREADS set to `threads` (unset when empty): its standard output and
## standard error.
%!function [out, err] = child (dir, threads, script)
%!  fid = fopen (fullfile (dir, "child.m"), "w");
%!  fputs (fid, script);
%!  fclose (fid);
%!  if (isempty (threads))
%!    env = "env -u QUV_THREADS";
%!  else
%!    env = sprintf ("env QUV_THREADS='%s'", threads);
%!  endif
%!  octave = fullfile (OCTAVE_HOME, "bin", "octave-cli");
%!  cmd = sprintf ("cd '%s' && %s '%s' --norc --no-gui --no-window-system --path '%s' child.m > out.txt 2> err.txt",
%!                 dir, env, octave, fileparts (which ("quv_read")));
%!  st = system (cmd);
%!  out = fileread (fullfile (dir, "out.txt"));
%!  err = fileread (fullfile (dir, "err.txt"));
%!  assert (st, 0, [out err]);
%!endfunction

%!function d = scratch ()
%!  d = tempname ();
%!  mkdir (d);
%!endfunction

## The first half of file `from`'s bytes as file `to`: a damaged copy.
%!function first_half (from, to)
%!  fid = fopen (from);
%!  bytes = fread (fid, Inf, "uint8=>uint8");
%!  fclose (fid);
%!  fid = fopen (to, "w");
%!  fwrite (fid, bytes(1:floor (end / 2)));
%!  fclose (fid);
%!endfunction

## The script (which saves arrays.bin) run by a child for each QUV_THREADS
## of `runs`: every run's output, standard error and arrays equal to the
## first run's, which are returned.
%!function [out, err, arrays] = same_for_every_width (dir, runs, script)
%!  for k = 1:numel (runs)
%!    [o, e] = child (dir, runs{k}, script);
%!    a = load (fullfile (dir, "arrays.bin"));
%!    if (k == 1)
%!      out = o;
%!      err = e;
%!      arrays = a;
%!    else
%!      assert (e, err, runs{k});
%!      assert (o, out, runs{k});
%!      assert (isequal (a, arrays), runs{k});
%!    endif
%!  endfor
%!endfunction

%!test
%! d = scratch ();
%! unwind_protect
%!   quv_write (fullfile (d, "a.png"), uint8 (reshape (mod (0:(61*47*3-1), 256), 47, 61, 3)));
%!   quv_write (fullfile (d, "b.tif"), single (reshape (1:33*20, 20, 33)) / 3);
%!   quv_write (fullfile (d, "c.tif"), uint16 (reshape (1:401*233, 233, 401)));
%!   fid = fopen (fullfile (d, "bad.png"), "w");   # a signature, then nothing a reader takes
%!   fwrite (fid, [137 80 78 71 13 10 26 10 0 0 0 13 73 72 68 82 1 2 3], "uint8");
%!   fclose (fid);
%!   script = ["names = {'a.png', 'missing.png', 'b.tif', 'bad.png', 'zero:5x4,2', 'c.tif', 'RAW[w3]:none', 'a.png', 'b.tif'};\n" ...
%!             "x = cell (1, numel (names));\n" ...
%!             "try\n  [x{:}] = quv_read (names{:});\ncatch e\n  disp (e.message);\nend\n" ...
%!             "good = names([1 3 5 6 8 9 1 6 3 5]);\n" ...
%!             "y = cell (1, numel (good));\n" ...
%!             "[y{:}] = quv_read (good{:});\n" ...
%!             "try\n  [z1, z2, z3] = quv_read ('c.tif', 'bad.png', 'missing.png');\ncatch e\n  disp (e.message);\nend\n" ...
%!             "warning ('error', 'quv:read:failed');\n" ...
%!             "try\n  [w1, w2, w3, w4] = quv_read ('a.png', 'missing.png', 'b.tif', 'bad.png');\ncatch e\n  printf ('made an error: %s\\n', e.message);\nend\n" ...
%!             "warning ('on', 'quv:read:failed');\n" ...
%!             "save ('-binary', 'arrays.bin', 'y', 'z1');\n"];
%!   [out, err, s] = same_for_every_width (d, {"1", "", "3", "16"}, script);
%!   assert (! isempty (strfind (err, "could not read \"missing.png\"")), err);
%!   assert (! isempty (strfind (err, "could not read \"bad.png\"")), err);
%!   assert (numel (strfind (err, "QUV_ERROR(")), 6, err);   # not bad.png's after the error
%!   assert (! isempty (strfind (out, "made an error: quv_read: could not read \"missing.png\"")), out);
%!   assert (numel (strfind (out, "undefined")), 2, out);   # the outputs of failed names
%!   assert (size (s.y{4}), [233 401]);
%!   assert (s.y{4}(2, 3), 2 + 2 * 233);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## Large names, alone and several in a call: their arrays are made and
## mapped while the library decodes, and a read that fails once its size
## was known leaves the output unassigned as in turn; the arrays, the
## outputs and the messages are those of QUV_THREADS=1.
%!test
%! d = scratch ();
%! unwind_protect
%!   quv_write (fullfile (d, "big.png"), uint8 (mod (reshape (0:1400*1500-1, 1400, 1500), 253)));
%!   quv_write (fullfile (d, "big.tif"), single (reshape (1:2100*1000, 1000, 2100)) / 7);
%!   ## strips of 16 rows, which go straight into the array as they are read
%!   ## (samples no other array holds, so that no row can come from memory
%!   ## given back by another)
%!   ref = single (reshape (1:2100*1000, 1000, 2100)) / 11;
%!   quv_write (fullfile (d, "one_strip.tif"), ref);
%!   assert (system (sprintf ("tiffcp -r 16 '%s' '%s'", fullfile (d, "one_strip.tif"), fullfile (d, "strips.tif"))), 0);
%!   first_half (fullfile (d, "big.png"), fullfile (d, "cut.png"));
%!   ## big.png's rows go into the array as they are inflated: memory just
%!   ## given back holds NaN, so that a row not put there shows
%!   script = ["st = quv_read ('strips.tif');\nn = nan (1400, 1500);\nclear n\nx = quv_read ('big.png');\nt = quv_read ('big.tif');\n" ...
%!             "try\n  c = quv_read ('cut.png');\ncatch e\n  disp (e.message);\nend\n" ...
%!             "printf ('%d %d\\n', exist ('c', 'var'), size (x, 1));\n" ...
%!             "try\n  [p, q, r] = quv_read ('big.png', 'cut.png', 'big.tif');\ncatch e\n  disp (e.message);\nend\n" ...
%!             "printf ('%d %d %d\\n', exist ('p', 'var'), exist ('q', 'var'), exist ('r', 'var'));\n" ...
%!             "[u, v] = quv_read ('big.tif', 'big.png');\n" ...
%!             "[sg, sh] = quv_read ('big.png', 'strips.tif');\n" ...
%!             "save ('-binary', 'arrays.bin', 'x', 't', 'p', 'u', 'v', 'st', 'sh');\n"];
%!   [out, err, s] = same_for_every_width (d, {"1", "4"}, script);
%!   assert (! isempty (strfind (out, "0 1400")), out);
%!   assert (! isempty (strfind (err, "could not read \"cut.png\"")), err);
%!   assert (isequal (s.x, mod (reshape (0:1400*1500-1, 1400, 1500), 253)));
%!   assert (isequal (s.p, s.x) && isequal (s.v, s.x) && isequal (s.u, s.t));
%!   assert (isequal (s.st, double (ref)) && isequal (s.sh, double (ref)));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## A write's interleaved buffer is kept for the next write that fits in it:
## a large array, a small one (written from the larger buffer), a larger one
## of another class and a middling one each read back as written, and an
## empty array after them is refused as ever.
%!test
%! d = scratch ();
%! unwind_protect
%!   [c, r] = meshgrid (0:2999, 0:1999);
%!   arrays = {uint8(mod (cat (3, c + r, 3 * c, 7 * r), 256)), single(c(1:300, 1:500) / 7), ...
%!             single((c(1:2000, 1:2900) - r(1:2000, 1:2900)) / 3), uint16(c .* r)};
%!   names = {"big.png", "small.tif", "bigger.tif", "middling.tif"};
%!   for k = 1:numel (arrays)
%!     quv_write (fullfile (d, names{k}), arrays{k});
%!     assert (isequal (quv_read (fullfile (d, names{k})), double (arrays{k})), names{k});
%!   endfor
%!   assert (isequal (quv_read (fullfile (d, names{1})), double (arrays{1})));
%!   msg = "";
%!   try
%!     quv_write (fullfile (d, "empty.png"), uint8 ([]));
%!   catch e
%!     msg = e.message;
%!   end_try_catch
%!   assert (! isempty (strfind (msg, "zero size")), msg);   # the allocator's refusal, as ever
%!   assert (! exist (fullfile (d, "empty.png"), "file"));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## The library's buffer of a read is kept for the next read of that size:
## two images of one size read in turn, with a damaged one of that size
## and one of another size between them, each come back as written.
%!test
%! d = scratch ();
%! unwind_protect
%!   [c, r] = meshgrid (0:1499, 0:999);   # 4.5 MB of samples
%!   a = uint8 (mod (cat (3, c + r, 3 * c, 7 * r), 256));
%!   b = 255 - a;
%!   fa = fullfile (d, "a.tif");
%!   fb = fullfile (d, "b.tif");
%!   quv_write (fa, a);
%!   quv_write (fb, b);
%!   fc = fullfile (d, "c.tif");
%!   quv_write (fc, b(:, 1:1400, :));
%!   first_half (fb, fullfile (d, "cut.tif"));
%!   state = warning ("off", "quv:read:failed");
%!   unwind_protect
%!     for k = 1:3
%!       assert (isequal (quv_read (fa), double (a)), "a, round %d", k);
%!       try
%!         x = quv_read (fullfile (d, "cut.tif"));
%!       end_try_catch
%!       assert (isequal (quv_read (fb), double (b)), "b, round %d", k);
%!       assert (isequal (quv_read (fc), double (b(:, 1:1400, :))), "c, round %d", k);
%!     endfor
%!   unwind_protect_cleanup
%!     warning (state);
%!   end_unwind_protect
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## QUV_THREADS: the warning (made an error here, to see it), the default then
%!test
%! old = getenv ("QUV_THREADS");
%! had = ! isempty (old);
%! state = warning ("query", "quv:threads");
%! warning ("error", "quv:threads");
%! unwind_protect
%!   for v = {"abc", "0", "-2", "2.5", "+4", "3 threads"}
%!     setenv ("QUV_THREADS", v{1});
%!     try
%!       quv_read ("zero:3x2");
%!       error ("no warning for QUV_THREADS=\"%s\"", v{1});
%!     catch e
%!       assert (e.identifier, "quv:threads");
%!       assert (! isempty (strfind (e.message, sprintf ("QUV_THREADS is \"%s\", not a positive whole number", v{1}))), e.message);
%!     end_try_catch
%!   endfor
%!   warning ("off", "quv:threads");
%!   setenv ("QUV_THREADS", "abc");
%!   [a, b] = quv_read ("zero:3x2", "one:2x2");   # the default is used
%!   assert (a, zeros (2, 3));
%!   assert (b, ones (2, 2));
%!   for v = {"1", "2", " 7 ", "1000", ""}   # empty: not set
%!     setenv ("QUV_THREADS", v{1});
%!     warning ("error", "quv:threads");
%!     [a, b] = quv_read ("zero:3x2", "one:2x2");
%!     assert (a, zeros (2, 3));
%!   endfor
%! unwind_protect_cleanup
%!   warning (state.state, "quv:threads");
%!   if (had)
%!     setenv ("QUV_THREADS", old);
%!   else
%!     unsetenv ("QUV_THREADS");
%!   endif
%! end_unwind_protect

## Cleared (the plug-ins unloaded) and called again, many times: the count
## of the process's threads stops growing after the first round, and
## system () forks with idle workers around.
%!test
%! d = scratch ();
%! unwind_protect
%!   clears = {"clear all", "clear functions", "clear quv_read", "clear -f", "clear mex"};
%!   block = ["try, [a, b, c] = quv_read ('zero:400x300,3', 'one:300x400', 'missing'); end\n" ...
%!            "quv_write ('w.tif', single (ones (512, 512, 3)));\n" ...
%!            "s = quv_info ('w.tif');\n" ...
%!            "x = quv_read_stack ('w.tif');\n" ...
%!            "assert (system ('true'), 0);\n"];
%!   count = "numel (dir ('/proc/self/task')) - 2";
%!   script = "";
%!   for i = 1:40   # unrolled: clear all clears a loop's variables too
%!     script = [script clears{mod(i, 5) + 1} ";\n" block];
%!     if (i == 2)
%!       script = [script "fid = fopen ('n2.txt', 'w'); fprintf (fid, '%d', " count "); fclose (fid);\n"];
%!     endif
%!   endfor
%!   script = [script "printf ('threads %s %d\\n', fileread ('n2.txt'), " count ");\n"];
%!   [out, err] = child (d, "4", script);
%!   n = sscanf (out(strfind (out, "threads"):end), "threads %d %d");
%!   assert (numel (n), 2, [out err]);
%!   assert (n(2) <= n(1), [out err]);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

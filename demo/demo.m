## quv demo: makes a few images, reads them back with quv_read and prints
## what came back.
1;

function show (name, x)
  printf ("  %-34s %4d x %-4d x %d  %-6s min %-8g max %g\n", name, rows (x), columns (x), ...
          size (x, 3), class (x), min (x(:)), max (x(:)));
end

dir = tempname ();
mkdir (dir);
unwind_protect
  printf ("quv_read demo\n\nsynthetic images:\n");
  for name = {"zero:4x3,2", "one:5x2,3", "constant:7.9:3x2"}
    show (name{1}, quv_read (name{1}));
  end

  printf ("\nfiles written here and read back:\n");
  [c, r] = meshgrid (0:63, 0:47);
  gray = mod (r * 5 + c, 256);
  f = fullfile (dir, "ramp.pgm");
  fid = fopen (f, "w"); fprintf (fid, "P5\n64 48\n255\n"); fwrite (fid, gray', "uint8"); fclose (fid);
  x = quv_read (f);
  show ("ramp.pgm (8-bit binary)", x);
  printf ("    exact round trip: %s\n", mat2str (isequal (x, gray)));

  deep = r * 1000 + c;
  f = fullfile (dir, "deep.pgm");
  fid = fopen (f, "w"); fprintf (fid, "P5\n64 48\n65535\n"); fwrite (fid, deep', "uint16", 0, "ieee-be"); fclose (fid);
  x = quv_read (f);
  show ("deep.pgm (16-bit binary)", x);
  printf ("    exact round trip: %s\n", mat2str (isequal (x, deep)));

  f = fullfile (dir, "text.pgm");
  fid = fopen (f, "w"); fprintf (fid, "P2\n3 1\n255\n1.5 -2 3e1\n"); fclose (fid);
  show ("text.pgm (text samples, not clamped)", quv_read (f));
  printf ("    samples: %s\n", mat2str (quv_read (f)));

  printf ("\na name that cannot be read (the library says why on standard error):\n");
  try
    [a, b] = quv_read ("zero:2x2", fullfile (dir, "missing.pgm"));
  catch err
    printf ("  Octave: %s\n", err.message);
  end_try_catch
unwind_protect_cleanup
  confirm_recursive_rmdir (false, "local");
  rmdir (dir, "s");
end_unwind_protect

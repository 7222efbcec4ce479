## Inputs that may never end, or that are larger than the input limit,
## through the plug-in: refused at once, with the reason in the warning.
function test_bounded_inputs ()
end

%!function [msg, id] = warning_of (name)
%!  [msg0, id0] = lastwarn ();
%!  lastwarn ("");
%!  evalc (sprintf ("quv_read ('%s');", name));
%!  [msg, id] = lastwarn ();
%!  lastwarn (msg0, id0);
%!endfunction

## a character device by name is not read at all
%!test
%! if (exist ("/dev/zero") == 0)
%!   return;
%! endif
%! [msg, id] = warning_of ("/dev/zero");
%! assert (id, "quv:read:failed");
%! assert (msg, "quv_read: could not read \"/dev/zero\": a character device, whose input may never end");

## a file larger than QUV_INPUT_LIMIT is refused by its size; the limit
## goes back to what it was
%!test
%! d = tempname ();
%! mkdir (d);
%! old = getenv ("QUV_INPUT_LIMIT");
%! unwind_protect
%!   f = fullfile (d, "zeros");
%!   fid = fopen (f, "w");
%!   fwrite (fid, zeros (1, 2048), "uint8");
%!   fclose (fid);
%!   setenv ("QUV_INPUT_LIMIT", "1K");
%!   [msg, id] = warning_of (f);
%!   assert (id, "quv:read:failed");
%!   assert (msg, sprintf (["quv_read: could not read \"%s\": input of 2048 bytes larger than " ...
%!                          "the limit of 1024 bytes (set QUV_INPUT_LIMIT to allow more)"], f));
%! unwind_protect_cleanup
%!   if (isempty (old))
%!     unsetenv ("QUV_INPUT_LIMIT");
%!   else
%!     setenv ("QUV_INPUT_LIMIT", old);
%!   endif
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

% X = quv_read_stack (NAME)
% X = quv_read_stack (NAME, PAGES)
% X = quv_read_stack (..., "native")
%
% Read the pages of a multi-page TIFF file into one H-by-W-by-D-by-N array:
% X(:, :, :, k) is the k-th page read, as quv_read gives that page alone
% (X(r, c, l, k) is channel l of the pixel in column c of row r, row 1 at
% the top).  Without PAGES every page is read; PAGES is a vector of page
% numbers counted from 1, as imread's "Index" counts them, in any order and
% with repeats: X follows the list.  The file is read in one pass, its
% directories walked once, so the time grows with the pages read, where
% quv_read ("f.tif,N") page after page walks them again for every page.
%
% The samples come as doubles of the stored values, as quv_read gives them.
% With "native" they keep the class of the stored type (uint8, int8, uint16,
% int16, uint32, int32, single, double), so the array takes the memory of
% the file's samples; a stored type without a class of its own (64-bit
% integers, long double) comes as double.
%
% The pages must be alike: a page that differs from the first one read in
% width, height, channels or sample type fails, naming both pages and how,
% as does a page past the last.  Any other image that quv_read reads (a PNG,
% "zero:4x3", a 3-D stack of planes) is read as a stack of its one page
% (page 1, asked as often as PAGES lists it), or of its planes.  A name that
% names a page ("f.tif,N", N from 0) reads that page alone.  "-" reads
% standard input.
%
% On failure the output is left unassigned and a warning with the identifier
% "quv:read:failed" names the file and the reason, as quv_read does:
%   warning: quv_read_stack: could not read "s.tif": "s.tif" has 3 pages (0
%   to 2); page 4 asked
% (the library's messages count pages from 0, as in "f.tif,N").  A name that
% is not text is an error; so are PAGES that are not positive whole numbers,
% an option other than "native", and a call with no name, more than three
% arguments or more than one output, with the identifier
% "Octave:invalid-fun-call".
%
% Examples:
%   x = quv_read_stack ("stack.tif");               % every page, as doubles
%   y = quv_read_stack ("stack.tif", "native");     % uint16 for a 16-bit file
%   z = quv_read_stack ("stack.tif", [5 1 5]);      % pages 5, 1 and 5 again
%   size (quv_read_stack ("zero:4x3,2"))            % [3 4 2]: one page
%   m = mean (quv_read_stack ("stack.tif"), 4);     % the mean of the pages
%
% See also: quv_read, quv_write.

## a stack of the given pages (each an H-by-W-by-D array), written by
## quv_write page by page and joined by tiffcp, in folder d
%!function f = stack_file (d, name, varargin)
%!  pages = {};
%!  for k = 1:numel (varargin)
%!    pages{k} = fullfile (d, sprintf ("%s_%d.tif", name, k));
%!    quv_write (pages{k}, varargin{k});
%!  end
%!  f = fullfile (d, [name ".tif"]);
%!  [st, out] = system (sprintf ("tiffcp %s '%s' 2>&1", sprintf ("'%s' ", pages{:}), f));
%!  assert (st, 0, out);
%!endfunction

%!function d = private_folder ()
%!  d = tempname ();
%!  mkdir (d);
%!endfunction

%!function remove_folder (d)
%!  confirm_recursive_rmdir (false, "local");
%!  rmdir (d, "s");
%!endfunction

## every page as imread and quv_read give it, by default as doubles and
## with "native" in the stored class
%!test
%! d = private_folder ();
%! unwind_protect
%!   [c, r] = meshgrid (0:6, 0:4);
%!   p16 = arrayfun (@(k) uint16 (1000 * k + 37 * r + c), 1:3, "UniformOutput", false);
%!   p8 = arrayfun (@(k) uint8 (cat (3, 10 * k + r, c, r + c + k)), 1:4, "UniformOutput", false);
%!   pf = arrayfun (@(k) single (k + r / 3 - c), 1:2, "UniformOutput", false);
%!   cases = {stack_file(d, "g16", p16{:}), p16, "uint16";
%!            stack_file(d, "rgb8", p8{:}), p8, "uint8";
%!            stack_file(d, "f32", pf{:}), pf, "single"};
%!   for i = 1:rows (cases)
%!     [f, pages, cls] = cases{i, :};
%!     x = quv_read_stack (f);
%!     y = quv_read_stack (f, "native");
%!     n = numel (pages);
%!     assert (size (x), [size(pages{1}, 1) size(pages{1}, 2) size(pages{1}, 3) n]);
%!     assert (class (x), "double");
%!     assert (class (y), cls);
%!     for k = 1:n
%!       assert (x(:, :, :, k), quv_read (sprintf ("%s,%d", f, k - 1)));
%!       assert (y(:, :, :, k), pages{k});
%!       if (! strcmp (cls, "single"))   # imread's own read of the page
%!         assert (y(:, :, :, k), imread (f, "Index", k));
%!       end
%!     end
%!     assert (quv_read_stack (f, 1:n), x);
%!   end
%! unwind_protect_cleanup
%!   remove_folder (d);
%! end_unwind_protect

## a list of pages in any order, with repeats and of any numeric class
%!test
%! d = private_folder ();
%! unwind_protect
%!   f = stack_file (d, "s", uint8 (1), uint8 (2), uint8 (3));
%!   assert (squeeze (quv_read_stack (f, [3 1 3 2])), [3; 1; 3; 2]);
%!   assert (squeeze (quv_read_stack (f, int32 ([2; 2]), "native")), uint8 ([2; 2]));
%!   assert (quv_read_stack (f, 2), 2);
%! unwind_protect_cleanup
%!   remove_folder (d);
%! end_unwind_protect

## failures: a page past the last, pages that differ; the output stays
## unassigned, and the warning (made an error here, to be caught) names the
## file and the reason
%!test
%! d = private_folder ();
%! state = warning ("query", "quv:read:failed");
%! unwind_protect
%!   warning ("error", "quv:read:failed");
%!   f = stack_file (d, "s", uint8 ([1 2]), uint8 ([3 4]), uint8 ([5 6 7]));
%!   cases = cell (2, 2);
%!   cases(1, :) = {{f, [1 4]}, sprintf("\"%s\" has 3 pages (0 to 2); page 3 asked", f)};
%!   cases(2, :) = {{f}, sprintf("\"%s,2\" differs from \"%s,0\" in size: 3x1 pixels, not 2x1", f, f)};
%!   for i = 1:rows (cases)
%!     clear x;
%!     err = [];
%!     try
%!       x = quv_read_stack (cases{i, 1}{:});
%!     catch err
%!     end_try_catch
%!     assert (! exist ("x", "var"));
%!     assert (err.identifier, "quv:read:failed");
%!     said = sprintf ("quv_read_stack: could not read \"%s\": %s", f, cases{i, 2});
%!     assert (strncmp (err.message, said, numel (said)), err.message);
%!   end
%!   assert (quv_read_stack (f, [2 1]), reshape ([3 4 1 2], 1, 2, 1, 2));
%! unwind_protect_cleanup
%!   warning (state.state, "quv:read:failed");
%!   remove_folder (d);
%! end_unwind_protect
%!warning id=quv:read:failed quv_read_stack ("/nonexistent/s.tif");

## standard input, through a temporary copy
%!test
%! d = private_folder ();
%! unwind_protect
%!   f = stack_file (d, "s", uint8 ([1 2]), uint8 ([3 4]));
%!   cmd = sprintf ("%s --norc --no-gui --no-window-system --path %s --eval %s < '%s' 2>&1", ...
%!                  fullfile (OCTAVE_HOME, "bin", "octave-cli"), fileparts (which ("quv_read_stack")), ...
%!                  "\"x = quv_read_stack ('-', [2 1]); printf ('%d,', size (x), x)\"", f);
%!   [st, out] = system (cmd);
%!   assert (st, 0, out);
%!   assert (! isempty (strfind (out, "1,2,1,2,3,4,1,2,")), out);
%! unwind_protect_cleanup
%!   remove_folder (d);
%! end_unwind_protect

## images of other formats: a stack of one page
%!test
%! x = quv_read_stack ("zero:4x3,2", "native");
%! assert (size (x), [3 4 2]);
%! assert (class (x), "uint8");
%! assert (size (quv_read_stack ("one:2x2", [1 1 1])), [2 2 1 3]);
%! assert (quv_read_stack ("one:2x2"), ones (2));

## misuse is an error with the usage or the reason, nothing read
%!test
%! for call = {"quv_read_stack ()", "[a, b] = quv_read_stack ('one:1x1')", ...
%!             "x = quv_read_stack ('one:1x1', 1, 'native', 4)", ...
%!             "x = quv_read_stack ('one:1x1', 0)", "x = quv_read_stack ('one:1x1', -1)", ...
%!             "x = quv_read_stack ('one:1x1', 1.5)", "x = quv_read_stack ('one:1x1', NaN)", ...
%!             "x = quv_read_stack ('one:1x1', Inf)", "x = quv_read_stack ('one:1x1', [])", ...
%!             "x = quv_read_stack ('one:1x1', 2^31 + 1)", "x = quv_read_stack ('one:1x1', 1i)", ...
%!             "x = quv_read_stack ('one:1x1', [1 2; 3 4])", "x = quv_read_stack ('one:1x1', {1})", ...
%!             "x = quv_read_stack ('one:1x1', 'raw')", "x = quv_read_stack ('one:1x1', 'native', 1)", ...
%!             "x = quv_read_stack ('one:1x1', true)"}
%!   clear x a b;
%!   err = [];
%!   try
%!     eval ([call{1} ";"]);
%!   catch err
%!   end_try_catch
%!   assert (! isempty (err), call{1});
%!   assert (err.identifier, "Octave:invalid-fun-call", call{1});
%!   assert (! exist ("x", "var") && ! exist ("a", "var"), call{1});
%! end
%!error <called with no arguments and 1 output> x = quv_read_stack ()
%!error <PAGES\(2\) is 0; page numbers are whole numbers from 1 to 2147483647> quv_read_stack ("one:1x1", [1 0])
%!error <PAGES is empty> quv_read_stack ("one:1x1", zeros (1, 0))
%!error <argument 3 is "Native"; the only option is "native", last> quv_read_stack ("one:1x1", 1, "Native")
%!error <argument 2 is not a list of page numbers> quv_read_stack ("one:1x1", {1})
%!error <argument 1 is not a character string> quv_read_stack (1)

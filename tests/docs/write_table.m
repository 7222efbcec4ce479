## The table "What a write keeps" of README.md (the file in QUV_README),
## checked cell by cell against the plug-ins on the path: each array of the
## row's class written under the column's name must give the file the cell
## names (format and sample type as `quv info` reports them, the tool beside
## quv_read) and read back exactly where the cell says ✓, not where it says
## ✗; "refused" must be an error.  Writes into QUV_TABLE_TMP.
1;

## the arrays of each row: values the row's words describe, chosen so that
## a ✗ shows (fractions, values past 255 and 65535, negatives)
function gens = arrays_of (label)
  k = @(n) 0:n-1;
  switch (label)
    case "double, 0 to 1",         gens = {@(n) linspace(0.001, 0.999, n)};
    case "double, whole 0 to 255", gens = {@(n) mod(k(n) * 37, 256)};
    case "double, other",          gens = {@(n) linspace(-3.7, 70000.3, n)};
    case "single, whole 0 to 255", gens = {@(n) single(mod(k(n) * 37, 256))};
    case "single, other",          gens = {@(n) single(linspace(-3.7, 70000.3, n))};
    case "uint8",                  gens = {@(n) uint8(mod(k(n) * 37, 256))};
    case "uint16",                 gens = {@(n) uint16(mod(k(n) * 4099, 65536))};
    case "int8, int16, int32",     gens = {@(n) int8(mod(k(n) * 37, 256) - 128), ...
                                           @(n) int16(mod(k(n) * 4099, 65536) - 32768), ...
                                           @(n) int32((k(n) - 5) * 300007)};
    case "logical",                gens = {@(n) logical(mod(k(n), 2))};
    otherwise
      error ("write_table: no arrays for the row \"%s\"", label);
  endswitch
endfunction

function c = cells_of (line)
  c = strtrim (strsplit (line, "|"));
  c = c(2:end-1);
endfunction

text = fileread (getenv ("QUV_README"));
lines = strsplit (text, "\n");
at = find (strcmp (lines, "### What a write keeps"), 1);
assert (! isempty (at), "README.md has no \"### What a write keeps\"");
at = at + find (strncmp (lines(at+1:end), "| array |", 9), 1);
header = cells_of (lines{at});
rows_at = at + 1 + find (! strncmp (lines(at+2:end), "|", 1), 1) - 1;
body = lines(at+2:rows_at);
assert (numel (header) > 1 && numel (body) > 0, "write_table: no table");

tool = fullfile (fileparts (which ("quv_read")), "quv");
assert (exist (tool, "file") == 2, "write_table: no quv tool beside quv_read");
dir = getenv ("QUV_TABLE_TMP");
ok_mark = "✓"; no_mark = "✗";
passed = 0; failed = 0;
for r = 1:numel (body)
  row = cells_of (body{r});
  assert (numel (row) == numel (header), "write_table: row \"%s\" has %d cells", row{1}, numel (row));
  gens = arrays_of (row{1});
  for col = 2:numel (header)
    names = regexp (header{col}, '`([^`]+)`', "tokens");
    ch = regexp (header{col}, '\((\d+) channels\)', "tokens", "once");
    ch = merge (isempty (ch), 1, str2double (ch));
    want = row{col};
    refused = strcmp (want, "refused");
    if (! refused)
      exact = numel (want) > 3 && strcmp (want(end-2:end), ok_mark);
      assert (exact || (numel (want) > 3 && strcmp (want(end-2:end), no_mark)), ...
              "write_table: cell \"%s\" ends in neither mark", want);
      words = strsplit (strtrim (want(1:end-3)), " ");
    endif
    for g = gens
      a = reshape (g{1}(20 * 30 * ch), 20, 30, ch);
      for nm = names
        name = nm{1}{1};
        colon = [strfind(name, ":") 0](1);
        f = fullfile (dir, name(colon+1:end));
        what = sprintf ("%s (%s) as %s", row{1}, class (a), name);
        problem = "";
        try
          quv_write ([name(1:colon) f], a);
          if (refused)
            problem = "written, not refused";
          else
            [st, out] = system (sprintf ("'%s' info '%s'", tool, f));
            fmt = regexp (out, "format (\\S+),", "tokens", "once");
            typ = regexp (out, "type (\\S+)", "tokens", "once");
            if (st != 0 || isempty (fmt) || isempty (typ))
              problem = sprintf ("quv info: %s", out);
            elseif (! strcmp (fmt{1}, words{1}) || (numel (words) > 1 && ! strcmp (typ{1}, words{2})))
              problem = sprintf ("%s %s, not %s", fmt{1}, typ{1}, strjoin (words, " "));
            elseif (isequal (quv_read (f), double (a)) != exact)
              problem = merge (exact, "does not read back exactly", "reads back exactly");
            endif
          endif
        catch err
          if (! refused)
            problem = err.message;
          endif
        end_try_catch
        if (exist (f, "file"))
          delete (f);
        endif
        if (isempty (problem))
          passed++;
        else
          failed++;
          printf ("FAIL: %s: %s (README: %s)\n", what, problem, want);
        endif
      endfor
    endfor
  endfor
endfor
printf ("%d passed, %d failed\n", passed, failed);
exit (failed > 0);

## pkg install of the archive in QUV_PKG_ARCHIVE into a prefix under
## QUV_PKG_TMP, then pkg load, help, round trips through quv_write and
## quv_read, pkg unload and pkg uninstall.  The local and the global package
## lists are both files under QUV_PKG_TMP, so no package installed on the
## machine (for this user or for all) is seen, and neither list is changed.
## Any failed check ends the session with an error.
1;

function check (ok, varargin)
  if (! ok)
    error (varargin{:});
  endif
endfunction

archive = getenv ("QUV_PKG_ARCHIVE");
tmp = getenv ("QUV_PKG_TMP");
version = getenv ("QUV_PKG_VERSION");
prefix = fullfile (tmp, "prefix");
pkg ("prefix", prefix, prefix);
pkg ("local_list", fullfile (tmp, "local_packages"));
pkg ("global_list", fullfile (tmp, "global_packages"));
lists = {pkg("local_list"), pkg("global_list"), pkg("prefix")};
check (all (strncmp (lists, canonicalize_file_name (tmp), numel (canonicalize_file_name (tmp)))), ...
       "the package lists and the prefix are not all under %s: %s", tmp, strjoin (lists, ", "));
check (isempty (pkg ("list")), "packages are listed before the install");

pkg ("install", "-local", archive);
info = pkg ("list", "quv");
check (numel (info) == 1 && strcmp (info{1}.version, version), "pkg list does not show quv %s", version);
pkg ("load", "quv");

for name = {"quv_read", "quv_write", "quv_read_stack", "quv_info"}
  where = which (name{1});
  check (strncmp (where, prefix, numel (prefix)) && strcmp (where(end-3:end), ".oct"), ...
         "%s comes from %s, not from the installed .oct", name{1}, where);
endfor
txt = evalc ("help quv_read");
for k = {"X = quv_read (NAME)", "\"RAW[w640,h480,tuint16]:dump.bin\"", "QUV_PDS_OBJECT"}
  check (! isempty (strfind (txt, k{1})), "help quv_read lacks %s:\n%s", k{1}, txt);
endfor
txt = evalc ("help quv_write");
check (! isempty (strfind (txt, "\"PNG16:name\"")), "help quv_write lacks its table:\n%s", txt);
txt = evalc ("help quv_read_stack");
check (! isempty (strfind (txt, "X = quv_read_stack (NAME, PAGES)")), "help quv_read_stack lacks its usage:\n%s", txt);

## every class quv_write takes, through BigTIFF; bytes through PNG; floats through PFM
x = reshape (0:23, 2, 4, 3);
cases = {"a.tif", uint8(x);  "a.tif", uint16(x * 2000);  "a.tif", int16(x - 12);
         "a.tif", int32(x * -70000);  "a.tif", int8(x - 12);  "a.tif", single(x / 7);
         "a.tif", x / 7;  "a.png", uint8(x * 10);  "PNG16:b.png", uint16(x * 2000);
         "a.pfm", single(x(:, :, 1) / 3)};
for k = 1:rows (cases)
  [name, a] = cases{k, :};
  colon = [strfind(name, ":") 0](1);     # 0: no prefix
  f = fullfile (tmp, name(colon+1:end));
  quv_write ([name(1:colon) f], a);
  b = quv_read (f);
  check (isequal (b, double (a)), "%s of class %s does not read back", name, class (a));
  delete (f);
endfor
[p, q] = quv_read ("zero:4x3,2", "one:2x2");
check (isequal (p, zeros (3, 4, 2)) && isequal (q, ones (2)), "synthetic names");
## a stack of one page, and of the same page twice, in its own class
s = quv_read_stack ("one:2x2", [1 1], "native");
check (isequal (s, ones (2, 2, 1, 2, "uint8")), "quv_read_stack of a synthetic name");
i = quv_info ("zero:4x3,2");
check (isequal ([i.Width i.Height i.Channels], [4 3 2]) && strcmp (i.Class, "uint8"), "quv_info of a synthetic name");
txt = evalc ("help quv_info");
check (! isempty (strfind (txt, "INFO = quv_info (NAME)")), "help quv_info lacks its usage:\n%s", txt);

pkg ("unload", "quv");
check (isempty (which ("quv_read")), "quv_read is still on the path after pkg unload");
pkg ("uninstall", "-local", "quv");
info = pkg ("list");
check (! any (cellfun (@(d) strcmp (d.name, "quv"), info)), "quv is still listed after pkg uninstall");
check (! isfolder (fullfile (prefix, ["quv-" version])), "the package folder is left after pkg uninstall");
printf ("pkg install, load, help, round trips and uninstall: ok\n");

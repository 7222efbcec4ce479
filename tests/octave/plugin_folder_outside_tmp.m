## DIR = plugin_folder_outside_tmp ()
##
## The folder of the plug-ins under test as a child process with a private
## /tmp can reach it: the folder itself, or, when it lies under /tmp (a
## checkout there), a copy of its quv_* files in /var/tmp, made once per
## folder and refreshed when the plug-ins change.
function dir = plugin_folder_outside_tmp ()
  dir = fileparts (which ("quv_read"));
  if (! strncmp (dir, "/tmp/", 5))
    return;
  endif
  copy = fullfile ("/var/tmp", ["quv-test-plugins-" hash("md5", dir)]);
  if (! exist (copy, "dir"))
    mkdir (copy);
  endif
  files = dir_files (dir);
  for k = 1:numel (files)
    src = fullfile (dir, files{k});
    dst = fullfile (copy, files{k});
    if (! exist (dst, "file") || dir_entry (src).datenum > dir_entry (dst).datenum)
      copyfile (src, dst);
    endif
  endfor
  dir = copy;
endfunction

function names = dir_files (d)
  e = [dir(fullfile (d, "quv_*.oct")); dir(fullfile (d, "quv_*.mex")); dir(fullfile (d, "quv_*.m"))];
  names = {e.name};
endfunction

function e = dir_entry (f)
  e = dir (f);
endfunction

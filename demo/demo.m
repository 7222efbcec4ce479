## quv demo: makes a handful of images in several formats (synthetic names,
## files written with quv_write, a VRT mosaic, a raw dump read through its
## description), reads each back with quv_read, prints what came back and
## writes a contact sheet of it, demo/contact-sheet.png beside the plug-ins.
##
##   octave-cli --path build demo/demo.m        (what `make demo` runs)
1;

## ---------------------------------------------------------------------------
## a 3x5 pixel font for the labels of the contact sheet

function g = glyph (c)
  persistent font
  if (isempty (font))
    ## five rows of three dots a character, top row first
    defs = {
      "A", ".#. #.# ### #.# #.#";  "B", "##. #.# ##. #.# ##.";  "C", ".## #.. #.. #.. .##";
      "D", "##. #.# #.# #.# ##.";  "E", "### #.. ##. #.. ###";  "F", "### #.. ##. #.. #..";
      "G", ".## #.. #.# #.# .##";  "H", "#.# #.# ### #.# #.#";  "I", "### .#. .#. .#. ###";
      "J", "..# ..# ..# #.# .#.";  "K", "#.# #.# ##. #.# #.#";  "L", "#.. #.. #.. #.. ###";
      "M", "#.# ### ### #.# #.#";  "N", "##. #.# #.# #.# #.#";  "O", ".#. #.# #.# #.# .#.";
      "P", "##. #.# ##. #.. #..";  "Q", ".#. #.# #.# ##. .##";  "R", "##. #.# ##. #.# #.#";
      "S", ".## #.. .#. ..# ##.";  "T", "### .#. .#. .#. .#.";  "U", "#.# #.# #.# #.# ###";
      "V", "#.# #.# #.# #.# .#.";  "W", "#.# #.# ### ### #.#";  "X", "#.# #.# .#. #.# #.#";
      "Y", "#.# #.# .#. .#. .#.";  "Z", "### ..# .#. #.. ###";  "0", "### #.# #.# #.# ###";
      "1", ".#. ##. .#. .#. ###";  "2", "##. ..# .#. #.. ###";  "3", "##. ..# .#. ..# ##.";
      "4", "#.# #.# ### ..# ..#";  "5", "### #.. ##. ..# ##.";  "6", ".## #.. ### #.# ###";
      "7", "### ..# .#. .#. .#.";  "8", "### #.# ### #.# ###";  "9", "### #.# ### ..# ##.";
      ".", "... ... ... ... .#.";  ",", "... ... .#. .#. #..";  ":", "... .#. ... .#. ...";
      "[", "##. #.. #.. #.. ##.";  "]", ".## ..# ..# ..# .##";  "-", "... ... ### ... ...";
      "_", "... ... ... ... ###";  "/", "..# ..# .#. #.. #..";  "+", "... .#. ### .#. ...";
      "(", ".#. #.. #.. #.. .#.";  ")", ".#. ..# ..# ..# .#."};
    font = containers.Map ();
    for k = 1:rows (defs)
      font(defs{k, 1}) = cell2mat (cellfun (@(r) r == "#", strsplit (defs{k, 2}, " ")', ...
                                            "uniformoutput", false));
    endfor
  endif
  c = upper (c);
  if (! isKey (font, c))
    g = false (5, 3);         # a space, or a character the font lacks
  else
    g = font(c);
  endif
endfunction

## writes `text` into the RGB image at row y, column x, `scale` pixels a dot
function img = draw_text (img, text, y, x, scale, colour)
  for c = text
    dots = kron (glyph (c), ones (scale));
    [r, q] = find (dots);
    r = r + y - 1; q = q + x - 1;
    keep = r <= rows (img) & q <= columns (img);
    for k = 1:3
      idx = sub2ind (size (img), r(keep), q(keep), k * ones (nnz (keep), 1));
      img(idx) = colour(k);
    endfor
    x += 4 * scale;
  endfor
endfunction

## ---------------------------------------------------------------------------
## what an image looks like on the sheet: an RGB array of 0..255

function rgb = shown (x, how)
  lo = min (x(:)); hi = max (x(:));
  stretch = @(v) (v - lo) / max (hi - lo, eps);
  switch (how)
    case "flow"                # hue the direction, brightness the length
      u = x(:, :, 1); v = x(:, :, 2);
      m = hypot (u, v);
      hsv = cat (3, (atan2 (v, u) + pi) / (2 * pi), ones (size (u)), m / max (max (m(:)), eps));
      rgb = 255 * reshape (hsv2rgb (reshape (hsv, [], 3)), size (hsv));
    case "map"                 # one channel of any range, through viridis
      map = viridis (256);
      idx = 1 + round (255 * stretch (x(:, :, 1)));
      rgb = reshape (255 * map(idx, :), [size(idx) 3]);
    case "stretch"             # the range spread to 0..255: grey, or colour
      if (size (x, 3) >= 3)
        rgb = 255 * stretch (x(:, :, 1:3));
      else
        rgb = repmat (255 * stretch (x(:, :, 1)), [1 1 3]);
      endif
    otherwise                  # samples that already are 0..255
      if (size (x, 3) == 1)
        rgb = repmat (x, [1 1 3]);
      else
        rgb = x(:, :, 1:3);
      endif
  endswitch
endfunction

## the sheet: one cell per image, scaled to fit with its own proportions,
## two lines of label under it
function sheet = contact_sheet (items, columns_n)
  cw = 240; ch = 180; label = 30; pad = 12;
  n = numel (items);
  rows_n = ceil (n / columns_n);
  H = pad + rows_n * (ch + label + pad);
  W = pad + columns_n * (cw + pad);
  sheet = 40 * ones (H, W, 3);
  for k = 1:n
    it = items{k};
    r0 = pad + floor ((k - 1) / columns_n) * (ch + label + pad);
    c0 = pad + mod (k - 1, columns_n) * (cw + pad);
    sheet(r0:r0+ch-1, c0:c0+cw-1, :) = 24;
    rgb = shown (it.read, it.show);
    [h, w, ~] = size (rgb);
    s = min (cw / w, ch / h);
    th = max (1, round (h * s)); tw = max (1, round (w * s));
    ri = min (h, floor ((0:th-1) / s) + 1);   # nearest sample: no smoothing
    ci = min (w, floor ((0:tw-1) / s) + 1);
    y = r0 + floor ((ch - th) / 2); x = c0 + floor ((cw - tw) / 2);
    sheet(y:y+th-1, x:x+tw-1, :) = rgb(ri, ci, :);
    sheet = draw_text (sheet, it.name(1:min (end, 30)), r0 + ch + 4, c0, 2, [235 235 235]);
    sheet = draw_text (sheet, it.caption(1:min (end, 30)), r0 + ch + 17, c0, 2, [150 190 255]);
  endfor
  sheet = uint8 (sheet);
endfunction

## ---------------------------------------------------------------------------
## the images

function x = mandelbrot (w, h)
  [re, im] = meshgrid (linspace (-2.2, 0.8, w), linspace (-1.125, 1.125, h));
  c = re + 1i * im;
  z = zeros (size (c));
  nu = zeros (size (c));
  out = false (size (c));
  maxit = 80;
  for k = 1:maxit
    z(! out) = z(! out) .^ 2 + c(! out);
    esc = ! out & abs (z) > 4;
    nu(esc) = k + 1 - log2 (log (abs (z(esc))));
    out |= esc;
  endfor
  t = min (max (nu / maxit, 0), 1);
  t(! out) = 0;
  x = uint8 (255 * cat (3, 9 * (1 - t) .* t .^ 3 * 1.6, 15 * (1 - t) .^ 2 .* t .^ 2, ...
                        8.5 * (1 - t) .^ 3 .* t * 1.2 + 0.25 * t));
endfunction

function report = table_line (it)
  report = sprintf ("  %-34s %-9s %-11s %-7s %-7s %9.6g %9.6g  %s", it.name, it.format, ...
                    it.size, it.class, it.stored, min (it.read(:)), max (it.read(:)), it.exact);
endfunction

## format and stored type, as the quv tool beside the plug-ins finds them
function [format, stored] = detected (tool, name, written_as)
  format = written_as; stored = "?";
  if (isempty (tool))
    return;
  endif
  [st, out] = system (sprintf ("'%s' info '%s' 2>/dev/null", tool, name));
  f = regexp (out, "format (.*?), width", "tokens", "once");
  t = regexp (out, "type (\\w+)", "tokens", "once");
  if (st == 0 && ! isempty (f) && ! isempty (t))
    format = f{1}; stored = t{1};
  endif
endfunction

here = fileparts (which ("quv_read"));
if (isempty (here))
  error ("demo: quv_read is not on the path; run it as: octave-cli --path build demo/demo.m");
endif
out = fullfile (here, "demo");
if (! isfolder (out))
  mkdir (out);
endif
tool = fullfile (here, "quv");
if (! exist (tool, "file"))
  tool = "";
endif
in_out = @(f) fullfile (out, f);

## name, what to compare with, how to show it, class it was made of, the
## format it was written as; filled in as the files are made
cases = {};
function c = add (c, name, ref, show, cls, written_as)
  c(end+1, :) = {name, ref, show, cls, written_as};
endfunction

cases = add (cases, "zero:4x3,2", zeros (3, 4, 2), "flow", "uint8", "synthetic");
cases = add (cases, "constant:180:160x120", 180 * ones (120, 160), "bytes", "uint8", "synthetic");

m = mandelbrot (320, 240);
quv_write (in_out ("mandelbrot.png"), m);
cases = add (cases, "mandelbrot.png", m, "bytes", "uint8", "PNG");

[c, r] = meshgrid (-160:159, -120:119);
rings = uint16 (32767.5 + 32767.5 * cos ((c .^ 2 + r .^ 2) / 180));
quv_write (in_out ("rings.tif"), rings);
cases = add (cases, "rings.tif", rings, "stretch", "uint16", "TIFF");

[c, r] = meshgrid (linspace (0, 1, 256), linspace (0, 1, 192));
sky = uint16 (65535 * cat (3, c, 0.35 + 0.65 * r .* (1 - c), 1 - 0.8 * c .* r));
quv_write (["PNG16:" in_out("sky16.png")], sky);
cases = add (cases, "sky16.png", sky, "stretch", "uint16", "PNG");

terrain = single (peaks (200));
quv_write (in_out ("terrain.pfm"), terrain);
cases = add (cases, "terrain.pfm", terrain, "map", "single", "PFM");

[c, r] = meshgrid (0:199, 0:149);
checker = uint8 (mod (floor (c / 25) + floor (r / 25), 2) .* (55 + c) + 20);
quv_write (in_out ("checker.pgm"), checker);
cases = add (cases, "checker.pgm", checker, "bytes", "uint8", "Netpbm");

[c, r] = meshgrid (linspace (-1, 1, 200), linspace (-0.75, 0.75, 150));
flow = single (cat (3, -r + 0.3 * c .* exp (-4 * (c .^ 2 + r .^ 2)), c));
quv_write (in_out ("swirl.flo"), flow);
cases = add (cases, "swirl.flo", flow, "flow", "single", "FLO");

## a mosaic of four grey tiles, placed in another order than they were made
tiles = cell (1, 4);
tiles{1} = checker(1:75, 1:100);
tiles{2} = uint8 (bitshift (rings(1:75, 1:100), -8));
tiles{3} = m(83:157, 112:211, 3);
tiles{4} = uint8 (repmat (linspace (0, 255, 100), 75, 1));
place = [0 0; 100 0; 0 75; 100 75];            # xOff, yOff of tiles 4, 3, 2, 1
vrt = sprintf ("<VRTDataset rasterXSize=\"200\" rasterYSize=\"150\">\n");
mosaic = zeros (150, 200);
for k = 1:4
  t = tiles{5 - k};
  tf = sprintf ("tile%d.png", 5 - k);
  quv_write (in_out (tf), t);
  vrt = [vrt sprintf("  <SimpleSource>\n    <SourceFilename relativeToVRT=\"1\">%s</SourceFilename>\n", tf) ...
         sprintf("    <DstRect xOff=\"%d\" yOff=\"%d\" xSize=\"100\" ySize=\"75\"/>\n  </SimpleSource>\n", place(k, :))];
  mosaic(place(k, 2) + (1:75), place(k, 1) + (1:100)) = t;
endfor
vrt = [vrt "</VRTDataset>\n"];
fid = fopen (in_out ("mosaic.vrt"), "w"); fputs (fid, vrt); fclose (fid);
cases = add (cases, "mosaic.vrt", mosaic, "stretch", "uint8", "VRT");

## a raw dump: an 8-byte header of our own, then int16 samples, described
## in the name
[c, r] = meshgrid (0:159, 0:119);
ramp = int16 ((c - 80) .* (r - 60) / 2);
fid = fopen (in_out ("ramp.raw"), "w");
fwrite (fid, "RAMPDUMP", "uchar");
fwrite (fid, ramp', "int16", 0, "ieee-le");
fclose (fid);
cases = add (cases, "RAW[w160,h120,tint16,o8]:ramp.raw", ramp, "map", "int16", "RAW");

## JPEG is lossy: its round trip is not exact (made by ImageMagick, if here)
if (exist ("/usr/bin/convert", "file"))
  [st, ~] = system (sprintf ("/usr/bin/convert '%s' -quality 90 '%s'", in_out ("mandelbrot.png"), ...
                             in_out ("mandelbrot.jpg")));
  if (st == 0)
    cases = add (cases, "mandelbrot.jpg", m, "bytes", "uint8", "JPEG");
  endif
endif

## read everything back; names of files are taken in the demo folder
items = {};
printf ("quv demo: %d images written to %s and read back with quv_read\n\n", rows (cases), out);
printf ("  %-34s %-9s %-11s %-7s %-7s %9s %9s  %s\n", "name", "format", "size", "class", ...
        "stored", "min", "max", "exact");
for k = 1:rows (cases)
  [name, ref, show, cls, written_as] = cases{k, :};
  path = name;
  colon = strfind (name, "]:");
  if (! strncmp (name, "zero:", 5) && ! strncmp (name, "constant:", 9))
    if (isempty (colon))
      path = in_out (name);
    else
      path = [name(1:colon+1) in_out(name(colon+2:end))];
    endif
  endif
  it.name = name;
  it.read = quv_read (path);
  it.show = show;
  it.class = cls;
  [it.format, it.stored] = detected (tool, path, written_as);
  it.size = strjoin (arrayfun (@num2str, size (it.read, 1:3), "uniformoutput", false), "x");
  it.exact = merge (isequal (it.read, double (ref)), "yes", "no");
  it.caption = sprintf ("%s %s %s", it.format, it.size, it.stored);
  items{end+1} = it;
  printf ("%s\n", table_line (it));
endfor
printf ("\nquv_read gives doubles of the samples as stored: 16-bit stays 0..65535,\n");
printf ("floats and signed samples keep their values.  \"class\" is what the image was\n");
printf ("made of, \"stored\" the sample type the library read it as (quv info).\n");

sheet_file = in_out ("contact-sheet.png");
quv_write (sheet_file, contact_sheet (items, 4));
printf ("\ncontact sheet: %s\n", sheet_file);

printf ("\na name that cannot be read leaves its output unassigned, and the library\n");
printf ("says why on standard error:\n");
try
  x = quv_read (in_out ("missing.png"));
catch err
  printf ("  Octave: %s\n", err.message);
end_try_catch

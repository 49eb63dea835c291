% EARSTAGE_READ  Read a result folder of the chain engine, a range of rows at a time.
%
%   M = earstage_read (FOLDER)
%   X = earstage_read (FOLDER, TAP)
%   X = earstage_read (FOLDER, TAP, [FIRST, LAST])
%   [X, T] = earstage_read (...)
%
%   A result folder holds one .npy file per tap (float64, one row per time
%   step, one column per channel) and manifest.json (the chain, the input, the
%   samples done and every tap's valid rows). After an interrupted run a tap's
%   file may hold rows beyond the last complete block; only the rows that the
%   manifest counts are valid, and only those are read. The manifest and the
%   tap files are checked as a resumed run checks them.
%
%   M     the manifest as a struct (jsondecode); M.taps lists the taps in the
%         chain's order with their name, of, file, rows, channels, reduce,
%         length, rate and fc (the channels' centre frequencies in Hz, a row;
%         empty where none are known), so {M.taps.fc} is in tap order, as
%         earstage_chain's INFO.fc. Octave's jsondecode rounds some numbers in
%         the last digits; the rows, channels and counts are exact.
%   X     ROWS x CHANNELS doubles: the tap's rows FIRST to LAST (1-based,
%         inclusive; all valid rows without the range), read from the file
%         alone, without loading the rest.
%   T     ROWS x 1: each row's time in seconds (of the sample kept, or of the
%         middle of the frame for a mean).
%
%   Refusals (error identifier)
%     earstage_read:notResult   FOLDER holds no manifest of a result
%     earstage_read:noSuchTap   no tap named TAP
%     earstage_read:badRange    FIRST or LAST outside 1 .. the valid rows
%     earstage_read:damaged     a manifest that is not as the engine writes it
%                               (a field missing, of another type or out of
%                               range, fields that contradict each other, such
%                               as complete with samples left), or a tap file
%                               that does not hold what it says or is no
%                               regular file of the folder's own (a symbolic
%                               link, a folder, a device)
%
%   Example
%     m = earstage_read ('out');
%     x = earstage_read ('out', 'cleft', [1, 1000]);   % the first 1000 rows
function [x, t] = earstage_read (folder, tap, range)
  if (nargin < 1)
    print_usage ();
  end
  if (! (ischar (folder) && rows (folder) <= 1))
    error ('earstage_read:notResult', 'earstage_read: FOLDER must be a character row');
  end
  m = read_manifest (folder);
  if (nargin < 2)
    x = m;
    return;
  end

  names = {m.taps.name};
  k = find (strcmp (names, tap), 1);
  if (isempty (k))
    error ('earstage_read:noSuchTap', 'earstage_read: ''%s'' has no tap ''%s'' (it has %s)', ...
           folder, tap, strjoin (names, ', '));
  end
  info = m.taps(k);
  rows = info.rows;
  channels = info.channels;
  if (nargin < 3)
    range = [1, rows];
  end
  if (! (isnumeric (range) && numel (range) == 2 && all (range == fix (range)) ...
         && range(1) >= 1 && range(2) <= rows && range(1) <= range(2) + 1))
    error ('earstage_read:badRange', ...
           'earstage_read: rows [%s] of tap ''%s'': it has rows 1 to %d', ...
           num2str (range(:).'), tap, rows);
  end
  first = range(1);
  count = range(2) - first + 1;

  path = fullfile (folder, info.file);
  [fid, closer] = open_tap (path, info, m.complete);
  if (fseek (fid, 128 + (first - 1) * channels * 8, 'bof') != 0)
    damaged ('''%s'' is shorter than its manifest says', path);
  end
  [x, got] = fread (fid, [channels, count], 'double=>double');
  if (got != channels * count)
    damaged ('''%s'' is shorter than its manifest says', path);
  end
  x = reshape (x, channels, count).';
  if (nargout > 1)
    index = (first - 1:first + count - 2).';
    if (strcmp (info.reduce, 'mean'))
      t = (index * info.length + (info.length - 1) / 2) / m.fs;
    else
      t = index * info.length / m.fs;
    end
  end
end

% Refuses as damaged; the message names the file (and the field).
function damaged (varargin)
  error ('earstage_read:damaged', ['earstage_read: ', varargin{1}], varargin{2:end});
end

% Refuses a name that is a symbolic link, a folder or a device.
function own_file (path)
  [st, err, msg] = lstat (path);
  if (err != 0)
    damaged ('cannot read ''%s'': %s', path, msg);
  elseif (S_ISLNK (st.mode))
    damaged ('''%s'' is a symbolic link, not a file of the folder''s own', path);
  elseif (S_ISDIR (st.mode))
    damaged ('''%s'' is a folder, not a regular file', path);
  elseif (! S_ISREG (st.mode))
    damaged ('''%s'' is a device or another special file, not a regular file', path);
  end
end

% The manifest of FOLDER, every field checked as the engine checks it.
function m = read_manifest (folder)
  file = fullfile (folder, 'manifest.json');
  [~, err] = lstat (file);
  if (err != 0)
    error ('earstage_read:notResult', ...
           'earstage_read: ''%s'' holds no result (no manifest.json)', folder);
  end
  own_file (file);
  text = fileread (file);
  % Nesting counted outside strings (a quote after an odd run of
  % backslashes is inside one), so that no parser recurses without bound.
  quote = find (text == '"');
  real_quote = true (size (quote));
  for k = 1:numel (quote)
    before = quote(k) - 1;
    while (before > 0 && text(before) == '\')
      before--;
    end
    real_quote(k) = mod (quote(k) - 1 - before, 2) == 0;
  end
  inside = mod (cumsum (accumarray (quote(real_quote)(:), 1, [numel(text), 1]).'), 2) == 1;
  opens = (text == '[' | text == '{') & ! inside;
  closes = (text == ']' | text == '}') & ! inside;
  if (any (cumsum (opens) - cumsum (closes) > 100))
    damaged ('%s nests arrays and objects deeper than 100 levels', file);
  end
  try
    m = jsondecode (text);
  catch err
    damaged ('%s is not valid JSON: %s', file, err.message);
  end
  if (! (isstruct (m) && isscalar (m) && isfield (m, 'format') ...
         && isequal (m.format, 'earstage-result')))
    error ('earstage_read:notResult', ...
           'earstage_read: ''%s'' is not the manifest of an earstage result', file);
  end
  at = @(varargin) field_of (file, varargin{:});
  if (at (m, 'format_version', 'whole') != 1)
    damaged ('%s: format_version is %d; this earstage reads 1', file, m.format_version);
  end
  at (m, 'earstage_version', 'text');
  at (m, 'chain', 'object');
  hash_of (file, m, 'chain_sha256', '');
  in = at (m, 'input', 'object');
  at (in, 'name', 'text', 'input.');
  at (in, 'format', 'text', 'input.');
  at (in, 'bytes', 'whole', 'input.', 0);
  frames = at (in, 'frames', 'whole', 'input.', 1, 2 ^ 53);
  at (in, 'channels', 'whole', 'input.', 1, 2 ^ 31 - 1);
  rate = at (in, 'rate', 'number', 'input.', realmin, realmax);
  hash_of (file, in, 'samples_sha256', 'input.');
  if (! (isfield (in, 'rms') && isnumeric (in.rms) && isempty (in.rms)))
    at (in, 'rms', 'number', 'input.');   % null for a signal holding NaN
  end
  fs = at (m, 'fs', 'number');
  if (fs != rate)
    damaged ('%s: fs is %.17g Hz, not the input''s rate %.17g Hz', file, fs, rate);
  end
  if (at (m, 'samples_total', 'whole') != frames)
    damaged ('%s: samples_total is %d, not the input''s frames %d', file, m.samples_total, frames);
  end
  done = at (m, 'samples_done', 'whole', '', 0, frames);
  at (m, 'blocks_done', 'whole', '', 0, done);
  complete = at (m, 'complete', 'bool');
  if (complete && done != frames)
    damaged ('%s: complete is true, but %d of the %d samples are done', file, done, frames);
  end
  at (m, 'created', 'text');
  at (m, 'updated', 'text');
  if (! (isfield (m, 'checkpoint') && isnumeric (m.checkpoint) && isempty (m.checkpoint)))
    cp = at (m, 'checkpoint', 'object');
    own = sprintf ('checkpoint-%d.bin', done);
    if (! strcmp (at (cp, 'file', 'text', 'checkpoint.'), own))
      damaged ('%s: checkpoint.file is ''%s'', not the checkpoint of the samples done, ''%s''', ...
               file, cp.file, own);
    end
    hash_of (file, cp, 'sha256', 'checkpoint.');
  elseif (! complete && done > 0)
    damaged (['%s: checkpoint is null, but the run stopped after %d samples and continues ' ...
              'from a checkpoint'], file, done);
  end
  taps = at (m, 'taps', 'array');
  if (isstruct (taps))
    taps = num2cell (taps);
  end
  if (isempty (taps))
    damaged ('%s: taps must have 1 or more elements, not 0', file);
  end
  list = struct ('name', {}, 'of', {}, 'file', {}, 'channels', {}, 'rows', {}, ...
                 'reduce', {}, 'length', {}, 'rate', {}, 'fc', {});
  for k = 1:numel (taps)
    where = sprintf ('taps[%d].', k - 1);
    if (! (isstruct (taps{k}) && isscalar (taps{k})))
      damaged ('%s: taps[%d] must be an object', file, k - 1);
    end
    t = taps{k};
    tap = struct ();
    tap.name = at (t, 'name', 'text', where);
    if (isempty (regexp (tap.name, '^[A-Za-z0-9_-][A-Za-z0-9_.-]{0,199}$', 'once')))
      damaged (['%s: %sname ''%s'' is no tap''s name (letters, digits, ''_'', ''-'' and ''.'', ' ...
                'not starting with ''.'')'], file, where, tap.name);
    end
    if (any (strcmp ({list.name}, tap.name)))
      damaged ('%s: %sname ''%s'' names two taps', file, where, tap.name);
    end
    tap.of = at (t, 'of', 'text', where);
    tap.file = at (t, 'file', 'text', where);
    if (! strcmp (tap.file, [tap.name, '.npy']))
      damaged ('%s: %sfile must be ''%s.npy''', file, where, tap.name);
    end
    tap.channels = at (t, 'channels', 'whole', where, 1, 2 ^ 31 - 1);
    tap.rows = at (t, 'rows', 'whole', where, 0);
    tap.reduce = at (t, 'reduce', 'text', where);
    switch (tap.reduce)
      case 'none'
        tap.length = at (t, 'length', 'whole', where, 1, 1);
        valid = done;
      case 'mean'
        tap.length = at (t, 'length', 'whole', where, 1, 2 ^ 62);
        valid = floor (done / tap.length);
      case 'every'
        tap.length = at (t, 'length', 'whole', where, 1, 2 ^ 62);
        valid = ceil (done / tap.length);
      otherwise
        damaged ('%s: %sreduce must be none, mean or every, not ''%s''', file, where, tap.reduce);
    end
    if (tap.rows != valid)
      damaged ('%s: %srows is %d, but %s %d after %d samples gives %d', ...
               file, where, tap.rows, tap.reduce, tap.length, done, valid);
    end
    tap.rate = at (t, 'rate', 'number', where);
    % jsondecode rounds some numbers in their last digits: a relative 1e-12.
    if (abs (tap.rate - fs / tap.length) > 1e-12 * fs / tap.length)
      damaged ('%s: %srate is %.17g, not fs / length', file, where, tap.rate);
    end
    tap.fc = zeros (1, 0);
    if (isfield (t, 'fc'))   % results of earlier versions name none
      if (! (isnumeric (t.fc) && isreal (t.fc) && (isempty (t.fc) || isvector (t.fc))))
        damaged ('%s: %sfc must be an array of numbers', file, where);
      end
      if (! isempty (t.fc) && numel (t.fc) != tap.channels)
        damaged ('%s: %sfc has %d values for %d channels', file, where, numel (t.fc), tap.channels);
      end
      tap.fc(1:numel (t.fc)) = t.fc;
    end
    [~, closer] = open_tap (fullfile (folder, tap.file), tap, complete);
    clear closer;
    list(end + 1) = tap;
  end
  m.taps = list;
end

% Field KEY of S (at WHERE, "" or "input." etc.) of the kind asked: 'text',
% 'number' (from LO to HI), 'whole' (a whole number from LO to HI), 'bool',
% 'object' or 'array' (of objects).
function v = field_of (file, s, key, kind, where = '', lo = -Inf, hi = Inf)
  if (! isfield (s, key))
    if (isempty (where))
      damaged ('%s needs ''%s''', file, key);
    end
    damaged ('%s: %s needs ''%s''', file, where(1:end - 1), key);
  end
  v = s.(key);
  switch (kind)
    case 'text'
      ok = ischar (v) && rows (v) <= 1;
      wanted = 'text';
    case 'bool'
      ok = islogical (v) && isscalar (v);
      wanted = 'true or false';
    case 'object'
      ok = isstruct (v) && isscalar (v);
      wanted = 'an object';
    case 'array'
      ok = iscell (v) || isstruct (v) || (isnumeric (v) && isempty (v));
      wanted = 'an array of objects';
    otherwise
      ok = isnumeric (v) && isreal (v) && isscalar (v);
      wanted = 'a number';
      if (strcmp (kind, 'whole'))
        wanted = 'a whole number';
      end
      if (ok && ! (v >= lo && v <= hi && (strcmp (kind, 'number') || v == fix (v))))
        damaged ('%s: %s%s must be %s from %.17g to %.17g, not %.17g', ...
                 file, where, key, wanted, lo, hi, v);
      end
  end
  if (! ok)
    damaged ('%s: %s%s must be %s, not %s', file, where, key, wanted, kind_of (v));
  end
end

% A decoded JSON value named as the engine names it.
function k = kind_of (v)
  if (isnumeric (v) && isempty (v))
    k = 'null';
  elseif (isnumeric (v) && isscalar (v))
    k = 'a number';
  elseif (ischar (v))
    k = 'text';
  elseif (islogical (v) && isscalar (v))
    k = 'true or false';
  elseif (isstruct (v) && isscalar (v))
    k = 'an object';
  else
    k = 'an array';
  end
end

function hash_of (file, s, key, where)
  if (isempty (regexp (field_of (file, s, key, 'text', where), '^[0-9a-f]{64}$', 'once')))
    damaged ('%s: %s%s must be a SHA-256 in hexadecimal', file, where, key);
  end
end

% Tap file PATH open for reading, after the engine's checks: a regular file of
% the folder's own, an .npy file of doubles in C order with a header of 128
% bytes, holding the valid rows (exactly those when COMPLETE).
function [fid, closer] = open_tap (path, tap, complete)
  own_file (path);
  [fid, msg] = fopen (path, 'r', 'ieee-le');
  if (fid < 0)
    damaged ('cannot read ''%s'': %s', path, msg);
  end
  closer = onCleanup (@() fclose (fid));
  magic = fread (fid, 8, 'uint8=>uint8').';
  len = fread (fid, 1, 'uint16=>double');
  if (numel (magic) != 8 || ! isequal (magic(1:7), uint8 ([147, double('NUMPY'), 1])) ...
      || isempty (len))
    damaged ('''%s'' is not an .npy file', path);
  end
  header = fread (fid, [1, len], 'char=>char');
  shape = regexp (header, '''shape'':\s*\((\d+),\s*(\d+)\)', 'tokens', 'once');
  fseek (fid, 0, 'eof');
  bytes = ftell (fid);
  need = 128 + tap.rows * tap.channels * 8;
  if (len != 118 || isempty (strfind (header, '''descr'': ''<f8''')) ...
      || isempty (strfind (header, '''fortran_order'': False')) || isempty (shape) ...
      || str2double (shape{2}) != tap.channels || str2double (shape{1}) < tap.rows ...
      || bytes < need || (complete && (str2double (shape{1}) != tap.rows || bytes != need)))
    at_least = 'at least ';
    if (complete)
      at_least = '';
    end
    damaged ('''%s'' does not hold %sthe %d rows of %d doubles that its manifest counts', ...
             path, at_least, tap.rows, tap.channels);
  end
end

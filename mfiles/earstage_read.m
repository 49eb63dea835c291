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
%   manifest counts are valid, and only those are read.
%
%   M     the manifest as a struct (jsondecode); M.taps lists the taps with
%         their name, file, rows, channels, reduce, length and rate.
%         Octave's jsondecode rounds some numbers in the last digits; the
%         rows, channels and counts are exact.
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
%     earstage_read:damaged     a tap file that does not hold what the
%                               manifest says
%
%   Example
%     m = earstage_read ('out');
%     x = earstage_read ('out', 'cleft', [1, 1000]);   % the first 1000 rows
function [x, t] = earstage_read (folder, tap, range)
  if (nargin < 1)
    print_usage ();
  end
  file = fullfile (folder, 'manifest.json');
  if (! exist (file, 'file'))
    error ('earstage_read:notResult', ...
           'earstage_read: ''%s'' holds no result (no manifest.json)', folder);
  end
  try
    m = jsondecode (fileread (file));
  catch err
    error ('earstage_read:damaged', ...
           'earstage_read: the manifest of ''%s'' cannot be read: %s', folder, err.message);
  end
  if (! (isstruct (m) && isfield (m, 'format') && strcmp (m.format, 'earstage-result') ...
         && isfield (m, 'taps')))
    error ('earstage_read:notResult', ...
           'earstage_read: ''%s'' is not the manifest of an earstage result', file);
  end
  if (iscell (m.taps))
    m.taps = [m.taps{:}];
  end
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
  [fid, msg] = fopen (path, 'r', 'ieee-le');
  if (fid < 0)
    error ('earstage_read:damaged', 'earstage_read: cannot read ''%s'': %s', path, msg);
  end
  closer = onCleanup (@() fclose (fid));
  offset = npy_offset (fid, path, channels, rows);
  if (fseek (fid, offset + (first - 1) * channels * 8, 'bof') != 0)
    error ('earstage_read:damaged', 'earstage_read: ''%s'' is shorter than its manifest says', path);
  end
  [x, got] = fread (fid, [channels, count], 'double=>double');
  if (got != channels * count)
    error ('earstage_read:damaged', 'earstage_read: ''%s'' is shorter than its manifest says', path);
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

% Where the data of an .npy file of doubles in C order start, after its
% header is checked against the manifest.
function offset = npy_offset (fid, path, channels, rows)
  magic = fread (fid, 8, 'uint8=>uint8').';
  len = fread (fid, 1, 'uint16=>double');
  if (numel (magic) != 8 || ! isequal (magic(1:7), uint8 ([147, double('NUMPY'), 1])) || isempty (len))
    error ('earstage_read:damaged', 'earstage_read: ''%s'' is not an .npy file', path);
  end
  header = fread (fid, [1, len], 'char=>char');
  shape = regexp (header, '''shape'':\s*\((\d+),\s*(\d+)\)', 'tokens', 'once');
  if (isempty (strfind (header, '''descr'': ''<f8''')) ...
      || isempty (strfind (header, '''fortran_order'': False')) || isempty (shape) ...
      || str2double (shape{2}) != channels || str2double (shape{1}) < rows)
    error ('earstage_read:damaged', ...
           'earstage_read: ''%s'' does not hold the %d rows of %d doubles that the manifest counts', ...
           path, rows, channels);
  end
  offset = 10 + len;
end

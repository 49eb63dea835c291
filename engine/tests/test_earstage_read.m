% The Octave reader on folders that the C++ writer made (whole, and cut short
% by a crash), the exact JSON writer, and the engine's input and bank design
% against Octave's own reading of a sound and the m-file.
tool = getenv ('EARSTAGE_TESTTOOL');
root = tempname ();
mkdir (root);
cleanup = onCleanup (@() confirm_recursive_rmdir (false) || rmdir (root, 's'));

% --- a result folder, whole and crashed
chain = struct ('earstage_chain', 1, ...
  'stages', {{struct('stage', 'phasorfilt', 'b', [1; 1; 1], 'a', [1; 1; 1]), ...
              struct('stage', 'logtrack')}}, ...
  'taps', {{struct('of', 'phasorfilt', 'mean', 7), struct('of', 'logtrack.adapted', 'every', 3), ...
            struct('name', 'all', 'of', 'logtrack'), struct('of', 'input')}});
chainfile = fullfile (root, 'chain.json');
fid = fopen (chainfile, 'w'); fputs (fid, earstage_json (chain)); fclose (fid);
function status = run_tool (tool, args)
  [status, out] = system (sprintf ('"%s" %s', tool, args));
  if (status != 0 && status != 3)
    error ('the test tool failed: %s', out);
  end
end
whole = fullfile (root, 'whole');
assert (run_tool (tool, sprintf ('run "%s" "%s" --samples 5000 --block 333 --fs 1000', chainfile, whole)), 0);

% The test tool's stand-in stages, recomputed (see testtool.cpp).
n = 5000;
x = mod (7 * (0:n - 1).', 101) - 50;
s = cumsum (x);
stage = @(k) s + 1000 * k + (0:2);
full = stage (0);
want = struct ('phasorfilt', squeeze (sum (reshape (full(1:floor (n / 7) * 7, :).', 3, 7, []), 2)).' / 7, ...
               'adapted', stage (1)(1:3:end, :), 'all', full, 'input', x);

m = earstage_read (whole);
assert (m.complete);
assert (m.samples_done, 5000);
assert ({m.taps.name}, {'phasorfilt', 'logtrack.adapted', 'all', 'input'});
assert (isequal (earstage_read (whole, 'phasorfilt'), want.phasorfilt));
assert (isequal (earstage_read (whole, 'logtrack.adapted'), want.adapted));
assert (isequal (earstage_read (whole, 'input'), want.input));
[part, t] = earstage_read (whole, 'all', [100, 250]);
assert (isequal (part, want.all(100:250, :)));
assert (t, (99:249).' / 1000, 0);
[first, t] = earstage_read (whole, 'phasorfilt', [1, 2]);
assert (isequal (first, want.phasorfilt(1:2, :)));
assert (t, [3; 10] / 1000, 0);
assert (size (earstage_read (whole, 'all', [5000, 4999])), [0, 3]);

crashed = fullfile (root, 'crashed');
assert (run_tool (tool, sprintf ('run "%s" "%s" --samples 5000 --block 400 --fs 1000 --crash-after 3', ...
                                 chainfile, crashed)), 3);
m = earstage_read (crashed);
assert (! m.complete);
assert (m.samples_done, 1200);
assert (isequal (earstage_read (crashed, 'all'), want.all(1:1200, :)));
assert (isequal (earstage_read (crashed, 'phasorfilt'), want.phasorfilt(1:171, :)));
info = dir (fullfile (crashed, 'input.npy'));
assert (info.bytes, 128 + 8 * 1400);   % the half block beyond the manifest is there, unread

% Every damaged folder of the table: refused as damaged (or as no result),
% never a crash, in a child Octave.
function id = read_refusal (c)
  id = 'earstage_read:damaged';
  if (isfield (c, 'read'))
    id = ['earstage_read:', c.read];
  end
  if (strcmp (id, 'earstage_read:ok'))
    id = 'ok';
  end
end
check_damaged_results (tool, root, ['m = earstage_read (folder); ' ...
                                    'for t = {m.taps.name}, earstage_read (folder, t{1}); end'], ...
                       @read_refusal);
assert (size (m.taps(1).fc), [1, 0]);   % none known: the test tool's stages have no bank

expect_error (@() earstage_read (root), 'earstage_read:notResult');
expect_error (@() earstage_read (whole, 'cleft'), 'earstage_read:noSuchTap');
expect_error (@() earstage_read (whole, 'all', [0, 3]), 'earstage_read:badRange');
expect_error (@() earstage_read (whole, 'all', [1, 5001]), 'earstage_read:badRange');
copyfile (fullfile (whole, 'all.npy'), fullfile (root, 'all.bak'));
fid = fopen (fullfile (whole, 'all.npy'), 'w'); fwrite (fid, zeros (1, 300, 'uint8')); fclose (fid);
expect_error (@() earstage_read (whole, 'all'), 'earstage_read:damaged');

% --- earstage_json keeps every bit, where jsonencode does not
values = rand (1, 200) .* 10 .^ randi ([-20, 20], 1, 200);
values(1:3) = [exp(4), 0.0012953543974203723, -0];
stages = arrayfun (@(v) struct ('stage', 'offset', 'value', v), values, 'UniformOutput', false);
taps = {struct('of', 'offset')};
fid = fopen (chainfile, 'w');
fputs (fid, earstage_json (struct ('earstage_chain', 1, 'stages', {stages}, 'taps', {taps})));
fclose (fid);
[status, canonical] = system (sprintf ('"%s" canonical "%s"', tool, chainfile));
assert (status, 0);
back = cellfun (@(c) str2double (c{1}), regexp (canonical, '"value":([^,}]+)', 'tokens'));
assert (isequal (back, values));
assert (1 / back(3), -Inf);
expect_error (@() earstage_json (NaN), 'earstage_json:badValue');
expect_error (@() earstage_json (1i), 'earstage_json:badValue');

% --- the engine's input: the demo's channel mean and level, bit for bit
fs = 22050;
sound = round ((rand (4000, 2) * 2 - 1) * 32767) / 32768;
wav = fullfile (root, 'two channels.wav');
audiowrite (wav, sound, fs, 'BitsPerSample', 16);
[y, yfs] = audioread (wav);
function x = engine_read (tool, wav, channel, level, root)
  out = fullfile (root, 'mono.npy');
  [status, text] = system (sprintf ('"%s" source "%s" %d %s "%s"', tool, wav, channel, level, out));
  assert (status, 0, text);
  fid = fopen (out, 'r', 'ieee-le');
  fseek (fid, 128, 'bof');
  x = fread (fid, Inf, 'double');
  fclose (fid);
end
p0 = 20e-6;
level = 70;
mono = mean (y, 2);
demo = mono * p0 * 10 ^ (level / 20) / max (sqrt (mean (mono .^ 2)), realmin);
assert (isequal (engine_read (tool, wav, 0, '70', root), demo));
assert (isequal (engine_read (tool, wav, 2, 'none', root), y(:, 2)));

% --- the bank design against the m-file. It calls log10, pow, exp, cos and
% sin; on this machine the centre frequencies and denominators agree bit for
% bit, and the numerator (a 2 x 2 solve) within a few units in the last
% place; the stated tolerance is 1e-14 relative.
cases = [20000 100 8000 40 4; 44100 100 16000 64 4; 16000 80 6400 12 1; ...
         16000 80 6400 12 6; 44100 50 20000 128 6; 8000 1000 1000 1 4; 44100 100 8000 41 3];
for c = cases.'
  [status, out] = system (sprintf ('"%s" phasorbank %.17g %.17g %.17g %d %d', tool, c));
  assert (status, 0);
  v = str2num (out);
  [b, a, fc] = phasorbank (c(1), c(2), c(3), c(4), c(5));
  assert (v(:, 1), fc, -1e-14);
  assert (complex (v(:, 2), v(:, 3)), b, -1e-14);
  assert (complex (v(:, 4:2:end), v(:, 5:2:end)), a, 1e-14 * max (abs (a(:))));
end

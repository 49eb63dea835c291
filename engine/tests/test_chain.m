% earstage_chain against the modules called one by one on the whole signal
% with the glue in m-code, for several block lengths and thread counts; a
% sound file, a result folder, Ctrl-C and resume; the refusal table; the
% call forms that only Octave has.
tool = getenv ('EARSTAGE_TESTTOOL');
root = tempname ();
mkdir (root);
cleanup = onCleanup (@() confirm_recursive_rmdir (false) || rmdir (root, 's'));

% --- the demo's chain (its bank from phasorbank), every kind of glue, a
% levelchirp bank, ihcpool_param and adaptloop
fs = 20000;
n = 6000;
t = (0:n - 1).' / fs;
x = 0.05 * sin (2 * pi * 1000 * t) .* (1 + (t > 0.1)) + 0.01 * sin (2 * pi * 3170 * t + t .^ 2);
[b, a, fc] = phasorbank (fs, 100, min (8000, 0.4 * fs), 12, 4);
[~, k] = min (abs (fc - 1000));
c0 = 0.0012953543974203723;
tau = 0.010;
hair = 50000;
p = [4 250 1800 5 2400 6000 60];

bm = phasorfilt (b, a, x);
% (The modules of one channel return rows; the taps are columns.)
[chirp, level] = levelchirp (1000 * bm(:, k), fc(k), fs);
chirp = chirp(:);
level = level(:);
cleft = ihcpool (1000 * bm, fs);
adapted = adaptloop_multi (cleft / c0, exp (-1 / (tau * fs)));
prob = deadtime (hair * cleft / fs, fs);
rate = prob * fs;
[net, netv] = logtrack (rate, fs);
squashed = softsat (netv / exp (4));
chirps = zeros (n, 12);
levels = zeros (n, 12);
for j = 1:12
  [chirps(:, j), levels(:, j)] = levelchirp (1000 * bm(:, j), fc(j), fs);
end
ihcp = ihcpool_param (1000 * bm, fs, p);
loop = adaptloop (x, 0.99, 0.5).';
framed = @(v, len) reshape (mean (reshape (v(1:floor (rows (v) / len) * len, :), len, [], columns (v)), 1), [], columns (v));
want = struct ('bm', bm, 'chirp', chirp, 'chirp.level', level, 'cleft', cleft, ...
               'adapted', adapted, 'prob', prob, 'rate', rate, 'net', net, ...
               'net.adapted', netv, 'squashed', squashed, 'sq', bm .^ 2, 'cube', bm .^ 3, ...
               'inv', cleft .^ -1, 'root', cleft .^ 0.5, 'shifted', bm + 0.25, ...
               'half', max (bm, 0), 'full', abs (bm), 'chirps', chirps, ...
               'chirps.level', levels, 'ihcp', ihcp, 'loop', loop, ...
               'cleft_ms', framed (cleft, 20), 'every3', squashed(1:3:end, :), ...
               'input', x);

planes = @(m) struct ('re', real (m), 'im', imag (m));
stages = {struct('stage', 'phasorfilt', 'id', 'bm', 'b', planes (b), 'a', planes (a), 'fc', fc.'), ...
          struct('stage', 'scale', 'id', 'bm_mpa', 'factor', 1000), ...
          struct('stage', 'levelchirp', 'id', 'chirp', 'fc', 'bank', 'channel', struct ('nearest', 1000)), ...
          struct('stage', 'ihcpool', 'id', 'cleft', 'input', 'bm_mpa'), ...
          struct('stage', 'scale', 'divisor', c0), ...
          struct('stage', 'adaptloop_multi', 'id', 'adapted', 'tau', tau), ...
          struct('stage', 'scale', 'input', 'cleft', 'factor', hair, 'divisor', 'fs'), ...
          struct('stage', 'deadtime', 'id', 'prob'), ...
          struct('stage', 'scale', 'id', 'rate', 'factor', 'fs'), ...
          struct('stage', 'logtrack', 'id', 'net'), ...
          struct('stage', 'scale', 'input', 'net.adapted', 'divisor', exp (4)), ...
          struct('stage', 'softsat', 'id', 'squashed'), ...
          struct('stage', 'power', 'id', 'sq', 'input', 'bm', 'exponent', 2), ...
          struct('stage', 'power', 'id', 'cube', 'input', 'bm', 'exponent', 3), ...
          struct('stage', 'power', 'id', 'inv', 'input', 'cleft', 'exponent', -1), ...
          struct('stage', 'power', 'id', 'root', 'input', 'cleft', 'exponent', 0.5), ...
          struct('stage', 'offset', 'id', 'shifted', 'input', 'bm', 'value', 0.25), ...
          struct('stage', 'rectify', 'id', 'half', 'input', 'bm'), ...
          struct('stage', 'rectify', 'id', 'full', 'input', 'bm', 'mode', 'full'), ...
          struct('stage', 'levelchirp', 'id', 'chirps', 'input', 'bm_mpa', 'fc', 'bank'), ...
          struct('stage', 'ihcpool_param', 'id', 'ihcp', 'input', 'bm_mpa', 'params', p), ...
          struct('stage', 'adaptloop', 'id', 'loop', 'input', 'input', 'coef', 0.99, 'state', 0.5)};
names = setdiff (fieldnames (want), {'cleft_ms', 'every3'});
taps = cellfun (@(name) struct ('of', name), names, 'UniformOutput', false);
taps(end + 1:end + 2) = {struct('name', 'cleft_ms', 'of', 'cleft', 'mean', 20), ...
                         struct('name', 'every3', 'of', 'squashed', 'every', 3)};
chain = struct ('earstage_chain', 1, 'stages', {stages}, 'taps', {taps.'});

for split = [1 1; 7 3; 512 2; 100000 0].'
  got = earstage_chain (chain, x, fs, 'block', split(1), 'threads', split(2));
  for f = fieldnames (want).'
    assert (isequal (got.(f{1}), want.(f{1})), 'tap %s differs with block %d and %d threads', ...
            f{1}, split(1), split(2));
  end
end
% The chain as its JSON text and as a file give the same.
text = earstage_json (chain);
chainfile = fullfile (root, 'chain file.json');
fid = fopen (chainfile, 'w');
fputs (fid, text);
fclose (fid);
assert (isequal (earstage_chain (text, x, fs, 'quiet', true), earstage_chain (chainfile, x, fs)));

% --- a sound file, scaled to a level as the demo scales it; a row is one channel
y = [x, 0.5 * x(end:-1:1)];
wav = fullfile (root, 'two channels.wav');
audiowrite (wav, y, fs, 'BitsPerSample', 24);
[y, fs] = audioread (wav);
mono = mean (y, 2);
scaled = mono * 20e-6 * 10 ^ (70 / 20) / max (sqrt (mean (mono .^ 2)), realmin);
level_chain = struct ('earstage_chain', 1, 'input', struct ('level_db_spl', 70), ...
                      'stages', {{stages{1}}}, 'taps', {{struct('of', 'bm'), struct('of', 'input')}});
[got, info] = earstage_chain (level_chain, wav);
assert (isequal (got.input, scaled));
assert (isequal (got.bm, phasorfilt (b, a, scaled)));
assert (info.fs, fs);
assert (info.samples, n);
assert (info.fc{1}, fc.');
assert (isequal (earstage_chain (level_chain, y(:, 1).', fs).bm, ...
                 earstage_chain (setfield (level_chain, 'input', struct ('level_db_spl', 70, 'channel', 1)), wav).bm));

% --- a result folder: its manifest back, its taps those in memory
folder = fullfile (root, 'out');
[m, info] = earstage_chain (chain, x, fs, folder, 'block', 1000, 'durable', false);
assert (m.complete);
assert (m.samples_done, n);
% Every tap's centre frequencies, in tap order, as the run's info has them.
% (jsondecode rounds some numbers in their last digits.)
assert (numel (m.taps), numel (info.fc));
for k = 1:numel (m.taps)
  assert (m.taps(k).fc, info.fc{k}, -1e-15);
end
assert (m.taps(strcmp ({m.taps.name}, 'chirps')).fc, fc.', -1e-15);
for f = {'cleft', 'chirp.level', 'cleft_ms', 'every3'}
  assert (isequal (earstage_read (folder, f{1}), want.(f{1})));
end
expect_error (@() earstage_chain (chain, x, fs, folder), 'earstage_chain:outputExists');
m = earstage_chain (chain, x, fs, folder, 'resume', true);   % complete: nothing to do
assert (m.complete);

% --- Ctrl-C: another Octave stopped by SIGINT mid-run leaves a valid folder
% that resumes to the taps of an uninterrupted run
long = struct ('earstage_chain', 1, ...
               'stages', {{struct('stage', 'phasorfilt', 'id', 'bm', 'bank', ...
                                  struct ('flow', 100, 'fhigh', 8000, 'channels', 32)), ...
                           struct('stage', 'rectify'), struct('stage', 'logtrack')}}, ...
               'taps', {{struct('of', 'logtrack', 'mean', 200), struct('of', 'bm', 'every', 997)}});
longfile = fullfile (root, 'long.json');
fid = fopen (longfile, 'w');
fputs (fid, earstage_json (long));
fclose (fid);
stopped = fullfile (root, 'stopped');
script = fullfile (root, 'stop.m');
fid = fopen (script, 'w');
fprintf (fid, 'addpath (''%s'');\n', fileparts (which ('earstage_chain')));
fprintf (fid, 'x = 0.1 * sin (0.001 * reshape (1:2400000, [], 1) .^ 1.5);\n');
% The interrupt comes half a second after the folder is made, so that some
% blocks are done, however long the session took to start.
fprintf (fid, 'system (sprintf (''(for i in $(seq 1500); do [ -f "%%s" ] && break; sleep 0.02; done; sleep 0.5; kill -INT %%d) &'', ''%s'', getpid ()));\n', fullfile (stopped, 'manifest.json'));
fprintf (fid, 'earstage_chain (''%s'', x, 20000, ''%s'', ''threads'', 1, ''quiet'', true);\n', longfile, stopped);
fclose (fid);
[~, out] = system (sprintf ('octave-cli --no-init-file --no-window-system --quiet "%s" 2>&1', script));
assert (! isempty (strfind (out, 'interrupted')), out);
m = earstage_read (stopped);
assert (! m.complete);
assert (m.samples_done > 0 && m.samples_done < 2400000);
xl = 0.1 * sin (0.001 * reshape (1:2400000, [], 1) .^ 1.5);
earstage_chain (long, xl, 20000, stopped, 'resume', true, 'quiet', true);
whole = earstage_chain (long, xl, 20000, 'quiet', true);
assert (isequal (earstage_read (stopped, 'logtrack'), whole.logtrack));
assert (isequal (earstage_read (stopped, 'bm'), whole.bm));

% --- the refusal table, through earstage_chain
dir = fullfile (root, 'refusals');
[status, out] = system (sprintf ('"%s" refusal-files "%s"', tool, dir));
assert (status, 0, out);
table = jsondecode (fileread (fullfile (fileparts (mfilename ('fullpath')), 'chain_refusals.json')));
for c = table.cases.'
  sub = @(s) strrep (s, '{dir}', dir);
  if (isfield (c.input, 'file'))
    args = {sub(c.input.file)};
  else
    samples = 0.25 * sin (0.05 * (0:c.input.samples - 1).');
    args = {samples, c.input.fs};
  end
  o = c.options;
  if (isstruct (o) && isfield (o, 'folder'))
    args{end + 1} = sub (o.folder);
  end
  for opt = {'block', 'threads', 'resume'}
    if (isstruct (o) && isfield (o, opt{1}))
      args(end + 1:end + 2) = {opt{1}, o.(opt{1})};
    end
  end
  try
    earstage_chain (sub (c.chain), args{:});
    error ('%s: not refused', c.name);
  catch err
    assert (err.identifier, c.id, c.name);
    assert (err.message, ['earstage_chain: ' sub(c.message)], c.name);
  end
end

% --- damaged result folders resumed: refused as damaged, never a crash,
% nothing written through a link (in a child Octave)
check_damaged_results (tool, root, ...
  sprintf (['earstage_chain (''%s'', mod (7 * (0:4999).'''', 101) - 50, 1000, folder, ' ...
            '''resume'', true, ''quiet'', true);'], fullfile (root, 'damaged_chain.json')), ...
  @(c) 'earstage_chain:outputDamaged');

% --- options refused by value, with plain messages (in a child Octave)
lines = octave_child (root, {
  sprintf('chain = ''%s'';', chainfile)
  'calls = {{''block'', NaN}, {''quiet'', NaN}, {''block'', 2.5}, {''threads'', Inf}, {''durable'', NaN}, {''threads'', -2^40}};'
  'for k = 1:numel (calls)'
  '  try'
  '    earstage_chain (chain, zeros (100, 1), 20000, calls{k}{:});'
  '    disp (''accepted'');'
  '  catch err'
  '    printf (''%s|%s\n'', err.identifier, err.message);'
  '  end'
  'end'
  'try'
  '  earstage_chain (chain, '''');'
  'catch err'
  '  printf (''%s|%s\n'', err.identifier, err.message);'
  'end'});
want = {"earstage_chain:badOption|earstage_chain: 'block' takes a whole number, not NaN", ...
        "earstage_chain:badOption|earstage_chain: 'quiet' takes true or false, not NaN", ...
        "earstage_chain:badOption|earstage_chain: 'block' takes a whole number, not 2.5", ...
        "earstage_chain:badOption|earstage_chain: 'threads' takes a whole number, not Inf", ...
        "earstage_chain:badOption|earstage_chain: 'durable' takes true or false, not NaN", ...
        "earstage_chain:badOption|earstage_chain: the thread count -1099511627776 is out of range: give 1 to 1024, or 0 for every core", ...
        "earstage_chain:unreadableFile|earstage_chain: the sound file's name is empty"};
for k = 1:numel (want)
  assert (any (strcmp (lines, want{k})), 'not refused as "%s":\n%s', want{k}, strjoin (lines, "\n"));
end

% --- what only Octave hands it
calls = {{chain}, {chain, complex(x, x), fs}, {chain, zeros(4, 2, 2), fs}, {chain, x}, ...
         {chain, x, 'fs'}, {chain, {x}, fs}, {42, x, fs}, {chain, x, fs, 7}, ...
         {chain, x, fs, ''}, {chain, x, fs, 'block', 2.5}, {chain, x, fs, 'quiet', 'yes'}, ...
         {chain, x, fs, 'colour', 3}};
ids = {'notEnoughInputs', 'badCall', 'badCall', 'badCall', 'badCall', 'badCall', 'badCall', 'badCall', ...
       'badCall', 'badOption', 'badOption', 'badOption'};
for i = 1:numel (calls)
  expect_error (@() earstage_chain (calls{i}{:}), ['earstage_chain:' ids{i}]);
end
% Samples of other real classes are read as their values.
assert (isequal (earstage_chain (level_chain, single (y(:, 1)), fs).bm, ...
                 earstage_chain (level_chain, double (single (y(:, 1))), fs).bm));

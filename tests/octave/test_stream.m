% The stream modules in this host: a signal split into blocks at random
% (lengths 0 and 1 among them, blocks with fewer rows than channels, and for
% deadtime_stream boundaries inside its dead time of 20 samples) gives, block
% after block, the one-shot module's outputs bit for bit. So does the same
% chain with its state saved (save) after a block and loaded (load) in a new
% octave-cli, which goes on from there. The refusals are the hostile table's
% (test_replay).
fs = 20000;
n = 240;
rand ('state', 7);
bank = {[1, 0.5, 0.25; 0.25, 0.1, -0.5; 0, 0.3, 0.2] + 1i * [0, 0.25, -0.1; 0.4, 0, 0.2; 0.1, 0, -0.3], ...
        [1, -0.5; 1, 0.3; 1, -0.2] + 1i * [0, 0.4; 0, 0.5; 0, -0.6]};
column = rand (n, 1) - 0.5;
% stream module, one-shot module, inputs before the signal, the signal,
% inputs after it, signal outputs, the first row (stream_blocks)
cases = {
  'phasorfilt_stream', 'phasorfilt', bank, column, {}, 1, 1
  'levelchirp_stream', 'levelchirp', {}, 3e4 * column, {1500, fs}, 2, 1
  'ihcpool_stream', 'ihcpool', {}, 3000 * rand(n, 3) - 30, {fs}, 1, 1
  'ihcpool_param_stream', 'ihcpool_param', {}, 3000 * rand(n, 3) - 30, ...
      {fs, [12.5, 80, 900, 20, 1200, 3000, 40]}, 1, 1
  'adaptloop_multi_stream', 'adaptloop_multi', {}, 4 * rand(n, 3) + 0.1, {0.95}, 1, 1
  'deadtime_stream', 'deadtime', {}, 0.2 * rand(n, 3), {fs}, 1, 1
  'logtrack_stream', 'logtrack', {}, 500 * rand(n, 3) + 1, {fs}, 2, 1
};
cases = cases(cellfun (@(m) exist (m) == 3, cases(:, 1)), :);
assert (rows (cases) == 7, 'only %d stream modules are built here', rows (cases));

lengths = [0 1 2 3 7 13 19 20 21 40 64];
same = @(a, b) isequal (size (a), size (b)) && isequal (typecast (a(:), 'uint64'), ...
                                                         typecast (b(:), 'uint64'));
% Block lengths that sum to n, and one more block of none.
function blocks = split (lengths, n)
  blocks = [];
  while (sum (blocks) < n)
    blocks(end+1) = min (n - sum (blocks), lengths(randi (numel (lengths))));
  end
  blocks(end+1) = 0;
end

wants = cell (rows (cases), 1);
for i = 1:rows (cases)
  c = cases(i, :);
  [module, whole, head, x, tail, nout] = c{1:6};
  want = cell (1, nout);
  [want{:}] = feval (whole, head{:}, x, tail{:});
  wants{i} = want;
  for trial = 1:6
    [outs, st] = stream_blocks (c, split (lengths, n), []);
    for k = 1:nout
      assert (same (outs{k}, want{k}), '%s, split %d: output %d differs from %s', ...
              module, trial, k, whole);
    end
    assert (strcmp (st.stage, module) && st.channels == columns (want{1}));
  end
  % Without a state the one block is the one-shot module's call.
  first = cell (1, nout + 1);
  [first{:}] = feval (module, head{:}, x, tail{:});
  assert (same (first{1}, want{1}), '%s without a state', module);
end

% The chain with its state saved after a block and loaded in a new process,
% which goes on with the rest: for each module, a file with the state, the
% case and the blocks still to come; the other process saves what it made.
folder = tempname ();
mkdir (folder);
early = cell (rows (cases), 1);
for i = 1:rows (cases)
  c = cases(i, :);
  blocks = split (lengths, n);
  half = max (1, floor (numel (blocks) / 2));
  [early{i}, st] = stream_blocks (c, blocks(1:half), []);
  c{7} = 1 + sum (blocks(1:half));
  rest = blocks(half+1:end);
  save (fullfile (folder, sprintf ('state_%d.txt', i)), 'st', 'c', 'rest');
end
octave = fullfile (OCTAVE_HOME (), 'bin', 'octave-cli');
if (! isfile (octave))
  octave = 'octave-cli';
end
script = sprintf (['addpath (''%s''); addpath (''%s''); cd (''%s''); for i = 1:%d, ' ...
                   'load (sprintf (''state_%%d.txt'', i)); ' ...
                   '[outs, st] = stream_blocks (c, rest, st); ' ...
                   'save (''-binary'', sprintf (''rest_%%d.bin'', i), ''outs'', ''st''); end'], ...
                  fileparts (which (cases{1, 1})), fileparts (mfilename ('fullpath')), folder, ...
                  rows (cases));
[status, text] = system (sprintf (['"%s" --no-init-file --no-window-system --quiet ' ...
                                   '--eval "%s" 2>&1'], octave, script));
assert (status == 0, 'the second process failed: %s', text);
for i = 1:rows (cases)
  rest = load (fullfile (folder, sprintf ('rest_%d.bin', i)));
  for k = 1:cases{i, 6}
    assert (same ([early{i}{k}; rest.outs{k}], wants{i}{k}), ...
            '%s: the chain through save and load differs in output %d', cases{i, 1}, k);
  end
  assert (strcmp (rest.st.stage, cases{i, 1}));
end
confirm_recursive_rmdir (false);
rmdir (folder, 's');

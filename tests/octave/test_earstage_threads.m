% The thread count from Octave: earstage_threads reads, sets and restores it;
% every multi-channel module gives the same bits on 1, 2, 3 and 7 threads on
% shapes that fill no lane group, with more threads than channels; clear all
% keeps the count; the stream modules' blocks on any count give the whole
% signal's bits; the chain engine follows it; EARSTAGE_THREADS sets the
% default of a new session, and a value that is no count is reported and
% left aside.
start = earstage_threads ();
assert (start >= 1 && start == fix (start));
assert (earstage_threads (3) == start);
assert (earstage_threads () == 3);
clear all;  % the modules go, the pool and its count stay
assert (earstage_threads () == 3);
assert (earstage_threads (0) == 3);
start = earstage_threads ();
folder = fileparts (which ('earstage_threads'));

rand ('seed', 7);
shapes = {[70001, 13], [300, 1], [40, 3], [5, 2]};
for s = 1:numel (shapes)
  n = shapes{s}(1);
  c = shapes{s}(2);
  x = rand (n, c);
  b = [0.01 0.02 0.03 0.02 0.01] .* (1 + (1:c)' / 100);
  a = [1, -0.9, 0.5, -0.2, 0.05] + 0.01i * (1:c)';
  calls = {@() phasorfilt (b, a + 0, x(:, 1)), @() ihcpool (1000 * x, 44100), ...
           @() ihcpool_param (1000 * x, 30000, [4 250 1800 5 2400 6000 60]), ...
           @() adaptloop_multi (x + 0.1, 0.99), @() deadtime (0.05 * x, 44100), ...
           @() logtrack (10 * x, 44100), @() softsat (4 * x - 2)};
  outputs = [2, 1, 1, 1, 1, 2, 1];
  for k = 1:numel (calls)
    earstage_threads (1);
    want = cell (1, outputs(k));
    [want{:}] = calls{k} ();
    for threads = [2, 3, 7]
      earstage_threads (threads);
      got = cell (1, outputs(k));
      [got{:}] = calls{k} ();
      for o = 1:outputs(k)
        assert (isequal (typecast (got{o}(:), 'uint64'), typecast (want{o}(:), 'uint64')), ...
                '%s on %d x %d, %d threads: output %d', func2str (calls{k}), n, c, threads, o);
      end
    end
  end
end

% Every stream module with channels splits them too: blocks on 2, 3 and 7
% threads, concatenated, give the whole signal's bits on one thread, and the
% same state.
x = rand (70001, 13);
b = [0.01 0.02 0.03 0.02 0.01] .* (1 + (1:13)' / 100);
a = [1, -0.9, 0.5, -0.2, 0.05] + 0.01i * (1:13)';
streams = {'phasorfilt_stream', @(x, s) phasorfilt_stream (b, a, x(:, 1), s), 1;
           'ihcpool_stream', @(x, s) ihcpool_stream (1000 * x, 44100, s), 1;
           'ihcpool_param_stream', @(x, s) ihcpool_param_stream (1000 * x, 30000, [4 250 1800 5 2400 6000 60], s), 1;
           'adaptloop_multi_stream', @(x, s) adaptloop_multi_stream (x + 0.1, 0.99, s), 1;
           'deadtime_stream', @(x, s) deadtime_stream (0.05 * x, 44100, s), 1;
           'logtrack_stream', @(x, s) logtrack_stream (10 * x, 44100, s), 2};
cuts = [0, 1, 30000, 30007, 70001];
for k = 1:rows (streams)
  if (exist (streams{k, 1}) != 3)
    continue;
  end
  outs = streams{k, 3};
  earstage_threads (1);
  want = cell (1, outs + 1);
  [want{:}] = streams{k, 2} (x, []);
  for threads = [2, 3, 7]
    earstage_threads (threads);
    got = cell (1, outs);
    state = [];
    for c = 1:numel (cuts) - 1
      part = cell (1, outs + 1);
      [part{:}] = streams{k, 2} (x(cuts(c) + 1:cuts(c + 1), :), state);
      state = part{end};
      for o = 1:outs
        got{o} = [got{o}; part{o}];
      end
    end
    for o = 1:outs
      assert (isequal (typecast (got{o}(:), 'uint64'), typecast (want{o}(:), 'uint64')), ...
              '%s, %d threads: output %d', streams{k, 1}, threads, o);
    end
    assert (isequal (state, want{end}), '%s, %d threads: the state', streams{k, 1}, threads);
  end
end

% The chain engine runs on the same pool: on the count when its call names
% none, on its own count for that call only.
if (exist ('earstage_chain') == 3)
  chain = ['{"earstage_chain": 1, "stages": [{"stage": "phasorfilt", "bank": ' ...
           '{"flow": 100, "fhigh": 4000, "channels": 16}}, {"stage": "logtrack"}], ' ...
           '"taps": [{"of": "logtrack.adapted", "mean": 10}]}'];
  x = sin ((1:20000).' / 7);
  earstage_threads (3);
  [taps, info] = earstage_chain (chain, x, 16000, 'quiet', true);
  assert (info.threads == 3);
  [again, info] = earstage_chain (chain, x, 16000, 'quiet', true, 'threads', 2);
  assert (info.threads == 2 && earstage_threads () == 3);
  assert (isequal (taps, again));
end
earstage_threads (0);

% A new session takes its default from the environment. The session keeps no
% history: Octave 7 saves it at exit and, where its folder does not exist
% (~/.local/share/octave, as in a fresh home), prints an error about it on
% stderr, which would land in the text compared here, exit status 0 or not.
octave = fullfile (OCTAVE_HOME, 'bin', 'octave-cli');
read = sprintf (['"%s" --no-init-file --no-history --quiet --eval ' ...
                 '"addpath (''%s''); disp (earstage_threads ())" 2>&1'], octave, folder);
[status, out] = system (['EARSTAGE_THREADS=3 ' read]);
assert (status == 0 && strcmp (strtrim (out), '3'), 'status %d: %s', status, out);
[status, out] = system (['EARSTAGE_THREADS=1 ' read]);
assert (status == 0 && strcmp (strtrim (out), '1'), 'status %d: %s', status, out);
[status, out] = system (['EARSTAGE_THREADS=0 ' read]);
assert (status == 0 && str2double (out) == start, 'status %d: %s', status, out);
[status, out] = system (['EARSTAGE_THREADS=four ' read]);
assert (status == 0 && ! isempty (strfind (out, 'EARSTAGE_THREADS=four is no thread count')), ...
        'status %d: %s', status, out);
lines = strsplit (strtrim (out), "\n");
assert (str2double (lines{end}) >= 1, 'status %d: %s', status, out);

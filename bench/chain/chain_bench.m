% CHAIN_BENCH  The demo's chain in the chain engine against the modules called
% stage by stage, and the engine's throughput; prints two Markdown tables.
%
%   chain_bench (MEXDIR, OCTDIR, CHAIN, SECONDS, REPS, MACHINE)
%
%   MEXDIR, OCTDIR  the build's MEX and native folders
%   CHAIN           the demo's chain (bench/chain/demo_chain.json): phasorfilt bank,
%                   levelchirp on the channel nearest 1 kHz, ihcpool,
%                   adaptloop_multi, deadtime, logtrack, softsat with the
%                   demo's glue, tapped as the demo's figure needs it (1 ms
%                   means, the level track every 44th sample)
%   SECONDS         sound per run at 44.1 kHz
%   REPS            repetitions, each of every variant in a random order
%   MACHINE         the program of bench/machine/speed.cpp, run before and
%                   after table 2 at its thread counts
%
% Table 1, at 64 channels: the stage-by-stage calls (the demo's m-code over
% the .mex and over the .oct modules, every output whole in memory) and the
% engine, on one thread and on every core (the modules' count set with
% earstage_threads as the engine's with its option); each run's real-time
% factor as the range over the repetitions, and the ratios of the engine to
% the faster stage-by-stage build at the same count within each repetition.
% Table 2: the engine at 16, 32, 64 and 128 channels on 1, 2, 4, 8 and every
% core's threads: real-time factor, ns per sample and channel, the speed-up
% over one thread within each repetition and that speed-up over the
% machine's own on as many threads (its exp and log loop, the range over
% MACHINE's rows), all as ranges over the repetitions.
function chain_bench (mexdir, octdir, chain, seconds, reps, machine_speed)
  fs = 44100;
  n = round (seconds * fs);
  t = (0:n - 1).' / fs;
  rand ('seed', 1);
  x = sin (2 * pi * 440 * t) .* (1 + sin (2 * pi * 3 * t)) + 0.3 * (rand (n, 1) - 0.5);
  x = x * 20e-6 * 10 ^ (70 / 20) / sqrt (mean (x .^ 2));
  text = fileread (chain);
  threads = nproc ();

  % --- table 1
  addpath (octdir);
  variants = {'mex', 'oct', 'engine'};
  counts = [1 threads];
  rtf = zeros (reps, numel (variants), numel (counts));
  for r = 1:reps
    for v = randperm (numel (variants) * numel (counts))
      [vi, ci] = ind2sub ([numel(variants), numel(counts)], v);
      th = counts(ci);
      switch variants{vi}
        case 'mex'
          rmpath (octdir); addpath (mexdir);
          old = earstage_threads (th);
          rtf(r, vi, ci) = seconds / stage_by_stage (x, fs, 64);
          earstage_threads (old);
          rmpath (mexdir); addpath (octdir);
        case 'oct'
          old = earstage_threads (th);
          rtf(r, vi, ci) = seconds / stage_by_stage (x, fs, 64);
          earstage_threads (old);
        case 'engine'
          rtf(r, vi, ci) = engine (text, x, fs, 64, th);
      end
    end
  end
  printf ('The demo''s chain at 64 channels and 44.1 kHz, %g s of sound a run, %d repetitions (each variant once per repetition, in a random order); real-time factor (sound seconds per second of work), the range over the repetitions.\n\n', seconds, reps);
  printf ('| variant | 1 thread | every core (%d threads) | ÷ stage by stage (.oct or .mex, the faster) at the same count: 1 thread | every core |\n|---|---|---|---|---|\n', threads);
  names = {'stage by stage, .mex modules and m-code glue', 'stage by stage, .oct modules and m-code glue', 'engine'};
  for vi = 1:numel (variants)
    cells = {};
    for ci = 1:numel (counts)
      cells{end+1} = span (rtf(:, vi, ci), '%.1f');
    end
    for ci = 1:numel (counts)
      if (vi == 3)
        cells{end+1} = span (rtf(:, 3, ci) ./ max (rtf(:, 1:2, ci), [], 2), '%.2f');
      else
        cells{end+1} = '—';
      end
    end
    printf ('| %s | %s |\n', names{vi}, strjoin (cells, ' | '));
  end

  % --- table 2
  printf ('\nThe engine''s throughput on the demo''s chain, %g s of sound a run, %d repetitions (every count once per repetition, in a random order), each figure the range over the repetitions: real-time factor, ns per sample and channel (the whole chain), the speed-up over one thread in the same repetition, and that speed-up over the machine''s own on as many threads (its loop of exp and log, bench/machine/speed.cpp, timed before and after this table).\n\n', seconds, reps);
  printf ('| channels | threads | real-time factor | ns per sample and channel | speed-up over 1 thread | ÷ the machine''s speed-up |\n|---|---|---|---|---|---|\n');
  ths = unique ([1 2 4 8 threads]);
  ths = ths(ths <= threads);
  machine = speeds (machine_speed, ths);
  results = {};
  for ch = [16 32 64 128]
    f = zeros (reps, numel (ths));
    for r = 1:reps
      for k = randperm (numel (ths))
        f(r, k) = engine (text, x, fs, ch, ths(k));
      end
    end
    results{end+1} = f;
  end
  machine = [machine; speeds(machine_speed, ths)];
  for c = 1:numel (results)
    ch = 8 * 2 ^ c;
    f = results{c};
    for k = 1:numel (ths)
      ns = 1e9 ./ (f(:, k) * fs * ch);
      up = f(:, k) ./ f(:, 1);
      label = sprintf ('%d', ths(k));
      if (ths(k) == threads)
        label = sprintf ('%d (every core)', threads);
      end
      own = machine(machine(:, 1) == ths(k), 5);
      vs = '—';
      if (! isempty (own) && ths(k) > 1)
        vs = sprintf ('%.2f-%.2f', min (up) / max (own), max (up) / min (own));
      end
      printf ('| %d | %s | %s | %s | %s | %s |\n', ch, label, span (f(:, k), '%.1f'), ...
              span (ns, '%.2f'), span (up, '%.2f'), vs);
    end
  end
end

% The machine's own speed at the thread counts THS: a row each, as
% bench/machine/speed.cpp prints it (threads, ms of arithmetic, ms of exp and
% log, their speed-ups).
function m = speeds (program, ths)
  [status, out] = system (sprintf ('%s %s', program, sprintf ('%d ', ths)));
  if (status != 0)
    error ('chain_bench: %s failed', program);
  end
  m = reshape (sscanf (out, '%f'), 5, []).';
end

% The range of V as 'min-max' in format FMT (one value when both print alike).
function s = span (v, fmt)
  lo = sprintf (fmt, min (v));
  hi = sprintf (fmt, max (v));
  s = lo;
  if (! strcmp (lo, hi))
    s = [lo '-' hi];
  end
end

function seconds = stage_by_stage (x, fs, channels)
  % The demo's chain as the modules and m-code compute it (as in
  % earstage_demo before the engine), every output whole.
  tic;
  [b, a, fc] = phasorbank (fs, 100, min (8000, 0.4 * fs), channels, 4);
  [~, k] = min (abs (fc - 1000));
  bm = phasorfilt (b, a, x);
  [~, track] = levelchirp (1000 * bm(:, k), fc(k), fs);
  cleft = ihcpool (1000 * bm, fs);
  adapted = adaptloop_multi (cleft / 0.0012953543974203723, exp (-1 / (0.010 * fs)));
  prob = deadtime (50000 * cleft / fs, fs);
  rate = prob * fs;
  [net, netv] = logtrack (rate, fs);
  squashed = softsat (netv / exp (4));
  seconds = toc;
end

function factor = engine (text, x, fs, channels, threads)
  % The whole call: the input's first pass, the chain's design, the run and
  % the taps handed to Octave.
  chain = regexprep (text, '"channels": *64', sprintf ('"channels": %d', channels));
  tic;
  earstage_chain (chain, x, fs, 'threads', threads, 'quiet', true);
  factor = rows (x) / fs / toc;
end

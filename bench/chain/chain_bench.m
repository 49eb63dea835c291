% CHAIN_BENCH  The demo's chain in the chain engine against the modules called
% stage by stage, and the engine's throughput; prints two Markdown tables.
%
%   chain_bench (MEXDIR, OCTDIR, CHAIN, SECONDS, REPS)
%
%   MEXDIR, OCTDIR  the build's MEX and native folders
%   CHAIN           the demo's chain (bench/chain/demo_chain.json): phasorfilt bank,
%                   levelchirp on the channel nearest 1 kHz, ihcpool,
%                   adaptloop_multi, deadtime, logtrack, softsat with the
%                   demo's glue, tapped as the demo's figure needs it (1 ms
%                   means, the level track every 44th sample)
%   SECONDS         sound per run at 44.1 kHz
%   REPS            repetitions, each of every variant in a random order
%
% Table 1, at 64 channels: the stage-by-stage calls (the demo's m-code over
% the .mex and over the .oct modules, every output whole in memory) and the
% engine on one thread and on every core; each run's real-time factor, the
% best and the spread (min-max) over the repetitions, and the ratios of the
% engine to the faster stage-by-stage build within each repetition.
% Table 2: the engine at 32, 64 and 128 channels, one thread and every core:
% real-time factor and ns per sample and channel, best and spread.
function chain_bench (mexdir, octdir, chain, seconds, reps)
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
  variants = {'mex', 'oct', 'engine1', 'engine'};
  rtf = zeros (reps, numel (variants));
  for r = 1:reps
    for v = randperm (numel (variants))
      switch variants{v}
        case 'mex'
          rmpath (octdir); addpath (mexdir);
          rtf(r, v) = seconds / stage_by_stage (x, fs, 64);
          rmpath (mexdir); addpath (octdir);
        case 'oct'
          rtf(r, v) = seconds / stage_by_stage (x, fs, 64);
        case 'engine1'
          rtf(r, v) = engine (text, x, fs, 64, 1);
        case 'engine'
          rtf(r, v) = engine (text, x, fs, 64, 0);
      end
    end
  end
  calls = max (rtf(:, 1:2), [], 2);   % the faster stage-by-stage build, per repetition
  printf ('The demo''s chain at 64 channels and 44.1 kHz, %g s of sound a run, %d repetitions (each variant once per repetition, in a random order); real-time factor (sound seconds per second of work).\n\n', seconds, reps);
  printf ('| variant | best | spread (min-max) | ÷ stage by stage (.oct or .mex, the faster), min-max |\n|---|---|---|---|\n');
  names = {'stage by stage, .mex modules and m-code glue', 'stage by stage, .oct modules and m-code glue', ...
           'engine, 1 thread', sprintf('engine, every core (%d threads)', threads)};
  for v = 1:numel (variants)
    ratio = '—';
    if (v > 2)
      q = rtf(:, v) ./ calls;
      ratio = sprintf ('%.2f-%.2f', min (q), max (q));
    end
    printf ('| %s | %.1f | %.1f-%.1f | %s |\n', names{v}, max (rtf(:, v)), min (rtf(:, v)), ...
            max (rtf(:, v)), ratio);
  end

  % --- table 2
  printf ('\nThe engine''s throughput on the demo''s chain, %g s of sound a run, %d repetitions: real-time factor and ns per sample and channel (the whole chain), best and spread (min-max).\n\n', seconds, reps);
  printf ('| channels | threads | real-time factor | spread | ns per sample and channel | spread |\n|---|---|---|---|---|---|\n');
  for ch = [32 64 128]
    for th = [1 0]
      f = zeros (reps, 1);
      for r = 1:reps
        f(r) = engine (text, x, fs, ch, th);
      end
      ns = 1e9 ./ (f * fs * ch);
      label = sprintf ('%d', th);
      if (th == 0)
        label = sprintf ('%d (every core)', threads);
      end
      printf ('| %d | %s | %.1f | %.1f-%.1f | %.2f | %.2f-%.2f |\n', ch, label, max (f), min (f), ...
              max (f), min (ns), min (ns), max (ns));
    end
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

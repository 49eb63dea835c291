% EARSTAGE_DEMO  The auditory periphery chain on a sound, with a figure.
%
%   earstage_demo ()
%   earstage_demo (WAVFILE)
%   earstage_demo (WAVFILE, PNGFILE)
%   earstage_demo (WAVFILE, PNGFILE, LEVEL)
%   R = earstage_demo (...)
%
%   Runs a sound through every stage, prints a short summary (the signal,
%   the channels, the time each stage took) and writes a figure of the
%   input, the filter-bank output, the hair-cell output, the adaptation
%   output, the level track and the discharge rate as a PNG file.
%
%   The chain runs in the chain engine (EARSTAGE_CHAIN, the native Octave
%   build) when it is on the path, a block of samples at a time on every
%   core; otherwise (the MEX build) the modules are called one by one on the
%   whole signal, with the same results to the last bit. A long sound file
%   (more than 2^20 samples: 24 s at 44.1 kHz) is read by the engine block by
%   block in bounded memory, with a progress line; then R and the summary
%   hold means over short frames (1 ms, or longer to keep the figure at
%   about 2000 frames) and the level track every few samples, and the input
%   panel shows the sound's rms over those frames.
%
%   The chain, with the pressure p in pascals:
%     phasorfilt       p through PHASORBANK's 4th-order resonators, 40
%                      channels from 100 Hz to 8 kHz (or 0.4 FS), gain 1 at
%                      each centre frequency: the filter-bank output in Pa;
%     levelchirp       the channel nearest 1 kHz, in mPa: its level track;
%     ihcpool          the filter-bank output in mPa: the cleft content;
%     adaptloop_multi  the cleft content relative to rest, time constant
%                      10 ms: 1 at rest;
%     deadtime         the discharge probability per sample, 50000/s times
%                      the cleft content, with a 1 ms dead time;
%     logtrack         the discharge rate in spikes per second;
%     softsat          logtrack's adapted rate over its bound exp (4).
%
%   WAVFILE  a WAV file (channels are averaged), scaled to an rms level of
%            LEVEL dB SPL (default 70; a number, or a text that reads as
%            one, as the command line gives it). Empty or absent: the default sound,
%            0.4 s at 20 kHz: a 1 kHz tone burst from 20 to 120 ms (5 ms
%            raised-cosine ramps) at 70 dB SPL, then from 200 ms a click
%            train, 100 clicks per second, each click one 0.1 ms
%            rectangular pulse of 1 Pa (94 dB peak SPL).
%   PNGFILE  where the figure goes (default earstage_demo.png in the current
%            folder). Drawn with Octave's gnuplot toolkit, without a display.
%   R        a struct with the sample rate, the centre frequencies and every
%            stage's output (for a long sound: as above).
%
%   A sound that the chain cannot show ends the demo with an error of one
%   line that says what is wrong and what would work, before any stage runs:
%   a LEVEL that is not a finite number, a file that cannot be read, a sound
%   of fewer samples than the demo needs (max (40, 2 * round (FS / 1000)):
%   one per channel and two 1 ms frames), samples that are not finite, a
%   silent sound (it cannot be scaled to a level), or a sample rate below the
%   lowest that IHCPOOL supports (9080 Hz, with its advice). A sound at
%   exactly that rate ends it once IHCPOOL has run (its cleft content dips
%   below 0 by rounding there, which LOGTRACK cannot take), and a LEVEL at
%   which a stage's output is not finite (LEVELCHIRP's sections become
%   unstable when the level is very high) ends it after the chain, each with
%   what would work. The identifiers are earstage_demo:badLevel, :cannotRead,
%   :tooShort, :notFinite, :silent, :sampleRateTooLow, :rateAtLimit and
%   :levelTooHigh.
%
%   Needs the compiled modules and PHASORBANK on the path; from the
%   project's root, `bash tools/demo.sh [WAVFILE [LEVEL]]` builds and runs it.
function result = earstage_demo (wavfile, pngfile, level)
  if (nargin < 1)
    wavfile = '';
  end
  if (nargin < 2 || isempty (pngfile))
    pngfile = 'earstage_demo.png';
  end
  if (nargin < 3 || (ischar (level) && isempty (level)))
    level = 70;
  end
  level = finite_level (level);
  p0 = 20e-6;                          % reference pressure of dB SPL, Pa
  channels = 40;

  if (isempty (wavfile))
    fs = 20000;
    t = (0:round (0.4 * fs) - 1).' / fs;
    tone = sqrt (2) * p0 * 10 ^ (70 / 20) * sin (2 * pi * 1000 * t);
    ramp = 0.005;
    gate = min (1, min (max (t - 0.02, 0), max (0.12 - t, 0)) / ramp);
    tone = tone .* (0.5 - 0.5 * cos (pi * gate)) .* (t < 0.12);
    clicks = zeros (size (t));
    clicks(round ((0.2:0.01:0.39) * fs) + 1) = 1;
    clicks = filter (ones (1, round (1e-4 * fs)), 1, clicks);
    x = tone + clicks;
    n = numel (x);
    long = false;
    what = sprintf (['default sound: 1 kHz tone burst at 70 dB SPL (20-120 ms),' ...
                     ' 100/s click train of 1 Pa (200-400 ms)']);
    name = 'tone burst (70 dB SPL), clicks (1 Pa)';
  else
    engine = exist ('earstage_chain') == 3;
    [x, fs, n, long] = usable_sound (wavfile, channels, engine);
    if (! long)
      x = x * p0 * 10 ^ (level / 20) / max (sqrt (mean (x .^ 2)), realmin);
    end
    what = sprintf ('%s at %g dB SPL', wavfile, level);
    [~, base, ext] = fileparts (wavfile);
    name = sprintf ('%s%s at %g dB SPL', base, ext, level);
  end

  [b, a, fc] = phasorbank (fs, 100, min (8000, 0.4 * fs), channels, 4);
  [~, k] = min (abs (fc - 1000));
  hair = 50000;                        % discharges per second per unit cleft content
  tau = 0.010;                         % adaptation time constant, s
  c0 = 0.0012953543974203723;          % resting cleft content of ihcpool
  stages = {'phasorfilt', 'levelchirp', 'ihcpool', 'adaptloop_multi', ...
            'deadtime', 'logtrack', 'softsat'};

  if (exist ('earstage_chain') == 3)
    [out, times, how] = run_engine (x, fs, wavfile, level, long, n, b, a, fc, hair, tau, c0);
  else
    [out, times] = run_modules (x, fs, b, a, fc, k, hair, tau, c0);
    how = 'the modules one by one';
  end
  if (any (out.cleft(:) < 0))
    % At the lowest rate that ihcpool runs at, its step empties the cleft at
    % once, and rounding leaves it a little below 0 (down to about -1e-18),
    % which logtrack would take the logarithm of.
    error ('earstage_demo:rateAtLimit', ...
           '%s: at %g Hz, the lowest rate at which ihcpool runs, its cleft content dips below 0 by rounding; resample the signal to a higher rate', ...
           wavfile, fs);
  end
  outputs = {out.bank, out.level, out.cleft, out.adapted, out.rate, out.net, out.squashed};
  for s = 1:numel (outputs)
    if (! all (isfinite (outputs{s}(:))))
      error ('earstage_demo:levelTooHigh', ...
             '%s at %g dB SPL: the output of %s is not a finite number everywhere; a lower LEVEL works', ...
             wavfile, level, stages{s});
    end
  end

  printf ('signal: %s\n', what);
  if (long)
    printf ('        %d samples at %g Hz (%.3f s), %g dB SPL rms\n', n, fs, n / fs, level);
  else
    printf ('        %d samples at %g Hz (%.3f s), peak %.3g Pa\n', n, fs, n / fs, max (abs (x)));
  end
  printf ('channels: %d, %.0f to %.0f Hz on the ERB-rate scale (order 4)\n', ...
          numel (fc), fc(1), fc(end));
  printf ('run by %s\n', how);
  means = '';
  if (long)
    means = sprintf (' (%.3g ms means)', 1000 * out.frame);
  end
  if (long)
    peak = sprintf ('rms up to %.3g Pa%s', sqrt (max (out.bank(:))), means);
  else
    peak = sprintf ('peak %.3g Pa', max (abs (out.bank(:))));
  end
  notes = {peak, ...
           sprintf('%.0f Hz channel, level %.1f to %.1f dB', fc(k), min (out.level), max (out.level)), ...
           sprintf('cleft content %.2e to %.2e%s', min (out.cleft(:)), max (out.cleft(:)), means), ...
           sprintf('%.2f to %.2f times rest%s', min (out.adapted(:)), max (out.adapted(:)), means), ...
           sprintf('rate %.0f to %.0f spikes/s%s', min (out.rate(:)), max (out.rate(:)), means), ...
           sprintf('output %.3f to %.3f%s', min (out.net(:)), max (out.net(:)), means), ...
           sprintf('%.3f to %.3f%s', min (out.squashed(:)), max (out.squashed(:)), means)};
  printf ('%-16s %9s\n', 'stage', 'time/ms');
  for s = 1:numel (stages)
    printf ('%-16s %9.2f   %s\n', stages{s}, 1000 * times(s), notes{s});
  end

  draw (pngfile, panels (out, x, fs, fc, k, long), fc, k, name);
  printf ('figure: %s\n', pngfile);

  if (nargout > 0)
    result = struct ('fs', fs, 'fc', fc, 'signal', out.signal, 'bank', out.bank, ...
                     'level', out.level, 'cleft', out.cleft, 'adapted', out.adapted, ...
                     'rate', out.rate, 'net', out.net, 'netv', out.netv, 'squashed', out.squashed);
  end
end

function [out, times] = run_modules (x, fs, b, a, fc, k, hair, tau, c0)
  % The stages as the modules compute them, one call each on the whole signal.
  times = zeros (1, 7);
  tic; bm = phasorfilt (b, a, x);                              times(1) = toc;
  tic; [~, track] = levelchirp (1000 * bm(:, k), fc(k), fs);   times(2) = toc;
  tic; cleft = ihcpool (1000 * bm, fs);                        times(3) = toc;
  tic; adapted = adaptloop_multi (cleft / c0, exp (-1 / (tau * fs))); times(4) = toc;
  tic; prob = deadtime (hair * cleft / fs, fs);                times(5) = toc;
  rate = prob * fs;
  tic; [net, netv] = logtrack (rate, fs);                      times(6) = toc;
  tic; squashed = softsat (netv / exp (4));                    times(7) = toc;
  out = struct ('signal', x, 'bank', bm, 'level', track(:), 'cleft', cleft, ...
                'adapted', adapted, 'rate', rate, 'net', net, 'netv', netv, ...
                'squashed', squashed);
end

function [out, times, how] = run_engine (x, fs, wavfile, level, long, n, b, a, fc, hair, tau, c0)
  % The same stages and glue as one chain in the engine. A long file is read
  % by the engine itself and tapped as means over frames of F samples (1 ms,
  % or longer for about 2000 frames in all) and the level track every F-th
  % sample; otherwise every stage's output is tapped in full.
  planes = @(m) struct ('re', real (m), 'im', imag (m));
  stages = {struct('stage', 'phasorfilt', 'id', 'bm', 'b', planes (b), 'a', planes (a), 'fc', fc.'), ...
            struct('stage', 'scale', 'id', 'bm_mpa', 'factor', 1000), ...
            struct('stage', 'levelchirp', 'id', 'chirp', 'fc', 'bank', 'channel', struct ('nearest', 1000)), ...
            struct('stage', 'ihcpool', 'id', 'cleft', 'input', 'bm_mpa'), ...
            struct('stage', 'scale', 'id', 'relative', 'divisor', c0), ...
            struct('stage', 'adaptloop_multi', 'id', 'adapted', 'tau', tau), ...
            struct('stage', 'scale', 'id', 'drive', 'input', 'cleft', 'factor', hair, 'divisor', 'fs'), ...
            struct('stage', 'deadtime', 'id', 'prob'), ...
            struct('stage', 'scale', 'id', 'rate', 'factor', 'fs'), ...
            struct('stage', 'logtrack', 'id', 'net'), ...
            struct('stage', 'scale', 'id', 'bounded', 'input', 'net.adapted', 'divisor', exp (4)), ...
            struct('stage', 'softsat', 'id', 'squashed'), ...
            struct('stage', 'power', 'id', 'power', 'input', 'bm', 'exponent', 2)};
  % The summary's time per stage: each module with the glue before it.
  parts = {{'bm'}, {'chirp'}, {'bm_mpa', 'cleft'}, {'relative', 'adapted'}, ...
           {'drive', 'prob'}, {'rate', 'net'}, {'bounded', 'squashed'}};
  if (long)
    frame = max (1, round (max (1e-3, n / fs / 2000) * fs));
    ports = {'power', 'chirp.level', 'cleft', 'adapted', 'rate', 'net', 'net.adapted', 'squashed'};
    taps = cellfun (@(p) struct ('of', p, 'mean', frame), ports, 'UniformOutput', false);
    taps{2} = struct ('of', 'chirp.level', 'every', frame);
    taps{end + 1} = struct ('name', 'input_power', 'of', 'input_power', 'mean', frame);
    stages{end + 1} = struct ('stage', 'power', 'id', 'input_power', 'input', 'input', 'exponent', 2);
    chain = struct ('earstage_chain', 1, 'input', struct ('level_db_spl', level), ...
                    'stages', {stages}, 'taps', {taps});
    try
      [t, info] = earstage_chain (chain, wavfile);
    catch err
      demo_refusal (wavfile, err);
    end
    out = struct ('signal', sqrt (t.input_power), 'bank', t.power, 'level', t.('chirp.level'), ...
                  'cleft', t.cleft, 'adapted', t.adapted, 'rate', t.rate, 'net', t.net, ...
                  'netv', t.('net.adapted'), 'squashed', t.squashed, 'frame', frame / fs);
  else
    ports = {'bm', 'chirp.level', 'cleft', 'adapted', 'rate', 'net', 'net.adapted', 'squashed'};
    taps = cellfun (@(p) struct ('of', p), ports, 'UniformOutput', false);
    chain = struct ('earstage_chain', 1, 'stages', {stages(1:end - 1)}, 'taps', {taps});
    [t, info] = earstage_chain (chain, x, fs);
    out = struct ('signal', x, 'bank', t.bm, 'level', t.('chirp.level'), 'cleft', t.cleft, ...
                  'adapted', t.adapted, 'rate', t.rate, 'net', t.net, ...
                  'netv', t.('net.adapted'), 'squashed', t.squashed);
  end
  times = cellfun (@(ids) sum (info.stage_seconds(ismember (info.stages, ids))), parts);
  how = sprintf ('the chain engine on %d threads, %.1f times real time (times summed over the threads)', ...
                 info.threads, info.real_time);
end

function demo_refusal (wavfile, err)
  % The engine's refusal of a long file as the demo's own.
  ids = struct ('silentInput', 'silent', 'cannotScale', 'notFinite', ...
                'sampleRateTooLow', 'sampleRateTooLow');
  what = regexprep (err.identifier, '^earstage_chain:', '');
  if (isfield (ids, what))
    id = ids.(what);
  else
    id = 'cannotRead';
  end
  error (['earstage_demo:' id], '%s cannot be shown: %s', wavfile, ...
         regexprep (err.message, '^earstage_chain: ', ''));
end

function p = panels (out, x, fs, fc, k, long)
  % What the figure shows: the input, the bank's level, the hair cells and
  % the adaptation as images over frames, the level track and the rate of
  % the channel nearest 1 kHz.
  if (long)
    frames = rows (out.cleft);
    len = out.frame * fs;
    p.fms = 1000 * ((1:frames).' - 0.5) * len / fs;
    p.tin = p.fms;
    p.xin = out.signal;
    p.input = 'rms';
    p.spl = 10 * log10 (max (out.bank, realmin) / 20e-6 ^ 2);
    p.cleft = out.cleft;
    p.adapted = out.adapted;
    p.rate = out.rate(:, k);
    p.ttrack = 1000 * (0:rows (out.level) - 1).' * len / fs;
    p.means = sprintf ('%.3g ms', 1000 * len / fs);
  else
    n = rows (x);
    ms = 1000 * (0:n - 1).' / fs;
    % The images show means over 1 ms frames: the waveforms themselves would
    % alias on a screen's few hundred pixels.
    len = max (1, round (1e-3 * fs));
    frames = floor (n / len);
    framed = @(v) reshape (mean (reshape (v(1:frames * len, :), len, frames, []), 1), frames, []);
    p.fms = 1000 * ((1:frames).' - 0.5) * len / fs;
    p.tin = ms;
    p.xin = x;
    p.input = 'pressure';
    p.spl = 10 * log10 (max (framed (out.bank .^ 2), realmin) / 20e-6 ^ 2);
    p.cleft = framed (out.cleft);
    p.adapted = framed (out.adapted);
    p.rate = framed (out.rate(:, k));
    p.ttrack = ms;
    p.means = '1 ms';
  end
  p.track = out.level;
  p.tend = p.tin(end);
  p.tstart = p.tin(1);
end

function level = finite_level (level)
  % LEVEL as a finite real number; a text is read as the number it holds.
  given = level;
  if (ischar (level))
    level = str2double (level);
  end
  if (! (isnumeric (level) && isreal (level) && isscalar (level) && isfinite (level)))
    if (ischar (given))
      given = sprintf ('"%s"', given);
    elseif (isnumeric (given) && isscalar (given))
      given = num2str (given);
    else
      given = sprintf ('a %s %s', strjoin (arrayfun (@num2str, size (given), ...
                                                      'UniformOutput', false), 'x'), class (given));
    end
    error ('earstage_demo:badLevel', ...
           'LEVEL must be a finite number of dB SPL (70, say), not %s', given);
  end
  level = double (level);
  % Below the smallest normal double the figure's axes cannot be scaled.
  if (20e-6 * 10 ^ (level / 20) < realmin)
    error ('earstage_demo:badLevel', ...
           'LEVEL %g dB SPL is a pressure below the smallest normal double; a LEVEL of -6000 or more works', ...
           level);
  end
end

function [x, fs, n, long] = usable_sound (wavfile, channels, engine)
  % The file's sound as one channel X (the mean of its channels), its sample
  % rate FS and its length N, or an error that says what is wrong with it and
  % what would work. A long file (LONG) with the engine at hand is left to
  % the engine to read (X empty), which refuses a silent one itself.
  try
    info = audioinfo (wavfile);
    fs = info.SampleRate;
    n = info.TotalSamples;
  catch err
    error ('earstage_demo:cannotRead', '%s cannot be read as a sound: %s', ...
           wavfile, regexprep (err.message, '^audioinfo: ', ''));
  end
  % Below the rate at which ihcpool's step stays in range it refuses the
  % signal; it is asked with one sample, before anything else runs, so that
  % its advice is the demo's.
  try
    ihcpool (0, fs);
  catch err
    if (! strcmp (err.identifier, 'ihcpool:sampleRateTooLow'))
      rethrow (err);
    end
    % (The message without the name of the function that raised it.)
    error ('earstage_demo:sampleRateTooLow', '%s: %s', wavfile, ...
           regexprep (err.message, '^[^:]*: ', ''));
  end
  needed = max (channels, 2 * max (1, round (1e-3 * fs)));
  if (n < needed)
    error ('earstage_demo:tooShort', ...
           '%s holds %d samples at %g Hz; the demo needs at least %d (one per channel and two 1 ms frames)', ...
           wavfile, n, fs, needed);
  end
  long = engine && n > 2 ^ 20;
  x = [];
  if (long)
    return;
  end
  try
    [x, fs] = audioread (wavfile);
  catch err
    error ('earstage_demo:cannotRead', '%s cannot be read as a sound: %s', ...
           wavfile, regexprep (err.message, '^audioread: ', ''));
  end
  n = rows (x);
  if (n < needed)
    error ('earstage_demo:tooShort', ...
           '%s holds %d samples at %g Hz; the demo needs at least %d (one per channel and two 1 ms frames)', ...
           wavfile, n, fs, needed);
  end
  bad = ! isfinite (x);
  if (any (bad(:)))
    error ('earstage_demo:notFinite', ...
           '%s has samples that are not finite numbers (NaN or Inf: %d of %d); the demo needs finite samples', ...
           wavfile, nnz (bad), numel (bad));
  end
  mixed = mean (x, 2);
  rms = sqrt (mean (mixed .^ 2));
  if (rms == 0)
    if (any (x(:)))
      why = 'its channels cancel when they are averaged';
    else
      why = 'every sample is 0';
    end
    error ('earstage_demo:silent', ...
           '%s is silent (%s); a silent sound cannot be scaled to a level', wavfile, why);
  end
  x = mixed;
end

function draw (pngfile, p, fc, k, name)
  % The gnuplot toolkit draws without a display; its notices (the toolkit's
  % status, no Ghostscript) concern formats this figure does not use.
  warnings = warning ();
  warning ('off', 'Octave:gnuplot-graphics');
  warning ('off', 'print:nogs');
  graphics_toolkit ('gnuplot');
  % Channel ticks at octave frequencies that the bank covers.
  marks = 125 * 2 .^ (0:6);
  marks = marks(marks >= fc(1) * 0.97 & marks <= fc(end) * 1.03);
  ticks = interp1 (fc, 1:numel (fc), min (max (marks, fc(1)), fc(end)));
  labels = arrayfun (@(f) sprintf ('%g', f), marks, 'UniformOutput', false);
  span = [p.tstart, p.tend];

  fig = figure ('visible', 'off', 'position', [0 0 1200 1100]);
  subplot (3, 2, 1);
  % The pressure in a unit of its own size: gnuplot cannot draw an axis
  % whose whole range is tiny.
  [unit, scale] = pressure_unit (max (abs (p.xin)));
  plot (p.tin, p.xin / scale);
  top = 1.1 * max (abs (p.xin)) / scale;
  if (strcmp (p.input, 'rms'))
    axis ([span, 0, top]);
    what = sprintf ('%s rms', p.means);
  else
    axis ([span, -top, top]);
    what = 'pressure';
  end
  % gnuplot runs the text between backquotes in a title as a command, and
  % a double quote or a line break ends the title's text: a file name is
  % shown with quotes of both kinds as single quotes, control characters as
  % spaces.
  shown = regexprep (regexprep (name, '[`"]', "'"), '[[:cntrl:]]', ' ');
  title (['Input: ' shown], 'interpreter', 'none');
  xlabel ('time (ms)'); ylabel (sprintf ('%s (%s)', what, unit));

  image_panel (2, p.fms, max (p.spl, 0), sprintf ('Filter bank (phasorfilt), %s rms', p.means), ...
               'level (dB SPL)', ticks, labels);
  image_panel (3, p.fms, p.cleft, sprintf ('Hair cells (ihcpool), %s means', p.means), ...
               'cleft content', ticks, labels);
  image_panel (4, p.fms, p.adapted, sprintf ('Adaptation (adaptloop_multi), %s means', p.means), ...
               'relative to rest', ticks, labels);

  subplot (3, 2, 5);
  plot (p.ttrack, p.track);
  xlim (span);
  title (sprintf ('Level track (levelchirp, %.0f Hz channel)', fc(k)));
  xlabel ('time (ms)'); ylabel ('level (dB)');

  subplot (3, 2, 6);
  plot (p.fms, p.rate);
  xlim (span);
  title (sprintf ('Discharge rate with dead time (deadtime, %.0f Hz channel)', fc(k)));
  xlabel ('time (ms)'); ylabel (sprintf ('rate (spikes/s), %s means', p.means));

  if (exist (pngfile, 'file'))
    delete (pngfile);
  end
  print (fig, pngfile, '-dpngcairo');
  close (fig);
  warning (warnings);
  % gnuplot reports nothing back when it draws nothing.
  written = dir (pngfile);
  if (isempty (written) || written.bytes == 0)
    error ('earstage_demo:noFigure', 'gnuplot wrote no figure to %s', pngfile);
  end
end

function [unit, scale] = pressure_unit (peak)
  % Pa, mPa, µPa, nPa or pPa, whichever puts PEAK at 1 or more; below that,
  % a power of ten of pascals.
  units = {'Pa', 'mPa', 'uPa', 'nPa', 'pPa'};
  k = min (max (ceil (-log10 (peak) / 3), 0), numel (units) - 1);
  unit = units{k + 1};
  scale = 10 ^ (-3 * k);
  if (peak / scale < 1)
    scale = 10 ^ floor (log10 (peak));
    unit = sprintf ('%g Pa', scale);
  end
end

function image_panel (slot, ms, values, name, unit, ticks, labels)
  subplot (3, 2, slot);
  imagesc (ms, 1:size (values, 2), values.');
  % gnuplot draws nothing at all for a colour range narrower than its zero
  % (1e-8): a quiet sound's hair cells stay within 1e-9 of rest.
  lo = min (values(:));
  hi = max (values(:));
  least = 1e-6 * max (1, abs (lo));
  if (! (hi - lo >= least))
    caxis ((lo + hi) / 2 + [-1, 1] * least);
  end
  set (gca, 'ydir', 'normal', 'ytick', ticks, 'yticklabel', labels);
  title (name, 'interpreter', 'none');
  xlabel ('time (ms)'); ylabel ('centre frequency (Hz)');
  bar = colorbar ();
  ylabel (bar, unit);
end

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
%            stage's output.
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
    what = sprintf (['default sound: 1 kHz tone burst at 70 dB SPL (20-120 ms),' ...
                     ' 100/s click train of 1 Pa (200-400 ms)']);
    name = 'tone burst (70 dB SPL), clicks (1 Pa)';
  else
    [x, fs] = usable_sound (wavfile, channels);
    x = x * p0 * 10 ^ (level / 20) / max (sqrt (mean (x .^ 2)), realmin);
    what = sprintf ('%s at %g dB SPL', wavfile, level);
    [~, base, ext] = fileparts (wavfile);
    name = sprintf ('%s%s at %g dB SPL', base, ext, level);
  end
  n = numel (x);
  t = (0:n - 1).' / fs;

  [b, a, fc] = phasorbank (fs, 100, min (8000, 0.4 * fs), channels, 4);
  [~, k] = min (abs (fc - 1000));
  hair = 50000;                        % discharges per second per unit cleft content
  tau = 0.010;                         % adaptation time constant, s
  c0 = 0.0012953543974203723;          % resting cleft content of ihcpool

  times = zeros (1, 7);
  tic; bm = phasorfilt (b, a, x);                              times(1) = toc;
  tic; [~, track] = levelchirp (1000 * bm(:, k), fc(k), fs);   times(2) = toc;
  tic; cleft = ihcpool (1000 * bm, fs);                        times(3) = toc;
  if (any (cleft(:) < 0))
    % At the lowest rate that ihcpool runs at, its step empties the cleft at
    % once, and rounding leaves it a little below 0 (down to about -1e-18),
    % which logtrack would take the logarithm of.
    error ('earstage_demo:rateAtLimit', ...
           '%s: at %g Hz, the lowest rate at which ihcpool runs, its cleft content dips below 0 by rounding; resample the signal to a higher rate', ...
           wavfile, fs);
  end
  tic; adapted = adaptloop_multi (cleft / c0, exp (-1 / (tau * fs))); times(4) = toc;
  tic; prob = deadtime (hair * cleft / fs, fs);                times(5) = toc;
  rate = prob * fs;
  tic; [net, netv] = logtrack (rate, fs);                      times(6) = toc;
  tic; squashed = softsat (netv / exp (4));                    times(7) = toc;
  outputs = {bm, track, cleft, adapted, rate, net, squashed};
  stages = {'phasorfilt', 'levelchirp', 'ihcpool', 'adaptloop_multi', ...
            'deadtime', 'logtrack', 'softsat'};
  for s = 1:numel (outputs)
    if (! all (isfinite (outputs{s}(:))))
      error ('earstage_demo:levelTooHigh', ...
             '%s at %g dB SPL: the output of %s is not a finite number everywhere; a lower LEVEL works', ...
             wavfile, level, stages{s});
    end
  end

  printf ('signal: %s\n', what);
  printf ('        %d samples at %g Hz (%.3f s), peak %.3g Pa\n', n, fs, n / fs, max (abs (x)));
  printf ('channels: %d, %.0f to %.0f Hz on the ERB-rate scale (order 4)\n', ...
          numel (fc), fc(1), fc(end));
  notes = {sprintf('peak %.3g Pa', max (abs (bm(:)))), ...
           sprintf('%.0f Hz channel, level %.1f to %.1f dB', fc(k), min (track), max (track)), ...
           sprintf('cleft content %.2e to %.2e', min (cleft(:)), max (cleft(:))), ...
           sprintf('%.2f to %.2f times rest', min (adapted(:)), max (adapted(:))), ...
           sprintf('rate %.0f to %.0f spikes/s', min (rate(:)), max (rate(:))), ...
           sprintf('output %.3f to %.3f', min (net(:)), max (net(:))), ...
           sprintf('%.3f to %.3f', min (squashed(:)), max (squashed(:)))};
  printf ('%-16s %9s\n', 'stage', 'time/ms');
  for s = 1:numel (stages)
    printf ('%-16s %9.2f   %s\n', stages{s}, 1000 * times(s), notes{s});
  end

  draw (pngfile, t, x, fc, k, bm, cleft, adapted, track, rate, name);
  printf ('figure: %s\n', pngfile);

  if (nargout > 0)
    result = struct ('fs', fs, 'fc', fc, 'signal', x, 'bank', bm, ...
                     'level', track, 'cleft', cleft, 'adapted', adapted, ...
                     'rate', rate, 'net', net, 'netv', netv, 'squashed', squashed);
  end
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

function [x, fs] = usable_sound (wavfile, channels)
  % The file's sound as one channel X (the mean of its channels) and its
  % sample rate FS, or an error that says what is wrong with it and what
  % would work.
  try
    [x, fs] = audioread (wavfile);
  catch err
    error ('earstage_demo:cannotRead', '%s cannot be read as a sound: %s', ...
           wavfile, regexprep (err.message, '^audioread: ', ''));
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
  if (rows (x) < needed)
    error ('earstage_demo:tooShort', ...
           '%s holds %d samples at %g Hz; the demo needs at least %d (one per channel and two 1 ms frames)', ...
           wavfile, rows (x), fs, needed);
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

function draw (pngfile, t, x, fc, k, bm, cleft, adapted, track, rate, name)
  % The gnuplot toolkit draws without a display; its notices (the toolkit's
  % status, no Ghostscript) concern formats this figure does not use.
  warnings = warning ();
  warning ('off', 'Octave:gnuplot-graphics');
  warning ('off', 'print:nogs');
  graphics_toolkit ('gnuplot');
  fs = 1 / (t(2) - t(1));
  ms = 1000 * t;
  % The images show means over 1 ms frames: the waveforms themselves would
  % alias on a screen's few hundred pixels.
  len = max (1, round (1e-3 * fs));
  frames = floor (numel (t) / len);
  framed = @(v) reshape (mean (reshape (v(1:frames * len, :), len, frames, []), 1), frames, []);
  fms = 1000 * ((1:frames).' - 0.5) * len / fs;
  % Channel ticks at octave frequencies that the bank covers.
  marks = 125 * 2 .^ (0:6);
  marks = marks(marks >= fc(1) * 0.97 & marks <= fc(end) * 1.03);
  ticks = interp1 (fc, 1:numel (fc), min (max (marks, fc(1)), fc(end)));
  labels = arrayfun (@(f) sprintf ('%g', f), marks, 'UniformOutput', false);

  fig = figure ('visible', 'off', 'position', [0 0 1200 1100]);
  subplot (3, 2, 1);
  % The pressure in a unit of its own size: gnuplot cannot draw an axis
  % whose whole range is tiny.
  [unit, scale] = pressure_unit (max (abs (x)));
  plot (ms, x / scale);
  top = 1.1 * max (abs (x)) / scale;
  axis ([ms(1), ms(end), -top, top]);
  % gnuplot runs the text between backquotes in a title as a command; a
  % file name is shown without them.
  title (['Input: ' strrep(name, '`', "'")], 'interpreter', 'none');
  xlabel ('time (ms)'); ylabel (['pressure (' unit ')']);

  spl = 10 * log10 (max (framed (bm .^ 2), realmin) / 20e-6 ^ 2);
  image_panel (2, fms, max (spl, 0), 'Filter bank (phasorfilt), 1 ms rms', ...
               'level (dB SPL)', ticks, labels);
  image_panel (3, fms, framed (cleft), 'Hair cells (ihcpool), 1 ms means', ...
               'cleft content', ticks, labels);
  image_panel (4, fms, framed (adapted), 'Adaptation (adaptloop_multi), 1 ms means', ...
               'relative to rest', ticks, labels);

  subplot (3, 2, 5);
  plot (ms, track);
  xlim ([ms(1), ms(end)]);
  title (sprintf ('Level track (levelchirp, %.0f Hz channel)', fc(k)));
  xlabel ('time (ms)'); ylabel ('level (dB)');

  subplot (3, 2, 6);
  plot (fms, framed (rate(:, k)));
  xlim ([ms(1), ms(end)]);
  title (sprintf ('Discharge rate with dead time (deadtime, %.0f Hz channel)', fc(k)));
  xlabel ('time (ms)'); ylabel ('rate (spikes/s), 1 ms means');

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

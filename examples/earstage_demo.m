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
%            LEVEL dB SPL (default 70). Empty or absent: the default sound,
%            0.4 s at 20 kHz: a 1 kHz tone burst from 20 to 120 ms (5 ms
%            raised-cosine ramps) at 70 dB SPL, then from 200 ms a click
%            train, 100 clicks per second, each click one 0.1 ms
%            rectangular pulse of 1 Pa (94 dB peak SPL).
%   PNGFILE  where the figure goes (default earstage_demo.png in the current
%            folder). Drawn with Octave's gnuplot toolkit, without a display.
%   R        a struct with the sample rate, the centre frequencies and every
%            stage's output.
%
%   Needs the compiled modules and PHASORBANK on the path; from the
%   project's root, `bash tools/demo.sh [WAVFILE]` builds and runs it.
function result = earstage_demo (wavfile, pngfile, level)
  if (nargin < 1)
    wavfile = '';
  end
  if (nargin < 2 || isempty (pngfile))
    pngfile = 'earstage_demo.png';
  end
  if (nargin < 3)
    level = 70;
  end
  p0 = 20e-6;                          % reference pressure of dB SPL, Pa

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
    [x, fs] = audioread (wavfile);
    x = mean (x, 2);
    x = x * p0 * 10 ^ (level / 20) / max (sqrt (mean (x .^ 2)), realmin);
    what = sprintf ('%s at %g dB SPL', wavfile, level);
    [~, base, ext] = fileparts (wavfile);
    name = sprintf ('%s%s at %g dB SPL', base, ext, level);
  end
  n = numel (x);
  t = (0:n - 1).' / fs;

  [b, a, fc] = phasorbank (fs, 100, min (8000, 0.4 * fs), 40, 4);
  [~, k] = min (abs (fc - 1000));
  hair = 50000;                        % discharges per second per unit cleft content
  tau = 0.010;                         % adaptation time constant, s
  c0 = 0.0012953543974203723;          % resting cleft content of ihcpool

  times = zeros (1, 7);
  tic; bm = phasorfilt (b, a, x);                              times(1) = toc;
  tic; [~, track] = levelchirp (1000 * bm(:, k), fc(k), fs);   times(2) = toc;
  tic; cleft = ihcpool (1000 * bm, fs);                        times(3) = toc;
  tic; adapted = adaptloop_multi (cleft / c0, exp (-1 / (tau * fs))); times(4) = toc;
  tic; prob = deadtime (hair * cleft / fs, fs);                times(5) = toc;
  rate = prob * fs;
  tic; [net, netv] = logtrack (rate, fs);                      times(6) = toc;
  tic; squashed = softsat (netv / exp (4));                    times(7) = toc;

  printf ('signal: %s\n', what);
  printf ('        %d samples at %g Hz (%.3f s), peak %.3g Pa\n', n, fs, n / fs, max (abs (x)));
  printf ('channels: %d, %.0f to %.0f Hz on the ERB-rate scale (order 4)\n', ...
          numel (fc), fc(1), fc(end));
  stages = {'phasorfilt', 'levelchirp', 'ihcpool', 'adaptloop_multi', ...
            'deadtime', 'logtrack', 'softsat'};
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
  plot (ms, x);
  top = 1.1 * max (abs (x));
  axis ([ms(1), ms(end), -top, top]);
  title (['Input: ' name], 'interpreter', 'none');
  xlabel ('time (ms)'); ylabel ('pressure (Pa)');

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

  print (fig, pngfile, '-dpngcairo');
  close (fig);
  warning (warnings);
end

function image_panel (slot, ms, values, name, unit, ticks, labels)
  subplot (3, 2, slot);
  imagesc (ms, 1:size (values, 2), values.');
  set (gca, 'ydir', 'normal', 'ytick', ticks, 'yticklabel', labels);
  title (name, 'interpreter', 'none');
  xlabel ('time (ms)'); ylabel ('centre frequency (Hz)');
  bar = colorbar ();
  ylabel (bar, unit);
end

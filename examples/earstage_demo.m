% earstage demo: a two-channel complex resonator bank over a tone burst.
fs = 20000;
t = (0:fs/10 - 1) / fs;
x = sin (2 * pi * 1000 * t) .* (t < 0.05);

% One-pole complex resonators at 500 Hz and 1000 Hz, 100 Hz wide.
fc = [500; 1000];
p = exp (-2 * pi * 100 / fs) * exp (2i * pi * fc / fs);
b = 1 - abs (p);
a = [ones(2, 1), -p];

tic;
[y, state] = phasorfilt (b, a, x);
elapsed = toc;

printf ('signal: %d samples at %d Hz (a 1000 Hz tone burst, 50 ms)\n', numel (x), fs);
printf ('phasorfilt: %d channels in %.2f ms\n', size (y, 2), 1000 * elapsed);
for c = 1:numel (fc)
  printf ('  channel %d (%4d Hz): rms %.4f, peak %.4f\n', c, fc(c), ...
          sqrt (mean (y(:, c) .^ 2)), max (abs (y(:, c))));
end
printf ('  last channel delay line after the signal: %s\n', num2str (state));

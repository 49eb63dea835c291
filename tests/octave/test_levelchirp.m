% levelchirp in the real host: worked values, silence, a differential check
% against a second formulation of the filter, shapes, output slots and the
% refusals.
1;  % a script, not a function file

function [y, L] = reference (x, fc, fs)
  % The filter written another way: each section's polynomials from its
  % conjugate pole and zero pairs, its gain from their values at the reference
  % point, and the radii's bandwidth term as 2*pi*1.68*ERB/fs.
  a = exp (-1 / (0.02 * fs));
  erb = 24.7 + 0.108 * fc;
  w0 = 2 * pi * fc / fs;
  bw = 2 * pi * 1.68 * erb / fs;
  D = 1.68 * erb / fs;
  delay = zeros (4, 2);          % per section: w one and two samples back
  avg = 1;
  c = 3.38 - 0.107 * 20;
  y = zeros (numel (x), 1);
  L = zeros (numel (x), 1);
  for i = 1:numel (x)
    u = x(i);
    for k = 0:3
      r = exp (-(k + 1) * (1.35 - 0.19 * abs (c)) * bw);
      d = 2^k * (0.29 - 0.004 * abs (c)) * c * D;
      B = real (poly (r * exp (1i * [w0 - d, -(w0 - d)])));
      A = real (poly (r * exp (1i * [w0 + d, -(w0 + d)])));
      z = -1;
      if (w0 - d > w0 + d)
        z = 1;
      end
      g = polyval (A, z) / polyval (B, z);
      w = g * u - A(2:3) * delay(k + 1, :).';
      u = B * [w; delay(k + 1, :).'];
      delay(k + 1, :) = [w, delay(k + 1, 1)];
    end
    y(i) = u;
    avg = a * avg + (1 - a) * max (u, 0);
    L(i) = 20 * log10 (avg) + 20;
    c = 3.38 - 0.107 * L(i);
  end
end

% Worked values: an impulse after a silent first sample, at 1 kHz and 20 kHz.
[y, L] = levelchirp ([0 1 0 0 0 0], 1000, 20000);
assert (size (y), [6, 1]);
assert (size (L), [6, 1]);
assert (y(1), 0);
assert (y, [0; 0.98174562; -0.055829551; -0.081538681; -0.085388909; -0.075393706], 5e-9);
assert (L, [19.978285276; 19.977942671; 19.956227947; 19.934513223; 19.912798499; 19.891083775], 5e-10);

% Silence stays silent while the level falls by 20*log10(a) every sample;
% the average is a repeated rounded product, hence the tolerance growing with i.
n = 2000;
[y, L] = levelchirp (zeros (n, 1), 1000, 20000);
assert (all (y == 0));
a = exp (-1 / (0.02 * 20000));
i = (1:n).';
assert (abs (L - (20 + 20 * i * log10 (a))) <= 200 * eps * i);

% A tone burst that rises through c = 0 (31.6 dB) to a negative c and falls
% back: the module against the second formulation, at several centre
% frequencies and rates. The two differ only by the rounding of exp, cos and
% of the complex products, hence a tight relative tolerance.
fs_cases = [20000, 16000, 44100];
fc_cases = [1000, 250, 5000];
for t = 1:3
  fs = fs_cases(t); fc = fc_cases(t);
  m = round (0.01 * fs);
  envelope = [0.01 * ones(1, m), 300 * ones(1, m), 0.001 * ones(1, m)];
  x = envelope .* sin (2 * pi * fc * (0:3 * m - 1) / fs);
  [y, L] = levelchirp (x, fc, fs);
  [y_ref, L_ref] = reference (x, fc, fs);
  assert (max (L) > 3.38 / 0.107, 'fc %g: the burst never reaches c < 0', fc);
  assert (max (abs (y - y_ref)) <= 1e-12 * max (abs (y_ref)), 'fc %g: output 1 differs', fc);
  assert (max (abs (L - L_ref)) <= 1e-12 * max (abs (L_ref)), 'fc %g: output 2 differs', fc);
end

% Shapes: a row is a column; a matrix with two or more columns gives its
% first columns-count values in storage order; the empty forms give 0 x 1.
x = [0.5, -1, 2, 0, 0.25, -3, 1.5];
[y_col, L_col] = levelchirp (x(:), 1000, 20000);
[y_row, L_row] = levelchirp (x, 1000, 20000);
assert (y_row, y_col);
assert (L_row, L_col);
[y_m, L_m] = levelchirp (reshape (1:10, 2, 5), 1000, 20000);
[y_v, L_v] = levelchirp ((1:5).', 1000, 20000);
assert (y_m, y_v);
assert (L_m, L_v);
assert (levelchirp (0.5, 1000, 20000), y_col(1));
for empty = {zeros(0, 0), zeros(1, 0), zeros(0, 1), zeros(0, 4)}
  [y, L] = levelchirp (empty{1}, 1000, 20000);
  assert (size (y), [0, 1]);
  assert (size (L), [0, 1]);
end

% One requested output, and none.
y = levelchirp (x, 1000, 20000);
assert (y, y_col);
levelchirp (x, 1000, 20000);

% A NaN sample spoils everything from itself on, and nothing before it.
[y, L] = levelchirp ([0.5, -0.25, NaN, 0, 1], 1000, 20000);
assert (isfinite (y(1:2)) & isfinite (L(1:2)));
assert (all (isnan (y(3:end))) && all (isnan (L(3:end))));

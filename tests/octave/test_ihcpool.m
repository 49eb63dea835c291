% ihcpool and ihcpool_param in the real host: against a longhand model in
% Octave, the resting state, worked values, the parameter vector, shapes and
% the printed message, and every refusal.
rand ('seed', 2);
defaults = [5 300 2000 5.05 2500 6580 66.31];
c0 = 0.0012953543974203723;

function y = longhand (x, fs, p, c, q, w)
  % The model written out from its equations, all channels at once.
  A = p(1); B = p(2);
  dt = 1 / fs;
  gdt = p(3) * dt; ydt = p(4) * dt; ldt = p(5) * dt; rdt = p(6) * dt; xdt = p(7) * dt;
  c = repmat (c, 1, columns (x)); q = repmat (q, 1, columns (x)); w = repmat (w, 1, columns (x));
  y = zeros (size (x));
  for i = 1:rows (x)
    v = x(i, :) + A;
    v(v <= 0) = 0;
    kdt = (gdt ./ (v + B)) .* v;
    rep = zeros (size (q));
    rep(q < 1) = (1 - q(q < 1)) * ydt;
    e = q .* kdt; lo = c * ldt; u = c * rdt; back = w * xdt;
    [q, c, w] = deal (((q - e) + back) + rep, ((c - u) - lo) + e, (w - back) + u);
    y(i, :) = c;
  end
end

function [c, q, w] = rest (p)
  k0 = (p(3) / (p(2) + p(1))) * p(1);
  d = p(5) * k0 + p(4) * (p(6) + p(5));
  c = (k0 / d) * p(4);
  q = (c / k0) * (p(6) + p(5));
  w = (c / p(7)) * p(6);
end

% Bit for bit against the longhand model: noise around the offset, a loud
% burst after a pause, a tone and a NaN part-way.
x = [40 * rand(300, 1) - 20, [-40 * ones(100, 1); 5000 * ones(200, 1)], ...
     1000 * sin(2 * pi * 440 * (0:299)' / 20000), 100 * rand(300, 1) - 50];
x(150, 4) = NaN;
assert (isequaln (ihcpool (x, 20000), longhand (x, 20000, defaults, c0, 0.3587354468215978, 0.1285391635503853)));
% (A replenishment rate of 60000 per second is in range from 60 kHz on.)
for p = {defaults, 16000; [5 300 1000 5.05 2500 6580 66.31], 16000; ...
         [12.5 80 900 20 1200 3000 40], 16000; [5 300 2000 60000 2500 6580 66.31], 64000}'
  [c, q, w] = rest (p{1});
  assert (isequaln (ihcpool_param (x, p{2}, p{1}), longhand (x, p{2}, p{1}, c, q, w)));
end
assert (all (isnan (ihcpool (x, 20000)(150:end, 4))));

% Silence stays at rest, to a few parts in 1e14 over ten seconds; at 48 kHz
% every sample is the resting value exactly.
for fs = [16000 20000 32000 44100]
  s = zeros (10 * fs, 2);
  for y = {ihcpool(s, fs), ihcpool_param(s, fs), ihcpool_param(s, fs, defaults)}
    assert (max (abs (y{1}(:) - c0)) <= 5e-14 * c0, 'silence at %d Hz', fs);
  end
end
s = zeros (480000, 2);
assert (all (ihcpool (s, 48000)(:) == c0));
assert (all (ihcpool_param (s, 48000)(:) == c0));

% Worked values at 20 kHz, known to five significant digits.
assert (ihcpool ([-5; -5], 20000), [0.00070726; 0.00038617], -2e-5);
assert (ihcpool (-1e9 * ones (2, 1), 20000), ihcpool ([-5; -5], 20000));
assert (ihcpool (1000 * ones (3, 1), 20000), [0.028334; 0.041015; 0.046017], -2e-5);
assert (ihcpool_param (zeros (1000, 1), 20000, [5 300 1000 5.05 2500 6580 66.31]), ...
        0.00095335 * ones (1000, 1), -2e-5);

% The defaults agree with the fixed model to the last digit (their starting
% free pools are one ulp apart); A = 0 or g = 0 leaves no resting state.
y = ihcpool (x(:, 1:3), 44100);
assert (ihcpool_param (x(:, 1:3), 44100), y, -1e-15);
assert (all (isnan (ihcpool_param (x, 20000, [0 300 2000 5.05 2500 6580 66.31])(:))));
assert (all (isnan (ihcpool_param (x, 20000, [5 300 0 5.05 2500 6580 66.31])(:))));

% The parameter vector: any shape, the first seven elements, read only when
% it is the last of exactly three inputs.
p = [5 300 1000 5.05 2500 6580 66.31];
y = ihcpool_param (x, 20000, p);
assert (isequaln (ihcpool_param (x, 20000, p'), y));
assert (isequaln (ihcpool_param (x, 20000, reshape ([p, -1, -2, -3], 2, 5)), y));
assert (isequaln (ihcpool_param (x, 20000, [p, NaN]), y));
y = ihcpool_param (x, 20000);
assert (isequaln (ihcpool_param (x, 20000, defaults), y));
assert (isequaln (ihcpool_param (x, 20000, p, 1), y));
assert (isequaln (ihcpool_param (x, 20000, 'ab', []), y));

% Channels are independent: permuting columns permutes the output.
perm = [3 1 4 2];
assert (isequaln (ihcpool (x(:, perm), 20000), ihcpool (x, 20000)(:, perm)));
assert (isequaln (ihcpool_param (x(:, perm), 20000, p), ihcpool_param (x, 20000, p)(:, perm)));

% More channels than samples: the message without a line break, and zeros.
for m = {@(x) ihcpool (x, 20000), @(x) ihcpool_param (x, 20000), @(x) ihcpool_param (x, 20000, p)}
  f = m{1};
  text = evalc ('y = f (ones (1, 3));');
  assert (text, 'More channels than samples?');
  assert (y, zeros (1, 3));
  text = evalc ('y = f (zeros (0, 2));');
  assert (text, 'More channels than samples?');
  assert (size (y), [0 2]);
  text = evalc ('y = f (1000 * ones (3, 3));');
  assert (isempty (text));
  assert (y, repmat (y(:, 1), 1, 3));
  assert (all (y(:) > c0));
  text = evalc ('y = f (zeros (4, 0));');
  assert (isempty (text));
  assert (size (y), [4 0]);
end

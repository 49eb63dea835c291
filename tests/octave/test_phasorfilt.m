% phasorfilt in the real host: against Octave's own filter, shapes, the
% optional fourth input, and every refusal.
rand ('seed', 1); randn ('seed', 1);

function a = stable_row (order)
  % Coefficients of a complex polynomial with roots inside radius 0.9, scaled
  % by a complex leading coefficient.
  poles = (0.1 + 0.8 * rand (1, order)) .* exp (1i * 2 * pi * rand (1, order));
  a = (1.5 - 0.5i) * poly (poles);
  if (order == 0)
    a = 1.5 - 0.5i;
  end
end

x = randn (1, 500);
for order = 0:6
  for channels = [1 3 8]
    b = complex (randn (channels, order + 1), randn (channels, order + 1));
    a = zeros (channels, order + 1);
    for c = 1:channels
      a(c, :) = stable_row (order);
    end
    [y, s] = phasorfilt (b, a, x);
    assert (size (y), [numel(x), channels]);
    assert (size (s), [1, order + 2]);
    for c = 1:channels
      ref = 2 * real (filter (b(c, :), a(c, :), x(:)));
      assert (max (abs (y(:, c) - ref)) <= 1e-10 * max (abs (ref)), ...
              'order %d, %d channels: channel %d differs from filter', order, channels, c);
    end
  end
end

% Mixed orders: a numerator shorter than the denominator, and the reverse.
b = [1, 0.5i]; a = [1, -0.3 + 0.4i, 0.1, 0.05i];
assert (max (abs (phasorfilt (b, a, x) - 2 * real (filter (b, a, x(:))))) < 1e-12);
assert (max (abs (phasorfilt (a, b, x) - 2 * real (filter (a, b, x(:))))) < 1e-9);

% Real coefficient matrices are ordinary input: their imaginary parts are 0.
b = [0.2, 0.3, 0.1]; a = [1, -0.5, 0.2];
assert (phasorfilt (b, a, x), 2 * filter (b, a, x(:)), 1e-12);
assert (phasorfilt (b, a, x), phasorfilt (complex (b), complex (a), x));

% A row and a column signal are the same signal; a matrix gives its first
% columns-count samples in storage order.
b = [1, 0.5i]; a = [1, -0.5];
assert (phasorfilt (b, a, x), phasorfilt (b, a, x(:)));
m = reshape (1:12, 3, 4);
assert (phasorfilt (b, a, m), phasorfilt (b, a, [1; 2; 3; 4]));

% Output 2: the last channel's delay line, then two zeros; one-pole impulse.
p = 0.5 + 0.5i;
[y, s] = phasorfilt (1, [1, -p], [1 0 0 0 0]);
assert (y, 2 * real (p .^ (0:4)).');
assert (s, [p^4, 0, 0]);
[~, s] = phasorfilt ([1; 1], [1, 0.9; 1, -p], [1 0 0 0 0]);
assert (s, [p^4, 0, 0]);

% Input 4 leaves both outputs alone with channels, and comes back without.
[y4, s4] = phasorfilt ([1; 1], [1, 0.9; 1, -p], [1 0 0 0 0], [7 8 9]);
assert (y4, phasorfilt ([1; 1], [1, 0.9; 1, -p], [1 0 0 0 0]));
assert (s4, s);
[y0, s0] = phasorfilt (zeros (0, 2), zeros (0, 3), [1 2 3], [7+1i, 8, 9, 10]);
assert (size (y0), [3, 0]);
assert (s0, [7+1i, 8, 9, 0]);

% Empty signals and a single requested output.
[y, s] = phasorfilt ([1 2; 3 4], [1 0; 1 0], zeros (1, 0));
assert (size (y), [0, 2]);
assert (s, [0 0 0]);
y = phasorfilt (1, 1, [1 2 3]);
assert (y, [2; 4; 6]);
phasorfilt (1, 1, [1 2 3]);

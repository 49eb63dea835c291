% adaptloop and adaptloop_multi in the real host: worked values bit for bit,
% chained pieces, an m-code loop of the same arithmetic, the multi-channel
% messages, empty shapes and refusals.
rand ('seed', 3);

function [y, s] = loop_reference (x, a, s)
  % The same step in m-code: y = x / s, then s = a * s + (1 - a) * y.
  c = 1 - a;
  y = zeros (1, numel (x));
  for i = 1:numel (x)
    y(i) = x(i) / s;
    s = a * s + c * y(i);
  end
end

function same_bits (actual, expected, what)
  % Equal shapes and equal bits (a NaN matches any NaN).
  assert (isequal (size (actual), size (expected)), 'shape: %s', what);
  both_nan = isnan (actual) & isnan (expected);
  assert (all (typecast (actual(! both_nan)(:), 'uint64') ...
               == typecast (expected(! both_nan)(:), 'uint64')), 'bits: %s', what);
end

% Worked values: signal, a, s0, output 1, output 2.
cases = {
  [1 1 1],       0.5, 2, [0.5, 0.8, 0.9756097560975611], 1.0003048780487804
  [4 4 4],       0.9, 2, [2 2 2], 2
  [1 2 3 4 5],   0.9, 2, [0.5, 1.081081081081081, 1.69194421156924, 2.2662995855318786, 2.75463500991289], 1.9090737556370774
  [2 3 4],       0,   2, [1, 3, 1.3333333333333333], 1.3333333333333333
  [1 2 3],       0.5, 0, [Inf 0 0], Inf
  [1 2 3],       0,   0, [Inf 0 NaN], NaN
  [1 2 3],       1,   0, [Inf NaN NaN], NaN
};
for k = 1:rows (cases)
  [x, a, s0, want_y, want_s] = cases{k, :};
  [y, s] = adaptloop (x, a, s0);
  same_bits (y, want_y, sprintf ('case %d: output 1', k));
  same_bits (s, want_s, sprintf ('case %d: output 2', k));
  [yc, sc] = adaptloop (x(:), a, s0);
  same_bits (yc, y, sprintf ('case %d: column', k));
  same_bits (sc, s, sprintf ('case %d: column state', k));
end

% The worked split, then random pieces of a long signal: chained through
% output 2 they give the one-call output and state, and both match m-code.
[y1, s1] = adaptloop ([1 2], 0.9, 2);
[y2, s2] = adaptloop ([3 4 5], 0.9, s1);
[y, s] = adaptloop (1:5, 0.9, 2);
same_bits ([y1, y2], y, 'worked split');
same_bits (s2, s, 'worked split state');

x = 2 * rand (6000, 1);
for a = [0.5, 0.99, 0.9995]
  [y, s] = adaptloop (x, a, 0.8);
  [ry, rs] = loop_reference (x, a, 0.8);
  same_bits (y, ry, 'against m-code');
  same_bits (s, rs, 'against m-code state');
  cuts = unique ([0, sort(randi (numel (x), 1, 25)), numel(x)]);
  chained = [];
  sc = 0.8;
  for p = 1:numel (cuts) - 1
    [part, sc] = adaptloop (x(cuts(p) + 1:cuts(p + 1)), a, sc);
    chained = [chained, part];
  end
  same_bits (chained, y, sprintf ('pieces, a = %g', a));
  same_bits (sc, s, sprintf ('pieces state, a = %g', a));
end

% A 2 x 3 matrix is a signal of length 3 in storage order.
same_bits (adaptloop ([2 4 6; 3 5 7], 0, 2), adaptloop ([2 3 4], 0, 2), '2 x 3');

% Empty signals: a 1 x 0 row and the starting state.
for shape = {[0 1], [1 0], [4 0], [0 5]}
  [y, s] = adaptloop (zeros (shape{1}), 0.5, 3.25);
  assert (size (y), [1 0]);
  assert (s, 3.25);
end
% One requested output, or none.
y = adaptloop (1:5, 0.9, 2);
assert (size (y), [1 5]);
adaptloop (1:5, 0.9, 2);

% adaptloop_multi: the worked example, and every column against adaptloop
% from state 1.
same_bits (adaptloop_multi ([1 4; 2 5; 3 6], 0.5), [1 4; 2 2; 2, 2.6666666666666665], 'multi worked');
m = 3 * rand (400, 6);
m(17, 4) = 0;
ym = adaptloop_multi (m, 0.97);
for j = 1:columns (m)
  same_bits (ym(:, j), adaptloop (m(:, j), 0.97, 1).', sprintf ('multi column %d', j));
end
same_bits (adaptloop_multi (m(:, [3 1 6 2 5 4]), 0.97), ym(:, [3 1 6 2 5 4]), 'permuted columns');

% More channels than samples: both texts, in order, on one line, and zeros.
both = 'More channels than samples?Adaptloop: More channels than samples?';
for shape = {[1 4], [0 3], [2 3]}
  printed = evalc ('y = adaptloop_multi (ones (shape{1}), 0.5);');
  assert (printed, both);
  assert (y, zeros (shape{1}));
end
printed = evalc ('y = adaptloop_multi (magic (3), 0.5);');
assert (printed, '');
assert (y(1, :), magic(3)(1, :));
printed = evalc ('y = adaptloop_multi (zeros (5, 0), 0.5);');
assert (printed, '');
assert (size (y), [5 0]);

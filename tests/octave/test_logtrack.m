% logtrack in the real host: worked values, the NaN path, column permutation,
% the message case and the refusals.

% The reference values are rounded to ten significant digits (relative error
% up to 5e-10); log, exp and pow add only an ulp or two.
tol = -5e-10;

% Silence: 0.14 - 0.15 in double precision, exactly, and no adapted signal.
[y, v] = logtrack (zeros (4, 3), 1000);
assert (y, repmat (-0.009999999999999981, 4, 3));
assert (v, zeros (4, 3));

[y, v] = logtrack (1, 1000);
assert (v, 1);
assert (y, -0.009489336135, tol);

[y, v] = logtrack (ones (3, 1), 1000);
assert (v, [1; 0.9945150973; 0.9891400665], tol);
assert (y, [-0.009489336135; -0.008984340149; -0.008484956995], tol);

[y, v] = logtrack (1e6 * ones (3, 1), 1000);
assert (v, [54.59815003; 42.58258994; 35.56147253], tol);
assert (y, [109.3834444; 123.2596897; 135.2358567], tol);

% A negative sample: the clip gives 300 and output 1 is NaN; the next sample
% raises the NaN state to the level again.
[y, v] = logtrack ([-1; 2], 1000);
assert (v(1), 300);
assert (isnan (y(1)));
assert (v(2), 11.54870824, tol);
assert (y(2), -0.1036863975, tol);

% Permuting the columns permutes both outputs, bit for bit.
rand ('seed', 3);
x = [rand(200, 1), 1e4 * rand(200, 1), zeros(200, 1), sin((1:200).' / 7)];
[y, v] = logtrack (x, 16000);
order = [3, 1, 4, 2];
[yp, vp] = logtrack (x(:, order), 16000);
assert (yp, y(:, order));
assert (vp, v(:, order));
% One requested output is the same output 1.
assert (logtrack (x, 16000), y);

% More channels than samples: the message, no line break, two zero rows.
printed = evalc ('[y, v] = logtrack (ones (1, 3), 1000);');
assert (printed, 'More channels than samples?');
assert (y, zeros (1, 3));
assert (v, zeros (1, 3));
printed = evalc ('[y, v] = logtrack (zeros (2, 2), 1000);');
assert (printed, '');
assert (v, zeros (2, 2));

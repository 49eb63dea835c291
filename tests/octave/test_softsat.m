% softsat in the real host: against Octave's own tanh, shapes, the fixed
% points, and the refusals.
rand ('seed', 5); randn ('seed', 5);

% Bit for bit Octave's tanh, which calls the same library function.
x = 8 * randn (300, 400);
assert (isequal (softsat (x), tanh (x)));
r = 30 * rand (1, 1000) - 15;
assert (isequal (softsat (r), tanh (r(:))));

% A row becomes a column; every other shape stays, empty ones included.
assert (size (softsat ([1 2 3])), [3, 1]);
assert (size (softsat ([1; 2; 3])), [3, 1]);
assert (size (softsat (2)), [1, 1]);
assert (size (softsat (zeros (1, 0))), [0, 1]);
assert (size (softsat (zeros (0, 4))), [0, 4]);
assert (size (softsat (zeros (4, 0))), [4, 0]);

% Zero, odd symmetry, exact saturation from magnitude 20 on, NaN.
assert (softsat (0), 0);
assert (isequal (softsat (-x), -softsat (x)));
assert (softsat ([20; -20; 35.5; -1e300; Inf; -Inf]), [1; -1; 1; -1; 1; -1]);
assert (all (abs (softsat (x(:))) <= 1));
assert (isnan (softsat (NaN)));

% A complex input is read as its real part; nothing is printed.
printed = evalc ('y = softsat ([0.5 + 2i, -3 - 1i]);');
assert (printed, '');
assert (isreal (y));
assert (isequal (y, tanh ([0.5; -3])));

% deadtime in the real host: worked values, the dead rows, the message case,
% and every refusal.

half = 0.5 * ones (8, 1);
expected = [0; 0; 0.5; 0.25; 0.125; 0.3125; 0.28125; 0.203125];
assert (deadtime (half, 2000), expected);
assert (deadtime (half, -2000), expected);
% Below 1000 Hz no row is dead and every earlier output stays in the window.
assert (deadtime (half, 999), 0.5 .^ (1:8).');
% A channel of another matrix runs as it does alone.
assert (deadtime ([half, 2 * half], 2000), [expected, deadtime(2 * half, 2000)]);

% 44 dead rows at 44100 Hz; a signal no longer than its dead rows is all zero,
% without a message.
y = deadtime (0.5 * ones (100, 1), 44100);
assert (find (y, 1), 45);
printed = evalc ('y = deadtime (0.5 * ones (3, 1), 3000);');
assert (printed, '');
assert (y, zeros (3, 1));
printed = evalc ('y = deadtime (ones (3, 2), 1e300);');
assert (printed, '');
assert (y, zeros (3, 2));

% More channels than samples: the message, no line break, a zero row.
printed = evalc ('y = deadtime (ones (1, 4), 2000);');
assert (printed, 'More channels than samples?');
assert (y, zeros (1, 4));
printed = evalc ('y = deadtime (0.5 * ones (2, 2), 999);');
assert (printed, '');
assert (y, [0.5, 0.5; 0.25, 0.25]);
assert (size (deadtime (zeros (5, 0), 2000)), [5, 0]);

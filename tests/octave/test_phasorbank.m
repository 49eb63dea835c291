% The filter-bank design, checked through phasorfilt: every channel's real
% response (from its impulse response) peaks at its centre frequency with
% unit gain.
%
% Tolerances: the gain at the centre frequency is normalised to 1 and is
% off only by the rounding of a multiple pole in one direct-form section
% (worst at order 6 and low centre frequencies): within 1e-4. The peak lies
% off the centre frequency only where the conjugate twin of the resonator
% tilts the response, most at order 1: within 2.5 % of an ERB, with a peak
% gain within 0.3 % of 1.
cases = [ % fs, flow, fhigh, channels, order
  16000,   80,  6400, 12, 1
  16000,   80,  6400, 12, 2
  16000,   80,  6400, 12, 3
  16000,   80,  6400, 12, 4
  16000,   80,  6400, 12, 5
  16000,   80,  6400, 12, 6
  44100,  100, 16000,  6, 4
  20000, 1000,  1000,  1, 4];
n = 2^14;
for row = cases.'
  fs = row(1); order = row(5);
  [b, a, fc] = phasorbank (fs, row(2), row(3), row(4), order);
  assert (size (b), [row(4), 1]);
  assert (size (a), [row(4), order + 1]);
  assert (a(:, 1), ones (row(4), 1));
  assert (fc(1), row(2), 1e-9 * row(2));
  assert (fc(end), row(3), 1e-9 * row(3));
  assert (all (diff (fc) > 0));

  h = phasorfilt (b, a, [1, zeros(1, n - 1)]);
  assert (max (abs (h(end, :))) < 1e-12, 'impulse response too long for the check');
  for c = 1:numel (fc)
    erb = 24.7 + 0.108 * fc(c);
    response = @(f) abs (exp (-2i * pi * f(:) * (0:n - 1) / fs) * h(:, c));
    % A coarse then a fine search for the peak around the centre frequency.
    f = fc(c) + linspace (-0.2, 0.2, 81).' * erb;
    [~, i] = max (response (f));
    f = f(i) + linspace (-0.005, 0.005, 101).' * erb;
    [peak, i] = max (response (f));
    assert (abs (response (fc(c)) - 1) < 1e-4, ...
            'order %d, %g Hz: gain %.8f at the centre', order, fc(c), response (fc(c)));
    assert (abs (f(i) - fc(c)) < 0.025 * erb, ...
            'order %d, %g Hz: peak at %g Hz', order, fc(c), f(i));
    assert (abs (peak - 1) < 3e-3, 'order %d, %g Hz: peak gain %.6f', order, fc(c), peak);
  end
end

% Centre frequencies are evenly spaced in ERB-rate; the default count is one
% per ERB-rate unit.
[~, ~, fc] = phasorbank (20000, 100, 8000);
rate = 21.4 * log10 (1 + 0.00437 * fc);
assert (numel (fc), floor (rate(end) - rate(1)) + 1);
assert (max (abs (diff (rate, 2))) < 1e-9);

expect_error (@() phasorbank (20000, 100, 10000), 'phasorbank:badInput');
expect_error (@() phasorbank (20000, 0, 1000), 'phasorbank:badInput');
expect_error (@() phasorbank (20000, 2000, 1000), 'phasorbank:badInput');
expect_error (@() phasorbank (20000, 100, 1000, 2.5), 'phasorbank:badInput');
expect_error (@() phasorbank (20000, 100, 1000, 4, 7), 'phasorbank:badInput');
expect_error (@() phasorbank (20000, 100), 'phasorbank:badInput');

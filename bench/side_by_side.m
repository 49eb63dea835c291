% side_by_side(rows, channels): times every module called from Octave and the
% peer a user would pick instead, on the same inputs, and prints one line
% "name<TAB>milliseconds" each. Run by bench/bench.sh, which puts the modules
% on the path and joins these times with the kernel benchmarks'.
function side_by_side(rows, channels)
  fs = 44100;
  rand('state', 1);
  drive = rand(rows, channels) * 1100 - 100;   % transmitter drive
  prob = rand(rows, channels) * 0.05;          % discharge probabilities
  level = rand(rows, channels) * 2;            % positive adaptation input
  wave = rand(rows, channels) * 6 - 3;         % saturation input
  loud = rand(rows, channels) * 10;            % log-network input, as in the kernel benchmark
  x1 = rand(rows, 1) * 2 - 1;                  % one channel

  % A 4th-order bank: (1 - p z^-1)^4 with |p| = 0.99, a pole per channel.
  p = 0.99 * exp(1i * (0.05 + 2.5 * (0:channels - 1)' / channels));
  a = [ones(channels, 1), -4 * p, 6 * p.^2, -4 * p.^3, p.^4];
  b = complex(rand(channels, 5) * 2 - 1, rand(channels, 5) * 2 - 1);

  report('octave_fresh_output', best(@() drive + 0, 3));

  report('phasorfilt_call', best(@() phasorfilt(b, a, x1), 3));
  report('phasorfilt_peer', best(@() filter_loop(b, a, x1), 1));

  report('ihcpool_call', best(@() ihcpool(drive, fs), 3));
  report('ihcpool_param_call', best(@() ihcpool_param(drive, fs, [5 300 2000 5.05 2500 6580 66.31]), 3));
  t = best(@() ihcpool_m(drive, fs), 1);
  report('ihcpool_peer', t);
  report('ihcpool_param_peer', t);

  report('adaptloop_multi_call', best(@() adaptloop_multi(level, 0.999), 3));
  report('adaptloop_multi_peer', best(@() adaptloop_m(level, 0.999), 1));
  report('adaptloop_call', best(@() adaptloop(level(:, 1), 0.999, 1), 3));
  report('adaptloop_peer', best(@() adaptloop_m(level(:, 1), 0.999), 1));

  report('deadtime_call', best(@() deadtime(prob, fs), 3));
  report('deadtime_peer', best(@() deadtime_m(prob, fs), 1));

  report('levelchirp_call', best(@() levelchirp(x1, 1000, fs), 3));
  report('logtrack_call', best(@() logtrack(loud, fs), 3));
  report('softsat_call', best(@() softsat(wave), 3));
  report('softsat_peer', best(@() tanh(wave), 3));
end

function report(name, seconds)
  printf('%s\t%.3f\n', name, 1000 * seconds);
end

function t = best(f, reps)
  t = Inf;
  for k = 1:reps
    tic;
    f();
    t = min(t, toc);
  end
end

function y = filter_loop(b, a, x)
  y = zeros(numel(x), rows(b));
  for c = 1:rows(b)
    y(:, c) = 2 * real(filter(b(c, :), a(c, :), x));
  end
end

% The stages' arithmetic as m-code, vectorised over channels.
function y = ihcpool_m(x, fs)
  A = 5; B = 300; dt = 1 / fs;
  gdt = 2000 * dt; ydt = 5.05 * dt; ldt = 2500 * dt; rdt = 6580 * dt; xdt = 66.31 * dt;
  n = columns(x);
  c = repmat(0.0012953543974203723, 1, n);
  q = repmat(0.3587354468215978, 1, n);
  w = c * 99.23088523601267;
  y = zeros(size(x));
  for i = 1:rows(x)
    v = x(i, :) + A;
    v(v <= 0) = 0;
    kdt = (gdt ./ (v + B)) .* v;
    rep = (1 - q) * ydt;
    rep(!(q < 1)) = 0;
    e = q .* kdt; lo = c * ldt; u = c * rdt; p = w * xdt;
    q = ((q - e) + p) + rep;
    c = ((c - u) - lo) + e;
    w = (w - p) + u;
    y(i, :) = c;
  end
end

function y = adaptloop_m(x, a)
  s = ones(1, columns(x));
  c = 1 - a;
  y = zeros(size(x));
  for i = 1:rows(x)
    yi = x(i, :) ./ s;
    s = a * s + c * yi;
    y(i, :) = yi;
  end
end

function y = deadtime_m(x, fs)
  d = fix(abs(fs * 0.001));
  acc = zeros(1, columns(x));
  y = zeros(size(x));
  for i = d + 1:rows(x)
    a = acc;
    yi = (1 - a) .* x(i, :);
    acc = (a - y(i - d, :)) + yi;
    y(i, :) = yi;
  end
end

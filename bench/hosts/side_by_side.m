% side_by_side(rows, channels, with_peers): times every module of the module
% table called from Octave, and (with_peers) the peer a user would pick
% instead, on the same
% inputs, and prints one line "name<TAB>milliseconds" for each repetition. Run by
% bench/kernels/bench.sh, which puts the modules and tests/octave on the path and
% joins these times with the kernel benchmarks'. A module without inputs of
% its own here is called on inputs made from its line of the table.
function side_by_side(rows, channels, with_peers)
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

  % The inputs of each stage, and its peer with the repetitions it gets.
  inputs = struct('phasorfilt', {{b, a, x1}}, 'levelchirp', {{x1, 1000, fs}}, ...
                  'ihcpool', {{drive, fs}}, ...
                  'ihcpool_param', {{drive, fs, [5 300 2000 5.05 2500 6580 66.31]}}, ...
                  'adaptloop', {{level(:, 1), 0.999, 1}}, 'adaptloop_multi', {{level, 0.999}}, ...
                  'deadtime', {{prob, fs}}, 'logtrack', {{loud, fs}}, 'softsat', {{wave}});
  peers = struct('phasorfilt', {{@() filter_loop(b, a, x1), 1}}, ...
                 'ihcpool', {{@() ihcpool_m(drive, fs), 1}}, ...
                 'ihcpool_param', {{@() ihcpool_m(drive, fs), 1}}, ...
                 'adaptloop_multi', {{@() adaptloop_m(level, 0.999), 1}}, ...
                 'adaptloop', {{@() adaptloop_m(level(:, 1), 0.999), 1}}, ...
                 'deadtime', {{@() deadtime_m(prob, fs), 1}}, 'softsat', {{@() tanh(wave), 3}});

  report('octave_fresh_output', times(@() drive + 0, 3, 1));
  timed = struct('keys', {{}}, 'times', {{}});
  for m = module_table('mex')
    if ~any(strcmp(m.kind, {'bank', 'channel', 'matrix', 'elementwise'})) ...
       || numel(m.name) > 7 && strcmp(m.name(end-6:end), '_stream')
      continue;  % no stage of its own, or a stream module (bench/hosts/stream.sh)
    end
    if isfield(inputs, m.name)
      args = inputs.(m.name);
    else
      args = table_inputs(m, rows, channels, fs);
    end
    outs = cell(1, numel(m.outputs));
    report([m.name '_call'], times(@() call(m.name, outs, args), 3, 0));
    if with_peers && isfield(peers, m.name)
      peer = peers.(m.name);
      % The same m-code serves two stages: time it once.
      key = func2str(peer{1});
      if ~any(strcmp(timed.keys, key))
        timed.keys{end+1} = key;
        timed.times{numel(timed.keys)} = times(peer{1}, peer{2}, 1);
      end
      report([m.name '_peer'], timed.times{strcmp(timed.keys, key)});
    end
  end
end

function call(name, outs, args)
  [outs{:}] = feval(name, args{:});
end

% Inputs of a module that has none of its own here, from the types of the
% table: signals of the benchmark's shape, 44100 Hz, scalars of 0.5.
function args = table_inputs(m, rows, channels, fs)
  args = {};
  for in = m.inputs
    if in.optional
      break;
    end
    switch in.type
      case 'matrix', args{end+1} = rand(rows, channels);
      case 'vector', args{end+1} = rand(rows, 1);
      case 'complex', args{end+1} = complex(rand(channels, 1), rand(channels, 1));
      case 'rate', args{end+1} = fs;
      otherwise, args{end+1} = 0.5;
    end
  end
end

function report(name, ms)
  for t = ms
    printf('%s\t%.3f\n', name, t);
  end
end

% The time in ms of each of REPS calls of F, asking for NOUT outputs.
function ms = times(f, reps, nout)
  ms = call_times(f, reps, nout);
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

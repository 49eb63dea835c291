% bench_threads (OCT_DIR, MEX_DIR, BASE_MEX_DIR, COUNTS): one session's timings of
% the multi-channel modules on 441000 samples x 64 channels: the native build
% (OCT_DIR) at every thread count of COUNTS (set with earstage_threads; 0:
% the default), the
% MEX build at its default count (MEX_DIR) and the MEX build of the commit
% before the pool (BASE_MEX_DIR, '' for none), Octave's own zeros (441000, 64)
% and the loop of 2*real (filter (b, a, x)) over the channels. Prints one
% line "what<TAB>threads<TAB>ms" each, every time the best of three (the
% loop: of one). Run by bench/kernels/threads.sh, which joins several sessions.
function bench_threads (oct_dir, mex_dir, base_mex_dir, counts)
  samples = 441000; channels = 64; fs = 44100;
  rand ('state', 1);
  drive = rand (samples, channels) * 1100 - 100;
  prob = rand (samples, channels) * 0.05;
  level = rand (samples, channels) * 2;
  loud = rand (samples, channels) * 10;
  wave = rand (samples, channels) * 6 - 3;
  x1 = rand (samples, 1) * 2 - 1;
  p = 0.99 * exp (1i * (0.05 + 2.5 * (0:channels - 1)' / channels));
  a = [ones(channels, 1), -4 * p, 6 * p.^2, -4 * p.^3, p.^4];
  b = complex (rand (channels, 5) * 2 - 1, rand (channels, 5) * 2 - 1);
  calls = {'phasorfilt', {b, a, x1}, 1; 'ihcpool', {drive, fs}, 1;
           'ihcpool_param', {drive, fs, [5 300 2000 5.05 2500 6580 66.31]}, 1;
           'adaptloop_multi', {level, 0.999}, 1; 'deadtime', {prob, fs}, 1;
           'logtrack', {loud, fs}, 2; 'softsat', {wave}, 1};
  modules = calls(:, 1)';

  report ('zeros', 0, best (@() zeros (samples, channels), 1));
  % What a MEX output costs apart from any computing (bench/hosts/mex_outputs.cpp).
  if (exist ('mex_outputs') == 3)
    kinds = {'mxCreateDoubleMatrix', 'mxCreateUninitNumericMatrix', ...
             'mxCreateUninitNumericMatrix, written on every core', 'mxMalloc and mxSetPr'};
    for kind = 1:numel (kinds)
      report (['mex output: ' kinds{kind}], 0, best (@() mex_outputs (kind, samples, channels), 1));
    end
  end
  report ('filter_loop', 0, best (@() filter_loop (b, a, x1), 1, 1));

  addpath (oct_dir);
  for n = counts
    earstage_threads (n);
    used = earstage_threads ();  % 0: the default
    for k = 1:rows (calls)
      report ([calls{k, 1} '.oct'], used, best (str2func (calls{k, 1}), calls{k, 3}, 3, calls{k, 2}));
    end
  end
  earstage_threads (0);
  rmpath (oct_dir);
  clear (modules{:});

  builds = {mex_dir, '.mex'; base_mex_dir, '.mex-before'};
  for d = 1:rows (builds)
    if (isempty (builds{d, 1}))
      continue;
    end
    addpath (builds{d, 1});
    for k = 1:rows (calls)
      report ([calls{k, 1} builds{d, 2}], 0, ...
              best (str2func (calls{k, 1}), calls{k, 3}, 3, calls{k, 2}));
    end
    rmpath (builds{d, 1});
    clear (modules{:});
  end
end

function report (what, threads, ms)
  printf ('%s\t%d\t%.3f\n', what, threads, ms);
end

% The best time in ms of REPS calls of F (ARGS{:}) with NOUT outputs.
function ms = best (f, nout, reps, args)
  if (nargin < 3)
    reps = 3;
  end
  if (nargin < 4)
    args = {};
  end
  ms = min (call_times (@() f (args{:}), reps, nout));
end

function y = filter_loop (b, a, x)
  y = zeros (numel (x), rows (b));
  for c = 1:rows (b)
    y(:, c) = 2 * real (filter (b(c, :), a(c, :), x));
  end
end

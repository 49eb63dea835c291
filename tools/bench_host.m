function bench_host (mex_dir, oct_dir, kernel_names, kernel_ms)
  % bench_host (MEX_DIR, OCT_DIR, KERNEL_NAMES, KERNEL_MS): times a call of a
  % few modules from Octave on 441000 samples x 64 channels, as NAME.mex and
  % as NAME.oct, against the kernel alone (KERNEL_MS, timed in C++ on the same
  % shape by bench_host_kernels) plus the allocation of the output, timed
  % here as zeros (441000, 64). Best of five runs each; prints one table.
  % Run through tools/bench_host.sh.
  samples = 441000; channels = 64; repeats = 5;
  rand ('seed', 1);
  x = rand (samples, channels);
  % Order 4: every channel's denominator is (1 - p z^-1)^4 for a pole p of
  % radius 0.95, the numerator real, as in bench_host_kernels.
  p = 0.95 * exp (1i * pi * (1:channels)' / (2 * channels + 2));
  a = [ones(channels, 1), -4 * p, 6 * p.^2, -4 * p.^3, p.^4];
  b = repmat ([0.01 0.02 0.03 0.02 0.01], channels, 1);
  calls = {'adaptloop_multi', {x, 0.99};
           'ihcpool',         {x, 44100};
           'softsat',         {x};
           'phasorfilt',      {b, a, x(:, 1)}};

  alloc = best_of (repeats, @() zeros (samples, channels));
  modules = calls(:, 1)';
  times = zeros (rows (calls), 2);
  dirs = {mex_dir, oct_dir};
  for d = 1:2
    addpath (dirs{d});
    clear (modules{:});
    for k = 1:rows (calls)
      f = str2func (calls{k, 1});
      args = calls{k, 2};
      times(k, d) = best_of (repeats, @() f (args{:}));
    end
    rmpath (dirs{d});
    clear (modules{:});
  end

  printf ('%d samples x %d channels, best of %d, ms; alloc = zeros (%d, %d): %.1f ms\n', ...
          samples, channels, repeats, samples, channels, alloc);
  printf ('| module | .mex | .oct | kernel | kernel + alloc | .mex / (kernel + alloc) | .oct / (kernel + alloc) | .mex / .oct |\n');
  printf ('|---|---|---|---|---|---|---|---|\n');
  for k = 1:rows (calls)
    kernel = kernel_ms(strcmp (kernel_names, calls{k, 1}));
    bound = kernel + alloc;
    printf ('| `%s`%s | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | %.2f |\n', calls{k, 1}, ...
            ifelse (strcmp (calls{k, 1}, 'phasorfilt'), ' (order 4)', ''), ...
            times(k, 1), times(k, 2), kernel, bound, ...
            times(k, 1) / bound, times(k, 2) / bound, times(k, 1) / times(k, 2));
  end
end

function ms = best_of (repeats, f)
  % The best of REPEATS timed calls of F with one output; the output is freed
  % outside the timing.
  ms = Inf;
  for r = 1:repeats
    t = tic;
    y = f ();
    ms = min (ms, 1e3 * toc (t));
    clear y;
  end
end

function r = ifelse (c, a, b)
  if (c)
    r = a;
  else
    r = b;
  end
end

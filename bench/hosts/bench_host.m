function bench_host (mex_dir, oct_dir, kernel_names, kernel_ms)
  % bench_host (MEX_DIR, OCT_DIR, KERNEL_NAMES, KERNEL_MS): times a call of a
  % few modules from Octave on 441000 samples x 64 channels, as NAME.mex and
  % as NAME.oct, against the kernel alone plus the allocation of the output.
  % KERNEL_MS has one row per name, timed in C++ on the same shape by
  % bench_host_kernels: the kernel alone, and the kernel into a freshly
  % allocated zero-filled output. The allocation is also timed here, as
  % zeros (441000, 64). Best of five runs each; prints one table.
  % Run through bench/hosts/bench_host.sh.
  samples = 441000; channels = 64; repeats = 5;
  rand ('seed', 1);
  x = rand (samples, channels);
  % Order 4: every channel's denominator is (1 - p z^-1)^4 for a pole p of
  % radius 0.95, the numerator real, as in bench_host_kernels.
  p = 0.95 * exp (1i * pi * (1:channels)' / (2 * channels + 2));
  a = [ones(channels, 1), -4 * p, 6 * p.^2, -4 * p.^3, p.^4];
  b = repmat ([0.01 0.02 0.03 0.02 0.01], channels, 1);
  % name, inputs, outputs requested (every one of them a full-size array)
  calls = {'adaptloop_multi', {x, 0.99},      1;
           'ihcpool',         {x, 44100},     1;
           'deadtime',        {x, 44100},     1;
           'logtrack',        {x, 44100},     2;
           'softsat',         {x},            1;
           'phasorfilt',      {b, a, x(:, 1)}, 1};

  alloc = best_of (repeats, @() zeros (samples, channels), 1);
  modules = calls(:, 1)';
  times = zeros (rows (calls), 2);
  dirs = {mex_dir, oct_dir};
  for d = 1:2
    addpath (dirs{d});
    clear (modules{:});
    for k = 1:rows (calls)
      f = str2func (calls{k, 1});
      args = calls{k, 2};
      times(k, d) = best_of (repeats, @() f (args{:}), calls{k, 3});
    end
    rmpath (dirs{d});
    clear (modules{:});
  end

  printf ('%d samples x %d channels, best of %d, ms; alloc = zeros (%d, %d): %.1f ms\n', ...
          samples, channels, repeats, samples, channels, alloc);
  printf ('| module | .mex | .oct | kernel | kernel + zeros | C++: fresh outputs + kernel | .mex / (kernel + zeros) | .oct / (kernel + zeros) | .oct / (fresh outputs + kernel) | .mex / .oct |\n');
  printf ('|---|---|---|---|---|---|---|---|---|---|\n');
  for k = 1:rows (calls)
    kernel = kernel_ms(strcmp (kernel_names, calls{k, 1}), :);
    bound = kernel(1) + calls{k, 3} * alloc;
    name = ['`' calls{k, 1} '`'];
    if (strcmp (calls{k, 1}, 'phasorfilt'))
      name = [name ' (order 4)'];
    elseif (calls{k, 3} > 1)
      name = sprintf ('%s (%d outputs)', name, calls{k, 3});
    end
    printf ('| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | %.2f | %.2f |\n', ...
            name, times(k, 1), times(k, 2), kernel(1), bound, kernel(2), ...
            times(k, 1) / bound, times(k, 2) / bound, times(k, 2) / kernel(2), ...
            times(k, 1) / times(k, 2));
  end
end

function ms = best_of (repeats, f, nout)
  % The best of REPEATS timed calls of F with NOUT outputs.
  ms = min (call_times (f, repeats, nout));
end

function native_parity (mex_dir, oct_dir)
  % native_parity (MEX_DIR, OCT_DIR): every module of the MEX build and of the
  % native build, called with the same inputs and numbers of outputs, must end
  % the same way: the same printed text and either the same error (identifier
  % and message) or the same outputs (class, size, complexity and every bit).
  % The inputs mix every kind of value a caller can pass (shapes, classes,
  % ranges, sparse, complex), so that the two hosts' answers to the gateways'
  % queries are compared as well as their results. No input may change.
  rand ('seed', 3); randn ('seed', 3);

  mods = dir (fullfile (oct_dir, '*.oct'));
  modules = cellfun (@(f) f(1:end-4), {mods.name}, 'UniformOutput', false);
  % The modules of the table: earstage_chain, the engine, has no MEX build.
  modules = intersect (modules, {module_table().name});
  assert (numel (modules) > 0, 'no module in %s', oct_dir);
  for m = modules
    assert (isfile (fullfile (mex_dir, [m{1} '.mex'])), ...
            '%s has no MEX build', m{1});
  end

  M = rand (200, 4);
  v = randn (1, 300);
  b = complex (randn (2, 3), randn (2, 3));
  a = [1, -0.5 + 0.2i, 0.1; 1, 0.3i, -0.2];
  params = [5 300 2000 5.05 2500 6580 66.31];
  inputs = {
    {}, {M}, {M, 44100}, {M, 0.5}, {v, 0.5, 1}, {v(:), 0.5, 1}, ...
    {v, 1000, 44100}, {v(:), 2000, 16000}, {M, 44100, params}, ...
    {M, 44100, params(1:3)}, {M, 44100, params, 1}, {rand(3, 5), 44100}, ...
    {rand(3, 5), 0.5}, {rand(4, 3, 2), 44100}, {1:50, 44100}, ...
    {(1:50)', 0.5, 1}, {0.3, 44100}, {zeros(0, 3), 44100}, {zeros(3, 0), 0.5}, ...
    {complex(M, M), 44100}, {M, 0.5 + 0.25i}, {M, sparse([0 0.5])}, ...
    {M, sparse(2, 2)}, {M, true}, {M, 'a'}, {M, int8(3)}, {M, single(0.25)}, ...
    {M, []}, {M, {1}}, {M, struct('a', 1)}, {M, @sin}, {int16(M), 44100}, ...
    {single(M), 44100}, {sparse(M), 44100}, {M > 0.5, 44100}, {'abc', 44100}, ...
    {b, a, v}, {b, a, v(:)}, {b, a, v, [1 2i 3]}, {b, a, v, [1 2]}, ...
    {real(b), real(a), v}, {b(1, :), a(1, :), M}, {b, a, complex(v, v)}, ...
    {ones(1, 8), 1, v}, {b, a(1, :), v}, {v, 0.5, 1, 2}
  };
  before = cellfun (@bits_of_inputs, inputs, 'UniformOutput', false);

  with_mex = run_all (mex_dir, '.mex', modules, inputs);
  with_oct = run_all (oct_dir, '.oct', modules, inputs);
  for k = 1:numel (with_mex)
    if (! isequal (with_mex{k}, with_oct{k}))
      error ('%s differs between the builds:\n  mex: %s\n  oct: %s', ...
             with_mex{k}.call, describe (with_mex{k}), describe (with_oct{k}));
    end
  end
  after = cellfun (@bits_of_inputs, inputs, 'UniformOutput', false);
  assert (isequal (before, after), 'a call changed one of its inputs');
end

function results = run_all (module_dir, suffix, modules, inputs)
  addpath (module_dir);
  clear (modules{:});
  results = {};
  for m = modules
    f = m{1};
    where = which (f);
    assert (strcmp (where(end-3:end), suffix), '%s resolves to %s', f, where);
    for k = 1:numel (inputs)
      for nout = 0:3
        results{end+1} = run_one (f, inputs{k}, nout, k);
      end
    end
  end
  rmpath (module_dir);
  clear (modules{:});
end

function r = run_one (f, args, nout, k)
  r = struct ('call', sprintf ('%s with input set %d and %d outputs', f, k, nout), ...
              'printed', '', 'id', '', 'message', '', 'outputs', {{}});
  fh = str2func (f);
  outs = cell (1, nout);
  try
    if (nout == 0)
      clear ans;
      r.printed = evalc ('fh (args{:});');
      if (exist ('ans', 'var'))
        outs = {ans};
      end
    else
      r.printed = evalc ('[outs{1:nout}] = fh (args{:});');
    end
  catch err
    r.id = err.identifier;
    r.message = err.message;
    return;
  end
  r.outputs = cellfun (@describe_value, outs, 'UniformOutput', false);
end

function d = describe_value (x)
  % A requested output that the call left empty arrives undefined.
  if (! exist ('x', 'var'))
    d = 'undefined';
    return;
  end
  d = struct ('class', class (x), 'size', size (x), 'complex', iscomplex (x), ...
              're', [], 'im', []);
  if (isfloat (x) && ! issparse (x))
    d.re = typecast (double (real (x(:))), 'uint64');
    d.im = typecast (double (imag (x(:))), 'uint64');
  end
end

function b = bits_of_inputs (args)
  b = cell (size (args));
  for k = 1:numel (args)
    x = args{k};
    if (isnumeric (x) && ! issparse (x))
      b{k} = typecast (double ([real(x(:)); imag(x(:))]), 'uint64');
    end
  end
end

function s = describe (r)
  if (! isempty (r.id) || ! isempty (r.message))
    s = sprintf ('error %s: %s', r.id, r.message);
  else
    s = sprintf ('%d outputs, printed "%s"', numel (r.outputs), r.printed);
    for o = r.outputs
      if (ischar (o{1}))
        s = [s, '; ', o{1}];
      else
        kind = {'', ' complex'}{o{1}.complex + 1};
        s = [s, sprintf('; %s %s%s', o{1}.class, mat2str (o{1}.size), kind)];
      end
    end
  end
end

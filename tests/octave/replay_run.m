function failures = replay_run (log, module)
  % FAILURES = replay_run (LOG, MODULE): makes every call of MODULE in the
  % case log LOG (the gateway tests' calls, tests/support/caselog.h) through
  % the module on the path and checks that Octave answers as the test host
  % did: the same error identifier and message (after Octave's "MODULE: "),
  % or the same outputs bit for bit, and the same printed text. Prints one
  % line a call, "PASS module#k" or "FAIL module#k: why", flushed at once,
  % then "DONE"; returns the number of failures. Without MODULE, every call
  % of every module built here.
  %
  % Octave narrows a complex output whose imaginary part is all zero to a
  % real one; such an output may come back real. The host hands out only the
  % outputs that the module set, so a call asks for those.
  if (nargin < 2)
    cases = caselog_read (log);
  else
    cases = caselog_read (log, module);
  end
  failures = 0;
  index = struct ();
  for i = 1:numel (cases)
    c = cases{i};
    if (! isfield (index, c.module))
      index.(c.module) = 0;
    end
    index.(c.module) += 1;
    name = sprintf ('%s#%d', c.module, index.(c.module));
    if (exist (c.module) != 3)
      continue;  % not built for this host
    end
    why = check (c);
    if (isempty (why))
      printf ('PASS %s\n', name);
    else
      printf ('FAIL %s: %s\n', name, why);
      failures += 1;
    end
    fflush (stdout);
  end
  printf ('DONE\n');
end

function why = check (c)
  why = '';
  r = c.result;
  set = cellfun (@(o) o.set, r.outputs);
  n = find (! set, 1) - 1;
  if (isempty (n))
    n = numel (set);
  end
  if (r.failed || c.nlhs == 0)
    n = c.nlhs;
  end
  args = c.inputs;
  outs = {};
  err = [];
  if (n == 0)
    printed = evalc ('try, feval (c.module, args{:}); catch err, end');
    if (exist ('ans', 'var'))
      outs = {ans};
    end
  else
    outs = cell (1, n);
    printed = evalc ('try, [outs{1:n}] = feval (c.module, args{:}); catch err, end');
  end
  if (! strcmp (printed, r.printed) && ! (isempty (printed) && isempty (r.printed)))
    why = sprintf ('printed "%s"; the test host "%s"', printed, r.printed);
    return;
  end
  if (r.failed)
    if (isempty (err))
      why = sprintf ('returned; the test host ended in %s', r.id);
    elseif (! strcmp (err.identifier, r.id) || ! strcmp (err.message, [c.module ': ' r.message]))
      why = sprintf ('ended in [%s] "%s"; the test host in [%s] "%s"', ...
                     err.identifier, err.message, r.id, r.message);
    end
    return;
  end
  if (! isempty (err))
    why = sprintf ('ended in [%s] "%s"; the test host returned', err.identifier, err.message);
    return;
  end
  for k = 1:numel (outs)
    why = differs (outs{k}, r.outputs{k});
    if (! isempty (why))
      why = sprintf ('output %d: %s', k, why);
      return;
    end
  end
end

function why = differs (x, o)
  why = '';
  want = o.value;
  if (isstruct (want) || ischar (want))
    why = differs_value (x, want);
    return;
  end
  if (! isa (x, 'double') || issparse (x))
    why = sprintf ('is %s', class (x));
  elseif (! isequal (size (x), size (want)))
    why = sprintf ('is %s, not %s', mat2str (size (x)), mat2str (size (want)));
  elseif (! isequal (bits (real (x)), bits (real (want))))
    why = 'its real part differs';
  elseif (iscomplex (x) != o.complex && (iscomplex (x) || any (imag (want(:)) != 0)))
    why = 'its complexity differs';
  elseif (iscomplex (x) && ! isequal (bits (imag (x)), bits (imag (want))))
    why = 'its imaginary part differs';
  end
end

% A struct (a stream module's state) field by field, in order, its texts
% and its doubles bit for bit.
function why = differs_value (x, want)
  why = '';
  if (! strcmp (class (x), class (want)) || ! isequal (size (x), size (want)))
    why = sprintf ('is %s %s, not %s %s', mat2str (size (x)), class (x), ...
                   mat2str (size (want)), class (want));
  elseif (ischar (want))
    if (! strcmp (x, want))
      why = sprintf ('is "%s", not "%s"', x, want);
    end
  elseif (isstruct (want))
    if (! isequal (fieldnames (x), fieldnames (want)))
      why = sprintf ('has the fields %s, not %s', strjoin (fieldnames (x)', ' '), ...
                     strjoin (fieldnames (want)', ' '));
      return;
    end
    for f = fieldnames (want)'
      why = differs_value (x.(f{1}), want.(f{1}));
      if (! isempty (why))
        why = sprintf ('field %s %s', f{1}, why);
        return;
      end
    end
  elseif (! isequal (bits (real (x)), bits (real (want))))
    why = 'differs';
  end
end

function b = bits (x)
  b = typecast (x(:), 'uint64');
end

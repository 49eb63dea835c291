function hostile_run (module)
  % hostile_run (MODULE): makes every hostile call of MODULE (hostile_table)
  % and prints one line per call, "PASS name" or "FAIL name: why", flushed at
  % once, then "DONE MODULE". Meant for a fresh octave-cli of its own: if a call
  % kills the host, the lines printed so far show how far it got.
  t = hostile_table (module);
  for i = 1:numel (t)
    r = t{i};
    why = check (r);
    if (isempty (why))
      printf ('PASS %s\n', r.name);
    else
      printf ('FAIL %s: %s\n', r.name, why);
    end
    fflush (stdout);
  end
  printf ('DONE %s\n', module);
end

function [outs, printed, e] = run_call (module, nout, args)
  outs = {};
  printed = '';
  e = [];
  try
    if (nout == 0)
      printed = evalc ('feval (module, args{:});');
      if (exist ('ans', 'var'))
        outs = {ans};
      end
    else
      % Named outputs, as a caller writes them: the host refuses to hand
      % out one that the module did not set.
      names = sprintf ('o%d, ', 1:nout);
      printed = evalc (sprintf ('[%s] = feval (module, args{:});', names(1:end-2)));
      outs = cell (1, nout);
      for k = 1:nout
        outs{k} = eval (sprintf ('o%d', k));
      end
    end
  catch caught
    e = caught;
  end
end

function same = same_text (a, b)
  same = strcmp (a, b) || (isempty (a) && isempty (b));
end

function why = check (r)
  why = '';
  [outs, printed, e] = run_call (r.module, r.nout, r.args);
  x = r.expect;
  if (strcmp (x.kind, 'error'))
    if (isempty (e))
      why = sprintf ('returned; expected error %s', x.id);
    elseif (! strcmp (e.identifier, x.id) || isempty (strfind (e.message, x.text)))
      why = sprintf ('error [%s] "%s"; expected [%s] with "%s"', ...
                     e.identifier, e.message, x.id, x.text);
    end
    return;
  end
  if (! isempty (e))
    why = sprintf ('error [%s] %s', e.identifier, e.message);
    return;
  end
  if (strcmp (x.kind, 'same'))
    [ref, ref_printed, ref_e] = run_call (r.module, r.nout, x.ref);
    if (! isempty (ref_e))
      why = sprintf ('the reference call failed: %s', ref_e.message);
    elseif (! isequaln (outs, ref) || ! isequal (cellfun (@class, outs, 'UniformOutput', false), ...
                                                 cellfun (@class, ref, 'UniformOutput', false)) ...
            || ! isequal (cellfun (@iscomplex, outs), cellfun (@iscomplex, ref)))
      why = 'outputs differ from the equivalent call';
    elseif (! same_text (printed, ref_printed))
      why = sprintf ('printed "%s"; the equivalent call "%s"', printed, ref_printed);
    end
    return;
  end
  for k = 1:min (numel (outs), numel (x.sizes))
    if (! isequal (size (outs{k}), x.sizes{k}))
      why = sprintf ('output %d is %s; expected %s', k, mat2str (size (outs{k})), ...
                     mat2str (x.sizes{k}));
      return;
    end
  end
  if (r.nout > 0 && numel (outs) != numel (x.sizes))
    why = sprintf ('%d outputs; expected %d', numel (outs), numel (x.sizes));
  elseif (! same_text (printed, x.printed))
    why = sprintf ('printed "%s"; expected "%s"', printed, x.printed);
  end
end

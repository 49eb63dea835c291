% What only Octave can hand a module: values that the test host cannot hold,
% so that the one table of refusals (the gateway tests' hostile table, which
% test_replay replays here) cannot say how they end. For every module of
% this build, starting from a call of the case log that computes, and
% following the module table's inputs:
% - an array input as a function handle, a struct with fields, a cell with
%   contents, or with more than 2147483647 columns: refused;
% - a scalar input as a function handle, or an empty array of another class:
%   refused; in any other numeric class, logical, char, sparse, complex or as
%   a matrix: read as its first element converted to double (and so ending
%   as the call with that double does, a refusal of it included);
% - one output more than the module sets: Octave's own error.
1;  % a script, whose functions come first

function a = replace (a, k, value)
  a{k} = value;
end

function same_as (module, nout, args, ref)
  % The call with ARGS ends as the call with REF: the same error, or the same
  % outputs (class, complexity and value), and the same printed text.
  got = cell (1, nout);
  want = cell (1, nout);
  e1 = e2 = [];
  printed = evalc ('try, [got{:}] = feval (module, args{:}); catch e1, end');
  expected = evalc ('try, [want{:}] = feval (module, ref{:}); catch e2, end');
  assert (isempty (e1) == isempty (e2), '%s: one call ended in an error, the other did not', module);
  if (! isempty (e1))
    assert (strcmp (e1.identifier, e2.identifier) && strcmp (e1.message, e2.message), ...
            '%s: [%s] %s; the equivalent call [%s] %s', module, e1.identifier, e1.message, ...
            e2.identifier, e2.message);
  end
  assert (isequaln (got, want) && isequal (cellfun (@class, got, 'UniformOutput', false), ...
                                           cellfun (@class, want, 'UniformOutput', false)) ...
          && isequal (cellfun (@iscomplex, got), cellfun (@iscomplex, want)), ...
          '%s: outputs differ from the equivalent call', module);
  assert (strcmp (printed, expected), '%s: printed "%s"; the equivalent call "%s"', ...
          module, printed, expected);
end

log = getenv ('EARSTAGE_CASES');
assert (! isempty (log) && exist (log, 'file') == 2, 'EARSTAGE_CASES names no case log');
cases = caselog_read (log);
checked = 0;
for m = module_table ()
  if (exist (m.name) != 3)
    continue;  % not built for this host
  end
  required = find ([m.inputs.optional], 1) - 1;
  if (isempty (required))
    required = numel (m.inputs);
  end
  nout = numel (m.outputs);
  valid = computing_call (cases, m);

  refuses = @(args, id, text) expect_error (@() feval (m.name, args{:}), [m.name ':' id], text);
  for k = 1:required
    in = sprintf ('input %d', k);
    switch (m.inputs(k).type)
      case {'matrix', 'vector', 'complex'}
        refuses (replace (valid, k, @sin), 'inputNotDouble', [in ' must be a double array, not function_handle']);
        refuses (replace (valid, k, struct ('a', 1)), 'inputNotDouble', 'not struct');
        refuses (replace (valid, k, {1}), 'inputNotDouble', 'not cell');
        refuses (replace (valid, k, zeros (0, 3e9)), 'inputTooLarge', [in ' has more than 2147483647']);
      case {'scalar', 'rate'}
        refuses (replace (valid, k, @sin), 'inputNotNumeric', [in ' must be a number, not function_handle']);
        refuses (replace (valid, k, int8 ([])), 'inputEmpty', [in ' is empty']);
        refuses (replace (valid, k, ''), 'inputEmpty', [in ' is empty']);
        v = valid{k};
        for x = {single(v), int8(v), uint8(v), int16(v), uint16(v), int32(v), uint32(v), ...
                 int64(v), uint64(v), v != 0, 'a', sparse(v), [v, 7; -3, NaN], ...
                 complex(v, 3)}
          same_as (m.name, nout, replace (valid, k, x{1}), ...
                   replace (valid, k, real (double (full (x{1}(1))))));
        end
    end
  end
  try
    names = sprintf ('o%d, ', 1:nout + 1);
    eval (sprintf ('[%s] = feval (m.name, valid{:});', names(1:end-2)));
    error ('%s: asked for %d outputs, the host handed out all', m.name, nout + 1);
  catch err
    assert (! isempty (strfind (err.message, 'undefined')), '%s: %s', m.name, err.message);
  end
  checked += 1;
end
assert (checked > 0, 'no module of the table is built here');
printf ('%d modules took Octave''s own values as documented\n', checked);

function args = computing_call (cases, m)
  % ARGS = computing_call (CASES, M): the inputs of a call of module M (a row
  % of module_table) in CASES (caselog_read) that computes: every output
  % set, nothing printed, exactly the required inputs, each a full double
  % array. Fails when the log has none.
  required = find ([m.inputs.optional], 1) - 1;
  if (isempty (required))
    required = numel (m.inputs);
  end
  for i = 1:numel (cases)
    c = cases{i};
    if (strcmp (c.module, m.name) && ! c.result.failed && isempty (c.result.printed) ...
        && c.nlhs == numel (m.outputs) && numel (c.inputs) == required ...
        && all (cellfun (@(x) isa (x, 'double') && ! issparse (x) ...
                         && (numel (x) > 1 || isscalar (x)), c.inputs)))
      args = c.inputs;
      return;
    end
  end
  error ('computing_call: no call of %s in the case log computes', m.name);
end

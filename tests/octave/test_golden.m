% The golden cases (tests/golden.txt) against this build: each output's
% SHA-256 must be the table's, also for the libm cases (Octave's C library
% is the C++ tests'). The generator and the hash are checked on values that
% any implementation gives.
assert (strcmp (golden_hash (1), ...
                '6c3c396ed6b5c36dcae172271f462051b1266b851e92df3deea8ac65478fd712'));
assert (strcmp (golden_hash (complex (1, 0)), golden_hash ([1; 0])));
cases = golden_cases ();
built = cases(arrayfun (@(c) exist (c.module) == 3, cases));
assert (! isempty (built), 'no module of the golden table is built here');
failures = {};
for c = built
  outputs = cell (1, numel (c.hashes));
  [outputs{:}] = feval (c.module, c.inputs{:});
  got = cellfun (@golden_hash, outputs, 'UniformOutput', false);
  if (! isequal (got, c.hashes))
    failures{end+1} = sprintf ('line %d (%s) computed %s', c.line, c.module, strjoin (got, ' '));
  end
end
assert (isempty (failures), strjoin (failures, "\n"));
printf ('%d golden cases\n', numel (built));

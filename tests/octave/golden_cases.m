function cases = golden_cases ()
  % CASES = golden_cases (): the golden cases (tests/golden.txt, which
  % describes them) as a struct array with the fields module, exact (true
  % for the pin "exact", false for "libm"), inputs (a cell array of the
  % arrays the recipes make), hashes (a cell array, one per output) and line.
  root = fileparts (fileparts (fileparts (mfilename ('fullpath'))));
  lines = strsplit (fileread (fullfile (root, 'tests', 'golden.txt')), "\n");
  cases = struct ('module', {}, 'exact', {}, 'inputs', {}, 'hashes', {}, 'line', {});
  for k = 1:numel (lines)
    if (isempty (strtrim (lines{k})) || lines{k}(1) == '#')
      continue;
    end
    parts = strsplit (lines{k}, '->');
    head = regexp (parts{1}, '\S+', 'match');
    inputs = cellfun (@golden_input, head(3:end), 'UniformOutput', false);
    cases(end+1) = struct ('module', head{1}, 'exact', strcmp (head{2}, 'exact'), ...
                           'inputs', {inputs}, ...
                           'hashes', {regexp(parts{2}, '\S+', 'match')}, 'line', k);
  end
end

function x = golden_input (recipe)
  f = strsplit (recipe, ':');
  if (strcmp (f{1}, 'v'))
    x = str2double (strsplit (f{2}, ','));
    return;
  end
  v = str2double (f(2:6));
  n = v(2) * v(3);
  planes = park_miller (v(1), n * (1 + ! strcmp (f{1}, 'r')), v(4), v(5));
  x = reshape (planes(1:n), v(2), v(3));
  if (! strcmp (f{1}, 'r'))
    x = complex (x, reshape (planes(n+1:end), v(2), v(3)));
    if (strcmp (f{1}, 'm'))
      x(:, 1) = complex (1, 0);
    end
  end
end

function x = park_miller (s, count, lo, hi)
  % 16807 s < 2^45: every product and remainder is an exact double.
  u = zeros (1, count);
  for k = 1:count
    s = 16807 * s;
    s -= floor (s / 2147483647) * 2147483647;
    u(k) = s;
  end
  x = lo + (hi - lo) * (u / 2147483647);
end

% CHECK_DAMAGED_RESULTS (TOOL, ROOT, CODE, EXPECTED)
%
% Every case of the table of damaged results (damaged_results.json), applied
% by the test tool TOOL to a copy (in ROOT) of a complete result folder or of
% one cut short by a crash, then met by CODE in a child octave-cli: CODE is
% Octave code in which FOLDER names the case's folder. The child prints each
% case's error identifier, or "ok", so that a crash fails this check with the
% case's name instead of ending the test run. EXPECTED (CASE) is the
% identifier a case must give ("ok" for none).
function check_damaged_results (tool, root, code, expected)
  table = fullfile (fileparts (mfilename ('fullpath')), 'damaged_results.json');
  cases = jsondecode (fileread (table));
  if (isstruct (cases))
    cases = num2cell (cases);
  end
  chain = fullfile (root, 'damaged_chain.json');
  fid = fopen (chain, 'w');
  fputs (fid, ['{"earstage_chain": 1, "stages": [{"stage": "phasorfilt", "b": [[1], [1], [1]], ' ...
               '"a": [[1], [1], [1]]}, {"stage": "logtrack"}], "taps": [{"of": "phasorfilt", ' ...
               '"mean": 7}, {"of": "logtrack.adapted", "every": 3}, {"name": "all", "of": ' ...
               '"logtrack"}, {"of": "input"}]}']);
  fclose (fid);
  args = '--samples 5000 --block 400 --fs 1000';
  base = @(name) fullfile (root, ['damaged_', name]);
  [status, out] = system (sprintf ('"%s" run "%s" "%s" %s', tool, chain, base ('whole'), args));
  assert (status, 0, out);
  [status, out] = system (sprintf ('"%s" run "%s" "%s" %s --crash-after 3', tool, chain, ...
                                   base ('crashed'), args));
  assert (status, 3, out);
  folders = cell (size (cases));
  for k = 1:numel (cases)
    c = cases{k};
    of = 'whole';
    if (isfield (c, 'of'))
      of = c.of;
    end
    folders{k} = fullfile (root, sprintf ('damaged_case%d', k - 1));
    [status, out] = system (sprintf ('cp -a "%s" "%s" && "%s" damage "%s" "%s" %d', base (of), ...
                                     folders{k}, tool, folders{k}, table, k - 1));
    assert (status, 0, out);
  end

  lines = octave_child (root, {
    sprintf('folders = {%s};', strjoin (strcat ('''', folders, ''''), ', '))
    'for k = 1:numel (folders)'
    '  folder = folders{k};'
    '  try'
    ['    ', code]
    '    printf (''case %d ok\n'', k - 1);'
    '  catch err'
    '    printf (''case %d %s\n'', k - 1, err.identifier);'
    '  end'
    'end'});
  wrong = {};
  for k = 1:numel (cases)
    want = sprintf ('case %d %s', k - 1, expected (cases{k}));
    if (! any (strcmp (lines, want)))
      got = lines(strncmp (lines, sprintf ('case %d ', k - 1), numel (sprintf ('case %d ', k - 1))));
      wrong{end + 1} = sprintf ('%s: %s, not %s', cases{k}.what, strjoin (got, ''), want);
    end
  end
  assert (isempty (wrong), 'damaged results met otherwise:\n%s', strjoin (wrong, "\n"));
end

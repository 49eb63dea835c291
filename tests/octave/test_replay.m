% Every call of the gateway tests, the hostile table of refusals among them,
% replayed through this host (replay_run): each module's calls in a fresh
% octave-cli, so a call that kills the host fails this test with the call's
% name instead of ending the test run. The log's path is EARSTAGE_CASES, set
% by CTest once the gateway tests have written it.
log = getenv ('EARSTAGE_CASES');
assert (! isempty (log) && exist (log, 'file') == 2, 'EARSTAGE_CASES names no case log');
module_dir = fileparts (which ('phasorbank'));
test_dir = fileparts (mfilename ('fullpath'));
octave = fullfile (OCTAVE_HOME (), 'bin', 'octave-cli');
if (! isfile (octave))
  octave = 'octave-cli';
end
modules = unique (cellfun (@(c) c.module, caselog_read (log), 'UniformOutput', false));
modules = modules(cellfun (@(m) exist (m) == 3, modules));
assert (! isempty (modules), 'no module of the log is built in %s', module_dir);

failures = {};
calls = 0;
for m = modules
  command = sprintf (['"%s" --no-init-file --no-window-system --quiet --eval ' ...
                      '"addpath (''%s''); addpath (''%s''); replay_run (''%s'', ''%s'');" 2>&1'], ...
                     octave, module_dir, test_dir, log, m{1});
  [~, out] = system (command);
  lines = strsplit (out, "\n");
  calls += sum (strncmp (lines, 'PASS ', 5) | strncmp (lines, 'FAIL ', 5));
  failures = [failures, lines(strncmp (lines, 'FAIL ', 5))];
  if (! any (strcmp (lines, 'DONE')))
    failures{end+1} = sprintf ('%s: the host ended after %d calls; its last output:\n%s', m{1}, ...
                               sum (strncmp (lines, 'PASS ', 5)), ...
                               strjoin (lines(max (1, end-8):end), "\n"));
  end
end
if (! isempty (failures))
  error ('%d of %d replayed calls failed:\n%s', numel (failures), calls, strjoin (failures, "\n"));
end
printf ('%d calls of %d modules answered as in the test host\n', calls, numel (modules));

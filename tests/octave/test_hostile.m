% Every module's hostile calls (hostile_table) in the real host. Each module's
% calls run in a fresh octave-cli (hostile_run), so a call that kills the host
% fails this test with the call's name instead of ending the test run.
modules = {'phasorfilt', 'levelchirp', 'ihcpool', 'ihcpool_param', 'adaptloop', ...
           'adaptloop_multi', 'deadtime', 'logtrack', 'softsat'};
module_dir = fileparts (which ('phasorfilt'));
test_dir = fileparts (mfilename ('fullpath'));
octave = fullfile (OCTAVE_HOME (), 'bin', 'octave-cli');
if (! isfile (octave))
  octave = 'octave-cli';
end

failures = {};
calls = 0;
for m = modules
  module = m{1};
  names = cellfun (@(r) r.name, hostile_table (module), 'UniformOutput', false);
  calls += numel (names);
  command = sprintf ('"%s" --no-init-file --no-window-system --quiet --eval "addpath (''%s''); addpath (''%s''); hostile_run (''%s'')" 2>&1', ...
                     octave, module_dir, test_dir, module);
  [~, out] = system (command);
  lines = strsplit (out, "\n");
  passed = regexprep (lines(strncmp (lines, 'PASS ', 5)), '^PASS ', '');
  failed = lines(strncmp (lines, 'FAIL ', 5));
  failures = [failures, failed];
  answered = numel (passed) + numel (failed);
  if (answered < numel (names) || ! any (strcmp (lines, ['DONE ' module])))
    failures{end+1} = sprintf ('%s: the host ended at call %s; its last output:\n%s', ...
                               module, names{min (answered + 1, end)}, ...
                               strjoin (lines(max (1, end-8):end), "\n"));
  end
end
if (! isempty (failures))
  error ('%d of %d hostile calls failed:\n%s', numel (failures), calls, ...
         strjoin (failures, "\n"));
end
printf ('%d hostile calls ended as expected\n', calls);

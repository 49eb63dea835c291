% LINES = octave_child (ROOT, CODE)
%
% Runs CODE (a cell of lines of Octave code) in a child octave-cli with the
% folders of the functions under test on its path, and returns what it
% printed, a line a cell. The child must end with status 0 after the last
% line, so that a crash or an abort fails the test that asked, with the
% child's output, instead of ending the test run.
function lines = octave_child (root, code)
  script = [tempname(root), '.m'];
  fid = fopen (script, 'w');
  for f = {'earstage_read', 'earstage_chain'}
    if (! isempty (which (f{1})))
      fprintf (fid, 'addpath (''%s'');\n', fileparts (which (f{1})));
    end
  end
  fprintf (fid, '%s\n', code{:});
  fprintf (fid, 'disp (''DONE'');\n');
  fclose (fid);
  octave = fullfile (OCTAVE_HOME (), 'bin', 'octave-cli');
  if (! isfile (octave))
    octave = 'octave-cli';
  end
  [status, out] = system (sprintf ('"%s" --no-init-file --no-window-system --quiet "%s" 2>&1', ...
                                   octave, script));
  lines = strsplit (out, "\n");
  assert (status == 0 && any (strcmp (lines, 'DONE')), ...
          'the child Octave ended with status %d after:\n%s', status, out);
end

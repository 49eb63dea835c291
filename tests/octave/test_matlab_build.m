% The MATLAB build script (hosts/matlab/build_earstage.m), run here with a
% stand-in for MATLAB's mex that only records its calls: every module of the
% table's MEX hosts is compiled from its gateway with the shared objects and
% the flags of every build (cmake/flags.txt), and its help file lands beside
% it.
root = fileparts (fileparts (fileparts (mfilename ('fullpath'))));
shim = tempname ();
out = tempname ();
mkdir (shim);
fid = fopen (fullfile (shim, 'mex.m'), 'w');
fprintf (fid, 'function mex (varargin)\n  global earstage_mex_calls\n  earstage_mex_calls{end+1} = varargin;\nend\n');
fclose (fid);
shadowed = warning ('off', 'Octave:shadowed-function');
addpath (shim);
addpath (fullfile (root, 'hosts', 'matlab'));
global earstage_mex_calls
earstage_mex_calls = {};
unwind_protect
  evalc ('build_earstage (out)');
  flags = strtrim (fileread (fullfile (root, 'cmake', 'flags.txt')));
  lines = regexp (fileread (fullfile (root, 'modules.txt')), '[^\n]+', 'match');
  modules = {};
  for k = 1:numel (lines)
    f = regexp (lines{k}, '\S+', 'match');
    if (numel (f) == 5 && isletter (lines{k}(1)) ...
        && (strcmp (f{3}, 'all') || any (strcmp (strsplit (f{3}, ','), 'mex'))))
      modules{end+1} = f{1};
    end
  end
  % One call for the shared objects, then one a module.
  assert (numel (earstage_mex_calls), 1 + numel (modules));
  for k = 1:numel (earstage_mex_calls)
    args = earstage_mex_calls{k};
    assert (any (strcmp (args, ['CXXFLAGS=$CXXFLAGS -std=c++17 ' flags])));
    assert (any (strcmp (args, '-DEARSTAGE_HOST_MEX_H')));
  end
  assert (any (strcmp (earstage_mex_calls{1}, fullfile (root, 'gateway', 'gateway.cpp'))));
  for k = 1:numel (modules)
    assert (any (strcmp (earstage_mex_calls{k + 1}, ...
                         fullfile (root, 'modules', [modules{k} '.cpp']))));
    assert (exist (fullfile (out, [modules{k} '.m']), 'file') == 2);
  end
  assert (exist (fullfile (out, 'phasorbank.m'), 'file') == 2);
unwind_protect_cleanup
  rmpath (shim);
  warning (shadowed);
  rmpath (fullfile (root, 'hosts', 'matlab'));
  confirm_recursive_rmdir (false);
  rmdir (shim, 's');
  if (exist (out, 'dir'))
    rmdir (out, 's');
  end
end_unwind_protect

% The Octave package: tools/package.sh builds the archive, pkg installs it
% into a temporary prefix (its make step compiling every module from the same
% sources as NAME.oct and as NAME.mex), pkg load puts it on the path, and
% every function runs from there: each module runs as NAME.oct and gives bit
% for bit what the build's module (NAME.mex, or NAME.oct in the native build)
% gives, with its help; the installed NAME.mex, run from a copy of it and its
% help file in a folder of its own, gives the same.
root = fileparts (fileparts (fileparts (mfilename ('fullpath'))));
build = fileparts (which ('phasorbank'));
folder = tempname ();
mkdir (folder);
[status, out] = system (sprintf ('bash "%s/tools/package.sh" "%s"', root, folder));
assert (status == 0, 'tools/package.sh failed:\n%s', out);
archive = glob (fullfile (folder, 'earstage-*.tar.gz'));
assert (numel (archive) == 1);

% Every module of the table that the package builds, called as a call of the
% case log that computes.
cases = caselog_read (getenv ('EARSTAGE_CASES'));
calls = {};  % name, inputs, number of outputs, whether the package has its .mex
for m = module_table ('oct')
  if (exist (fullfile (build, [m.name '.mex']), 'file') || exist (fullfile (build, [m.name '.oct']), 'file'))
    has_mex = any (strcmp (m.hosts, 'mex'));
    calls(end+1, :) = {m.name, computing_call(cases, m), numel(m.outputs), has_mex};
  end
end
assert (! isempty (calls), 'no module in %s', build);
expected = cell (rows (calls), 1);
for k = 1:rows (calls)
  [expected{k}{1:calls{k, 3}}] = feval (calls{k, 1}, calls{k, 2}{:});
end

rmpath (build);
prefix = fullfile (folder, 'prefix');
pkg ('prefix', prefix, prefix);
pkg ('local_list', fullfile (folder, 'octave_packages'));
setenv ('OMP_NUM_THREADS', '2');        % pkg's make runs that many jobs
pkg ('install', '-local', archive{1});
pkg ('load', 'earstage');
version = strtrim (fileread (fullfile (root, 'VERSION')));
installed = fullfile (prefix, ['earstage-' version]);
listed = pkg ('list', 'earstage');
assert (strcmp (listed{1}.version, version), 'the package reports version %s', listed{1}.version);
mex = fullfile (folder, 'mex');
mkdir (mex);
for k = find ([calls{:, 4}])
  copyfile (fullfile (installed, [calls{k, 1} '.mex']), mex);
  copyfile (fullfile (installed, [calls{k, 1} '.m']), mex);
end
for run = {installed, '.oct'; mex, '.mex'}'
  [where, ext] = run{:};
  if (strcmp (ext, '.mex'))
    addpath (mex);                      % ahead of the package's folder
  end
  for k = 1:rows (calls)
    if (strcmp (ext, '.mex') && ! calls{k, 4})
      continue;
    end
    name = calls{k, 1};
    assert (strcmp (which (name), fullfile (where, [name ext])), ...
            '%s resolves to %s', name, which (name));
    got = cell (1, calls{k, 3});
    [got{:}] = feval (name, calls{k, 2}{:});
    assert (isequal (got, expected{k}), ...
            '%s%s from the package differs from the build', name, ext);
    text = evalc (sprintf ('help %s', name));
    assert (! isempty (strfind (text, [upper(name) '  '])), 'help %s%s is missing', name, ext);
  end
end
rmpath (mex);
assert (strcmp (which ('phasorbank'), fullfile (installed, 'phasorbank.m')));
% The chain engine, native, with its help; any split of the run gives the same taps.
assert (strcmp (which ('earstage_chain'), fullfile (installed, 'earstage_chain.oct')));
assert (! isempty (strfind (evalc ('help earstage_chain'), 'EARSTAGE_CHAIN  ')));
chain = '{"earstage_chain": 1, "stages": [{"stage": "phasorfilt", "bank": {"flow": 100, "fhigh": 4000, "channels": 8}}, {"stage": "logtrack"}], "taps": [{"of": "logtrack.adapted", "mean": 10}]}';
x = sin ((1:20000).' / 7);
assert (isequal (earstage_chain (chain, x, 16000).('logtrack.adapted'), ...
                 earstage_chain (chain, x, 16000, 'threads', 1, 'block', 333).('logtrack.adapted')));
png = fullfile (folder, 'demo.png');
out = evalc ('earstage_demo ('''', png);');
assert (! isempty (strfind (out, ['figure: ' png])));
assert (exist (png, 'file') == 2);

pkg ('unload', 'earstage');
pkg ('uninstall', '-local', 'earstage');
addpath (build);
confirm_recursive_rmdir (false);
rmdir (folder, 's');

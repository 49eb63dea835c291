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

rand ('seed', 3); randn ('seed', 3);
fs = 16000;
[b, a] = phasorbank (fs, 200, 4000, 5, 4);
x = randn (1, 400);
m = 100 * randn (300, 3);
calls = { % name, inputs, number of outputs
  'phasorfilt',      {b, a, x}, 2
  'levelchirp',      {1000 * x, 1000, fs}, 2
  'ihcpool',         {m, fs}, 1
  'ihcpool_param',   {m, fs, [5 300 1000 5.05 2500 6580 66.31]}, 1
  'adaptloop',       {abs(x) + 0.1, 0.9, 1}, 2
  'adaptloop_multi', {abs(m) + 0.1, 0.99}, 1
  'deadtime',        {rand(300, 3) / 10, fs}, 1
  'logtrack',        {abs(m), fs}, 2
  'softsat',         {m / 100}, 1};
modules = [dir(fullfile (build, '*.mex')); dir(fullfile (build, '*.oct'))];
present = ismember (calls(:, 1), regexprep ({modules.name}, '\.(mex|oct)$', ''));
assert (any (present), 'no module in %s', build);
calls = calls(present, :);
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
installed = fullfile (prefix, 'earstage-1.0.0');
mex = fullfile (folder, 'mex');
mkdir (mex);
for k = 1:rows (calls)
  copyfile (fullfile (installed, [calls{k, 1} '.mex']), mex);
  copyfile (fullfile (installed, [calls{k, 1} '.m']), mex);
end
for run = {installed, '.oct'; mex, '.mex'}'
  [where, ext] = run{:};
  if (strcmp (ext, '.mex'))
    addpath (mex);                      % ahead of the package's folder
  end
  for k = 1:rows (calls)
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
png = fullfile (folder, 'demo.png');
out = evalc ('earstage_demo ('''', png);');
assert (! isempty (strfind (out, ['figure: ' png])));
assert (exist (png, 'file') == 2);

pkg ('unload', 'earstage');
pkg ('uninstall', '-local', 'earstage');
addpath (build);
confirm_recursive_rmdir (false);
rmdir (folder, 's');

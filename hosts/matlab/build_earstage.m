% BUILD_EARSTAGE  Build the earstage modules for MATLAB with MATLAB's mex.
%
%   build_earstage ()         modules into build/matlab under the project
%   build_earstage (OUTDIR)   modules into OUTDIR
%
%   Compiles every module that CMakeLists.txt lists (EARSTAGE_MODULES) from
%   the project's sources: its gateway, the shared gateway helpers and the
%   kernels. EARSTAGE_HOST_MEX_H makes the gateways include MATLAB's own
%   mex.h; -R2017b selects the separate real and imaginary planes that they
%   read. Arithmetic stays as written: no fused multiply-add, no fast-math.
%   The help files and m-code functions are copied beside the modules, where
%   MATLAB runs NAME.mex* and shows NAME.m as its help.
function build_earstage (outdir)
  root = fileparts (fileparts (mfilename ('fullpath')));
  if nargin < 1
    outdir = fullfile (root, 'build', 'matlab');
  end
  if ~exist (outdir, 'dir')
    mkdir (outdir);
  end
  list = regexp (fileread (fullfile (root, 'CMakeLists.txt')), ...
                 'set\(EARSTAGE_MODULES([^)]*)\)', 'tokens', 'once');
  modules = regexp (list{1}, '\S+', 'match');
  kernels = dir (fullfile (root, 'kernels', '*.cpp'));
  kernels = {kernels.name};
  kernels = kernels(cellfun (@isempty, regexp (kernels, '_(test|avx2)\.cpp$')));
  flags = {'-R2017b', '-DEARSTAGE_HOST_MEX_H', ['-I' root], ...
           'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math', ...
           'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
  % The shared sources once, into a folder of their own: a kernel and its
  % module's gateway have the same file name.
  objdir = fullfile (outdir, 'obj');
  if ~exist (objdir, 'dir')
    mkdir (objdir);
  end
  sources = [{fullfile(root, 'gateway', 'gateway.cpp')}, fullfile(root, 'kernels', kernels)];
  mex (flags{:}, '-c', '-outdir', objdir, sources{:});
  if ispc
    ext = '.obj';
  else
    ext = '.o';
  end
  objects = fullfile (objdir, strcat ([{'gateway'}, regexprep(kernels, '\.cpp$', '')], ext));
  for k = 1:numel (modules)
    mex (flags{:}, '-outdir', outdir, fullfile (root, 'modules', [modules{k} '.cpp']), ...
         objects{:});
    copyfile (fullfile (root, 'help', [modules{k} '.m']), outdir);
  end
  copyfile (fullfile (root, 'mfiles', '*.m'), outdir);
  fprintf ('earstage: %d modules in %s\n', numel (modules), outdir);
end

% BUILD_EARSTAGE  Build the earstage modules for MATLAB with MATLAB's mex.
%
%   build_earstage ()         modules into build/matlab under the project
%   build_earstage (OUTDIR)   modules into OUTDIR
%
%   Compiles every module that the module table (modules.txt) gives to the
%   MEX hosts from the project's sources: its gateway, the shared gateway
%   helpers and the kernels, with the flags of every build (cmake/flags.txt).
%   EARSTAGE_HOST_MEX_H makes the gateways include MATLAB's own mex.h;
%   -R2017b selects the separate real and imaginary planes that they read.
%   Arithmetic stays as written: no fused multiply-add, no fast-math. The help
%   files and m-code functions are copied beside the modules, where MATLAB
%   runs NAME.mex* and shows NAME.m as its help.
function build_earstage (outdir)
  root = fileparts (fileparts (fileparts (mfilename ('fullpath'))));
  if nargin < 1
    outdir = fullfile (root, 'build', 'matlab');
  end
  if ~exist (outdir, 'dir')
    mkdir (outdir);
  end
  modules = table_modules (fullfile (root, 'modules.txt'), 'mex');
  numeric = strtrim (fileread (fullfile (root, 'cmake', 'flags.txt')));
  kernels = dir (fullfile (root, 'kernels', '*.cpp'));
  kernels = {kernels.name};
  kernels = kernels(cellfun (@isempty, regexp (kernels, '_(test|avx2)\.cpp$')));
  flags = {'-R2017b', '-DEARSTAGE_HOST_MEX_H', ['-I' root], ...
           ['CXXFLAGS=$CXXFLAGS -std=c++17 ' numeric], ...
           'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
  % The shared sources once, into a folder of their own: a kernel and its
  % module's gateway have the same file name.
  objdir = fullfile (outdir, 'obj');
  if ~exist (objdir, 'dir')
    mkdir (objdir);
  end
  sources = [{fullfile(root, 'gateway', 'gateway.cpp'), fullfile(root, 'gateway', 'stream.cpp')}, ...
             fullfile(root, 'kernels', kernels)];
  mex (flags{:}, '-c', '-outdir', objdir, sources{:});
  if ispc
    ext = '.obj';
  else
    ext = '.o';
  end
  objects = fullfile (objdir, strcat ([{'gateway', 'stream'}, regexprep(kernels, '\.cpp$', '')], ext));
  for k = 1:numel (modules)
    mex (flags{:}, '-outdir', outdir, fullfile (root, 'modules', [modules{k} '.cpp']), ...
         objects{:});
    copyfile (fullfile (root, 'help', [modules{k} '.m']), outdir);
  end
  copyfile (fullfile (root, 'mfiles', '*.m'), outdir);
  fprintf ('earstage: %d modules in %s\n', numel (modules), outdir);
end

% The modules of the module table that HOST builds.
function modules = table_modules (file, host)
  lines = regexp (fileread (file), '[^\n]+', 'match');
  modules = {};
  for k = 1:numel (lines)
    fields = regexp (lines{k}, '\S+', 'match');
    if numel (fields) == 5 && isletter (lines{k}(1))
      hosts = strsplit (fields{3}, ',');
      if strcmp (fields{3}, 'all') || any (strcmp (hosts, host))
        modules{end+1} = fields{1};
      end
    end
  end
end

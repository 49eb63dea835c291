% The README's Octave example runs as written (its addpath aside: this test
% runs with the build's modules on the path) and gives what it says.
root = fileparts (fileparts (fileparts (mfilename ('fullpath'))));
readme = fileread (fullfile (root, 'README.md'));
example = regexp (readme, '```octave\n(.*?)```', 'tokens', 'once'){1};
example = regexprep (example, '(^|\n)addpath[^\n]*', '');
eval (example);
assert (size (y), [2000, 40]);
assert (size (c), [2000, 40]);
assert (all (isfinite (c(:))));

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

% The block-by-block example, on three blocks of a 40-channel signal, ends
% in the one-shot module's last block and state.
blocks = regexp (readme, '```octave\n(.*?)```', 'tokens'){2}{1};
x = repmat (y, 25, 1);
eval (blocks);
whole = ihcpool (x, fs);
assert (isequal (c, whole(40001:end, :)));
[~, st1] = ihcpool_stream (x, fs);
assert (isequal (st, st1));

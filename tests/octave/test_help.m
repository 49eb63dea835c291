% Every built module (NAME.mex, or NAME.oct in the native build) has its help
% file beside it: the compiled module is what runs (it refuses a call without
% inputs with its own identifier, where the help file would raise
% earstage:moduleMissing), and `help` shows the text.
folder = fileparts (which ('phasorbank'));
modules = [dir(fullfile (folder, '*.mex')); dir(fullfile (folder, '*.oct'))];
% The modules of the table (earstage_chain, the engine, has a help of its own).
table = {module_table().name};
modules = modules(cellfun (@(f) any (strcmp (regexprep (f, '\.\w+$', ''), table)), {modules.name}));
assert (numel (modules) >= 1, 'no module in %s', folder);
for k = 1:numel (modules)
  [~, name, ext] = fileparts (modules(k).name);
  assert (exist (fullfile (folder, [name '.m']), 'file') == 2, ...
          '%s has no help file beside it', name);
  assert (strcmp (which (name), fullfile (folder, [name ext])), ...
          '%s resolves to %s, not to the module', name, which (name));
  expect_error (@() feval (name), [name ':notEnoughInputs']);

  text = evalc (sprintf ('help %s', name));
  assert (! isempty (strfind (text, [upper(name) '  '])), ...
          'help %s lacks its first line', name);
  for section = {'Inputs', 'Outputs', 'Printed messages', 'Refusals', 'Example'}
    assert (! isempty (strfind (text, section{1})), ...
            'help %s lacks the section %s', name, section{1});
  end
  assert (! isempty (strfind (text, [name ':notEnoughInputs'])), ...
          'help %s lists no refusal', name);
end

% Without its module, a help file says so instead of running as a script.
stray = tempname ();
mkdir (stray);
copyfile (fullfile (folder, 'phasorfilt.m'), stray);
addpath (stray);
expect_error (@() phasorfilt (1, 1, 1), 'earstage:moduleMissing');
rmpath (stray);
confirm_recursive_rmdir (false);
rmdir (stray, 's');
assert (strcmp (which ('phasorfilt'), fullfile (folder, ['phasorfilt' ext])));

function t = module_table (host)
  % T = module_table (): the module table (modules.txt at the project's
  % root) as a struct array with the fields name, kind, hosts (a cell array
  % of host names), inputs (a struct array: name, type, optional) and
  % outputs (a cell array of names), for the modules with a gateway (not
  % those of kind chain, the chain engine's). T = module_table (HOST): the
  % modules that HOST (mex, oct, python, win32) builds.
  root = fileparts (fileparts (fileparts (mfilename ('fullpath'))));
  lines = regexp (fileread (fullfile (root, 'modules.txt')), '[^\n]+', 'match');
  t = struct ('name', {}, 'kind', {}, 'hosts', {}, 'inputs', {}, 'outputs', {});
  for k = 1:numel (lines)
    f = regexp (lines{k}, '\S+', 'match');
    if (numel (f) != 5 || ! isletter (lines{k}(1)) || strcmp (f{2}, 'chain'))
      continue;
    end
    hosts = strsplit (f{3}, ',');
    if (strcmp (f{3}, 'all'))
      hosts = {'mex', 'oct', 'python', 'win32'};
    end
    if (nargin > 0 && ! any (strcmp (hosts, host)))
      continue;
    end
    inputs = struct ('name', {}, 'type', {}, 'optional', {});
    items = {};
    if (! strcmp (f{4}, '-'))
      items = strsplit (f{4}, ',');
    end
    for item = items
      optional = item{1}(1) == '[';
      parts = strsplit (regexprep (item{1}, '[\[\]]', ''), ':');
      inputs(end+1) = struct ('name', parts{1}, 'type', parts{2}, 'optional', optional);
    end
    t(end+1) = struct ('name', f{1}, 'kind', f{2}, 'hosts', {hosts}, ...
                       'inputs', inputs, 'outputs', {strsplit(f{5}, ',')});
  end
end

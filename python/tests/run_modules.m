function run_modules (folder)
  % run_modules (FOLDER): runs every call listed in FOLDER/calls.txt (one
  % line each: module, number of outputs, number of inputs) on the inputs
  % FOLDER/in_<call>_<k>.bin and writes, per call, either its outputs
  % (out_<call>_<k>.bin) and its console text, or its error, to
  % FOLDER/result_<call>.txt.
  %
  % Input files hold doubles: class code (0 double, 1 int64), complexity
  % flag, the number of dimensions and the dimensions, then the real plane
  % and, when complex, the imaginary plane, column-major. Output files hold
  % the class code 0, the complexity flag, rows and columns, then the
  % planes.
  calls = fopen (fullfile (folder, 'calls.txt'), 'r');
  index = 0;
  while true
    line = fgetl (calls);
    if (! ischar (line))
      break;
    end
    parts = strsplit (strtrim (line));
    module = parts{1};
    nout = str2double (parts{2});
    nin = str2double (parts{3});
    inputs = cell (1, nin);
    for k = 1:nin
      inputs{k} = read_array (fullfile (folder, sprintf ('in_%d_%d.bin', index, k)));
    end
    result = fopen (fullfile (folder, sprintf ('result_%d.txt', index)), 'w');
    try
      outputs = cell (1, nout);
      f = str2func (module);
      printed = evalc ('[outputs{1:nout}] = f (inputs{:});');
      for k = 1:nout
        write_array (fullfile (folder, sprintf ('out_%d_%d.bin', index, k)), outputs{k});
      end
      fprintf (result, 'ok\n%s\n', printed);
    catch err
      fprintf (result, 'error\n%s\n%s\n', err.identifier, err.message);
    end
    fclose (result);
    index++;
  end
  fclose (calls);
end

function x = read_array (path)
  fid = fopen (path, 'r');
  head = fread (fid, 3, 'double');
  dims = fread (fid, head(3), 'double').';
  values = fread (fid, Inf, 'double');
  fclose (fid);
  n = prod (dims);
  x = reshape (values(1:n), dims);
  if (head(2))
    x = complex (x, reshape (values(n + 1:2 * n), dims));
  end
  if (head(1) == 1)
    x = int64 (x);
  end
end

function write_array (path, x)
  fid = fopen (path, 'w');
  fwrite (fid, [0; ! isreal(x); rows(x); columns(x)], 'double');
  fwrite (fid, real (x(:)), 'double');
  if (! isreal (x))
    fwrite (fid, imag (x(:)), 'double');
  end
  fclose (fid);
end

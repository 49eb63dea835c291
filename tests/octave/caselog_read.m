function cases = caselog_read (path, module)
  % CASES = caselog_read (PATH): every call in the case log at PATH (the
  % format of tests/support/caselog.h), as a cell array of structs with the
  % fields module, nlhs, inputs (a cell array of Octave values) and result
  % (failed, id, message, printed, and outputs: one struct a slot the host
  % gave room for, with the fields set, value and complex). CASES =
  % caselog_read (PATH, MODULE) keeps the calls of MODULE alone.
  %
  % The test host's classes become Octave's: a double array with its values
  % (complex, or sparse and all zero, as recorded), a char array with its
  % text, a 1 x 1 struct with its fields, every other class a zero-filled
  % array of its shape, every dimension included.
  fid = fopen (path, 'r');
  if (fid < 0)
    error ('caselog_read: cannot open %s', path);
  end
  bytes = fread (fid, Inf, 'uint8=>uint8')';
  fclose (fid);
  at = 1;
  cases = {};
  try
    while (at <= numel (bytes))
      [name, at] = text (bytes, at);
      nlhs = double (typecast (bytes(at:at+3), 'int32'));
      count = double (typecast (bytes(at+4:at+11), 'uint64'));
      at += 12;
      inputs = cell (1, count);
      for k = 1:count
        [inputs{k}, ~, at] = array (bytes, at);
      end
      failed = any (bytes(at:at+3));
      at += 4;
      [id, at] = text (bytes, at);
      [message, at] = text (bytes, at);
      [printed, at] = text (bytes, at);
      slots = double (typecast (bytes(at:at+7), 'uint64'));
      at += 8;
      outputs = cell (1, slots);
      for k = 1:slots
        o = struct ('set', any (bytes(at:at+3)), 'value', [], 'complex', false);
        at += 4;
        if (o.set)
          [o.value, o.complex, at] = array (bytes, at);
        end
        outputs{k} = o;
      end
      if (nargin < 2 || strcmp (name, module))
        result = struct ('failed', failed, 'id', id, 'message', message, ...
                         'printed', printed, 'outputs', {outputs});
        cases{end+1} = struct ('module', name, 'nlhs', nlhs, 'inputs', {inputs}, ...
                               'result', result);
      end
    end
  catch err
    error ('caselog_read: %s ends inside a case (%s)', path, err.message);
  end
end

function [s, at] = text (bytes, at)
  n = double (typecast (bytes(at:at+7), 'uint64'));
  s = char (bytes(at+8:at+7+n));
  at += 8 + n;
end

function [v, at] = doubles (bytes, at)
  n = double (typecast (bytes(at:at+7), 'uint64'));
  v = typecast (bytes(at+8:at+7+8*n), 'double');
  at += 8 + 8 * n;
end

function [x, complex_flag, at] = array (bytes, at)
  persistent classes = {'double', 'single', 'int8', 'uint8', 'int16', 'uint16', 'int32', ...
                        'uint32', 'int64', 'uint64', 'logical', 'char', 'cell', 'struct'};
  h = double (typecast (bytes(at:at+19), 'int32'));
  complex_flag = h(4) != 0;
  n = double (typecast (bytes(at+20:at+27), 'uint64'));
  dims = [h(2), h(3), double(typecast (bytes(at+28:at+27+4*n), 'int32'))];
  [re, at] = doubles (bytes, at + 28 + 4 * n);
  [im, at] = doubles (bytes, at);
  if (strcmp (classes{h(1) + 1}, 'char'))
    [chars, at] = text (bytes, at);
  elseif (strcmp (classes{h(1) + 1}, 'struct'))
    count = double (typecast (bytes(at:at+7), 'uint64'));
    at += 8;
    fields = cell (2, count);
    for f = 1:count
      [fields{1, f}, at] = text (bytes, at);
      [fields{2, f}, ~, at] = array (bytes, at);
    end
  end
  switch (classes{h(1) + 1})
    case 'double'
      if (h(5))
        x = sparse (dims(1), dims(2));
      elseif (complex_flag)
        x = complex (reshape (re, dims), reshape (im, dims));
      else
        x = reshape (re, dims);
      end
    case 'logical'
      x = false (dims);
    case 'char'
      x = repmat (char (0), dims);
      x(1:numel (chars)) = chars;
    case 'cell'
      x = cell (dims);
    case 'struct'
      x = repmat (struct (), dims);
      for f = 1:columns (fields)
        x(1).(fields{1, f}) = fields{2, f};
      end
    otherwise
      x = zeros (dims, classes{h(1) + 1});
  end
end

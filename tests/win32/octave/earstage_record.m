function varargout = earstage_record (module, entry, nout, varargin)
  % Calls ENTRY (a module under another name) as the module MODULE would be
  % called, with max (NOUT, 1) outputs, and appends the call and its answer to
  % the log that earstage_record_scripts opened (the format of
  % tests/support/caselog.h). The caller sees the same outputs, printed text and error.
  % Calls with an input that the log cannot hold as it stands (not a full
  % double array, or a dimension above 2147483647) are not logged.
  global earstage_record_fid
  n = max (nout, 1);
  out = cell (1, n);
  failed = false;
  try
    printed = evalc ('[out{1:n}] = entry (varargin{:});');
  catch err
    failed = true;
    printed = '';
  end
  if (! isempty (earstage_record_fid) && loggable (varargin, out, failed))
    fid = earstage_record_fid;
    put_text (fid, module);
    put_i32 (fid, n);
    put_u64 (fid, numel (varargin));
    for k = 1:numel (varargin)
      put_array (fid, varargin{k});
    end
    put_i32 (fid, failed);
    if (failed)
      % The host puts the name of the function that raised the error in
      % front of the module's message.
      message = err.message;
      prefix = [func2str(entry), ': '];
      if (strncmp (message, prefix, numel (prefix)))
        message = message(numel (prefix) + 1:end);
      end
      put_text (fid, err.identifier);
      put_text (fid, message);
    else
      put_text (fid, '');
      put_text (fid, '');
    end
    put_text (fid, printed);
    put_u64 (fid, n);
    for k = 1:n
      present = ! failed;
      put_i32 (fid, present);
      if (present)
        put_array (fid, out{k});
      end
    end
  end
  if (failed)
    rethrow (err);
  end
  printf ('%s', printed);
  varargout = out;
end

function ok = loggable (inputs, outputs, failed)
  ok = all (cellfun (@holdable, inputs));
  if (! failed)
    ok = ok && all (cellfun (@holdable, outputs));
  end
end

function ok = holdable (x)
  ok = isa (x, 'double') && ! issparse (x) && all (size (x) <= 2147483647) ...
       && numel (x) / max (rows (x), 1) <= 2147483647;
end

function put_array (fid, x)
  sz = size (x);
  put_i32 (fid, 0);                % double
  put_i32 (fid, sz(1));
  put_i32 (fid, sz(2));
  put_i32 (fid, iscomplex (x));
  put_i32 (fid, 0);                % full
  put_u64 (fid, numel (sz) - 2);   % the dimensions after the second
  put_i32 (fid, sz(3:end));
  put_doubles (fid, real (x(:)));
  if (iscomplex (x))
    put_doubles (fid, imag (x(:)));
  else
    put_doubles (fid, []);
  end
end

function put_doubles (fid, values)
  put_u64 (fid, numel (values));
  fwrite (fid, values, 'double', 0, 'ieee-le');
end

function put_text (fid, s)
  bytes = uint8 (s);
  put_u64 (fid, numel (bytes));
  fwrite (fid, bytes, 'uint8');
end

function put_i32 (fid, v)
  fwrite (fid, v, 'int32', 0, 'ieee-le');
end

function put_u64 (fid, v)
  fwrite (fid, v, 'uint64', 0, 'ieee-le');
end

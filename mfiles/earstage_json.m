% EARSTAGE_JSON  JSON text of a value, every double to its last bit.
%
%   TEXT = earstage_json (VALUE)
%
%   Writes VALUE as JSON as jsonencode does, except that every double is
%   written with 17 significant digits, so that reading the text back gives
%   the same bits (jsonencode rounds some doubles), and that a matrix of more
%   than one row is an array of its rows (a column too). Used for the chain
%   description, which the engine reads to the last bit.
%
%   VALUE   a scalar struct (an object), a struct array or cell (an array), a
%           char row (a string), a logical or numeric scalar, row or matrix
%           (a number, an array, an array of rows), [] (an empty array).
%
%   Refusals (error identifier)
%     earstage_json:badValue   NaN or Inf (JSON has neither), an N-D array,
%                              a complex number, or another class
%
%   Example
%     earstage_json (struct ('stage', 'scale', 'divisor', exp (4)))
%     % {"stage":"scale","divisor":54.598150033144236}
function text = earstage_json (value)
  if (isstruct (value) && isscalar (value))
    keys = fieldnames (value);
    parts = cell (1, numel (keys));
    for k = 1:numel (keys)
      parts{k} = [quote(keys{k}), ':', earstage_json(value.(keys{k}))];
    end
    text = ['{', strjoin(parts, ','), '}'];
  elseif (isstruct (value) || iscell (value))
    if (isstruct (value))
      value = num2cell (value);
    end
    parts = cellfun (@earstage_json, value(:).', 'UniformOutput', false);
    text = ['[', strjoin(parts, ','), ']'];
  elseif (ischar (value) && (isrow (value) || isempty (value)))
    text = quote (value);
  elseif ((isnumeric (value) || islogical (value)) && ndims (value) == 2 && isreal (value))
    if (isempty (value))
      text = '[]';
    elseif (isscalar (value))
      text = number (value);
    elseif (rows (value) == 1)
      text = ['[', strjoin(arrayfun (@number, value, 'UniformOutput', false), ','), ']'];
    else
      parts = arrayfun (@(r) earstage_json (value(r, :)), 1:rows (value), 'UniformOutput', false);
      parts = cellfun (@(p) ifelse_row (p, columns (value)), parts, 'UniformOutput', false);
      text = ['[', strjoin(parts, ','), ']'];
    end
  else
    error ('earstage_json:badValue', 'earstage_json: cannot write a %s %s as JSON', ...
           mat2str (size (value)), class (value));
  end
end

% A one-column matrix's row is a scalar; as a row of the matrix it is [x].
function text = ifelse_row (p, ncols)
  if (ncols == 1)
    text = ['[', p, ']'];
  else
    text = p;
  end
end

function text = number (v)
  if (islogical (v))
    if (v)
      text = 'true';
    else
      text = 'false';
    end
  elseif (! isfinite (v))
    error ('earstage_json:badValue', 'earstage_json: JSON has no %s', num2str (v));
  elseif (v == 0 && 1 / double (v) < 0)
    text = '-0.0';
  elseif (v == fix (v) && abs (v) < 2^53)
    text = sprintf ('%d', v);
  else
    text = sprintf ('%.17g', double (v));
  end
end

function text = quote (s)
  s = strrep (s, '\', '\\');
  s = strrep (s, '"', '\"');
  s = strrep (s, "\n", '\n');
  s = strrep (s, "\r", '\r');
  s = strrep (s, "\t", '\t');
  text = ['"', s, '"'];
end

function t = hostile_table (module)
  % T = hostile_table (MODULE): the hostile calls of MODULE with the outcome
  % each must end in, as a cell array T of structs with the fields name, module,
  % nout (outputs requested), args (the inputs) and expect. expect.kind is
  % 'error' (expect.id, and expect.text within the message), 'sizes' (the
  % outputs' sizes expect.sizes and the printed text expect.printed) or 'same'
  % (the outputs and printed text of the call with the inputs expect.ref).
  % The same table as the C++ hostile table, in the real host's own classes.
  sig_vec = @(r, c) (r > 0) * ((c == 1) * r + (c != 1) * c);
  unread = {{'never read'}};
  switch (module)
    case 'phasorfilt'
      num = complex ([1 0.5 0; 0.25 0 -0.5], [0 0.25 0; 1 0 0]);
      den = complex ([1 -0.5; 1 0], [0 0.5; 0 0]);
      m = describe (module, {num, den, [1; -2; 3; 0.5; 0; 4]}, 2, [1 2 3], 3, [], 3, 0, ...
                    {zeros(1, 7), unread{:}}, @(r, c) {{[sig_vec(r, c), 2], [1, 4]}, ''});
    case 'levelchirp'
      m = describe (module, {[0 1 0 -0.5 0.25 0], 1000, 20000}, 2, 1, 1, [2 3], 1, 3, ...
                    unread, @(r, c) {{[sig_vec(r, c), 1], [sig_vec(r, c), 1]}, ''});
    case {'ihcpool', 'ihcpool_param'}
      m = describe (module, {1000 * ones(4, 2), 20000}, 1, 1, 1, 2, 1, 2, ...
                    [unread, unread], matrix_result (1));
      m.lowest_rate = 9080;
    case 'adaptloop'
      m = describe (module, {[1; 2; 3; 4; 5], 0.9, 2}, 2, 1, 1, [2 3], 1, 0, unread, ...
                    @(r, c) {{[1, sig_vec(r, c)], [1, 1]}, ''});
    case 'adaptloop_multi'
      m = describe (module, {[1 4; 2 5; 3 6], 0.5}, 1, 1, 1, 2, 1, 0, unread, ...
                    matrix_result (1, ['More channels than samples?' ...
                                       'Adaptloop: More channels than samples?']));
    case 'deadtime'
      m = describe (module, {0.5 * ones(6, 2), 2000}, 1, 1, 1, 2, 1, 2, unread, ...
                    matrix_result (1));
      m.nonfinite_rate = 'badSampleRate';
    case 'logtrack'
      m = describe (module, {1000 * ones(4, 2), 1000}, 2, 1, 1, 2, 1, 2, unread, ...
                    matrix_result (2));
    case 'softsat'
      m = describe (module, {[-20 0.5; -1 1; 0 30]}, 1, 1, 1, [], 1, 0, unread, ...
                    @(r, c) {{(r == 1) * [c, 1] + (r != 1) * [r, c]}, ''});
    otherwise
      error ('hostile_table: no table for %s', module);
  end
  t = [generated(m), special(m)];
end

function m = describe (name, valid, outputs, arrays, real_arrays, scalars, signal, ...
                       rate, extra, result)
  m = struct ('name', name, 'valid', {valid}, 'outputs', outputs, 'arrays', arrays, ...
              'real_arrays', real_arrays, 'scalars', scalars, 'signal', signal, ...
              'rate', rate, 'extra', {extra}, 'result', result, 'nonfinite_rate', '', ...
              'lowest_rate', NaN);
end

function e = at_rate (m, fs, ok)
  % What the call of M with the sample rate FS ends in, when it would
  % otherwise end in OK: below M.lowest_rate, or not finite, it is refused.
  if (! isnan (m.lowest_rate) && (! isfinite (fs) || fs < m.lowest_rate))
    e = err (m.name, 'sampleRateTooLow', 'the sample rate ');
  elseif (! isfinite (fs) && ! isempty (m.nonfinite_rate))
    e = err (m.name, m.nonfinite_rate, 'must be finite');
  else
    e = ok;
  end
end

function t = dimension_rows (mod, nout, args, k)
  % Input K with a third dimension, also an empty one, is refused.
  t = {};
  a = args{k};
  for x = {cat(3, a, a), zeros([size(a), 0])}
    shape = strjoin (arrayfun (@num2str, size (x{1}), 'UniformOutput', false), 'x');
    t{end+1} = call (sprintf ('input%d_dims%s', k, shape), mod, nout, replaced (args, k, x{1}), ...
                     err (mod, 'inputNotMatrix', ...
                          sprintf ('input %d is %s; it must be a matrix (rows x columns)', k, shape)));
  end
end

function f = matrix_result (outputs, message)
  if (nargin < 2)
    message = 'More channels than samples?';
  end
  f = @(r, c) {repmat({[r, c]}, 1, outputs), repmat(message, 1, c > r)};
end

function row = call (name, module, nout, args, expect)
  row = struct ('name', [module '_' name], 'module', module, 'nout', nout, ...
                'args', {args}, 'expect', expect);
end

function e = err (module, id, text)
  if (isempty (id))
    e = struct ('kind', 'error', 'id', '', 'text', text);
  else
    e = struct ('kind', 'error', 'id', [module ':' id], 'text', text);
  end
end

function e = sizes (result, nout)
  e = struct ('kind', 'sizes', 'sizes', {result{1}(1:min(max(nout, 1), end))}, ...
              'printed', result{2});
end

function e = same (ref)
  e = struct ('kind', 'same', 'ref', {ref});
end

function a = replaced (a, k, value)
  a{k} = value;
end

function c = wrong_classes (a)
  % Input A in every other class a caller may hand over.
  r = real (a);  % the integer classes have no complex form
  c = {'single', single(a); 'int8', int8(r); 'uint8', uint8(r); 'int16', int16(r); ...
       'uint16', uint16(r); 'int32', int32(r); 'uint32', uint32(r); 'int64', int64(r); ...
       'uint64', uint64(r); 'logical', r != 0; 'char', repmat('a', size (a)); ...
       'cell', num2cell(a); 'struct', struct('a', 1); 'function_handle', @sin};
end

function t = class_rows (mod, nout, args, k)
  t = {};
  c = wrong_classes (args{k});
  for i = 1:size (c, 1)
    t{end+1} = call (sprintf ('input%d_%s', k, c{i, 1}), mod, nout, ...
                        replaced (args, k, c{i, 2}), ...
                        err (mod, 'inputNotDouble', ...
                             sprintf ('input %d must be a double array, not %s', k, c{i, 1})));
  end
  t{end+1} = call (sprintf ('input%d_sparse', k), mod, nout, ...
                      replaced (args, k, sparse (real (args{k}))), ...
                      err (mod, 'inputSparse', sprintf ('input %d must be a full array', k)));
end

function t = generated (m)
  mod = m.name;
  t = {};
  needed = numel (m.valid);
  sig = m.valid{m.signal};
  normal = m.result (rows (sig), columns (sig));
  nout = m.outputs;
  for n = 0:needed-1
    t{end+1} = call (sprintf ('inputs%d', n), mod, nout, m.valid(1:n), ...
                        err (mod, 'notEnoughInputs', sprintf ('needs %d input', needed)));
  end
  for k = m.arrays
    t = [t, class_rows(mod, nout, m.valid, k), dimension_rows(mod, nout, m.valid, k)];
  end
  for k = m.real_arrays
    a = m.valid{k};
    t{end+1} = call (sprintf ('input%d_complex', k), mod, nout, ...
                        replaced (m.valid, k, complex (a, 0.5 + reshape (0:numel (a)-1, size (a)))), ...
                        same (m.valid));
  end
  for k = m.scalars
    v = m.valid{k};
    for c = {'cell', {v}; 'struct', struct('v', v); 'function_handle', @sin}'
      t{end+1} = call (sprintf ('input%d_%s', k, c{1}), mod, nout, replaced (m.valid, k, c{2}), ...
                          err (mod, 'inputNotNumeric', sprintf ('input %d must be a number', k)));
    end
    for e = {[], zeros(1, 0), zeros(0, 1), zeros(0, 3), zeros(3, 0), int8([]), ''}
      t{end+1} = call (sprintf ('input%d_empty%s_%dx%d', k, class (e{1}), size (e{1})), ...
                          mod, nout, replaced (m.valid, k, e{1}), ...
                          err (mod, 'inputEmpty', sprintf ('input %d is empty', k)));
    end
    % Another class reads as its value converted to double; a matrix gives
    % its first element, a complex number its real part.
    % (wrong_classes lists the numeric classes, logical and char first.)
    classes = wrong_classes (v);
    conversions = [classes(1:11, :); {'sparse', sparse(v); 'matrix', [v, 7; -3, NaN]; ...
                                      'complex', complex(v, 3)}]';
    for c = conversions
      value = real (double (full (c{2}(1))));
      expect = same (replaced (m.valid, k, value));
      if (k == m.rate)
        expect = at_rate (m, value, expect);
      end
      t{end+1} = call (sprintf ('input%d_%s', k, c{1}), mod, nout, ...
                       replaced (m.valid, k, c{2}), expect);
    end
    % A coefficient, state or centre frequency that is not an ordinary number
    % is computed with (sample rates have rows of their own below).
    if (k != m.rate)
      for x = {'0', 0; 'minus1', -1; 'NaN', NaN; 'Inf', Inf; 'minusInf', -Inf; ...
               '1e300', 1e300; 'minus1e300', -1e300}'
        t{end+1} = call (sprintf ('input%d_%s', k, x{1}), mod, nout, ...
                         replaced (m.valid, k, x{2}), sizes (normal, nout));
      end
    end
  end
  for s = {[0 0], [0 1], [1 0], [0 5], [5 0], [1 1]}
    r = s{1}(1); c = s{1}(2);
    t{end+1} = call (sprintf ('signal%dx%d', r, c), mod, nout, ...
                        replaced (m.valid, m.signal, 0.25 * ones (r, c)), ...
                        sizes (m.result (r, c), nout));
  end
  for v = {'NaN', NaN; 'Inf', Inf; 'minusInf', -Inf}'
    x = sig;
    x(1:2:end) = v{2};
    t{end+1} = call (['samples' v{1}], mod, nout, replaced (m.valid, m.signal, x), ...
                        sizes (normal, nout));
  end
  if (m.rate)
    for v = {'0', 0; 'minus1', -1; 'minus44100', -44100; 'NaN', NaN; 'Inf', Inf; ...
             'minusInf', -Inf; '1e300', 1e300; 'minus1e300', -1e300; 'denormal', 5e-324}'
      t{end+1} = call (['rate' v{1}], mod, nout, replaced (m.valid, m.rate, v{2}), ...
                       at_rate (m, v{2}, sizes (normal, nout)));
    end
  end
  if (! isnan (m.lowest_rate))
    % Run at the lowest rate, refused just below it with the rate and the
    % limit in the message; more channels than samples get their message
    % and zeros first.
    t{end+1} = call ('rateLowest', mod, nout, replaced (m.valid, m.rate, m.lowest_rate), ...
                     sizes (normal, nout));
    below = m.lowest_rate - eps (m.lowest_rate);
    t{end+1} = call ('rateJustBelow', mod, nout, replaced (m.valid, m.rate, below), ...
                     at_rate (m, below, []));
    t{end+1} = call ('rate8000', mod, nout, replaced (m.valid, m.rate, 8000), ...
                     err (mod, 'sampleRateTooLow', ...
                          ['the sample rate 8000 Hz is below 9080 Hz, the lowest at which ' ...
                           'the transmitter step stays in range; resample the signal to at ' ...
                           'least 9080 Hz']));
    t{end+1} = call ('moreChannelsRate8000', mod, nout, {0.25 * ones(1, 3), 8000}, ...
                     sizes (m.result (1, 3), nout));
  end
  for n = [0 1]
    t{end+1} = call (sprintf ('nout%d', n), mod, n, m.valid, sizes (normal, n));
  end
  % The host itself refuses to hand out an output the module does not have.
  t{end+1} = call (sprintf ('nout%d', nout + 1), mod, nout + 1, m.valid, ...
                      err (mod, '', 'undefined'));
  t{end+1} = call ('unreadInputs', mod, nout, [m.valid, m.extra], same (m.valid));
end

function t = special (m)
  mod = m.name;
  t = {};
  switch (mod)
    case 'phasorfilt'
      v = m.valid;
      for k = [1 2]
        t{end+1} = call (sprintf ('input%d_8columns', k), mod, 2, replaced (v, k, zeros (2, 8)), ...
                            err (mod, 'tooManyCoefficients', ...
                                 sprintf ('input %d has 8 columns; at most 7', k)));
        t{end+1} = call (sprintf ('input%d_0columns', k), mod, 2, replaced (v, k, zeros (2, 0)), ...
                            err (mod, 'noCoefficients', sprintf ('input %d has no columns', k)));
        t{end+1} = call (sprintf ('input%d_7columns', k), mod, 2, ...
                            replaced (v, k, 0.125 * ones (2, 7)), sizes ({{[6 2], [1 8]}, ''}, 2));
      end
      t{end+1} = call ('noChannels', mod, 2, {[], [], v{3}}, sizes ({{[6 0], [1 1]}, ''}, 2));
      t{end+1} = call ('noChannels3Columns', mod, 2, {zeros(0, 3), zeros(0, 2), v{3}}, ...
                       sizes ({{[6 0], [1 4]}, ''}, 2));
      t{end+1} = call ('noChannels8Columns', mod, 2, {zeros(0, 8), zeros(0, 1), v{3}}, ...
                       err (mod, 'tooManyCoefficients', 'input 1 has 8 columns'));
      % Scalar coefficients are one channel of one coefficient each.
      t{end+1} = call ('scalarCoefficients', mod, 2, {0.5, 2, v{3}}, ...
                       sizes ({{[6 1], [1 2]}, ''}, 2));
      % Coefficients that are not ordinary numbers, a leading denominator
      % coefficient of 0 among them, are computed with.
      for x = {'NaN', NaN; 'Inf', Inf; '0', 0; '1e300', 1e300}'
        for k = [1 2]
          c = v{k};
          c(1) = complex (x{2}, imag (c(1)));
          t{end+1} = call (sprintf ('input%d_leading%s', k, x{1}), mod, 2, replaced (v, k, c), ...
                           sizes ({{[6 2], [1 4]}, ''}, 2));
        end
      end
      t{end+1} = call ('rows2vs1', mod, 2, replaced (v, 2, [1 0]), ...
                          err (mod, 'rowMismatch', 'input 2 has 1 rows'));
      t{end+1} = call ('rows2vs3', mod, 2, replaced (v, 2, ones (3, 2)), ...
                          err (mod, 'rowMismatch', 'input 2 has 3 rows'));
      t{end+1} = call ('rows0vs2', mod, 2, {zeros(0, 1), zeros(2, 1), v{3}}, ...
                          err (mod, 'rowMismatch', 'input 2 has 2 rows'));
      for s = {[0 0], [1 0], [1 1], [1 2], [2 1]}
        t{end+1} = call (sprintf ('input4_%dx%d', s{1}), mod, 2, [v, {zeros(s{1})}], ...
                            err (mod, 'shortState', ...
                                 sprintf ('input 4 has %d elements; it needs at least 3', prod (s{1}))));
      end
      t{end+1} = call ('input4_real', mod, 2, [v, {[2; 2; 2]}], same (v));
      t = [t, class_rows(mod, 2, [v, {[2; 2; 2]}], 4), dimension_rows(mod, 2, [v, {[2; 2; 2]}], 4)];
    case 'ihcpool_param'
      v = m.valid;
      p = [5 300 2000 5.05 2500 6580 66.31];
      for n = 0:6
        t{end+1} = call (sprintf ('parameters%drow', n), mod, 1, [v, {p(1:n)}], ...
                            err (mod, 'shortParameters', ...
                                 sprintf ('input 3 has %d elements; it needs 7', n)));
        t{end+1} = call (sprintf ('parameters%dcolumn', n), mod, 1, [v, {p(1:n)'}], ...
                            err (mod, 'shortParameters', ...
                                 sprintf ('input 3 has %d elements; it needs 7', n)));
      end
      for s = {[0 0], [0 7], [7 0]}
        t{end+1} = call (sprintf ('parameters%dx%d', s{1}), mod, 1, [v, {zeros(s{1})}], ...
                         err (mod, 'shortParameters', 'input 3 has 0 elements'));
      end
      t = [t, class_rows(mod, 1, [v, {p}], 3), dimension_rows(mod, 1, [v, {p}], 3)];
      % The limit comes from the parameters in use; a rate parameter that is
      % not a finite number sets none.
      fast = p;
      fast(4) = 16000.5;
      t{end+1} = call ('limitFromParameters', mod, 1, {v{1}, 16000, fast}, ...
                       err (mod, 'sampleRateTooLow', ...
                            'the sample rate 16000 Hz is below 16000.5 Hz'));
      t{end+1} = call ('limitFromParametersMet', mod, 1, {v{1}, 16000.5, fast}, ...
                       sizes ({{[4 2]}, ''}, 1));
      nan_rate = p;
      nan_rate(6) = NaN;
      t{end+1} = call ('limitNaNParameter', mod, 1, {v{1}, 100, nan_rate}, ...
                       sizes ({{[4 2]}, ''}, 1));
      t{end+1} = call ('parametersComplex', mod, 1, [v, {complex(p, 1)}], same (v));
      t{end+1} = call ('parameters2x5', mod, 1, [v, {reshape([p, NaN, -1, 1e300], 2, 5)}], ...
                          same (v));
      for x = {'NaN', NaN; 'Inf', Inf; '0', 0}'
        t{end+1} = call (['parametersAll' x{1}], mod, 1, [v, {repmat(x{2}, 1, 7)}], ...
                            sizes ({{[4 2]}, ''}, 1));
      end
  end
end

function h = golden_hash (x)
  % H = golden_hash (X): the SHA-256 of the doubles of X, little-endian and
  % column-major: its real part and, when X is complex, its imaginary part.
  % A struct (a stream module's state): the doubles of its fields in order,
  % its text none.
  h = hash ('sha256', char (golden_bytes (x)'));
end

function bytes = golden_bytes (x)
  if (isstruct (x))
    bytes = zeros (0, 1, 'uint8');
    for f = fieldnames (x)'
      bytes = [bytes; golden_bytes(x.(f{1}))];
    end
    return;
  end
  if (ischar (x))
    bytes = zeros (0, 1, 'uint8');
    return;
  end
  bytes = typecast (real (x(:)), 'uint8')(:);
  if (iscomplex (x))
    bytes = [bytes; typecast(imag (x(:)), 'uint8')(:)];
  end
end

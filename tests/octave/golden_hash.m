function h = golden_hash (x)
  % H = golden_hash (X): the SHA-256 of the doubles of X, little-endian and
  % column-major: its real part and, when X is complex, its imaginary part.
  bytes = typecast (real (x(:)), 'uint8')(:);
  if (iscomplex (x))
    bytes = [bytes; typecast(imag (x(:)), 'uint8')(:)];
  end
  h = hash ('sha256', char (bytes'));
end

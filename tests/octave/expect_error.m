function expect_error (f, id, text)
  % expect_error (F, ID, TEXT): call F () and check that it ends in an error
  % whose identifier is ID and whose message contains TEXT (when given).
  try
    f ();
  catch err
    assert (strcmp (err.identifier, id), ...
            'expected error %s, got "%s": %s', id, err.identifier, err.message);
    if (nargin > 2)
      assert (! isempty (strfind (err.message, text)), ...
              'message of %s lacks "%s": %s', id, text, err.message);
    end
    return;
  end
  error ('expected error %s, but the call returned', id);
end

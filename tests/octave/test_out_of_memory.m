% What a call that runs out of memory ends in, in the build on the path: the
% process's address space is limited (its soft limit, through prlimit) to
% what it holds plus part of what the call needs, so the allocation fails at
% once instead of waiting for the system to run out. After each failure the
% session goes on.
1;

function bytes = address_space ()
  status = fileread ('/proc/self/status');
  bytes = 1024 * str2double (regexp (status, 'VmSize:\s*(\d+)', 'tokens', 'once'){1});
end

function set_soft_limit (limit)
  [status, out] = system (sprintf ('prlimit --pid %d --as=%s:', getpid (), limit));
  assert (status == 0, 'prlimit could not set the limit: %s', out);
end

% The error that CALL ends in with HEADROOM bytes of address space beyond
% what the process holds; the id 'returned' when it returns.
function [id, message] = limited (call, headroom)
  [status, soft] = system (sprintf ('prlimit --pid %d --as --raw --noheadings --output SOFT', ...
                                    getpid ()));
  assert (status == 0, 'prlimit cannot read the limit: %s', soft);
  set_soft_limit (sprintf ('%d', round (address_space () + headroom)));
  unwind_protect
    try
      y = call ();
      id = 'returned';
      message = '';
    catch err
      id = err.identifier;
      message = err.message;
    end
  unwind_protect_cleanup
    set_soft_limit (strtrim (soft));
  end_unwind_protect
end

[~, ~, ext] = fileparts (which ('softsat'));
mex = strcmp (ext, '.mex');
x = ones (4096, 4096);                 % 128 MiB
bytes = 8 * numel (x);
bank = @() phasorfilt (ones (20000, 1), ones (20000, 1), ones (100000, 1));  % 16 GB out

% The module's own output does not fit.
for c = {'softsat', @() softsat (x), bytes / 2, bytes; ...
         'logtrack', @() logtrack (x, 1000), bytes / 2, bytes; ...
         'phasorfilt', bank, 2^26, 16e9}'
  [name, call, headroom, needed] = c{:};
  [id, message] = limited (call, headroom);
  if (mex)
    % The MEX layer's allocator ends the call with a message of its own and
    % no identifier.
    assert (id, '', name);
    assert (message, sprintf ('%s: failed to allocate %d bytes of memory', name, needed));
  else
    assert (id, 'Octave:bad-alloc', name);
    assert (message, 'out of memory or dimension too large for Octave''s index type');
  end
  assert (softsat (0.5), tanh (0.5), eps);
end

% The output fits, once: the MEX layer's copy of it when the call returns
% does not, while the native build hands the output back as it is.
[id, message] = limited (@() softsat (x), 1.5 * bytes);
if (mex)
  assert (id, 'Octave:bad-alloc');
  assert (message, 'out of memory or dimension too large for Octave''s index type');
else
  assert (id, 'returned');
end
assert (softsat (0.5), tanh (0.5), eps);

% CALL_TIMES  The time in ms of each of REPS calls of F asking for NOUT
% outputs (default 1; 0 for a function that gives none), the outputs freed
% outside the timing: the timer of the host benchmarks.
%
%   ms = call_times (f, reps, nout)
function ms = call_times (f, reps, nout)
  if (nargin < 3)
    nout = 1;
  end
  ms = zeros (1, reps);
  for r = 1:reps
    out = cell (1, nout);
    t = tic;
    if (nout == 0)
      f ();
    else
      [out{:}] = f ();
    end
    ms(r) = 1e3 * toc (t);
    out = [];
  end
end

% EARSTAGE_THREADS  The count of threads that the earstage modules run on.
%
%   N_OLD = earstage_threads ()
%   N_OLD = earstage_threads (N)
%
%   The multi-channel modules (phasorfilt, ihcpool, ihcpool_param,
%   adaptloop_multi, deadtime, logtrack, softsat) split a call's channels
%   (softsat's elements) into groups that run on a pool of threads, the
%   calling thread taking part; a small call stays on the calling thread.
%   The results are the same to the last bit whatever the count.
%   earstage_threads () reads the count; earstage_threads (N) sets it for
%   every later call and returns the count in use before. N = 1 turns the
%   threads off; N = 0 restores the default: the environment variable
%   EARSTAGE_THREADS when it holds a count, else the cores that Octave may
%   run on (as taskset or a batch system gives them).
%
%   One pool serves every module of the process (a shared library beside
%   them, libearstage_threads.so, which stays loaded through clear all); it
%   is made on the first call that uses it and grows to the largest count
%   asked for. When the host's BLAS also runs threads, lower the count
%   rather than have both take every core.
%
%   Inputs
%     N       a whole number from 0 to 1024, of a numeric class. Read only
%             when it is the one input: with two or more, none is read.
%
%   Outputs
%     N_OLD   the count in use before the call, 1 x 1 (with no input, the
%             count in use).
%
%   Printed messages
%     None.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     earstage:badThreadCount
%         "the thread count VALUE is negative; give a whole number from 0 (the
%         default) to 1024"
%         (input 1: a count that is not one whole number from 0 to 1024 of a
%         numeric class: negative, NaN, a fraction, above 1024 or infinite
%         ("... is not a number", "... is not a whole number", "... is more
%         than 1024, the most there may be"), or not a number at all, empty,
%         more than one, complex ("the thread count must be a number, not
%         CLASS", "... one number, not N", "... a real number"); from Python,
%         set_threads and threads(n) raise it as well)
%
%   Example
%     old = earstage_threads (4);   % four threads from now on
%     y = logtrack (x, 44100);
%     earstage_threads (old);       % the count as it was
%
%   See also IHCPOOL, LOGTRACK, SOFTSAT.
function varargout = earstage_threads (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'earstage_threads: the compiled module is missing beside this help file; build it first');
end

% DEADTIME_STREAM  Refractory dead time on every channel, block by block.
%
%   [Y, ST] = deadtime_stream (X, FS)
%   [Y, ST] = deadtime_stream (X, FS, ST)
%
%   DEADTIME over one block X (samples x channels) of a longer signal:
%   every channel continues with the outputs of its last dead time, their
%   sum and the rest of its dead start as ST holds them, and their new
%   values come back in ST. Blocks of any length, 0 and 1 included, shorter
%   than the dead time or ending inside it, give, one after the other,
%   DEADTIME's output on the whole signal to the last bit. Without ST, or
%   with ST = [], every channel starts as in DEADTIME (its first D outputs
%   0): Y is then DEADTIME's output, bit for bit.
%
%   The state is plain data: a struct of the stage's name and double arrays
%   that can be looked at, saved (save, load, in another process too) and
%   handed to the next call. Its fields: stage ('deadtime_stream'), channels
%   (the channel count it was made for), fs (the sample rate in hertz, from
%   which the dead time D = |FS| / 1000 samples, truncated, follows), and
%   window (D rows: the last D outputs, oldest first), window_sum (1 row:
%   their sum as the running sum carries it) and lead_in (1 row: the rows of
%   the dead start still to come), each with one column a channel. A state
%   is refused (stateMismatch) when it was made for another stage, channel
%   count or sample rate, or when a field is missing or of another class or
%   shape.
%
%   Inputs
%     X       M x N real matrix: a block of M samples (rows) of N channels.
%     FS      scalar, the sample rate in hertz: finite, and below
%             65537000 Hz (a dead time of at most 65536 samples, which
%             the state keeps for every channel).
%     ST      the state that the previous block's call returned, or [] (or
%             nothing) for the start.
%
%   Outputs
%     Y       M x N real matrix: the dead-time-limited block.
%     ST      the state after the block.
%
%   Printed messages
%     None. The rows of a block may be fewer than its channels (a short last
%     block): unlike DEADTIME, a stream form never prints "More channels than
%     samples?" and computes every block, whatever its shape.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     deadtime_stream:notEnoughInputs
%         "needs 2 inputs; got N"
%         (fewer inputs than that)
%     deadtime_stream:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (input 1: single, an integer class, logical, char, cell or struct)
%     deadtime_stream:inputSparse
%         "input K must be a full array, not sparse"
%         (input 1)
%     deadtime_stream:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (input 1: an array of more than two dimensions; trailing dimensions
%         of 1 do not count)
%     deadtime_stream:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (input 1)
%     deadtime_stream:inputNotNumeric
%         "input K must be a number, not CLASS"
%         (input 2: a cell, struct or other non-number)
%     deadtime_stream:inputEmpty
%         "input K is empty; it must hold a number"
%         (input 2: an array of a numeric class, logical or char with no
%         element)
%     deadtime_stream:badSampleRate
%         "input 2 (the sample rate) must be finite; got VALUE"
%         (input 2: NaN, Inf or -Inf; deadtime checks it once the signal has
%         passed its shape check (with more channels than samples it prints
%         its message and returns zeros instead), deadtime_stream always)
%     deadtime_stream:sampleRateTooHigh
%         "the sample rate FS Hz gives a dead time of D samples; a state keeps
%         one of at most 65536 samples a channel (a rate below 65537000 Hz)"
%         (input 2: a dead time (|FS| / 1000 samples, truncated) above 65536
%         samples: the state holds one dead time of outputs for every channel,
%         512 KiB a channel at that length; deadtime itself keeps none and
%         takes any finite rate)
%     deadtime_stream:stateMismatch
%         "input K was made for WHAT = THERE; this call has WHAT = HERE"
%         (input 3: a state made for another stage ("input K is a state of
%         'NAME', not of MODULE"), channel count ("input K was made for N
%         channels; this call has M"), sample rate or parameter set (tags of
%         one value as above; of several, "input K was made for other params:
%         element I is X there, Y in this call"); a state with a field missing
%         ("input K has no field F; it is no state of MODULE"), of another
%         class than double ("field F of input K must be a double array, not
%         CLASS"; "field stage of input K must be a text, not CLASS"), sparse,
%         or of another shape ("field F of input K is RxC; it must be RxN (R
%         rows a channel, N channels)"), so also one of more or fewer channels
%         than the block; an input that is neither [] nor one struct ("input K
%         must be [] or a state that MODULE returned, not CLASS"; "input K is
%         a RxC struct array; a state is one struct"))
%
%   Example
%     fs = 20000; x = rand (1000, 2);     % a dead time of 20 samples
%     [y1, st] = deadtime_stream (x(1:7, :), fs);     % ends inside it
%     [y2, st] = deadtime_stream (x(8:end, :), fs, st);
%     isequal ([y1; y2], deadtime (x, fs))    % true
%
%   See also DEADTIME, ADAPTLOOP_MULTI_STREAM, LOGTRACK_STREAM.
function varargout = deadtime_stream (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'deadtime_stream: the compiled module is missing beside this help file; build it first');
end

% IHCPOOL_STREAM  Inner hair-cell transmitter model block by block.
%
%   [C, ST] = ihcpool_stream (X, FS)
%   [C, ST] = ihcpool_stream (X, FS, ST)
%
%   IHCPOOL over one block X (samples x channels) of a longer signal: every
%   channel's three reservoirs continue from ST, and their new contents
%   come back in ST. Blocks of any length, 0 and 1 included, give, one after
%   the other, IHCPOOL's output on the whole signal to the last bit. Without
%   ST, or with ST = [], every channel starts at IHCPOOL's stored resting
%   state: C is then IHCPOOL's output, bit for bit.
%
%   The state is plain data: a struct of the stage's name and double arrays
%   that can be looked at, saved (save, load, in another process too) and
%   handed to the next call. Its fields: stage ('ihcpool_stream'), channels
%   (the channel count it was made for), fs (the sample rate in hertz, from
%   which the time step is formed), and cleft, free_pool and store (the
%   three reservoirs, 1 row each), each with one column a channel. A state
%   is refused (stateMismatch) when it was made for another stage, channel
%   count or sample rate, or when a field is missing or of another class or
%   shape.
%
%   Inputs
%     X       M x N real matrix: a block of M samples (rows) of N channels.
%     FS      scalar, the sample rate in hertz: at least 9080 (as IHCPOOL).
%     ST      the state that the previous block's call returned, or [] (or
%             nothing) for the start.
%
%   Outputs
%     C       M x N real matrix: the cleft content after every sample.
%     ST      the state after the block.
%
%   Printed messages
%     None. The rows of a block may be fewer than its channels (a short last
%     block): unlike IHCPOOL, a stream form never prints "More channels than
%     samples?" and computes every block, whatever its shape.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     ihcpool_stream:notEnoughInputs
%         "needs 2 inputs; got N"
%         (fewer inputs than that)
%     ihcpool_stream:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (input 1: single, an integer class, logical, char, cell or struct)
%     ihcpool_stream:inputSparse
%         "input K must be a full array, not sparse"
%         (input 1)
%     ihcpool_stream:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (input 1: an array of more than two dimensions; trailing dimensions
%         of 1 do not count)
%     ihcpool_stream:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (input 1)
%     ihcpool_stream:inputNotNumeric
%         "input K must be a number, not CLASS"
%         (input 2: a cell, struct or other non-number)
%     ihcpool_stream:inputEmpty
%         "input K is empty; it must hold a number"
%         (input 2: an array of a numeric class, logical or char with no
%         element)
%     ihcpool_stream:sampleRateTooLow
%         "the sample rate FS Hz is below LIMIT Hz, the lowest at which the
%         transmitter step stays in range; resample the signal to at least
%         LIMIT Hz"
%         (input 2: FS below LIMIT, or not finite ("the sample rate FS Hz is
%         not a finite number; give the signal's sample rate in hertz, at
%         least LIMIT Hz, the lowest at which the transmitter step stays in
%         range"), once the signal has passed its shape check: with more
%         channels than samples the call prints its message and returns zeros
%         instead. LIMIT is the largest of l + r, g, y and x of the parameters
%         in use, from which on the forward-Euler step keeps every reservoir
%         in range (below it the cleft content goes negative and diverges):
%         9080 Hz for ihcpool and for the defaults. A rate parameter of
%         ihcpool_param that is NaN or infinite sets no limit (every output is
%         NaN then, at any rate), and only an FS that is not finite is
%         refused; FS is printed in the fewest digits that give it back
%         exactly. The stream forms have no shape check: they refuse such a
%         rate whatever the block's shape)
%     ihcpool_stream:stateMismatch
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
%     fs = 44100; x = 1000 * rand (44100, 4);
%     [c1, st] = ihcpool_stream (x(1:10000, :), fs);
%     [c2, st] = ihcpool_stream (x(10001:end, :), fs, st);
%     isequal ([c1; c2], ihcpool (x, fs))    % true
%
%   See also IHCPOOL, IHCPOOL_PARAM_STREAM, ADAPTLOOP_MULTI_STREAM.
function varargout = ihcpool_stream (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'ihcpool_stream: the compiled module is missing beside this help file; build it first');
end

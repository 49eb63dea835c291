% LOGTRACK_STREAM  Log-domain adaptive network on every channel, block by block.
%
%   [Q, V, ST] = logtrack_stream (X, FS)
%   [Q, V, ST] = logtrack_stream (X, FS, ST)
%
%   LOGTRACK over one block X (samples x channels) of a longer signal:
%   every channel's two network states continue from ST, and their new
%   values come back in ST. Blocks of any length, 0 and 1 included, give,
%   one after the other, LOGTRACK's outputs on the whole signal to the last
%   bit. Without ST, or with ST = [], both states start at 0, as in
%   LOGTRACK: Q and V are then LOGTRACK's, bit for bit.
%
%   The state is plain data: a struct of the stage's name and double arrays
%   that can be looked at, saved (save, load, in another process too) and
%   handed to the next call. Its fields: stage ('logtrack_stream'), channels
%   (the channel count it was made for), fs (the sample rate in hertz, from
%   which the weights are formed), and state_p and state_q (the two states,
%   1 row each), each with one column a channel. A state is refused
%   (stateMismatch) when it was made for another stage, channel count or
%   sample rate, or when a field is missing or of another class or shape.
%
%   Inputs
%     X       M x N real matrix: a block of M samples (rows) of N channels.
%     FS      scalar, the sample rate in hertz.
%     ST      the state that the previous block's call returned, or [] (or
%             nothing) for the start.
%
%   Outputs
%     Q       M x N real matrix: the value formed from the two states.
%     V       M x N real matrix: the adapted signal.
%     ST      the state after the block.
%
%   Printed messages
%     None. The rows of a block may be fewer than its channels (a short last
%     block): unlike LOGTRACK, a stream form never prints "More channels than
%     samples?" and computes every block, whatever its shape.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     logtrack_stream:notEnoughInputs
%         "needs 2 inputs; got N"
%         (fewer inputs than that)
%     logtrack_stream:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (input 1: single, an integer class, logical, char, cell or struct)
%     logtrack_stream:inputSparse
%         "input K must be a full array, not sparse"
%         (input 1)
%     logtrack_stream:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (input 1: an array of more than two dimensions; trailing dimensions
%         of 1 do not count)
%     logtrack_stream:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (input 1)
%     logtrack_stream:inputNotNumeric
%         "input K must be a number, not CLASS"
%         (input 2: a cell, struct or other non-number)
%     logtrack_stream:inputEmpty
%         "input K is empty; it must hold a number"
%         (input 2: an array of a numeric class, logical or char with no
%         element)
%     logtrack_stream:stateMismatch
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
%     fs = 44100; x = 100 * rand (44100, 2);
%     [q1, v1, st] = logtrack_stream (x(1:1000, :), fs);
%     [q2, v2, st] = logtrack_stream (x(1001:end, :), fs, st);
%     isequal ([q1; q2], logtrack (x, fs))    % true
%
%   See also LOGTRACK, DEADTIME_STREAM.
function varargout = logtrack_stream (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'logtrack_stream: the compiled module is missing beside this help file; build it first');
end

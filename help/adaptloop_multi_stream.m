% ADAPTLOOP_MULTI_STREAM  Adaptation loop on every channel, block by block.
%
%   [Y, ST] = adaptloop_multi_stream (X, COEF)
%   [Y, ST] = adaptloop_multi_stream (X, COEF, ST)
%
%   ADAPTLOOP_MULTI over one block X (samples x channels) of a longer
%   signal: every channel's loop continues from its state in ST, and the new
%   loop states come back in ST. Blocks of any length, 0 and 1 included,
%   give, one after the other, ADAPTLOOP_MULTI's output on the whole signal
%   to the last bit. Without ST, or with ST = [], every loop starts from 1,
%   as in ADAPTLOOP_MULTI: Y is then ADAPTLOOP_MULTI's output, bit for bit.
%
%   The state is plain data: a struct of the stage's name and double arrays
%   that can be looked at, saved (save, load, in another process too) and
%   handed to the next call. Its fields: stage ('adaptloop_multi_stream'),
%   channels (the channel count it was made for), coef (the coefficient),
%   and loop_state (1 row: the divisor of the next sample), each with one
%   column a channel. A state is refused (stateMismatch) when it was made
%   for another stage, channel count or coefficient, or when a field is
%   missing or of another class or shape.
%
%   Inputs
%     X       M x N real matrix: a block of M samples (rows) of N channels.
%     COEF    scalar, the weight that the old state keeps in each update.
%     ST      the state that the previous block's call returned, or [] (or
%             nothing) for the start.
%
%   Outputs
%     Y       M x N real matrix: every sample divided by its loop's state.
%     ST      the state after the block.
%
%   Printed messages
%     None. The rows of a block may be fewer than its channels (a short last
%     block): unlike ADAPTLOOP_MULTI, a stream form never prints "More channels than
%     samples?" and computes every block, whatever its shape.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     adaptloop_multi_stream:notEnoughInputs
%         "needs 2 inputs; got N"
%         (fewer inputs than that)
%     adaptloop_multi_stream:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (input 1: single, an integer class, logical, char, cell or struct)
%     adaptloop_multi_stream:inputSparse
%         "input K must be a full array, not sparse"
%         (input 1)
%     adaptloop_multi_stream:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (input 1: an array of more than two dimensions; trailing dimensions
%         of 1 do not count)
%     adaptloop_multi_stream:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (input 1)
%     adaptloop_multi_stream:inputNotNumeric
%         "input K must be a number, not CLASS"
%         (input 2: a cell, struct or other non-number)
%     adaptloop_multi_stream:inputEmpty
%         "input K is empty; it must hold a number"
%         (input 2: an array of a numeric class, logical or char with no
%         element)
%     adaptloop_multi_stream:stateMismatch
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
%     x = rand (1000, 3) + 0.1;
%     [y1, st] = adaptloop_multi_stream (x(1:400, :), 0.99);
%     [y2, st] = adaptloop_multi_stream (x(401:end, :), 0.99, st);
%     isequal ([y1; y2], adaptloop_multi (x, 0.99))    % true
%
%   See also ADAPTLOOP_MULTI, ADAPTLOOP, IHCPOOL_STREAM.
function varargout = adaptloop_multi_stream (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'adaptloop_multi_stream: the compiled module is missing beside this help file; build it first');
end

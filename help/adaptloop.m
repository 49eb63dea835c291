% ADAPTLOOP  Divisive adaptation loop on one channel, with carried state.
%
%   Y = adaptloop (X, A, S0)
%   [Y, S] = adaptloop (X, A, S0)
%
%   Divides every sample by the loop state, and updates the state as a
%   smoothed copy of the loop's own output: for each sample x, with the state
%   s before it,
%
%     y = x / s;   s = A s + (1 - A) y
%
%   For a constant positive input x (and 0 < A < 1) state and output settle
%   at sqrt (x). A signal processed in pieces, each call starting from the
%   state the previous call returned (same A), gives bit for bit the output
%   and final state of one call over the whole signal. Nothing stays inside
%   the module between calls.
%
%   Inputs
%     X       real signal vector of n samples. Its length is its number of
%             columns, or its number of rows when it has exactly one column;
%             a k-column matrix (k > 1) is read as its first k elements in
%             storage order.
%     A       scalar coefficient: the weight the old state keeps per sample
%             (used as given, not a time constant; not range-checked). For a
%             time constant tau at sample rate fs, A = exp (-1 / (tau fs)).
%     S0      scalar, the state to start from (the divisor of the first
%             sample). A state of 0 gives Inf or NaN, carried on.
%     Further inputs are ignored.
%
%   Outputs
%     Y       1 x n real row (also for a column X): the loop output.
%     S       1 x 1: the state after the last sample; S0 for an empty X.
%
%   Printed messages
%     None.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     adaptloop:notEnoughInputs
%         "needs 3 inputs; got N"
%         (fewer inputs than that)
%     adaptloop:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (input 1: single, an integer class, logical, char, cell or struct)
%     adaptloop:inputSparse
%         "input K must be a full array, not sparse"
%         (input 1)
%     adaptloop:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (input 1: an array of more than two dimensions; trailing dimensions
%         of 1 do not count)
%     adaptloop:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (input 1)
%     adaptloop:inputNotNumeric
%         "input K must be a number, not CLASS"
%         (inputs 2 and 3: a cell, struct or other non-number)
%     adaptloop:inputEmpty
%         "input K is empty; it must hold a number"
%         (inputs 2 and 3: an array of a numeric class, logical or char with
%         no element)
%
%   Example
%     [y1, s] = adaptloop ([1 2], 0.9, 2);
%     [y2, s] = adaptloop ([3 4 5], 0.9, s);
%     isequal ([y1, y2], adaptloop (1:5, 0.9, 2))   % true
%
%   See also ADAPTLOOP_MULTI.
function varargout = adaptloop (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'adaptloop: the compiled module is missing beside this help file; build it first');
end

% ADAPTLOOP_MULTI  Divisive adaptation loop on every channel of a matrix.
%
%   Y = adaptloop_multi (X, A)
%
%   Runs the adaptation loop of ADAPTLOOP on every channel (column) of X,
%   each channel with a loop of its own starting from state 1, all sharing
%   the coefficient A: for each sample x of a channel with state s,
%
%     y = x / s;   s = A s + (1 - A) y
%
%   Column j of Y equals adaptloop (X(:,j), A, 1) as a column. The first
%   output sample of every channel equals its first input sample. No state
%   is taken or returned: every call starts afresh.
%
%   Inputs
%     X       M x N real matrix: M samples (rows) of N channels (columns).
%             An imaginary part is ignored.
%     A       scalar coefficient: the weight the old state keeps per sample
%             (used as given, not range-checked); for a time constant tau at
%             sample rate fs, A = exp (-1 / (tau fs)).
%     Further inputs are ignored.
%
%   Outputs
%     Y       M x N real matrix: the loop output of every channel.
%
%   Printed messages
%     When N > M the module prints "More channels than samples?" and then
%     "Adaptloop: More channels than samples?", both without a line break, so
%     they appear joined on one line:
%       More channels than samples?Adaptloop: More channels than samples?
%     Y is then the all-zero M x N matrix. A square X is processed.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     adaptloop_multi:notEnoughInputs
%         "needs 2 inputs; got N"
%         (fewer inputs than that)
%     adaptloop_multi:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (input 1: single, an integer class, logical, char, cell or struct)
%     adaptloop_multi:inputSparse
%         "input K must be a full array, not sparse"
%         (input 1)
%     adaptloop_multi:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (input 1: an array of more than two dimensions; trailing dimensions
%         of 1 do not count)
%     adaptloop_multi:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (input 1)
%     adaptloop_multi:inputNotNumeric
%         "input K must be a number, not CLASS"
%         (input 2: a cell, struct or other non-number)
%     adaptloop_multi:inputEmpty
%         "input K is empty; it must hold a number"
%         (input 2: an array of a numeric class, logical or char with no
%         element)
%
%   Example
%     y = adaptloop_multi ([1 4; 2 5; 3 6], 0.5)
%     % y = [1 4; 2 2; 2 2.6666666666666665]
%
%   See also ADAPTLOOP, IHCPOOL.
function varargout = adaptloop_multi (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'adaptloop_multi: the compiled module is missing beside this help file; build it first');
end

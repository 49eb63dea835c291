% LOGTRACK  Adaptive network in the logarithmic domain on every channel.
%
%   Q = logtrack (X, FS)
%   [Q, V] = logtrack (X, FS)
%
%   Passes every channel (column) of X through an adaptive network on the
%   natural logarithm of the signal. Each channel has two states p and q,
%   both 0 at the start of every call. For every sample x:
%
%     L  = log (x) - 3.5                           (log level)
%     m1 = L if L >= p, else p                     (raised states)
%     m2 = q if q >= L - 1, else L - 1
%     r  = x / exp ((m1 + m2) * 0.5)
%     v  = r if r < 300, else 300                  (adapted sample)
%     p  = (1 - w) m1 + w v,  w = 1/FS if v > m1, else 100/FS
%     q  = (1 - w) m2 + w v,  w = 10/FS if v > m2, else 7.5/FS
%     Q  = 0.14 * 10 ^ ((q + p) * 5.75 * 0.025) - 0.15
%
%   Every comparison is false when a side is NaN, and the second choice is
%   then taken: so a negative or NaN sample gives v = 300. For positive
%   finite x, v is at most exp (4) (about 54.598). A zero sample gives v = 0.
%   The weights are not limited (for FS below 100, 100/FS exceeds 1).
%   Channels are independent; nothing is carried between calls.
%
%   Inputs
%     X       M x N real matrix: M samples (rows) of N channels (columns),
%             normally positive (for example a discharge rate in spikes per
%             second). An imaginary part is ignored.
%     FS      scalar, the sample rate in hertz.
%     Further inputs are ignored.
%
%   Outputs
%     Q       M x N real matrix: the value computed from the two new states
%             (-0.009999999999999981 when both are 0).
%     V       M x N real matrix: the adapted samples, in the unit of X.
%
%   Printed messages
%     "More channels than samples?"   (no line break) when N > M; both outputs
%                                     are then all-zero M x N matrices. A
%                                     square X is processed.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     logtrack:notEnoughInputs
%         "needs 2 inputs; got N"
%         (fewer inputs than that)
%     logtrack:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (input 1: single, an integer class, logical, char, cell or struct)
%     logtrack:inputSparse
%         "input K must be a full array, not sparse"
%         (input 1)
%     logtrack:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (input 1: an array of more than two dimensions; trailing dimensions
%         of 1 do not count)
%     logtrack:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (input 1)
%     logtrack:inputNotNumeric
%         "input K must be a number, not CLASS"
%         (input 2: a cell, struct or other non-number)
%     logtrack:inputEmpty
%         "input K is empty; it must hold a number"
%         (input 2: an array of a numeric class, logical or char with no
%         element)
%
%   Example
%     [q, v] = logtrack (ones (3, 1), 1000)
%     % v = 1, about 0.9945150973, 0.9891400665
%
%   See also DEADTIME, SOFTSAT.
function varargout = logtrack (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'logtrack: the compiled module is missing beside this help file; build it first');
end

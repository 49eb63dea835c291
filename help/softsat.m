% SOFTSAT  Element-wise hyperbolic tangent.
%
%   Y = softsat (X)
%
%   Returns tanh of every element of X: a smooth, odd saturation with slope 1
%   at zero that maps every value into -1 .. 1. Magnitudes of 20 or more give
%   exactly +1 or -1; NaN stays NaN. Element k of Y in storage order is the
%   tanh of element k of X, computed with the C library's tanh.
%
%   Inputs
%     X       M x N real matrix, any unit-free values. An imaginary part is
%             ignored (the result is the tanh of the real part).
%     Further inputs are ignored.
%
%   Outputs
%     Y       real matrix of the shape of X, except that a row (M = 1) gives
%             an N x 1 column: 1 x 0 gives 0 x 1, 1 x 1 stays 1 x 1.
%
%   Printed messages
%     None.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     softsat:notEnoughInputs
%         "needs 1 input; got N"
%         (fewer inputs than that)
%     softsat:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (input 1: single, an integer class, logical, char, cell or struct)
%     softsat:inputSparse
%         "input K must be a full array, not sparse"
%         (input 1)
%     softsat:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (input 1: an array of more than two dimensions; trailing dimensions
%         of 1 do not count)
%     softsat:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (input 1)
%
%   Example
%     y = softsat ([-2 0 0.5 30])   % a 4 x 1 column: tanh of each
%
%   See also TANH, LOGTRACK.
function varargout = softsat (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'softsat: the compiled module is missing beside this help file; build it first');
end

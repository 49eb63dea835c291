% IHCPOOL_PARAM  Inner hair-cell transmitter model with a parameter vector.
%
%   C = ihcpool_param (X, FS)
%   C = ihcpool_param (X, FS, P)
%
%   Runs the three-reservoir transmitter model of IHCPOOL on every channel
%   (column) of X, with its seven parameters taken from P, or the defaults of
%   IHCPOOL without P. Every channel starts at the resting state of the
%   parameters in use, computed in this order:
%
%     k0 = (g / (B + A)) A,   d = l k0 + y (r + l),   c0 = (k0 / d) y,
%     q0 = (c0 / k0) (r + l), w0 = (c0 / x) r
%
%   so silence returns c0 in every sample. With the defaults, q0 is one unit
%   in the last place above the value IHCPOOL starts from, so the two may
%   differ in the last digit. Nothing is carried between calls.
%
%   Inputs
%     X       M x N real matrix: M samples (rows) of N channels (columns), in
%             signal units. An imaginary part is ignored.
%     FS      scalar, the sample rate in hertz: at least the largest of
%             l + r, g, y and x of the parameters in use (9080 for the
%             defaults).
%     P       optional real matrix of at least 7 elements, any shape: the
%             first seven are A (offset, signal units, default 5), B
%             (half-saturation, signal units, 300), g (maximum permeability,
%             1/s, 2000), y (replenishment, 1/s, 5.05), l (loss, 1/s, 2500),
%             r (reuptake, 1/s, 6580), x (reprocessing, 1/s, 66.31).
%             P is read only when exactly three inputs are given: with four
%             or more inputs the defaults are used, whatever P holds.
%             Parameters are not checked: A = 0 or g = 0 makes every output
%             NaN. A rate parameter (g, y, l, r or x) that is NaN or
%             infinite makes the resting state, and so every output, NaN at
%             any sample rate; it sets no lowest rate (the others do not
%             count either), and only an FS that is not finite is refused.
%
%   Outputs
%     C       M x N real matrix: the cleft content of every channel after
%             every sample.
%
%   Printed messages
%     "More channels than samples?"   (no line break) when N > M; C is then
%                                     the all-zero M x N matrix. A square X
%                                     is processed.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     ihcpool_param:notEnoughInputs
%         "needs 2 inputs; got N"
%         (fewer inputs than that)
%     ihcpool_param:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (inputs 1 and 3: single, an integer class, logical, char, cell or
%         struct)
%     ihcpool_param:inputSparse
%         "input K must be a full array, not sparse"
%         (inputs 1 and 3)
%     ihcpool_param:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (inputs 1 and 3: an array of more than two dimensions; trailing
%         dimensions of 1 do not count)
%     ihcpool_param:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (inputs 1 and 3)
%     ihcpool_param:inputNotNumeric
%         "input K must be a number, not CLASS"
%         (input 2: a cell, struct or other non-number)
%     ihcpool_param:inputEmpty
%         "input K is empty; it must hold a number"
%         (input 2: an array of a numeric class, logical or char with no
%         element)
%     ihcpool_param:shortParameters
%         "input 3 has N elements; it needs 7 (offset, half_sat, max_perm,
%         replenish, loss, reuptake, reprocess)"
%         (input 3: fewer than 7 elements; ihcpool_param reads input 3 only
%         when exactly three inputs are given, ihcpool_param_stream whenever
%         it is given, and takes an empty one ([]) for the standard
%         parameters)
%     ihcpool_param:sampleRateTooLow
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
%
%   Example
%     p = [5 300 1000 5.05 2500 6580 66.31];  % half the maximum permeability
%     c = ihcpool_param (zeros (100, 1), 20000, p);   % about 0.00095335
%
%   See also IHCPOOL.
function varargout = ihcpool_param (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'ihcpool_param: the compiled module is missing beside this help file; build it first');
end

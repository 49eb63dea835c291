% IHCPOOL  Inner hair-cell transmitter model with fixed parameters.
%
%   C = ihcpool (X, FS)
%
%   Turns every channel (column) of X into the transmitter content of an
%   inner hair cell's synaptic cleft, through a three-reservoir model: a free
%   pool q (capacity 1) refilled toward 1, the cleft c, into which the pool
%   releases at a permeability that follows the signal, and a reprocessing
%   store w, which takes transmitter back from the cleft and returns it to the
%   pool. One forward-Euler step per sample (dt = 1/FS):
%
%     k  = g (s + A) / (s + A + B)  while s + A > 0, else 0
%     dq/dt = y (1 - q) [only while q < 1] + x w - k q
%     dc/dt = k q - l c - r c
%     dw/dt = r c - x w
%
%   with the fixed parameters A = 5, B = 300 (signal units), g = 2000,
%   y = 5.05, l = 2500, r = 6580, x = 66.31 (per second). Every channel
%   starts at the resting state (silence): c = 0.0012953543974203723,
%   q = 0.3587354468215978, w = 0.1285391635503853, so silence returns that
%   cleft content in every sample. Nothing is carried between calls.
%   IHCPOOL_PARAM takes the seven parameters from the caller.
%
%   The step keeps every reservoir in range only while FS >= l + r (and
%   FS >= g, y, x): from 9080 Hz on. Below that the cleft content goes
%   negative and then diverges, so a lower FS, or one that is not a finite
%   number, is refused (ihcpool:sampleRateTooLow). At exactly 9080 Hz the
%   cleft empties in one step when the release stops, and rounding can leave
%   it a little below 0 (about -1e-18).
%
%   Inputs
%     X       M x N real matrix: M samples (rows) of N channels (columns), in
%             signal units (the offset A and half-saturation B are in the same
%             units). An imaginary part is ignored.
%     FS      scalar, the sample rate in hertz: at least 9080.
%     Further inputs are ignored.
%
%   Outputs
%     C       M x N real matrix: the cleft content of every channel after
%             every sample (a fraction of the free pool's capacity).
%
%   Printed messages
%     "More channels than samples?"   (no line break) when N > M; C is then
%                                     the all-zero M x N matrix and nothing is
%                                     computed. A square X is processed.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     ihcpool:notEnoughInputs
%         "needs 2 inputs; got N"
%         (fewer inputs than that)
%     ihcpool:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (input 1: single, an integer class, logical, char, cell or struct)
%     ihcpool:inputSparse
%         "input K must be a full array, not sparse"
%         (input 1)
%     ihcpool:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (input 1: an array of more than two dimensions; trailing dimensions
%         of 1 do not count)
%     ihcpool:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (input 1)
%     ihcpool:inputNotNumeric
%         "input K must be a number, not CLASS"
%         (input 2: a cell, struct or other non-number)
%     ihcpool:inputEmpty
%         "input K is empty; it must hold a number"
%         (input 2: an array of a numeric class, logical or char with no
%         element)
%     ihcpool:sampleRateTooLow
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
%     fs = 20000;
%     c = ihcpool (1000 * ones (3, 1), fs)    % about 0.028334, 0.041015, 0.046017
%
%   See also IHCPOOL_PARAM, ADAPTLOOP_MULTI, DEADTIME.
function varargout = ihcpool (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'ihcpool: the compiled module is missing beside this help file; build it first');
end

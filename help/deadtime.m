% DEADTIME  One-millisecond refractory dead time on every channel.
%
%   Y = deadtime (X, FS)
%
%   Reads every sample of X as the probability of a discharge within that
%   sample, and scales it by the probability that the channel is not still
%   dead from an output discharge in the preceding D samples:
%
%     y(i) = x(i) (1 - (y(i-D) + ... + y(i-1)))
%
%   where D = fix (abs (FS * 0.001)) is the number of samples in one
%   millisecond (FS = 44100 gives 44, FS = 1000 gives 1). The first D rows of
%   Y are 0: the first D samples of every channel have no effect. When
%   abs (FS) < 1000, D is 0 and every earlier output stays in the window:
%   y(i) = x(i) (1 - (y(1) + ... + y(i-1))). Channels are independent;
%   nothing is carried between calls.
%
%   Inputs
%     X       M x N real matrix: M samples (rows) of N channels (columns);
%             discharge probabilities per sample, normally within 0 .. 1
%             (not checked). An imaginary part is ignored.
%     FS      scalar, the sample rate in hertz; its sign is ignored, and it
%             must be finite.
%     Further inputs are ignored.
%
%   Outputs
%     Y       M x N real matrix: the dead-time-limited probabilities. All zero
%             when M <= D.
%
%   Printed messages
%     "More channels than samples?"   (no line break) when N > M; Y is then
%                                     the all-zero M x N matrix. A square X
%                                     is processed.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     deadtime:notEnoughInputs
%         "needs 2 inputs; got N"
%         (fewer inputs than that)
%     deadtime:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (input 1: single, an integer class, logical, char, cell or struct)
%     deadtime:inputSparse
%         "input K must be a full array, not sparse"
%         (input 1)
%     deadtime:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (input 1: an array of more than two dimensions; trailing dimensions
%         of 1 do not count)
%     deadtime:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (input 1)
%     deadtime:inputNotNumeric
%         "input K must be a number, not CLASS"
%         (input 2: a cell, struct or other non-number)
%     deadtime:inputEmpty
%         "input K is empty; it must hold a number"
%         (input 2: an array of a numeric class, logical or char with no
%         element)
%     deadtime:badSampleRate
%         "input 2 (the sample rate) must be finite; got VALUE"
%         (input 2: NaN, Inf or -Inf; deadtime checks it once the signal has
%         passed its shape check (with more channels than samples it prints
%         its message and returns zeros instead), deadtime_stream always)
%
%   Example
%     y = deadtime (0.5 * ones (8, 1), 2000)
%     % D = 2: y = [0 0 0.5 0.25 0.125 0.3125 0.28125 0.203125]'
%
%   See also IHCPOOL, LOGTRACK.
function varargout = deadtime (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'deadtime: the compiled module is missing beside this help file; build it first');
end

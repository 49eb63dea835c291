% PHASORFILT  Bank of complex-coefficient IIR filters over one real signal.
%
%   Y = phasorfilt (B, A, X)
%   [Y, STATE] = phasorfilt (B, A, X)
%   [Y, STATE] = phasorfilt (B, A, X, STATE0)
%
%   Runs the real signal X through one recursive filter per channel and
%   returns twice the real part of each filter's output. Channel c (row c of
%   B and A) realises
%
%       H_c(z) = (B(c,1) + B(c,2) z^-1 + ...) / (A(c,1) + A(c,2) z^-1 + ...)
%
%   with complex coefficients, so column c of Y equals
%   2 * real (filter (B(c,:), A(c,:), X(:))) up to rounding: the sum of the
%   complex filter and its twin with conjugated coefficients, a real filter.
%   Every channel starts from a cleared delay line; channels never interact.
%   PHASORBANK designs B and A for a bank of resonators on the ERB-rate scale.
%
%   Inputs
%     B       nc x nb complex (or real) matrix, 1 <= nb <= 7: numerator
%             coefficients, one row per channel; its number of rows nc is
%             the number of channels (0 is allowed).
%     A       nc x na complex (or real) matrix, 1 <= na <= 7: denominator
%             coefficients, one row per channel, same number of rows as B.
%             Filter order is at most 6. A(c,1) is not checked: 0 there
%             makes the channel NaN.
%     X       real signal vector of n samples, in any unit (Y has the same
%             unit). Its length is its number of columns, or its number of
%             rows when it has exactly one column; a row and a column give
%             the same result. A k-column matrix (k > 1) is read as its first
%             k elements in storage order. An imaginary part is ignored.
%     STATE0  optional complex array with at least L = max (nb, na)
%             elements. It is copied into STATE before the filters run, and
%             every channel then clears its delay line, so with at least one
%             channel it changes neither output. With no channel (nc = 0)
%             STATE returns its first L elements followed by a 0. It does not
%             seed the filters: there is no carried state between calls.
%
%   Outputs
%     Y       n x nc real matrix: column c is channel c's output, sample t in
%             row t.
%     STATE   1 x (L + 1) complex row: the delay line of the last channel
%             after the last sample. With w the output of that channel's
%             all-pole part (direct form II), STATE(k) = w(n - k + 1) for
%             k = 1 .. L - 1 (0 where n - k + 1 < 1), then two zeros. All
%             zeros for an empty signal.
%
%   Printed messages
%     None.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     phasorfilt:notEnoughInputs
%         "needs 3 inputs; got N"
%         (fewer inputs than that)
%     phasorfilt:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (inputs 1 to 4: single, an integer class, logical, char, cell or
%         struct)
%     phasorfilt:inputSparse
%         "input K must be a full array, not sparse"
%         (inputs 1 to 4)
%     phasorfilt:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (inputs 1 to 4: an array of more than two dimensions; trailing
%         dimensions of 1 do not count)
%     phasorfilt:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (inputs 1 to 4)
%     phasorfilt:tooManyCoefficients
%         "input K has N columns; at most 7 coefficients are supported"
%         (inputs 1 and 2: more than 7 columns (input 1 is checked first))
%     phasorfilt:noCoefficients
%         "input K has no columns; every channel needs at least one
%         coefficient"
%         (inputs 1 and 2: no column while input 1 has at least one row)
%     phasorfilt:rowMismatch
%         "input 2 has N rows; it must have one row per channel, as input 1
%         (M)"
%         (input 2: input 2's rows differ from input 1's)
%     phasorfilt:shortState
%         "input 4 has N elements; it needs at least L (the longer coefficient
%         row)"
%         (input 4: fewer than max(nb, na) elements; input 4 is read only when
%         exactly four inputs are given)
%
%   Example
%     fs = 20000;
%     x = [1, zeros(1, 999)];                 % unit impulse
%     p = 0.99 * exp (2i * pi * 1000 / fs);   % one pole at 1000 Hz
%     [y, state] = phasorfilt (1 - 0.99, [1, -p], x);
%     plot ((0:999) / fs, y)                  % a decaying 1000 Hz cosine
%
%   See also PHASORBANK, LEVELCHIRP, FILTER.
function varargout = phasorfilt (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'phasorfilt: the compiled module is missing beside this help file; build it first');
end

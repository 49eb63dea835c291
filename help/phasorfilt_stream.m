% PHASORFILT_STREAM  Complex IIR filter bank over a signal block by block.
%
%   [Y, ST] = phasorfilt_stream (NUM, DEN, X)
%   [Y, ST] = phasorfilt_stream (NUM, DEN, X, ST)
%
%   PHASORFILT over one block X of a longer signal: every channel's filter
%   continues from its delay line in ST, and the new delay lines come back
%   in ST. Blocks of any length, 0 and 1 included, give, one after the
%   other, PHASORFILT's output on the whole signal to the last bit. Without
%   ST, or with ST = [], every delay line starts cleared, as in PHASORFILT:
%   Y is then PHASORFILT's output 1, bit for bit.
%
%   The state is plain data: a struct of the stage's name and double arrays
%   that can be looked at, saved (save, load, in another process too) and
%   handed to the next call. Its fields: stage ('phasorfilt_stream'),
%   channels (the channel count it was made for), taps (L, the longer
%   coefficient row, which the delay lines depend on), and delay_re and
%   delay_im (the delay lines' real and imaginary parts, L - 1 rows), each
%   with one column a channel. A state is refused (stateMismatch) when it
%   was made for another stage, channel count or coefficient count, or when
%   a field is missing or of another class or shape.
%
%   Inputs
%     NUM     NC x NB complex matrix: the numerator coefficients, one row a
%             channel, at most 7 columns (as PHASORFILT).
%     DEN     NC x NA complex matrix: the denominator coefficients.
%     X       real vector: one block of the signal, every channel's input.
%     ST      the state that the previous block's call returned, or [] (or
%             nothing) for the start.
%
%   Outputs
%     Y       numel (X) x NC real matrix: twice the real part of every
%             channel's output over the block.
%     ST      the state after the block: every channel's delay line.
%
%   Printed messages
%     None. The rows of a block may be fewer than its channels (a short last
%     block): unlike phasorfilt, a stream form never prints "More channels than
%     samples?" and computes every block.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     phasorfilt_stream:notEnoughInputs
%         "needs 3 inputs; got N"
%         (fewer inputs than that)
%     phasorfilt_stream:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (inputs 1 to 3: single, an integer class, logical, char, cell or
%         struct)
%     phasorfilt_stream:inputSparse
%         "input K must be a full array, not sparse"
%         (inputs 1 to 3)
%     phasorfilt_stream:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (inputs 1 to 3: an array of more than two dimensions; trailing
%         dimensions of 1 do not count)
%     phasorfilt_stream:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (inputs 1 to 3)
%     phasorfilt_stream:tooManyCoefficients
%         "input K has N columns; at most 7 coefficients are supported"
%         (inputs 1 and 2: more than 7 columns (input 1 is checked first))
%     phasorfilt_stream:noCoefficients
%         "input K has no columns; every channel needs at least one
%         coefficient"
%         (inputs 1 and 2: no column while input 1 has at least one row)
%     phasorfilt_stream:rowMismatch
%         "input 2 has N rows; it must have one row per channel, as input 1
%         (M)"
%         (input 2: input 2's rows differ from input 1's)
%     phasorfilt_stream:stateMismatch
%         "input K was made for WHAT = THERE; this call has WHAT = HERE"
%         (input 4: a state made for another stage ("input K is a state of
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
%     num = [1, 0.5]; den = [1, -0.9i];
%     x = randn (1000, 1);
%     [y1, st] = phasorfilt_stream (num, den, x(1:300));
%     [y2, st] = phasorfilt_stream (num, den, x(301:end), st);
%     isequal ([y1; y2], phasorfilt (num, den, x))    % true
%
%   See also PHASORFILT, LEVELCHIRP_STREAM, IHCPOOL_STREAM.
function varargout = phasorfilt_stream (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'phasorfilt_stream: the compiled module is missing beside this help file; build it first');
end

% LEVELCHIRP_STREAM  Level-dependent compensation filter block by block.
%
%   [Y, LEVEL, ST] = levelchirp_stream (X, FC, FS)
%   [Y, LEVEL, ST] = levelchirp_stream (X, FC, FS, ST)
%
%   LEVELCHIRP over one block X of a longer signal: the four sections
%   continue from their delay lines, and the level control from its level
%   average, as ST holds them; the new state comes back in ST. Blocks of any
%   length, 0 and 1 included, give, one after the other, LEVELCHIRP's
%   outputs on the whole signal to the last bit. Without ST, or with
%   ST = [], the filter starts as LEVELCHIRP does: Y and LEVEL are then
%   LEVELCHIRP's, bit for bit.
%
%   The state is plain data: a struct of the stage's name and double arrays
%   that can be looked at, saved (save, load, in another process too) and
%   handed to the next call. Its fields: stage ('levelchirp_stream'),
%   channels (the channel count it was made for), fc and fs (the centre
%   frequency and sample rate in hertz, from which the sections are
%   designed), and section_delay (8 rows: two values for each of the four
%   sections) and level_average (1 row), each with one column a channel. A
%   state is refused (stateMismatch) when it was made for another stage,
%   channel count, centre frequency or sample rate, or when a field is
%   missing or of another class or shape.
%
%   Inputs
%     X       real vector: one block of the signal.
%     FC      scalar, the centre frequency in hertz.
%     FS      scalar, the sample rate in hertz.
%     ST      the state that the previous block's call returned, or [] (or
%             nothing) for the start.
%
%   Outputs
%     Y       numel (X) x 1: the filtered block.
%     LEVEL   numel (X) x 1: the level in dB after each sample.
%     ST      the state after the block.
%
%   Printed messages
%     None. The rows of a block may be fewer than its channels (a short last
%     block): unlike the matrix stages, a stream form never prints "More channels than
%     samples?" and computes every block (LEVELCHIRP itself checks nothing).
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     levelchirp_stream:notEnoughInputs
%         "needs 3 inputs; got N"
%         (fewer inputs than that)
%     levelchirp_stream:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (input 1: single, an integer class, logical, char, cell or struct)
%     levelchirp_stream:inputSparse
%         "input K must be a full array, not sparse"
%         (input 1)
%     levelchirp_stream:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (input 1: an array of more than two dimensions; trailing dimensions
%         of 1 do not count)
%     levelchirp_stream:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (input 1)
%     levelchirp_stream:inputNotNumeric
%         "input K must be a number, not CLASS"
%         (inputs 2 and 3: a cell, struct or other non-number)
%     levelchirp_stream:inputEmpty
%         "input K is empty; it must hold a number"
%         (inputs 2 and 3: an array of a numeric class, logical or char with
%         no element)
%     levelchirp_stream:stateMismatch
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
%     fs = 44100; x = randn (44100, 1);
%     [y1, l1, st] = levelchirp_stream (x(1:20000), 1000, fs);
%     [y2, l2, st] = levelchirp_stream (x(20001:end), 1000, fs, st);
%     isequal ([y1; y2], levelchirp (x, 1000, fs))    % true
%
%   See also LEVELCHIRP, PHASORFILT_STREAM.
function varargout = levelchirp_stream (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'levelchirp_stream: the compiled module is missing beside this help file; build it first');
end

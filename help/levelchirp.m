% LEVELCHIRP  Level-dependent compensation filter for one channel.
%
%   Y = levelchirp (X, FC, FS)
%   [Y, LEVEL] = levelchirp (X, FC, FS)
%
%   Filters one channel through a cascade of four second-order pole-zero
%   sections centred on the channel's centre frequency FC, and reshapes the
%   sections for every sample from the level of the filter's own output.
%
%   Section k (k = 0 .. 3) puts its two poles and two zeros on the common
%   radius r_k = exp (-(k+1) p1 bw), the poles at the angle w0 + d_k and the
%   zeros at w0 - d_k, with d_k = 2^k p2 c D, and it has unit gain at the end
%   of the frequency axis on the poles' side (0 Hz or FS/2). Here
%     ERB = 24.7 + 0.108 FC (Hz),  w0 = 2 pi FC / FS,
%     bw  = 3.36 pi ERB / FS,      D  = 1.68 ERB / FS,
%     p1  = 1.35 - 0.19 |c|,       p2 = 0.29 - 0.004 |c|.
%   The output is half-wave rectified and smoothed by a one-pole average
%   with a time constant of 20 ms (starting at 1.0); its level is
%   LEVEL = 20 log10 (average) + 20 dB, and c = 3.38 - 0.107 LEVEL shapes the
%   sections of the next sample. Below about 31.6 dB (c > 0) the peak lies
%   above FC, above it (c < 0) below FC. Nothing limits c, the level or the
%   radii. Every call starts from empty delay lines and a level of 20 dB,
%   so the first sample is shaped with c = 3.38 - 0.107 * 20 = 1.24; a
%   signal processed in pieces restarts at every piece.
%
%   Inputs
%     X       real signal vector of n samples, in signal units (a level of
%             0 dB is an average rectified output of 0.1 units). Its length
%             is its number of columns, or its number of rows when it has
%             exactly one column; a k-column matrix (k > 1) is read as its
%             first k elements in storage order.
%     FC      scalar, the centre frequency in hertz.
%     FS      scalar, the sample rate in hertz.
%     Further inputs are ignored.
%
%   Outputs
%     Y       n x 1 real column (also for a row X): the filtered signal.
%     LEVEL   n x 1 real column: the level track in decibels, one value per
%             sample, from the output up to and including that sample.
%
%   Printed messages
%     None.
%
%   Refusals (error identifier, message, and which input; K is its
%   position, CLASS its class). A refused call returns no output.
%     levelchirp:notEnoughInputs
%         "needs 3 inputs; got N"
%         (fewer inputs than that)
%     levelchirp:inputNotDouble
%         "input K must be a double array, not CLASS"
%         (input 1: single, an integer class, logical, char, cell or struct)
%     levelchirp:inputSparse
%         "input K must be a full array, not sparse"
%         (input 1)
%     levelchirp:inputNotMatrix
%         "input K is RxCxP; it must be a matrix (rows x columns)"
%         (input 1: an array of more than two dimensions; trailing dimensions
%         of 1 do not count)
%     levelchirp:inputTooLarge
%         "input K has more than 2147483647 rows or columns"
%         (input 1)
%     levelchirp:inputNotNumeric
%         "input K must be a number, not CLASS"
%         (inputs 2 and 3: a cell, struct or other non-number)
%     levelchirp:inputEmpty
%         "input K is empty; it must hold a number"
%         (inputs 2 and 3: an array of a numeric class, logical or char with
%         no element)
%
%   Example
%     fs = 20000;
%     x = [0, 1, zeros(1, 998)];              % impulse at sample 2
%     [y, level] = levelchirp (x, 1000, fs);
%     % y(2) is about 0.98174562, level(1) about 19.978285276 dB
%
%   See also PHASORFILT, PHASORBANK.
function varargout = levelchirp (varargin)
  % Runs only when the compiled module is not in this folder.
  error ('earstage:moduleMissing', ...
         'levelchirp: the compiled module is missing beside this help file; build it first');
end

% PHASORBANK  Design a bank of complex resonators on the ERB-rate scale.
%
%   [B, A, FC] = phasorbank (FS, FLOW, FHIGH)
%   [B, A, FC] = phasorbank (FS, FLOW, FHIGH, CHANNELS)
%   [B, A, FC] = phasorbank (FS, FLOW, FHIGH, CHANNELS, ORDER)
%
%   Returns the coefficient rows of a filter bank for PHASORFILT: CHANNELS
%   centre frequencies spaced evenly on the ERB-rate scale from FLOW to FHIGH,
%   and for each an ORDER-th order complex resonator, all ORDER poles at
%
%     p = exp (-2 pi beta ERB(fc) / FS) * exp (2i pi fc / FS),
%
%   where ERB(f) = 24.7 + 0.108 f hertz is the equivalent rectangular
%   bandwidth of the auditory filter at f, and beta makes the envelope of the
%   impulse response that of a gammatone of the same order whose equivalent
%   rectangular bandwidth is ERB(fc):
%
%     beta = (ORDER - 1)!^2 2^(2 ORDER - 2) / (pi (2 ORDER - 2)!)
%
%   (1.0186 for ORDER 4). The ERB-rate of f is 21.4 log10 (1 + 0.00437 f).
%   Each channel's numerator is one complex gain chosen so that the real
%   filter that PHASORFILT runs (twice the real part of the complex one) has
%   gain exactly 1 and phase 0 at its centre frequency.
%
%   Each channel is one direct-form section with an ORDER-fold pole, whose
%   rounding grows with ORDER and with the ratio of FS to the bandwidth: at
%   FS = 16000 and 80 Hz the gain at the centre frequency is 1 within 1e-10
%   for ORDER 1-3, 1e-8 for 4 and 3e-5 for 6; at FS = 44100, ORDER 6 is off
%   by 3 %. Prefer ORDER 4 or less at high sample rates.
%
%   Inputs
%     FS        sample rate in hertz.
%     FLOW      lowest centre frequency in hertz, 0 < FLOW <= FHIGH.
%     FHIGH     highest centre frequency in hertz, FHIGH < FS / 2.
%     CHANNELS  number of channels (default: one per ERB-rate unit,
%               floor (E(FHIGH) - E(FLOW)) + 1). One channel sits at FHIGH.
%     ORDER     filter order, an integer from 1 to 6 (default 4).
%
%   Outputs
%     B         CHANNELS x 1 complex: numerator (one gain per channel).
%     A         CHANNELS x (ORDER + 1) complex: denominator rows, A(:,1) = 1.
%     FC        CHANNELS x 1: the centre frequencies in hertz, ascending.
%
%   Refusals (error identifier)
%     phasorbank:badInput   a frequency, channel count or order out of range.
%
%   Example
%     fs = 20000;
%     [b, a, fc] = phasorbank (fs, 100, 8000, 32);
%     y = phasorfilt (b, a, randn (1, fs));   % 20000 x 32, one column per fc
%
%   See also PHASORFILT.
function [b, a, fc] = phasorbank (fs, flow, fhigh, channels, order)
  if (nargin < 3)
    error ('phasorbank:badInput', 'phasorbank: needs FS, FLOW and FHIGH');
  end
  if (nargin < 5)
    order = 4;
  end
  erbrate = @(f) 21.4 * log10 (1 + 0.00437 * f);
  if (~ (isscalar (fs) && isscalar (flow) && isscalar (fhigh) ...
         && fs > 0 && flow > 0 && flow <= fhigh && fhigh < fs / 2))
    error ('phasorbank:badInput', ...
           'phasorbank: needs 0 < FLOW <= FHIGH < FS/2 (got %g, %g, %g)', ...
           flow, fhigh, fs);
  end
  if (nargin < 4 || isempty (channels))
    channels = floor (erbrate (fhigh) - erbrate (flow)) + 1;
  end
  if (~ (isscalar (channels) && channels >= 1 && channels == fix (channels)))
    error ('phasorbank:badInput', 'phasorbank: CHANNELS must be a positive integer');
  end
  if (~ (isscalar (order) && any (order == 1:6)))
    error ('phasorbank:badInput', 'phasorbank: ORDER must be an integer from 1 to 6');
  end

  rates = linspace (erbrate (flow), erbrate (fhigh), channels).';
  fc = (10 .^ (rates / 21.4) - 1) / 0.00437;
  if (channels == 1)
    fc = fhigh;
  end
  beta = factorial (order - 1) ^ 2 * 2 ^ (2 * order - 2) ...
         / (pi * factorial (2 * order - 2));
  erb = 24.7 + 0.108 * fc;
  p = exp (-2 * pi * beta * erb / fs) .* exp (2i * pi * fc / fs);

  a = zeros (channels, order + 1);
  b = zeros (channels, 1);
  for c = 1:channels
    a(c, :) = poly (p(c) * ones (1, order));
    % The real filter's response at w is g H(w) + conj (g H(-w)); solve for
    % the complex g that makes it exactly 1 at the centre frequency.
    w = 2 * pi * fc(c) / fs;
    k = 0:order;
    u = 1 / sum (a(c, :) .* exp (-1i * w * k));
    v = conj (1 / sum (a(c, :) .* exp (1i * w * k)));
    g = [real(u + v), -imag(u - v); imag(u + v), real(u - v)] \ [1; 0];
    b(c) = complex (g(1), g(2));
  end
end

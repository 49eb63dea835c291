% The demo runs the whole chain on its default sound and on a WAV file,
% prints its summary and writes a PNG figure.
root = fileparts (fileparts (fileparts (mfilename ('fullpath'))));
addpath (fullfile (root, 'examples'));
folder = tempname ();
mkdir (folder);

function check_png (file)
  assert (exist (file, 'file') == 2, 'no figure at %s', file);
  fid = fopen (file, 'r');
  magic = fread (fid, 8, 'uint8').';
  fclose (fid);
  assert (magic, [137 80 78 71 13 10 26 10]);
  info = dir (file);
  assert (info.bytes > 20000, 'figure %s holds only %d bytes', file, info.bytes);
end

% Default sound: the 1 kHz tone at 70 dB SPL comes out of the channel nearest
% 1 kHz at about 70 dB SPL (unit gain at the centre frequency), and before
% the tone every hair cell is at rest.
png = fullfile (folder, 'default.png');
out = evalc ('r = earstage_demo ('''', png);');
check_png (png);
for word = {'signal:', 'channels: 40', 'phasorfilt', 'levelchirp', 'ihcpool', ...
            'adaptloop_multi', 'deadtime', 'logtrack', 'softsat', ['figure: ' png]}
  assert (! isempty (strfind (out, word{1})), 'summary lacks "%s":\n%s', word{1}, out);
end
assert (r.fs, 20000);
assert (size (r.bank), [8000, 40]);
assert (size (r.cleft), size (r.bank));
[~, k] = min (abs (r.fc - 1000));
steady = r.bank(1001:2000, k);                 % 50 to 100 ms, inside the burst
assert (20 * log10 (sqrt (mean (steady .^ 2)) / 20e-6), 70, 0.1);
assert (max (abs (r.adapted(1:300, :)(:) - 1)) < 1e-9);
assert (all (r.squashed(:) >= 0 & r.squashed(:) < 1));

% A stereo WAV file at 16 kHz is mixed to mono and scaled to the level asked.
wav = fullfile (folder, 'sound.wav');
fs = 16000;
t = (0:fs / 5 - 1).' / fs;
audiowrite (wav, 0.5 * [sin(2 * pi * 500 * t), cos(2 * pi * 700 * t)], fs);
png = fullfile (folder, 'wav.png');
out = evalc ('r = earstage_demo (wav, png, 60);');
check_png (png);
assert (! isempty (strfind (out, 'sound.wav at 60 dB SPL')));
assert (r.fs, fs);
assert (r.fc(end), 0.4 * fs, 1e-6);
assert (20 * log10 (sqrt (mean (r.signal .^ 2)) / 20e-6), 60, 1e-9);

% Sounds the demo cannot show end in one line that says what is wrong and
% what would work, before any stage runs (the rate is asked of ihcpool with
% one sample); a sound at the edge of what works is shown with finite numbers.
wav = @(name) fullfile (folder, name);
tone = @(n, fs) 0.5 * sin (2 * pi * 500 * (0:n - 1).' / fs);
audiowrite (wav ('n39.wav'), tone (39, 16000), 16000);
audiowrite (wav ('n40.wav'), tone (40, 16000), 16000);
audiowrite (wav ('n87.wav'), tone (87, 44100), 44100);
audiowrite (wav ('empty.wav'), zeros (0, 1), 16000);
audiowrite (wav ('silent.wav'), zeros (1000, 1), 16000);
audiowrite (wav ('cancel.wav'), [1, -1] .* tone (1000, 16000), 16000, 'BitsPerSample', 32);
audiowrite (wav ('nan.wav'), [tone(500, 16000); NaN; NaN], 16000, 'BitsPerSample', 32);
audiowrite (wav ('1k.wav'), tone (1000, 1000), 1000);
audiowrite (wav ('8k.wav'), tone (1000, 8000), 8000);
audiowrite (wav ('9080.wav'), tone (1000, 9080), 9080);
audiowrite (wav ('9081.wav'), tone (1000, 9081), 9081);
fid = fopen (wav ('text.wav'), 'w');
fputs (fid, 'not a sound');
fclose (fid);
rate_advice = @(fs) sprintf (['the sample rate %d Hz is below 9080 Hz, the lowest at which the ' ...
                              'transmitter step stays in range; resample the signal to at least ' ...
                              '9080 Hz'], fs);
% (levelchirp's own instability, from about 150 dB SPL on for a tone, grows
% through huge values that the replay against the Windows build compares and
% that differ there in their last digits; the level refused here is one whose
% pressure is no finite number at all.)
refused = {
  'n39.wav',     70,    'tooShort',  'n39.wav holds 39 samples at 16000 Hz; the demo needs at least 40'
  'n87.wav',     70,    'tooShort',  'holds 87 samples at 44100 Hz; the demo needs at least 88'
  'empty.wav',   70,    'tooShort',  'holds 0 samples'
  'silent.wav',  70,    'silent',    'silent.wav is silent (every sample is 0); a silent sound cannot be scaled to a level'
  'cancel.wav',  70,    'silent',    'its channels cancel when they are averaged'
  'nan.wav',     70,    'notFinite', 'not finite numbers (NaN or Inf: 2 of 502)'
  '1k.wav',      70,    'sampleRateTooLow', ['1k.wav: ' rate_advice(1000)]
  '8k.wav',      70,    'sampleRateTooLow', ['8k.wav: ' rate_advice(8000)]
  '9080.wav',    70,    'rateAtLimit', 'at 9080 Hz, the lowest rate at which ihcpool runs, its cleft content dips below 0 by rounding; resample the signal to a higher rate'
  'text.wav',    70,    'cannotRead', 'text.wav cannot be read as a sound'
  'missing.wav', 70,    'cannotRead', 'missing.wav cannot be read as a sound'
  'n40.wav',     Inf,   'badLevel',  'LEVEL must be a finite number of dB SPL (70, say), not Inf'
  'n40.wav',     NaN,   'badLevel',  'not NaN'
  'n40.wav',     '70); system (''echo X'')', 'badLevel', 'not "70); system (''echo X'')"'
  'n40.wav',     '1e999', 'badLevel', 'not "1e999"'
  'n40.wav',     -7000, 'badLevel',  'LEVEL -7000 dB SPL is a pressure below the smallest normal double'
  'n40.wav',     7000,  'levelTooHigh', 'at 7000 dB SPL: the output of phasorfilt is not a finite number everywhere; a lower LEVEL works'
};
for i = 1:rows (refused)
  [file, level, id, text] = refused{i, :};
  try
    out = evalc ('earstage_demo (wav (file), wav (''refused.png''), level);');
    error ('test_demo:ran', '%s at %s ran: %s', file, disp (level), out);
  catch err
    assert (err.identifier, ['earstage_demo:' id], file);
    assert (! isempty (strfind (err.message, text)), '%s: "%s" lacks "%s"', file, err.message, text);
    assert (isempty (strfind (err.message, "\n")), '%s: the message is not one line', file);
  end
  % No refusal leaves a figure behind.
  assert (exist (wav ('refused.png'), 'file') == 0, '%s left a figure', file);
end
% At the edge of what works: 40 samples at 16 kHz, 9081 Hz, a level given as
% text (as the command line gives it), a very quiet level.
edges = {'n40.wav', 70; '9081.wav', 70; 'n40.wav', ' 65 '; 'n40.wav', -6000};
for i = 1:rows (edges)
  c = edges(i, :);
  png = wav (sprintf ('edge%d.png', i));
  out = evalc ('r = earstage_demo (wav (c{1}), png, c{2});');
  check_png (png);
  summary = out(1:strfind (out, 'figure:') - 1);
  assert (isempty (regexpi (summary, 'nan|inf')), 'summary of %s is not finite: %s', c{1}, summary);
  assert (all (isfinite (r.squashed(:))));
end

% The native build runs the chain in the engine; a file of more than 2^20
% samples is read by the engine block by block, and the summary and the
% figure show means over frames.
if (exist ('earstage_chain') == 3)
  fs = 44100;
  audiowrite (wav ('long.wav'), tone (2 ^ 20 + 1000, fs), fs);
  png = wav ('long.png');
  out = evalc ('r = earstage_demo (wav (''long.wav''), png, 70);');
  check_png (png);
  for word = {'run by the chain engine', '(11.9 ms means)', '70 dB SPL rms'}
    assert (! isempty (strfind (out, word{1})), 'summary lacks "%s":\n%s', word{1}, out);
  end
  assert (rows (r.cleft), floor ((2 ^ 20 + 1000) / 525));   % about 2000 frames
  expect_error (@() earstage_demo (wav ('long.wav'), png, 7000), 'earstage_demo:levelTooHigh');
else
  out = evalc ('earstage_demo ('''', wav (''mex.png''));');
  assert (! isempty (strfind (out, 'run by the modules one by one')));
end

confirm_recursive_rmdir (false);
rmdir (folder, 's');

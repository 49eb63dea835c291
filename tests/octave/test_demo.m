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

confirm_recursive_rmdir (false);
rmdir (folder, 's');

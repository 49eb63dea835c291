% The Octave example of docs/streaming.md runs as written (its addpath aside)
% on a short stereo FLAC file written here, and the 1 ms means that it
% writes are those of the one-shot modules on the whole sound, bit for bit;
% on a WAV file of 16-bit samples, the same example with its blocks read by
% the page's fread gives those of audioread.
root = fileparts (fileparts (fileparts (mfilename ('fullpath'))));
text = fileread (fullfile (root, 'docs', 'streaming.md'));
blocks = regexp (text, '```octave\n(.*?)```', 'tokens');
example = regexprep (blocks{1}{1}, '(^|\n)addpath[^\n]*', '');
% The fread variant: the samples found after audioinfo, each block read by
% the page's line in the place of audioread's.
by_fread = strrep (example, "info = audioinfo (file);\n", ["info = audioinfo (file);\n" blocks{2}{1}]);
by_fread = regexprep (by_fread, '  x = mean \(audioread[^\n]*\n', strrep (blocks{3}{1}, '\', '\\'));
assert (! strcmp (by_fread, example) && isempty (strfind (by_fread, 'audioread')));
folder = tempname ();
mkdir (folder);
here = pwd ();
cd (folder);
unwind_protect
  fs = 16000;
  randn ('state', 3);
  audiowrite ('long.flac', 0.2 * randn (round (2.5 * fs) + 7, 2), fs);
  eval (example);
  fid = fopen ('long_means.f64', 'r');
  got = fread (fid, [64, Inf], 'double').';
  fclose (fid);
  x = mean (audioread ('long.flac'), 2);
  [b, a] = phasorbank (fs, 100, min (8000, 0.4 * fs), 64, 4);
  [net, ~] = logtrack (fs * deadtime (50000 * ihcpool (1000 * phasorfilt (b, a, x), fs) / fs, fs), fs);
  ms = fs / 1000;
  k = floor (rows (net) / ms) * ms;
  want = reshape (mean (reshape (net(1:k, :), ms, []), 1), [], 64);
  assert (size (got), [floor(rows (x) / ms), 64]);
  assert (isequal (typecast (got(:), 'uint64'), typecast (want(:), 'uint64')));
  assert (exist ('long_state.txt', 'file') == 2);

  % A 16-bit WAV, three channels, read both ways.
  audiowrite ('long.wav', 0.2 * randn (round (1.3 * fs), 3), fs);
  wav = strrep (example, "'long.flac'", "'long.wav'");
  eval (wav);
  by_audioread = fileread ('long_means.f64');
  eval (strrep (by_fread, "'long.flac'", "'long.wav'"));
  fclose (fid);
  assert (strcmp (fileread ('long_means.f64'), by_audioread));
  assert (numel (by_audioread) == 8 * 64 * floor (round (1.3 * fs) / ms));
unwind_protect_cleanup
  cd (here);
  confirm_recursive_rmdir (false);
  rmdir (folder, 's');
end_unwind_protect
